// A phone's page once its stream from the desktop has ended, in German: it says why, sends no
// command, and acts again once it has read the desktop afresh; a launch asks about the session the
// desktop runs, not the phone's copy; the pairing screen speaks the desktop's language.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

vi.hoisted(() => {
  window.__KESTRELINK_COMPANION__ = true;
  window.__KESTRELINK_TOKEN__ = "token";
});

import * as api from "../api/commands";
import { browserStreamEnvironment, createCompanionEventStream } from "../api/companionEventStream";
import { companionLinkStore } from "../api/companionLink";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { loadLanguage } from "../i18n/translations";
import { pageStartLanguage } from "../i18n/translator";
import { handleEngineEvent } from "../stores/engineSync";
import { gameSessionStore } from "../stores/gameSessionStore";
import { sessionStatus, sessionSummary } from "../test/records";
import { useSessionActions } from "../views/home/useSessionActions";
import type { GameSession, GameSessionStatus } from "../../generated/records";
import { CompanionLinkNotice } from "./CompanionLinkNotice";
import { CompanionPairingGate } from "./CompanionPairingGate";

class FakeEventSource {
  static made: FakeEventSource[] = [];
  readyState = 0;
  closed = false;
  private handlers = new Map<string, ((e: Event) => void)[]>();
  constructor(readonly url: string) {
    FakeEventSource.made.push(this);
  }
  static latest(): FakeEventSource {
    return FakeEventSource.made[FakeEventSource.made.length - 1];
  }
  addEventListener(type: string, listener: (e: Event) => void): void {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), listener]);
  }
  close(): void {
    this.closed = true;
    this.readyState = 2;
  }
  emit(type: string, data?: string): void {
    if (type === "open") this.readyState = 1;
    if (type === "error") this.readyState = 2;
    const event = data === undefined ? new Event(type) : new MessageEvent(type, { data });
    act(() => {
      for (const h of this.handlers.get(type) ?? []) h(event);
    });
  }
}

const TSW = sessionSummary({ id: "tsw", kind: "tsw6", display_name: "Train Sim World 6" });
const RT = sessionSummary({ id: "rt", kind: "custom", display_name: "Running Train" });
const running = (session: GameSession, at: string) => sessionStatus({ state: "active", session, state_changed_at: at });
const none = (at: string) => sessionStatus({ state: "no_session", state_changed_at: at });

// What the desktop answers, by command; how many reads of its session fail first; what the phone
// sent.
let desktop: Record<string, unknown> = {};
let failingSessionReads = 0;
const sent: string[] = [];
const fetchMock = vi.fn((url: string, init?: RequestInit) => {
  if (!url.startsWith("/invoke")) return Promise.resolve(new Response(JSON.stringify({ status: "pending", code: "123456" }), { status: 200 }));
  const { cmd } = JSON.parse(String(init?.body ?? "{}")) as { cmd: string };
  sent.push(cmd);
  if (cmd === "get_active_game_session" && failingSessionReads > 0) {
    failingSessionReads -= 1;
    return Promise.resolve(new Response("", { status: 500 }));
  }
  return Promise.resolve(new Response(JSON.stringify({ ok: desktop[cmd] ?? null }), { status: 200 }));
});

