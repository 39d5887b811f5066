// The telemetry view in Chromium against a scripted shell: browsing the endpoint tree, the
// preview and confirmation of an export, its progress events and the written file, in the three
// themes.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { after, before } from "node:test";
import { TOURS_SEEN, artifactPath, fakeShellScript, pageHarness } from "./harness.mjs";
import { TSW, TSW_SESSION, frameAnswers } from "./tsw_fixture.mjs";

const running = {
  state: "active",
  session: TSW_SESSION,
  profile: null,
  capabilities: TSW_SESSION.capabilities,
  dashboard_provider: "tsw_dmi",
  output_backend: "post_message",
  window: { detected: true, game_id: "tsw6", message: null },
  started_at: "2026-03-01T12:00:00Z",
  state_changed_at: "2026-03-01T12:00:00Z",
  error: null,
};
const row = (name, path, extra = {}) => ({ name, path, has_children: false, child_count: 0, collapsed_children: 0, endpoint_count: 0, ...extra });
const TREE = {
  Root: [
    row("CurrentDrivableActor", "Root/CurrentDrivableActor", { has_children: true, child_count: 3, endpoint_count: 1 }),
    row("CurrentDrivableActor", "Root/CurrentDrivableActor "),
    row("WeatherManager", "Root/WeatherManager", { has_children: true, collapsed_children: 12 }),
  ],
  "Root/CurrentDrivableActor": [
    row("Throttle(Lever)", "Root/CurrentDrivableActor/Throttle(Lever)", { endpoint_count: 4 }),
    row("Horn", "Root/CurrentDrivableActor/Horn", { endpoint_count: 1 }),
  ],
  "Root/CurrentDrivableActor/Horn": [],
};
const PREVIEW = {
  node_name: "CurrentDrivableActor",
  node_path: "Root/CurrentDrivableActor",
  total_node_count: 11,
  descendant_node_count: 10,
  endpoint_count: 40,
  unsafe_endpoint_count: 3,
  estimated_request_count: 48,
  estimated_duration_secs: 125,
  truncated: false,
};

function answers(theme) {
  return {
    ...frameAnswers({ ui: { ...TOURS_SEEN, theme, window_opacity_percent: 100 }, live_weather: { enabled: false }, companion_display: { auto_start: false } }, running),
    detect_game_windows: { active_game: "tsw6", running_games: ["tsw6"], sessions: [] },
    get_engine_status: { connection: { status: "connected", host: "127.0.0.1", port: 31270, error: null }, rtt_ms: 3, uptime_secs: 10, capability_gates: {} },
    open_export_folder: null,
    tree: TREE,
    preview: PREVIEW,
  };
}

// Lists from the scripted tree; the export answers once the test says so.
function respond(cmd, args, shell) {
  const a = shell.answers;
  if (cmd === "list_nodes") {
    if (a.noSession) return { err: "No active TSW session" };
    if (a.listError) return { err: a.listError };
    return { ok: a.tree[args.nodePath] ?? [] };
  }
  if (cmd === "preview_tsw_subtree_export") return { ok: a.preview };
  if (cmd === "export_tsw_subtree")
    return new Promise((resolve) => {
      shell.finishExport = () =>
        resolve({
          ok: {
            file_name: "tsw-api-export-CurrentDrivableActor-20260301T120000Z.json",
            file_path: "/cache/api-dumps/tsw-api-export-CurrentDrivableActor-20260301T120000Z.json",
            file_size_bytes: 123456,
            node_name: "CurrentDrivableActor",
            node_path: "Root/CurrentDrivableActor",
            endpoint_success_count: 35,
            invalid_endpoint_count: 2,
            skipped_unsafe_endpoint_count: 3,
            truncated: false,
          },
        });
    });
  return undefined;
}

const harness = pageHarness({ before, after });

async function open(theme = "dark", extra = {}, language = null) {
  const stored = language ? `\nlocalStorage.setItem("kestrelink.language", ${JSON.stringify(language)});\n` : "";
  const opened = await harness.open(`/session/${TSW}/telemetry`, fakeShellScript({ ...answers(theme), ...extra }, respond) + stored);
  await opened.page.locator(".telemetry-view").waitFor();
  return opened;
}
const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: artifactPath(name) });
};
const progress = (page, payload) => page.evaluate((p) => window.__fakeShell.emit("tsw_api_dump_progress", p), payload);
const event = (phase, extra = {}) => ({
  phase,
  current_path: "Root/CurrentDrivableActor",
  visited_node_count: 4,
  queued_node_count: 0,
  record_count: 11,
  endpoint_count: 40,
  stored_endpoint_count: 12,
  max_nodes: 100000,
  max_duration_secs: 180,
  truncated: false,
  message: "Reading endpoint values for export",
  ...extra,
});

