// The log view in Chromium against a scripted shell that keeps a log store and filters it as the
// engine does: reached from the home view's softkey, narrowed by level, target and text, kept at
// its end while auto-scroll is on, and copied to the clipboard.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { TOURS_SEEN, artifactPath, fakePeerScript, fakeShellScript, pageHarness } from "./harness.mjs";
import { frameAnswers, noSession } from "./tsw_fixture.mjs";

const entry = (second, level, target, message) => ({ timestamp: `2026-12-17T04:${String(Math.floor(second / 60)).padStart(2, "0")}:${String(second % 60).padStart(2, "0")}.250000000+00:00`, level, target, message });
const STORE = [
  entry(1, "INFO", "engine::startup", "engine started | version=1.4.0"),
  entry(2, "DEBUG", "tsw_client::http", "GET /info answered in 3 ms"),
  entry(3, "WARN", "engine::bridge_tasks", "Subscription refresh FAILED | attempt=2"),
  entry(4, "ERROR", "engine::bridge_tasks", "bridge stopped: connection refused"),
  entry(5, "TRACE", "input_sdl", "axis 0 moved to 0.125000"),
  entry(6, "WARN", "tsw_client::http", "request failed, retrying"),
  entry(7, "INFO", "companion::server", "companion display server listening on 0.0.0.0:31280"),
];

function answers(theme, store) {
  return {
    ...frameAnswers({ ui: { ...TOURS_SEEN, theme, window_opacity_percent: 100 }, live_weather: { enabled: false }, companion_display: { auto_start: false } }, noSession),
    detect_game_windows: { active_game: "none", running_games: [], sessions: [] },
    log_store: store,
  };
}

// The engine's reading of its log store; serialised into the page.
function respond(cmd, args, shell) {
  const store = shell.answers.log_store;
  if (cmd === "get_log_tail") return { ok: store.slice(Math.max(0, store.length - args.lines)) };
  if (cmd !== "filter_logs") return undefined;
  const rank = (level) => ({ TRACE: 0, DEBUG: 1, INFO: 2, WARN: 3, ERROR: 4 })[String(level).toUpperCase()] ?? 2;
  const f = args.filter;
  const kept = store.filter(
    (e) =>
      rank(e.level) >= (f.level_min == null ? 0 : rank(f.level_min)) &&
      (f.target == null || e.target.startsWith(f.target)) &&
      (f.search == null || e.message.toLowerCase().includes(f.search.toLowerCase())),
  );
  return { ok: f.limit == null ? kept : kept.slice(Math.max(0, kept.length - f.limit)) };
}

const harness = pageHarness({ before, after });

async function open(path, { theme = "dark", store = STORE } = {}) {
  const opened = await harness.open(path, fakeShellScript(answers(theme, store), respond));
  await opened.page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
  return opened;
}
const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: artifactPath(name) });
};
const messages = (page) => page.locator(".logs-message").allTextContents();
const waitForMessages = (page, expected) =>
  page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll(".logs-message")].map((c) => c.textContent)) === JSON.stringify(want), expected);
const lastFilter = (page) => page.evaluate(() => window.__fakeShell.calls.filter(([c]) => c === "filter_logs").at(-1)?.[1]);

