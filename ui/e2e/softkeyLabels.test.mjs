// The softkey labels in every language and theme, drawn with the faces the page bundles: a label
// keeps its words whole and its accents inside its key.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { TOURS_SEEN, fakeShellScript, launchBrowser, serveDist } from "./harness.mjs";
import { TSW_SESSION } from "./tsw_fixture.mjs";
import { companionStatus, currentLoco, dashboardSnapshot } from "./fixtures/engine_records.mjs";

const SESSION = TSW_SESSION;
const THEMES = ["dark", "classic-blue", "ink"];
const LANGUAGES = ["en", "de", "es", "fr", "it"];
// Between them the three pages show every softkey label there is.
const PAGES = [
  { path: "/", last: "nav.settings" },
  { path: `/session/${SESSION.id}`, last: "session.target" },
  { path: `/session/${SESSION.id}/devices`, last: "return.session" },
];

function answers() {
  return {
    get_settings: { ui: { ...TOURS_SEEN, theme: "dark", window_opacity_percent: 100 }, live_weather: { enabled: false }, companion_display: { auto_start: false } },
    get_dmi_snapshot: { sequence: 1, freshness: "fresh", diagnostics: { included: true } },
    get_dashboard_snapshot: dashboardSnapshot({ sequence: 1, freshness: "fresh" }),
    get_log_tail: [],
    list_devices: [],
    list_profiles: [],
    get_active_profile_id: null,
    get_active_hardware_layout_id: null,
    list_game_sessions: [SESSION],
    get_active_game_session: {
      state: "active",
      session: SESSION,
      profile: null,
      capabilities: SESSION.capabilities,
      dashboard_provider: SESSION.dashboard_provider,
      output_backend: SESSION.output_backend,
      window: { detected: true, game_id: "tsw6", message: null },
      started_at: "2026-12-15T10:00:00Z",
      state_changed_at: "2026-12-15T10:00:00Z",
      error: null,
    },
    detect_game_windows: { active_game: "none", running_games: [], sessions: [] },
    list_pending_crash_reports: [],
    get_companion_display_status: companionStatus(),
    get_engine_status: { connection: { status: "connected", host: "127.0.0.1", port: 31270, error: null } },
    get_current_loco: currentLoco(),
    publish_companion_ui_state: null,
  };
}

// Each label's faults in the page as drawn: its face not a bundled one, a word set over two lines,
// text beyond the label's box, or a word's glyph box outside what the key shows.
function labelFaults() {
  const faults = [];
  const inside = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
  for (const label of document.querySelectorAll(".etcs-softkey-label")) {
    const text = label.textContent ?? "";
    const where = `${label.closest("[data-softkey-action]")?.dataset.softkeyAction} "${text}"`;
    const style = getComputedStyle(label);
    const family = style.fontFamily.split(",")[0].trim().replace(/^["']|["']$/g, "");
    const bundled = [...document.fonts].some((f) => f.family.replace(/^["']|["']$/g, "") === family && f.status === "loaded");
    if (!bundled) faults.push(`${where}: face ${family} is not a loaded bundled face`);
    if (label.scrollWidth > label.clientWidth || label.scrollHeight > label.clientHeight)
      faults.push(`${where}: text ${label.scrollWidth}x${label.scrollHeight} beyond its box ${label.clientWidth}x${label.clientHeight}`);
    const shown = [];
    for (let el = label; el && el !== document.body; el = el.parentElement)
      if (getComputedStyle(el).overflow !== "visible") shown.push(el.getBoundingClientRect());
    const node = label.firstChild;
    for (const m of text.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      if (lines.size > 1) faults.push(`${where}: "${m[0]}" split over ${lines.size} lines`);
      const glyphs = range.getBoundingClientRect();
      if (!shown.every((box) => inside(glyphs, box))) faults.push(`${where}: "${m[0]}" clipped`);
    }
  }
  return faults;
}

const noLabelFaults = `(${labelFaults.toString()})().length === 0`;

let server;
let origin;
let browser;

before(async () => {
  ({ server, origin } = await serveDist());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function openPage(language = "en") {
  const context = await browser.browser.newContext({ viewport: { width: 1000, height: 692 }, reducedMotion: "reduce" });
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(fakeShellScript(answers()));
  await page.addInitScript((code) => localStorage.setItem("kestrelink.language", code), language);
  return { page, context, errors };
}

const setTheme = (page, theme) =>
  page.evaluate((t) => window.__fakeShell.emit("engine_event", { type: "settings_changed", ui: { theme: t, window_opacity_percent: 100 } }), theme);

describe("softkey labels", () => {
  for (const language of LANGUAGES) {
    it(`keep their words whole and their accents shown in ${language}, in every theme`, async () => {
      const { page, context, errors } = await openPage(language);
      const faults = [];
      for (const { path, last } of PAGES) {
        await page.goto(origin + path);
        await page.locator(`[data-softkey-action="${last}"]`).waitFor();
        for (const theme of THEMES) {
          await setTheme(page, theme);
          await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
          await page.evaluate(() => document.fonts.ready);
          // The labels are fitted again once the theme's faces have come; what is still wrong after
          // a bounded wait is reported below.
          await page.waitForFunction(noLabelFaults, undefined, { timeout: 10_000 }).catch(() => undefined);
          faults.push(...(await page.evaluate(labelFaults)).map((f) => `${theme} ${path}: ${f}`));
        }
      }
      assert.deepEqual(faults, []);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("set a word wider than its key smaller, whole, in every theme", async () => {
    const { page, context, errors } = await openPage("de");
    // A German text no key is wide enough for at the themes' sizes.
    await page.route(/\/assets\/de-[^/]+\.js$/, async (route) => {
      const response = await route.fetch();
      const body = (await response.text()).replace(/("nav\.settings":)[`"]Optionen[`"]/, '$1"Überwachungen"');
      await route.fulfill({ response, body });
    });
    await page.goto(origin + "/");
    await page.locator('[data-softkey-action="nav.settings"]', { hasText: "Überwachungen" }).waitFor();
    const faults = [];
    const sizes = [];
    for (const theme of THEMES) {
      await setTheme(page, theme);
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      await page.evaluate(() => document.fonts.ready);
      await page.waitForFunction(noLabelFaults, undefined, { timeout: 10_000 }).catch(() => undefined);
      faults.push(...(await page.evaluate(labelFaults)).map((f) => `${theme}: ${f}`));
      sizes.push(
        await page.evaluate(() => {
          const size = (id) => parseFloat(getComputedStyle(document.querySelector(`[data-softkey-action="${id}"] .etcs-softkey-label`)).fontSize);
          return { theme: size("nav.home"), fitted: size("nav.settings") };
        }),
      );
    }
    assert.deepEqual(faults, []);
    assert.ok(sizes.every(({ theme, fitted }) => fitted < theme && fitted >= 5), JSON.stringify(sizes));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
