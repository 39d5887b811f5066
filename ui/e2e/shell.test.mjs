import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { TOURS_SEEN, artifactPath, fakeShellScript, launchBrowser, serveDist } from "./harness.mjs";
import { TSW_SESSION } from "./tsw_fixture.mjs";
import { companionClient, companionStatus, currentLoco, dashboardSnapshot } from "./fixtures/engine_records.mjs";

const SESSION = { ...TSW_SESSION, id: "7d1c4c1e-0a5b-4c53-9d67-0f3a3b8e2a11" };
const ACTIVE = {
  state: "active",
  session: SESSION,
  profile: { id: "p1", session_id: SESSION.id, name: "Default", controls: [], created_at: "2026-12-15T10:00:00Z", modified_at: "2026-12-15T10:00:00Z" },
  capabilities: SESSION.capabilities,
  dashboard_provider: SESSION.dashboard_provider,
  output_backend: SESSION.output_backend,
  window: { detected: true, game_id: "tsw6", message: null },
  started_at: "2026-12-15T10:00:00Z",
  state_changed_at: "2026-12-15T10:00:00Z",
  error: null,
};

function answers(theme = "dark") {
  return {
    get_settings: { ui: { ...TOURS_SEEN, theme, window_opacity_percent: 100, accelerometer_panel: true }, live_weather: { enabled: false }, companion_display: { auto_start: false } },
    get_dmi_snapshot: { sequence: 1, freshness: "fresh", diagnostics: { included: true }, identity: { service_name: { value: "1Y42" } } },
    get_dashboard_snapshot: dashboardSnapshot({ sequence: 1, freshness: "fresh", unresolved_endpoints: ["Traction lock state", "gradient"], unresolved_needs: ["traction_lock"] }),
    get_log_tail: [],
    list_devices: [{ id: "rd", display_name: "RailDriver", vendor_id: 1, product_id: 2, axis_count: 7, button_count: 44, hat_count: 0 }],
    list_profiles: [],
    get_active_profile_id: null,
    get_active_hardware_layout_id: null,
    list_game_sessions: [SESSION],
    get_active_game_session: ACTIVE,
    detect_game_windows: { active_game: "none", running_games: [], sessions: [] },
    list_pending_crash_reports: [],
    get_companion_display_status: companionStatus({ state: "active", url: "http://192.0.2.10:31280/", clients: [companionClient("c1"), companionClient("c2")] }),
    get_engine_status: { connection: { status: "connected", host: "127.0.0.1", port: 31270, error: null } },
    get_current_loco: currentLoco(),
    publish_companion_ui_state: null,
    scan_endpoint_investigation_candidates: {
      file_path: "/data/investigations/endpoint-investigation-20261215.json",
      scanned_node_count: 900,
      discovered_candidate_count: 4,
      new_candidate_count: 3,
      updated_candidate_count: 1,
      stored_candidate_count: 12,
      truncated: false,
    },
    "plugin:dialog|save": "/home/driver/copy.json",
    save_endpoint_investigation_report: null,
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

async function openPage(path = "/", theme = "dark", setup, waitUntil = "load", reducedMotion = "reduce") {
  const context = await browser.browser.newContext({ viewport: { width: 1000, height: 692 }, reducedMotion });
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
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

  const barTransform = (page) => page.evaluate(() => getComputedStyle(document.querySelector(".startup-track"), "::after").transform);
  const FULL = "matrix(1, 0, 0, 1, 0, 0)";

  it("keeps the panel with a full bar when the script fails to load", async () => {
    const { page, context } = await openPage("/", "dark", (p) => p.route(/\/assets\/.*\.js$/, (route) => route.abort()), "load", "no-preference");
    await page.getByRole("status", { name: "Starting Kestrelink" }).waitFor();
    await page.waitForFunction((full) => getComputedStyle(document.querySelector(".startup-track"), "::after").transform === full, FULL, {
      timeout: 5000,
    });
    assert.equal(await page.locator(".startup-copy").textContent(), "Starting up");
    assert.equal(await page.locator(".etcs-shell-viewport").count(), 0);
    await context.close();
  });

  it("stands the bar full at once when reduced motion is preferred", async () => {
    const { page, context } = await openPage("/", "dark", (p) => p.route(/\/assets\/.*\.js$/, (route) => route.abort()), "commit");
    await page.locator(".startup-track").waitFor({ state: "attached" });
    assert.equal(await barTransform(page), "none");
    await context.close();
  });
});

describe("navigation", () => {
  it("moves between pages by softkeys and leaves settings with the settings key", async () => {
    const { page, context, errors } = await openPage("/");
    await softkey(page, "nav.logs").click();
    await page.waitForURL(`${origin}/logs`);
    // The URL changes before the lazily loaded page and the bar that marks it are drawn.
    await page.locator('[data-softkey-action="nav.logs"][aria-current="page"]').waitFor();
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

  // Each page's module loads as it is first opened; the page is drawn as soon as its modules have
  // come, not held behind the loading text (React's lazy components held it 300 ms after the
  // loading text showed). The page's clock stands still while a page opens, so that a drawing held
  // for a timer never comes, whatever the machine's speed.
  it("draws each page it opens for the first time as soon as the page's modules have come", async () => {
    const { page, context, errors } = await openPage("/", "dark", (p) => p.clock.install());
    await page.locator('[data-view="Home"] .tessaly-session-card').first().waitFor();
    let fetched = 0;
    page.on("requestfinished", (request) => request.url().endsWith(".js") && fetched++);
    for (const [action, selector, back] of [
      ["nav.logs", '[data-view="Logs"]', "return.dashboard"],
      ["nav.settings", '[data-view="Settings"]', "nav.settings"],
      ["nav.companion", '[data-view="Companion"]', "return.dashboard"],
    ]) {
      const before = fetched;
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
      await page.evaluate((action) => document.querySelector(`[data-softkey-action="${action}"]`).click(), action);
      const drawn = await page
        .locator(selector)
        .waitFor({ state: "attached", timeout: 10_000 })
        .then(() => true, () => false);
      assert.ok(drawn, `${action} drawn while no timer ran`);
      assert.ok(fetched > before, `${action} fetched its module`);
      await page.clock.resume();
      await softkey(page, back).click();
      await page.locator('[data-view="Home"]').waitFor();
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("selects no text when the pointer drags across the strips and softkeys", async () => {
    const { page, context } = await openPage("/");
    await softkey(page, "nav.home").waitFor();
    const drags = [
      ["top strip to softkeys", ".etcs-status-identity", '[data-softkey-cell="9"]'],
      ["softkeys to bottom strip", '[data-softkey-action="nav.home"] .etcs-softkey-label', ".etcs-shell-strip-y"],
      ["along the softkeys", '[data-softkey-action="nav.companion"] .etcs-softkey-label', '[data-softkey-action="nav.settings"]'],
    ];
    for (const [name, from, to] of drags) {
      const a = await page.locator(from).boundingBox();
      const b = await page.locator(to).boundingBox();
      await page.mouse.move(a.x + 1, a.y + a.height / 2);
      await page.mouse.down();
      await page.mouse.move(b.x + b.width - 1, b.y + b.height - 1, { steps: 8 });
      await page.mouse.up();
      assert.equal(await page.evaluate(() => window.getSelection().toString()), "", name);
    }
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
    await page.waitForFunction(() => window.__fakeShell.listenerCount("engine_event") >= 1);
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

describe("top strip", () => {
  it("logs candidates for the unmapped needs and saves a copy of the report", async () => {
    const { page, context } = await openPage("/");
    await page.getByRole("button", { name: /GAPS 2/ }).click();
    const panel = page.getByRole("dialog", { name: "Unmapped dashboard data needs" });
    await panel.getByText("UNMAPPED DATA NEEDS (2)").waitFor();
    await panel.getByRole("button", { name: "LOG CANDIDATES" }).click();
    await panel.getByText("4 found / 3 new / 1 refreshed").waitFor();
    await panel.getByRole("button", { name: "SAVE COPY" }).click();
    await panel.getByText("Report copy saved.").waitFor();
    const calls = await page.evaluate(() => window.__fakeShell.calls.filter(([c]) => /investigation|dialog/.test(c)));
    assert.deepEqual(calls, [
      ["scan_endpoint_investigation_candidates", { needs: ["Traction lock state", "gradient"] }],
      ["plugin:dialog|save", { title: "Save endpoint investigation report", defaultPath: "endpoint-investigation-20261215.json", filters: [{ name: "JSON", extensions: ["json"] }] }],
      ["save_endpoint_investigation_report", { sourcePath: "/data/investigations/endpoint-investigation-20261215.json", filePath: "/home/driver/copy.json" }],
    ]);
    await page.mouse.click(300, 300);
    await panel.waitFor({ state: "detached" });
    await context.close();
  });

  it("names the needs in German by their ids, and a need without one by the engine's text", async () => {
    const { page, context } = await openPage("/", "dark", (p) => p.addInitScript(() => localStorage.setItem("kestrelink.language", "de")));
    await page.getByRole("button", { name: /LÜCKEN 2/ }).click();
    const panel = page.getByRole("dialog", { name: "Datenbedarf des Dashboards ohne Zuordnung" });
    assert.deepEqual(await panel.getByRole("listitem").allTextContents(), ["Zustand der Zugkraftsperre", "gradient"]);
    await context.close();
  });
});

describe("style sheet", () => {
  it("follows themes, window opacity and the companion flag through the root", async () => {
    const { page, context } = await openPage("/logs", "ink");
    await page.waitForFunction(() => document.documentElement.dataset.theme === "ink");
    const probe = () =>
      page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const toaster = getComputedStyle(document.querySelector(".kestrelink-toaster"));
        const viewport = document.querySelector(".etcs-shell-viewport");
        return {
          bg: root.getPropertyValue("--color-bg").trim(),
          toastSurface: toaster.getPropertyValue("--color-surface").trim(),
          toastBgChannels: toaster.getPropertyValue("--kestrelink-bg-rgb").trim(),
          viewportBg: getComputedStyle(viewport).backgroundColor,
          accentOutside: root.getPropertyValue("--color-accent").trim(),
          accentInside: getComputedStyle(viewport).getPropertyValue("--color-accent").trim(),
        };
      });
    const ink = await probe();
    assert.equal(ink.bg, "#e8e4da");
    assert.equal(ink.toastSurface, "oklch(18% .018 240)");
    assert.equal(ink.toastBgChannels, "232, 228, 218");
    assert.equal(ink.viewportBg, "rgb(232, 228, 218)");
    assert.equal(ink.accentOutside, "#1c1a14");
    assert.match(ink.accentInside, /^color-mix\(in oklch/);

    await page.evaluate(() =>
      window.__fakeShell.emit("engine_event", { type: "settings_changed", ui: { theme: "system", window_opacity_percent: 50 } }),
    );
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    const dark = await probe();
    assert.equal(dark.bg, "oklch(14% .015 240)");
    assert.equal(dark.viewportBg, "rgba(12, 16, 22, 0.22)");

    await page.evaluate(() => document.documentElement.setAttribute("data-companion", "true"));
    assert.equal((await probe()).viewportBg, "rgb(12, 16, 22)");
    await context.close();
  });

  it("loads every face of the three families at start, before text needs it", async () => {
    const { page, context } = await openPage("/logs");
    await page.waitForFunction(() => [...document.fonts].filter((face) => face.status === "loaded").length >= 10, null, { timeout: 10_000 });
    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((face) => face.status === "loaded").map((face) => `${face.family.replaceAll('"', "")} ${face.weight}`).sort(),
    );
    assert.deepEqual(loaded, [
      "Arimo 400",
      "Arimo 700",
      "Barlow 400",
      "Barlow 500",
      "Barlow 600",
      "Barlow Semi Condensed 400",
      "Barlow Semi Condensed 500",
      "Barlow Semi Condensed 600",
      "Barlow Semi Condensed 700",
      "Barlow Semi Condensed 800",
    ]);
    await context.close();
  });

  it("draws the weather summary at the left of the bottom strip, the companion count at its right", async () => {
    const { page, context } = await openPage("/logs");
    const weather = page.locator(".etcs-status-strip-bottom > [data-weather] > span");
    const companion = page.locator(".etcs-status-strip-bottom > .etcs-status-companion > span");
    await weather.waitFor();
    await companion.waitFor();
    const strip = await page.locator(".etcs-status-strip-bottom").boundingBox();
    const [text, count] = [await weather.boundingBox(), await companion.boundingBox()];
    assert.ok(text.x - strip.x < strip.width * 0.02, `the summary starts ${text.x - strip.x}px into a strip of ${strip.width}px`);
    assert.ok(strip.x + strip.width - (count.x + count.width) < strip.width * 0.02, "the companion count ends at the right");
    await context.close();
  });

  it("draws secondary pages at screen scale and keeps strips and pills to their sizes", async () => {
    const { page, context } = await openPage("/logs");
    await page.evaluate(() =>
      window.__fakeShell.emit("engine_event", { type: "notification", kind: "error", title: "A very long failure title ".repeat(4), message: "x" }),
    );
    await page.locator('.etcs-status-pill[data-status-tone="error"]').waitFor();
    const sizes = await page.evaluate(() => {
      const rect = (sel) => document.querySelector(sel).getBoundingClientRect();
      const pill = document.querySelector('.etcs-status-pill[data-status-tone="error"]');
      return {
        zone: rect('[data-zone="M"].etcs-shell-main'),
        page: rect(".tessaly-secondary-page"),
        pillWidth: pill.offsetWidth,
        pillHeight: pill.offsetHeight,
        stripHeight: document.querySelector(".etcs-shell-strip-z").offsetHeight,
      };
    });
    const close = (a, b) => Math.abs(a - b) < 1;
    assert.ok(close(sizes.page.width, sizes.zone.width) && close(sizes.page.height, sizes.zone.height), JSON.stringify(sizes));
    assert.ok(sizes.pillWidth <= 190 && sizes.pillHeight <= 13, JSON.stringify(sizes));
    assert.equal(sizes.stripHeight, 15);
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
