import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { artifactPath, fakeShellScript, launchBrowser, serveDist } from "./harness.mjs";

const SESSION = { id: "7d1c4c1e-0a5b-4c53-9d67-0f3a3b8e2a11", kind: "tsw6", display_name: "Train Sim World 6" };
const ACTIVE = {
  state: "active",
  session: SESSION,
  profile: { id: "p1" },
  state_changed_at: "2026-12-15T10:00:00Z",
  window: { detected: true },
};

function answers(theme = "dark") {
  return {
    get_settings: { ui: { theme, window_opacity_percent: 100, accelerometer_panel: true }, live_weather: { enabled: false }, companion_display: { auto_start: false } },
    get_dmi_snapshot: { sequence: 1, freshness: "fresh", diagnostics: { included: true }, identity: { service_name: { value: "1Y42" } } },
    get_dashboard_snapshot: { sequence: 1, freshness: "fresh", freshness_reasons: [], unresolved_endpoints: ["gradient", "next_signal_distance"] },
    get_log_tail: [],
    list_devices: [{ id: "rd", display_name: "RailDriver", vendor_id: 1, product_id: 2, axis_count: 7, button_count: 44, hat_count: 0 }],
    list_profiles: [],
    get_active_profile_id: null,
    get_active_hardware_layout_id: null,
    list_game_sessions: [SESSION],
    get_active_game_session: ACTIVE,
    detect_game_windows: { detected: true },
    list_pending_crash_reports: [],
    get_companion_display_status: { state: "active", url: "http://192.0.2.10:31280/", clients: [{ id: "c1" }, { id: "c2" }], pending_pairings: [] },
    get_engine_status: { connection: { status: "connected", host: "127.0.0.1", port: 31270, error: null } },
    get_current_loco: { object_class: "RVM_BR101", friendly_name: "DB BR 101" },
    publish_companion_ui_state: null,
  };
}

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

async function openPage(path = "/", theme = "dark", setup, waitUntil = "load") {
  const context = await browser.browser.newContext({ viewport: { width: 1000, height: 692 }, reducedMotion: "reduce" });
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(fakeShellScript(answers(theme)));
  if (setup) await setup(page);
  await page.goto(origin + path, { waitUntil });
  return { page, context, errors };
}

const softkey = (page, id) => page.locator(`[data-softkey-action="${id}"]`);

describe("page frame", () => {
  it("shows the start-up panel until the script has drawn the shell", async () => {
    let release;
    const held = new Promise((r) => (release = r));
    const { page, context, errors } = await openPage("/", "dark", (p) =>
      p.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
        await held;
        await route.continue();
      }),
      "commit",
    );
    const panel = page.getByRole("status", { name: "Starting Kestrelink" });
    await panel.waitFor();
    assert.equal(await panel.locator(".startup-copy").textContent(), "Starting up");
    release();
    await page.locator(".etcs-shell-viewport").waitFor({ state: "attached" });
    assert.equal(await page.locator(".startup-screen").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("keeps the panel with a full bar when the script fails to load", async () => {
    const { page, context } = await openPage("/", "dark", (p) => p.route(/\/assets\/.*\.js$/, (route) => route.abort()));
    await page.getByRole("status", { name: "Starting Kestrelink" }).waitFor();
    await page.waitForTimeout(50);
    const transform = await page.evaluate(() => getComputedStyle(document.querySelector(".startup-track"), "::after").transform);
    assert.ok(transform === "none" || transform === "matrix(1, 0, 0, 1, 0, 0)", transform);
    assert.equal(await page.locator(".etcs-shell-viewport").count(), 0);
    await context.close();
  });
});

describe("navigation", () => {
  it("moves between pages by softkeys and leaves settings with the settings key", async () => {
    const { page, context, errors } = await openPage("/");
    await softkey(page, "nav.logs").click();
    await page.waitForURL(`${origin}/logs`);
    assert.equal(await softkey(page, "nav.logs").getAttribute("aria-current"), "page");
    await page.locator('[data-tsy-secondary-page="logs"] [data-view="Logs"]').waitFor({ state: "attached" });
    await softkey(page, "return.dashboard").click();
    await page.waitForURL(`${origin}/`);
    await softkey(page, "nav.settings").click();
    await page.waitForURL(`${origin}/settings`);
    await page.locator('[data-view="Settings"][data-scope="global"]').waitFor({ state: "attached" });
    await softkey(page, "nav.settings").click();
    await page.waitForURL(`${origin}/`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("follows the session routes and their redirects", async () => {
    const { page, context } = await openPage(`/session/${SESSION.id}/settings/audio`);
    await page.waitForURL(`${origin}/session/${SESSION.id}/dashboard/settings/audio`);
    await page.locator('.session-dashboard-settings-overlay [data-view="Settings"][data-scope="dashboard"][data-section="audio"]').waitFor({ state: "attached" });
    await softkey(page, "return.session").click();
    await page.waitForURL(`${origin}/session/${SESSION.id}/dashboard/settings`);
    await softkey(page, "session.devices").click();
    await page.locator('[data-view="GameSessionWorkspace"][data-tab="devices"] [data-view="SessionDevicesPanel"]').waitFor({ state: "attached" });
    await page.goto(`${origin}/calibration/rd`);
    await page.waitForURL(`${origin}/`);
    await context.close();
  });
});

describe("engine events", () => {
  it("a notification from the engine puts its alert into the top strip", async () => {
    const { page, context } = await openPage("/");
    await page.waitForFunction(() => window.__fakeShell.listenerCount("engine_event") === 1);
    const strip = page.locator(".etcs-status-strip-top");
    await strip.locator(".etcs-status-identity").waitFor();
    assert.equal(await strip.locator('[data-status-tone="error"]').count(), 0);
    await page.evaluate(() =>
      window.__fakeShell.emit("engine_event", { type: "notification", kind: "error", title: "Controller lost", message: "RailDriver unplugged" }),
    );
    const pill = strip.locator('.etcs-status-pill[data-status-tone="error"]');
    await pill.waitFor();
    assert.equal(await pill.textContent(), "APP Controller lost");
    assert.equal(await pill.getAttribute("title"), "Controller lost: RailDriver unplugged");
    await page.locator('.kestrelink-toaster [data-type="error"]').waitFor();
    await context.close();
  });
});

describe("themes", () => {
  for (const theme of ["dark", "classic-blue", "ink"]) {
    it(`draws the shell in the ${theme} theme`, async () => {
      const { page, context, errors } = await openPage(`/session/${SESSION.id}`, theme);
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      await page.locator(".etcs-status-identity", { hasText: "Kestrelink - DB BR 101" }).waitFor();
      await page.locator('[data-softkey-action="session.target"]').waitFor();
      await page.locator('[data-view="GameSessionWorkspace"] [data-view="Dashboard"]').waitFor({ state: "attached" });
      assert.equal(await page.locator(".view-loading").count(), 0);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: artifactPath(`shell-${theme}.png`) });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