describe("log view", () => {
  for (const theme of ["dark", "classic-blue"]) {
    it(`opens from the home view's Logs softkey and shows the store's newest lines in the ${theme} theme`, async () => {
      const { page, context, errors } = await open("/", { theme });
      const softkey = page.locator('[data-softkey-action="nav.logs"]');
      assert.equal(await softkey.getAttribute("title"), "Open application logs");
      await softkey.click();
      await page.waitForURL(/\/logs$/);
      await waitForMessages(page, STORE.map((e) => e.message));
      await page.getByText("7 lines", { exact: true }).waitFor();
      const first = page.locator(".logs-table tbody tr").first();
      assert.deepEqual(await first.locator("td").allTextContents(), ["04:00:01.250", "INFO", "engine::startup", "engine started | version=1.4.0"]);
      assert.deepEqual(await page.locator(".logs-table th").allTextContents(), ["Time", "Level", "Target", "Message"]);
      await shot(page, `logs-all-${theme}.png`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("narrows the lines by level, target prefix and message text, and clears the fields again", async () => {
    const { page, context, errors } = await open("/logs");
    await waitForMessages(page, STORE.map((e) => e.message));
    await page.getByLabel("Log level filter").selectOption({ label: "Warnings" });
    await waitForMessages(page, ["Subscription refresh FAILED | attempt=2", "bridge stopped: connection refused", "request failed, retrying"]);
    await page.getByPlaceholder("Target prefix...").fill("  engine");
    await waitForMessages(page, ["Subscription refresh FAILED | attempt=2", "bridge stopped: connection refused"]);
    await page.getByPlaceholder("Search messages...").fill("failed");
    await waitForMessages(page, ["Subscription refresh FAILED | attempt=2"]);
    assert.deepEqual(await lastFilter(page), { filter: { level_min: "WARN", limit: 200, target: "engine", search: "failed" } });
    await page.getByText("1 lines", { exact: true }).waitFor();
    await shot(page, "logs-filtered.png");

    await page.getByPlaceholder("Target prefix...").fill("Engine");
    await page.getByText("No log lines match the current filter.").waitFor();
    assert.equal(await page.getByRole("button", { name: "Copy logs to clipboard" }).isDisabled(), true);
    await shot(page, "logs-no-lines.png");

    await page.getByRole("button", { name: "Clear target filter" }).click();
    await page.getByRole("button", { name: "Clear search" }).click();
    assert.equal(await page.getByRole("button", { name: "Clear search" }).count(), 0);
    await page.getByLabel("Log level filter").selectOption({ label: "All levels" });
    await waitForMessages(page, STORE.map((e) => e.message));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("stays at the end of the list while auto-scroll is on and where the user scrolled while it is off", async () => {
    const many = Array.from({ length: 150 }, (_, i) => entry(i, i % 5 === 0 ? "WARN" : "INFO", "engine::bridge_tasks", `tick ${i}`));
    const { page, context } = await open("/logs", { store: many });
    const atEnd = () => page.evaluate(() => {
      const el = document.querySelector(".logs-table-scroll");
      return el.scrollHeight > el.clientHeight && Math.abs(el.scrollTop + el.clientHeight - el.scrollHeight) <= 1;
    });
    await page.getByText("150 lines", { exact: true }).waitFor();
    await page.waitForFunction(() => {
      const el = document.querySelector(".logs-table-scroll");
      return el.scrollTop > 0 && Math.abs(el.scrollTop + el.clientHeight - el.scrollHeight) <= 1;
    });
    const header = await page.locator(".logs-table th").first().boundingBox();
    const box = await page.locator(".logs-table-scroll").boundingBox();
    assert.ok(Math.abs(header.y - box.y) <= 2, "the header stays at the top while the list scrolls");
    await shot(page, "logs-auto-scroll.png");

    await page.evaluate(() => window.__fakeShell.answers.log_store.push({ timestamp: "2026-12-17T05:00:00.5+00:00", level: "ERROR", target: "engine", message: "tick new" }));
    await page.getByText("151 lines", { exact: true }).waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll(".logs-message")].at(-1)?.textContent === "tick new");
    assert.equal(await atEnd(), true);

    await page.getByRole("checkbox", { name: "Auto-scroll" }).uncheck();
    await page.evaluate(() => (document.querySelector(".logs-table-scroll").scrollTop = 0));
    await page.evaluate(() => window.__fakeShell.answers.log_store.push({ timestamp: "2026-12-17T05:00:01+00:00", level: "INFO", target: "engine", message: "tick newer" }));
    await page.getByText("152 lines", { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => document.querySelector(".logs-table-scroll").scrollTop), 0);
    await context.close();
  });

  // A phone's page, in German (its tool row's texts are the longest), with a line of the key
  // error, whose path is one long word.
  it("reads on a phone: the message has the width and the tool row's fields do not overlap, and the desktop keeps its columns", async () => {
    const keyError = entry(8, "ERROR", "engine::bridge_tasks", "API key file not found at /home/driver/Documents/My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt — launch TSW6 once with -HTTPAPI to generate it");
    const store = [...STORE, keyError];
    const table = { ...answers("dark", store), get_log_tail: store, filter_logs: store };
    const script = fakePeerScript(table) + `\nlocalStorage.setItem("kestrelink.language", "de");\n`;
    const phone = await harness.open("/", script, { viewport: { width: 390, height: 844 } });
    await phone.page.locator('[data-view="CompanionNoSession"]').waitFor();
    await phone.page.locator('[data-softkey-action="nav.logs"]').click();
    await waitForMessages(phone.page, store.map((e) => e.message));
    await shot(phone.page, "logs-phone.png");
    const boxes = (page, css) =>
      page.locator(css).evaluateAll((els) =>
        els.map((e) => {
          const r = e.getBoundingClientRect();
          return { what: e.getAttribute("aria-label") ?? e.getAttribute("placeholder") ?? (e.className || e.tagName), left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
        }),
      );
    const narrow = (await boxes(phone.page, ".logs-message")).filter((b) => b.width < 200);
    assert.deepEqual(narrow, [], "every message is at least 200 px wide");
    // What the user sees of each tool: the fields' inputs, not the boxes that hold them.
    const tools = await boxes(phone.page, ".logs-toolbar select, .logs-toolbar input[type=text], .logs-toolbar > label, .logs-toolbar > span, .logs-toolbar > button");
    const overlapping = [];
    for (const [i, a] of tools.entries())
      for (const b of tools.slice(i + 1))
        if (Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5) overlapping.push([a.what, b.what]);
    assert.deepEqual(overlapping, [], "no two of the tool row's fields overlap");
    assert.deepEqual(tools.filter((b) => b.left < 0 || b.right > 390).map((b) => b.what), [], "the tool row stays on the screen");
    assert.deepEqual(phone.errors, []);
    await phone.context.close();

    // At the desktop's width the columns keep their widths and the tools one row.
    const desktop = await open("/logs", { store });
    await waitForMessages(desktop.page, store.map((e) => e.message));
    const columns = await boxes(desktop.page, ".logs-table th");
    assert.deepEqual(columns.slice(0, 3).map((c) => Math.round(c.width)), [92, 58, 170]);
    const rows = new Set((await boxes(desktop.page, ".logs-toolbar > *")).map((b) => Math.round((b.top + b.bottom) / 2)));
    assert.equal(rows.size, 1, "the desktop's tools stand in one row");
    await desktop.context.close();
  });

  it("copies the shown lines in the log's line form and shows a check mark", async () => {
    const { page, context } = await open("/logs");
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
    await page.getByLabel("Log level filter").selectOption({ label: "Errors" });
    await waitForMessages(page, ["bridge stopped: connection refused"]);
    await page.getByLabel("Log level filter").selectOption({ label: "Warnings" });
    await waitForMessages(page, ["Subscription refresh FAILED | attempt=2", "bridge stopped: connection refused", "request failed, retrying"]);
    const copy = page.getByRole("button", { name: "Copy logs to clipboard" });
    await copy.click();
    await copy.locator('[data-icon="check"]').waitFor();
    assert.equal(
      await page.evaluate(() => navigator.clipboard.readText()),
      [
        "04:00:03.250  WARN   engine::bridge_tasks  Subscription refresh FAILED | attempt=2",
        "04:00:04.250  ERROR  engine::bridge_tasks  bridge stopped: connection refused",
        "04:00:06.250  WARN   tsw_client::http  request failed, retrying",
      ].join("\n"),
    );
    await copy.locator('[data-icon="clipboard"]').waitFor();
    assert.deepEqual(await messages(page), ["Subscription refresh FAILED | attempt=2", "bridge stopped: connection refused", "request failed, retrying"]);
    await context.close();
  });
});
