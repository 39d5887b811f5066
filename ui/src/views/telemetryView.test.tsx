// The telemetry view against a scripted shell.
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { loadLanguage } from "../i18n/translations";
import { appStore, initialAppState } from "../stores/appStore";
import { LINK_FAILURE_TEXTS, linkFailure } from "../test/records";
import Telemetry from "./Telemetry";

const invoke = vi.fn();
const listings = () => invoke.mock.calls.filter(([c]) => c === "list_nodes").length;

beforeEach(() => {
  invoke.mockReset();
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  appStore.setState(initialAppState);
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

it("lists the tree again when the link to the game is back after a failed listing", async () => {
  const refused = "TSW request failed: connection refused";
  appStore.getState().setConnectionUpdate({ status: "reconnecting", error: refused });
  invoke.mockRejectedValueOnce(refused);
  await act(async () => render(<Telemetry sessionId="s1" />));
  expect(document.querySelector(".telemetry-tree .telemetry-error")?.textContent).toBe(refused);

  invoke.mockResolvedValueOnce([{ name: "CurrentDrivableActor", path: "Root/CurrentDrivableActor", has_children: true, child_count: 3, collapsed_children: 0, endpoint_count: 0 }]);
  await act(async () => appStore.getState().setConnectionUpdate({ status: "connected", error: null }));
  expect(listings()).toBe(2);
  expect(screen.getByText("CurrentDrivableActor")).toBeTruthy();
  expect(document.querySelector(".telemetry-tree .telemetry-error")).toBeNull();

  // A link that drops and comes back again leaves a tree that listed well alone.
  await act(async () => appStore.getState().setConnectionUpdate({ status: "reconnecting", error: refused }));
  await act(async () => appStore.getState().setConnectionUpdate({ status: "connected", error: null }));
  expect(listings()).toBe(2);
});

it("says in the window's language, without the file, that the tree lists once connected while the key box says why", async () => {
  await loadLanguage("de");
  const keyFile = "/home/driver/Documents/My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt";
  const missing = `API key file not found at ${keyFile} — launch TSW6 once with -HTTPAPI`;
  appStore.getState().setConnectionUpdate({ status: "reconnecting", error: missing, error_kind: "key_file_missing", key_file: keyFile });
  // The top level and a row opened before the key went missing fail alike.
  invoke.mockImplementation((cmd: string, args: { nodePath: string }) =>
    cmd === "list_nodes" && args.nodePath === "Root" && listings() === 1
      ? Promise.resolve([{ name: "WeatherManager", path: "Root/WeatherManager", has_children: true, child_count: 2, collapsed_children: 0, endpoint_count: 0 }])
      : Promise.reject(missing),
  );
  await act(async () =>
    render(
      <LanguageProvider initial="de">
        <Telemetry sessionId="s1" />
      </LanguageProvider>,
    ),
  );
  await act(async () => screen.getByRole("button", { name: "Knoten aufklappen" }).click());
  await act(async () => screen.getByRole("button", { name: "Aktualisieren" }).click());
  const listing = () => [...document.querySelectorAll(".telemetry-tree .telemetry-error")].map((e) => e.textContent);
  const onceConnected = "Der Exportbaum kann aufgelistet werden, sobald das Spiel verbunden ist.";
  expect(listing()).toEqual([onceConnected, onceConnected]);
  expect(document.querySelector(".telemetry-view")?.textContent?.split(keyFile)).toHaveLength(2);

  // The box moves on to another failure; the listing's old failure still names no file.
  await act(async () => appStore.getState().setConnectionUpdate({ status: "disconnected", error: "Request timed out after 250 ms" }));
  expect(listing()).toEqual([onceConnected, onceConnected]);
  expect(document.querySelector(".telemetry-view")?.textContent).not.toContain(keyFile);
});

it("ends an export that fails while the key box says why, and says what the listing says without the file", async () => {
  await loadLanguage("de");
  const keyFile = "/home/driver/Documents/My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt";
  const missing = `API key file not found at ${keyFile} — launch TSW6 once with -HTTPAPI to generate it`;
  const progress = new Set<(payload: unknown) => void>();
  window.__KESTRELINK_SHELL__ = {
    invoke,
    listen: (event, handler) => {
      if (event === "tsw_api_dump_progress") progress.add(handler);
      return Promise.resolve(() => progress.delete(handler));
    },
  };
  const emit = (phase: string) => {
    for (const handler of progress)
      handler({ phase, current_path: "Root/VirtualRailDriver", visited_node_count: 1, queued_node_count: 0, endpoint_count: 13, stored_endpoint_count: 0, max_nodes: 0, truncated: false, message: "Scanning telemetry subtree" });
  };
  let refusePreview: (reason: unknown) => void = () => undefined;
  invoke.mockImplementation((cmd: string) => {
    if (cmd === "list_nodes") return Promise.resolve([{ name: "VirtualRailDriver", path: "Root/VirtualRailDriver", has_children: false, child_count: 0, collapsed_children: 0, endpoint_count: 13 }]);
    if (cmd === "preview_tsw_subtree_export") return new Promise((_ok, fail) => (refusePreview = fail));
    return Promise.reject(`unexpected ${cmd}`);
  });
  await act(async () =>
    render(
      <LanguageProvider initial="de">
        <Telemetry sessionId="s1" />
      </LanguageProvider>,
    ),
  );
  // The tree listed while the key worked; then the key file went missing.
  await act(async () => appStore.getState().setConnectionUpdate({ status: "reconnecting", error: missing, error_kind: "key_file_missing", key_file: keyFile }));
  await act(async () => screen.getByRole("button", { name: "Exportieren" }).click());
  await act(async () => emit("scanning"));
  expect(document.querySelector(".telemetry-progress")).not.toBeNull();

  await act(async () => refusePreview(`Failed to list export root Root/VirtualRailDriver: ${missing}`));
  // A progress event of the failed export that comes after its answer does not bring it back.
  await act(async () => emit("scanning"));
  expect(document.querySelector(".telemetry-progress")).toBeNull();
  expect(document.querySelector(".telemetry-status:not(.telemetry-connection) .telemetry-error")?.textContent).toBe(
    "Exportfehler: Der Exportbaum kann aufgelistet werden, sobald das Spiel verbunden ist.",
  );
  expect(document.querySelector(".telemetry-view")?.textContent?.split(keyFile)).toHaveLength(2);
});

it.each([
  ["connection_refused", "Train Sim World antwortet nicht: Das Spiel läuft nicht, oder Host oder Port stimmen nicht."],
  ["timeout", "Train Sim World hat nicht rechtzeitig geantwortet."],
  ["network", "Die Verbindung zu Train Sim World ist an einem Netzwerkfehler gescheitert."],
  ["http_status", "Das Programm unter dieser Adresse hat mit einem HTTP-Fehler geantwortet."],
  ["unexpected_answer", "Das Programm unter dieser Adresse antwortet nicht wie Train Sim World."],
] as const)("the connection box says in German why the game cannot be reached (%s), with its address, and so does the listing", async (kind, cause) => {
  await loadLanguage("de");
  appStore.getState().setConnectionUpdate(linkFailure(kind));
  invoke.mockRejectedValue(LINK_FAILURE_TEXTS[kind]);
  await act(async () =>
    render(
      <LanguageProvider initial="de">
        <Telemetry sessionId="s1" />
      </LanguageProvider>,
    ),
  );
  const box = document.querySelector(".telemetry-connection");
  expect(box?.querySelector("h3")?.textContent).toBe("Verbindung zu Train Sim World");
  expect(box?.querySelector(".telemetry-error")?.textContent).toBe(cause);
  expect(box?.querySelector("code")?.textContent).toBe("Adresse: 192.168.1.20:31270");
  expect([...(box?.querySelectorAll("span") ?? [])].map((e) => e.textContent).at(-1)).toMatch(kind === "http_status" ? /^HTTP-Status: 404$/ : /erneut versucht\.$/);
  expect(document.querySelector(".telemetry-tree .telemetry-error")?.textContent).toBe("Der Exportbaum kann aufgelistet werden, sobald das Spiel verbunden ist.");
  expect(document.querySelector(".telemetry-view")?.textContent).not.toContain(LINK_FAILURE_TEXTS[kind]);
});