beforeAll(() => loadLanguage("de"));
beforeEach(() => {
  FakeEventSource.made = [];
  sent.length = 0;
  desktop = {};
  failingSessionReads = 0;
  vi.stubGlobal("fetch", fetchMock);
  vi.stubGlobal("EventSource", FakeEventSource);
  vi.stubGlobal("requestAnimationFrame", (run: () => void) => setTimeout(run, 0));
  companionLinkStore.setState({ link: { state: "live" } });
  gameSessionStore.setState({ sessions: [TSW, RT], sessionsLoaded: true, departed: null, active: null, detection: null });
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("a phone whose stream has ended", () => {
  const german = (
    <LanguageProvider initial="de">
      <CompanionLinkNotice reload={() => undefined} />
    </LanguageProvider>
  );
  // The page's engine-event road, as start-up lays it.
  const follow = () => createCompanionEventStream(browserStreamEnvironment(() => "/events?t=token&d=d&k=k")).subscribe(handleEngineEvent);
  const notSent = "Nicht gesendet: Die Verbindung zum Desktop ist beendet.";

  it.each([
    ["sharing stopped", (s: FakeEventSource) => s.emit("stopped", '"sharing_stopped"'), "Teilen wurde am Desktop beendet", "Diese Anzeige kommt von selbst zurück, sobald das Teilen wieder startet."],
    ["moved", (s: FakeEventSource) => s.emit("stopped", '"moved"'), "Teilen ist an eine andere Adresse umgezogen", "Öffne die neue Adresse über die Companion-Seite des Desktops."],
    ["dropped", (s: FakeEventSource) => s.emit("error"), "Die Verbindung zum Desktop ist abgebrochen", "Verbinde erneut…"],
  ])("%s: says so, sends nothing, and takes the desktop's state afresh once sharing is back", async (_name, end, title, detail) => {
    // The phone's copy: Train Sim World 6 runs, as the desktop said when the stream opened.
    desktop = { get_active_game_session: running(TSW, "2026-03-01T10:00:00Z") };
    const stop = follow();
    FakeEventSource.latest().emit("open");
    gameSessionStore.setState({ active: running(TSW, "2026-03-01T10:00:00Z") });
    render(german);
    expect(screen.queryByRole("alertdialog")).toBeNull();

    end(FakeEventSource.latest());
    const notice = screen.getByRole("alertdialog", { name: title });
    expect(within(notice).getByText(detail)).toBeTruthy();
    expect(within(notice).getByRole("button", { name: "Neu laden" })).toBeTruthy();
    await expect(api.startGameSession("rt", null)).rejects.toThrow(notSent);
    await expect(api.stopGameSession()).rejects.toThrow(notSent);
    expect(sent).toEqual([]);

    // Meanwhile the desktop stopped it and runs Running Train, stamped before the phone's copy.
    desktop = { get_active_game_session: running(RT, "2026-03-01T09:00:00Z"), list_game_sessions: [TSW, RT] };
    // Sharing is back; the page comes to the foreground.
    act(() => {
      window.dispatchEvent(new Event("online"));
    });
    const again = FakeEventSource.latest();
    again.emit("open");
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(gameSessionStore.getState().active).toMatchObject({ state: "active", session: { id: "rt" } });
    expect(sent).toEqual(expect.arrayContaining(["get_settings", "get_active_game_session", "list_game_sessions", "get_dmi_snapshot"]));
    await api.stopGameSession();
    expect(sent).toContain("stop_game_session");
    stop();
  });

  it("after the desktop disconnected it, offers only a reload", async () => {
    const reload = vi.fn();
    const stop = follow();
    FakeEventSource.latest().emit("open");
    render(
      <LanguageProvider initial="de">
        <CompanionLinkNotice reload={reload} />
      </LanguageProvider>,
    );
    FakeEventSource.latest().emit("stopped", '"kicked"');
    const notice = screen.getByRole("alertdialog", { name: "Der Desktop hat dieses Gerät getrennt" });
    expect(within(notice).getByText("Lade neu, um es erneut zu koppeln.")).toBeTruthy();
    await expect(api.getActiveGameSession()).rejects.toThrow(notSent);
    act(() => {
      window.dispatchEvent(new Event("online"));
    });
    expect(FakeEventSource.made).toHaveLength(1);
    fireEvent.click(within(notice).getByRole("button", { name: "Neu laden" }));
    expect(reload).toHaveBeenCalledTimes(1);
    expect(sent).toEqual([]);
    stop();
  });

  it("stays in front until the desktop's session is read, and reads it again when the read fails", async () => {
    const stop = follow();
    const stream = FakeEventSource.latest();
    stream.emit("open");
    stream.emit("error");
    render(german);
    desktop = { get_active_game_session: none("2026-03-01T11:00:00Z") };
    failingSessionReads = 1;
    // The browser opens it again by itself.
    stream.emit("open");
    expect(await screen.findByText("Lese den Stand des Desktops…")).toBeTruthy();
    expect(screen.getByRole("alertdialog").dataset.linkState).toBe("resyncing");
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(sent.filter((c) => c === "get_active_game_session")).toHaveLength(2);
    expect(gameSessionStore.getState().active).toMatchObject({ state: "no_session" });
    stop();
  });
});

describe("a launch from a phone", () => {
  function Launcher({ session }: { session: GameSession }) {
    const actions = useSessionActions();
    return (
      <>
        <button type="button" onClick={() => actions.launch(session)}>
          launch
        </button>
        {actions.confirmation}
      </>
    );
  }
  const launch = (session: GameSession) =>
    render(
      <MemoryRouter>
        <LanguageProvider initial="de">
          <Launcher session={session} />
        </LanguageProvider>
      </MemoryRouter>,
    );

  it.each([
    ["asks to stop the session the desktop runs though the phone's copy says none", none("2026-03-01T12:00:00Z"), running(TSW, "2026-03-01T10:00:00Z"), true],
    ["launches at once when the desktop runs none though the phone's copy says one", running(TSW, "2026-03-01T10:00:00Z"), none("2026-03-01T11:00:00Z"), false],
  ] as [string, GameSessionStatus, GameSessionStatus, boolean][])("%s", async (_name, copy, onDesktop, asks) => {
    gameSessionStore.setState({ active: copy });
    desktop = { get_active_game_session: onDesktop, start_game_session: running(RT, "2026-03-01T12:30:00Z") };
    launch(RT);
    fireEvent.click(screen.getByRole("button", { name: "launch" }));
    await waitFor(() => expect(sent).toContain("get_active_game_session"));
    if (asks) {
      const dialog = await screen.findByRole("dialog", { name: "Aktive Sitzung stoppen" });
      expect(dialog.textContent).toContain("Train Sim World 6 läuft bereits. Zuerst stoppen?");
      expect(sent).not.toContain("start_game_session");
      await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Stoppen" })));
    }
    await waitFor(() => expect(sent).toContain("start_game_session"));
    expect(sent.indexOf("get_active_game_session")).toBeLessThan(sent.indexOf("start_game_session"));
  });

  it("launches nothing when the desktop's session cannot be read", async () => {
    gameSessionStore.setState({ active: none("2026-03-01T12:00:00Z") });
    failingSessionReads = 1;
    launch(RT);
    fireEvent.click(screen.getByRole("button", { name: "launch" }));
    // The button is free again once the failed read has been handled.
    await waitFor(() => expect(failingSessionReads).toBe(0));
    await waitFor(() => expect(screen.getByRole("button", { name: "launch" })).toBeTruthy());
    expect(sent).toEqual(["get_active_game_session"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the pairing screen", () => {
  const browserSays = (tags: string[]) => vi.spyOn(navigator, "languages", "get").mockReturnValue(tags);
  afterEach(() => {
    delete window.__KESTRELINK_LANGUAGE__;
    window.localStorage.clear();
    vi.restoreAllMocks();
  });

  it.each([
    ["the desktop's language, which the page was given", "de", ["en-US"], "de"],
    ["the browser's language when the page was given none", undefined, ["fr-CA", "de"], "fr"],
    ["the browser's language when the page was given one it does not speak", "xx", ["it-IT"], "it"],
    ["English when neither is spoken", undefined, ["pt-BR"], "en"],
  ])("speaks %s", (_name, given, browser, want) => {
    window.__KESTRELINK_LANGUAGE__ = given;
    browserSays(browser);
    expect(pageStartLanguage()).toBe(want);
  });

  it("a stored language yields to the desktop's and stands before the browser's", () => {
    window.localStorage.setItem("kestrelink.language", "es");
    browserSays(["fr"]);
    expect(pageStartLanguage()).toBe("es");
    window.__KESTRELINK_LANGUAGE__ = "de";
    expect(pageStartLanguage()).toBe("de");
  });

  it("is German in a German setup before the phone is trusted", async () => {
    window.__KESTRELINK_LANGUAGE__ = "de";
    render(
      <LanguageProvider initial={pageStartLanguage()}>
        <CompanionPairingGate>app</CompanionPairingGate>
      </LanguageProvider>,
    );
    expect(screen.getByText("Kopplung wird geprüft")).toBeTruthy();
    expect(await screen.findByText("Warte auf Freigabe")).toBeTruthy();
    expect(screen.getByText("123456")).toBeTruthy();
  });
});