describe("telemetry view", () => {
  it("browses the tree without duplicate rows and shows the badges", async () => {
    const { page, context, errors } = await open();
    const top = page.locator(".telemetry-tree > .telemetry-node-list > .telemetry-node");
    await top.first().waitFor();
    assert.equal(await top.count(), 2, "the row with a trailing blank is the same path");
    const actor = top.nth(0);
    assert.deepEqual(await actor.locator(":scope > .telemetry-node-row .telemetry-badge").allTextContents(), ["1 endpoint", "3 child"]);
    assert.deepEqual(await top.nth(1).locator(".telemetry-badge").allTextContents(), ["12+ nested"]);
    await actor.getByRole("button", { name: "Expand node" }).first().click();
    await actor.locator('[data-path="Root/CurrentDrivableActor/Horn"]').waitFor();
    const horn = actor.locator('[data-path="Root/CurrentDrivableActor/Horn"]');
    await horn.getByRole("button", { name: "Expand node" }).click();
    await horn.getByText("No child nodes returned for this path.").waitFor();
    assert.deepEqual(await horn.locator(".telemetry-badge").allTextContents(), ["1 endpoint", "leaf"]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows the listing's failure without retrying until Refresh", async () => {
    const { page, context } = await open("dark", { noSession: true });
    await page.getByText("No active TSW session").waitFor();
    const lists = () => page.evaluate(() => window.__fakeShell.calls.filter(([c]) => c === "list_nodes").length);
    assert.equal(await lists(), 1);
    await page.evaluate(() => (window.__fakeShell.answers.noSession = false));
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.locator(".telemetry-node").first().waitFor();
    assert.equal(await lists(), 2);
    await context.close();
  });

  it("declining the confirmation keeps the preview and drops the progress", async () => {
    const { page, context } = await open();
    let message = null;
    page.once("dialog", (d) => {
      message = d.message();
      d.dismiss();
    });
    await page.locator(".telemetry-export-button").first().click();
    await page.locator(".telemetry-preview").waitFor();
    assert.equal(
      message,
      [
        'Export "CurrentDrivableActor"?',
        "Endpoints: 40",
        "Skipped (invoke game actions): 3",
        "Child nodes: 10",
        "Estimated requests: 48",
        "Estimated time: ~2m 5s",
        "Note: Set/Jump/Ask/Record function endpoints are skipped to avoid game side-effects.",
      ].join("\n"),
    );
    assert.equal(await page.locator(".telemetry-progress").count(), 0);
    assert.match(await page.locator(".telemetry-preview").textContent(), /40 endpoints across 11 nodes\..*~2m 5s/);
    await context.close();
  });

  for (const theme of ["dark", "classic-blue", "ink"]) {
    it(`exports a node with its progress and file in the ${theme} theme`, async () => {
      const { page, context, errors } = await open(theme);
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      await page.locator(".telemetry-node").first().waitFor();
      await shot(page, `telemetry-tree-${theme}.png`);
      page.once("dialog", (d) => d.accept());
      const button = page.locator(".telemetry-export-button").first();
      await button.click();
      await page.getByRole("button", { name: "Exporting..." }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Exporting..." }).isDisabled(), true);
      await progress(page, event("reading"));
      await page.locator(".telemetry-progress", { hasText: "nodes: 4 / 100000" }).waitFor();
      await shot(page, `telemetry-progress-${theme}.png`);
      // A finished event frees the button before the command answers.
      await progress(page, event("finished", { message: "Telemetry subtree export finished" }));
      await page.locator(".telemetry-export-button", { hasText: /^Export$/ }).first().waitFor();
      await page.evaluate(() => window.__fakeShell.finishExport());
      const last = page.locator(".telemetry-last-export");
      await last.waitFor();
      assert.match(await last.textContent(), /tsw-api-export-CurrentDrivableActor-20260301T120000Z\.json/);
      assert.match(await last.textContent(), /size: 123,456 bytes/);
      assert.match(await last.textContent(), /skipped \(unsafe\): 3/);
      await last.getByRole("button", { name: "Open Folder" }).click();
      await page.waitForFunction(() => window.__fakeShell.calls.some(([c]) => c === "open_export_folder"));
      const [[, args]] = await page.evaluate(() => window.__fakeShell.calls.filter(([c]) => c === "open_export_folder"));
      assert.deepEqual(args, { filePath: "/cache/api-dumps/tsw-api-export-CurrentDrivableActor-20260301T120000Z.json" });
      await shot(page, `telemetry-export-${theme}.png`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  // The engine's record while the game turns the key file down, as the status poll reads it too.
  const KEY_FILE = "/home/driver/Documents/My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt";
  const unreadable = {
    status: "reconnecting",
    host: "127.0.0.1",
    port: 31270,
    error: `API key file unreadable: ${KEY_FILE}: Permission denied`,
    error_kind: "key_file_unreadable",
    key_file: KEY_FILE,
    key_file_fault: "access_denied",
  };
  const failWith = (page, connection) =>
    page.evaluate((c) => {
      window.__fakeShell.answers.get_engine_status.connection = c;
      window.__fakeShell.emit("engine_event", { type: "connection", ...c });
    }, connection);

  it("says why the key fails, which file and what to do, in German, until the link is up", async () => {
    const { page, context, errors } = await open("dark", {}, "de");
    await page.getByText("Gezielter Telemetrie-Export").waitFor();
    await page.waitForFunction(() => window.__fakeShell.listenerCount("engine_event") >= 1);
    await failWith(page, unreadable);
    const area = page.locator(".telemetry-connection");
    await area.waitFor();
    assert.equal(await area.locator("h3").textContent(), "Verbindung zu Train Sim World");
    assert.equal(await area.locator("strong").textContent(), "Die API-Schlüsseldatei von Train Sim World kann nicht gelesen werden.");
    assert.equal(await area.locator("code").textContent(), `Datei: ${KEY_FILE}`);
    assert.match(await area.textContent(), /Prüfe, ob du die Datei lesen darfst.*Grund: Die Datei darf nicht gelesen werden\.$/);
    assert.equal((await area.textContent()).split(KEY_FILE).length, 2, "the file is named once");
    const pill = page.locator('.etcs-status-pill[data-status-tone="error"]');
    assert.equal(await pill.textContent(), "API-SCHLÜSSELDATEI UNLESBAR");
    assert.match(await pill.getAttribute("title"), new RegExp(`^Die API-Schlüsseldatei .*\nDatei: ${KEY_FILE}\n`));
    // The listing fails with the engine's English, which says the same with the file again.
    await page.evaluate((text) => {
      window.__fakeShell.answers.listError = text;
    }, unreadable.error);
    await page.getByRole("button", { name: "Aktualisieren" }).click();
    const listing = page.locator(".telemetry-tree > .telemetry-error");
    await listing.waitFor();
    assert.equal(await listing.textContent(), "Der Exportbaum kann aufgelistet werden, sobald das Spiel verbunden ist.");
    assert.equal((await page.locator(".telemetry-view").textContent()).split(KEY_FILE).length, 2, "the view names the file once");
    await shot(page, "telemetry-key-unreadable-de.png");

    // A failure of the game's is said in German too, with the game's address in place of the file.
    await failWith(page, { status: "disconnected", host: "127.0.0.1", port: 31270, error: "Request timed out after 250 ms", error_kind: "timeout" });
    await area.locator("strong", { hasText: "Train Sim World hat nicht rechtzeitig geantwortet." }).waitFor();
    assert.equal(await area.locator("code").textContent(), "Adresse: 127.0.0.1:31270");
    assert.equal(await pill.textContent(), "TSW6 ANTWORTET NICHT");
    assert.doesNotMatch(await page.locator(".telemetry-view").textContent(), /Request timed out/);
    assert.equal(await listing.textContent(), "Der Exportbaum kann aufgelistet werden, sobald das Spiel verbunden ist.");

    // Once the game is connected the tree is listed again.
    await page.evaluate(() => {
      window.__fakeShell.answers.listError = null;
    });
    await failWith(page, { status: "connected", host: "127.0.0.1", port: 31270, error: null });
    await area.waitFor({ state: "detached" });
    await listing.waitFor({ state: "detached" });
    await page.locator(".telemetry-tree .telemetry-node").first().waitFor();
    assert.equal(await pill.count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("asks, reports and files the export in German", async () => {
    const { page, context, errors } = await open("dark", {}, "de");
    await page.getByText("Gezielter Telemetrie-Export").waitFor();
    let message = null;
    page.once("dialog", (d) => {
      message = d.message();
      d.accept();
    });
    await page.locator(".telemetry-export-button").first().click();
    await page.getByRole("button", { name: "Exportiere..." }).waitFor();
    assert.equal(message.split("\n")[0], 'Exportieren "CurrentDrivableActor"?');
    await progress(page, event("crawling"));
    await page.locator(".telemetry-progress", { hasText: "Phase: durchsuchen" }).waitFor();
    assert.match(await page.locator(".telemetry-progress").textContent(), /Knoten: 4 \/ 100000.*wartend: 0.*Endpunkte: 40.*geschrieben: 12/);
    await progress(page, event("finished", { message: "Telemetry subtree export finished" }));
    await page.evaluate(() => window.__fakeShell.finishExport());
    const last = page.locator(".telemetry-last-export");
    await last.waitFor();
    assert.match(await last.textContent(), /Letzte Exportdatei.*Größe: 123,456 Byte.*gelesen: 35.*ungültig: 2.*übersprungen \(unsicher\): 3/);
    await last.getByRole("button", { name: "Ordner öffnen", exact: true }).waitFor();
    await shot(page, "telemetry-export-de.png");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
