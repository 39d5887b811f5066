// The guided tour and the audio cues in Chromium against a scripted shell: the generic tour and
// the Train Sim World session tour walked through in English and German with a screenshot of
// every step, and the sounds that clicks and DMI sound intents start, as the page asks for them.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { TOURS_SEEN, artifactPath, fakePeerScript, fakeShellScript, pageHarness } from "./harness.mjs";
import { TSW, TSW_SESSION, frameAnswers, noSession } from "./tsw_fixture.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dmiFixture = (name) => JSON.parse(readFileSync(join(here, "fixtures", "dmi", `${name}.json`), "utf8"));

const activeTsw = (at) => ({
  state: "active",
  session: TSW_SESSION,
  profile: null,
  capabilities: TSW_SESSION.capabilities,
  dashboard_provider: "tsw_dmi",
  output_backend: "tsw_api",
  window: { detected: true, game_id: "tsw6", message: null },
  started_at: at,
  state_changed_at: at,
  error: null,
});

const SETTINGS = (ui) => ({
  schema_version: 18,
  tsw6: { host: "127.0.0.1", port: 31270, api_key_path_override: null, request_timeout_ms: 250, auto_reconnect: true },
  companion_display: { port: 51160, auto_start: false },
  logging: { level: "info", request_tracing: false, retention_days: 14 },
  ui: { theme: "dark", window_opacity_percent: 100, always_on_top: false, speed_units: "metric", distance_units: "metric", accelerometer_panel: true, supplementary_left_mode: "throttle", supplementary_right_mode: "brakes", custom_dashboards: {}, ...ui },
  input: { injection_mode: "post_message", axis_pulse_hold_ms: 75, keyboard_layout: "en" },
  live_weather: { enabled: false, poll_interval_secs: 450, transition_secs: 60 },
  audio: { enabled: true, master_volume: 0.5, mute_when_disconnected: false, rules: {}, custom_sounds: [] },
});

const answers = (ui, active = noSession) => ({
  ...frameAnswers(SETTINGS(ui), active),
  detect_game_windows: { active_game: "none", running_games: [], sessions: [] },
  update_settings: null,
  acknowledge_dmi_message: true,
  record_app_message: null,
});

// Every sound the page starts, with its file, its volume and whether it played to its end.
const RECORD_SOUNDS = readFileSync(new URL("./record-sounds.js", import.meta.url), "utf8");

const harness = pageHarness({ before, after });

async function open(path, { ui, active, language }) {
  const script = fakeShellScript(answers(ui, active)) + `\nlocalStorage.setItem("kestrelink.language", ${JSON.stringify(language)});\n` + RECORD_SOUNDS;
  const opened = await harness.open(path, script);
  await opened.page.waitForFunction(() => window.__fakeShell.listenerCount("engine_event") >= 1);
  return opened;
}

const calls = (page, name) => page.evaluate((n) => window.__fakeShell.calls.filter(([c]) => c === n).map(([, a]) => a), name);
const pathOf = (page) => page.evaluate(() => location.pathname);

/** Waits for a step to stand with its lights, checks its page, and leaves its screenshot. */
async function showStep(page, { flow, language, index, total, id, path, view, lights }) {
  await page.locator(`[data-onboarding-step="${id}"] .onboarding-counter`, { hasText: `${index + 1} / ${total}` }).waitFor();
  await page.waitForFunction((p) => location.pathname === p, path);
  if (view) await page.locator(`[data-view="${view}"]`).waitFor();
  if (lights === "spotlight") await page.locator(".onboarding-spotlight-ring").waitFor();
  if (lights === "outline") await page.locator(".onboarding-highlight-ring").first().waitFor();
  const holes = await page.locator(".onboarding-backdrop").getAttribute("data-holes");
  assert.equal(holes, lights ? "1" : "0", `${flow} ${id}: lights`);
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: artifactPath(`onboarding-${flow}-${language}-${String(index + 1).padStart(2, "0")}-${id}.png`) });
  return (await page.locator(".onboarding-title").textContent()).trim();
}

const GENERIC = [
  { id: "welcome", path: "/", lights: "outline" },
  { id: "settings-menu", path: "/", lights: "spotlight" },
  { id: "settings", path: "/settings", lights: "outline" },
  { id: "companion-menu", path: "/settings", lights: "spotlight" },
  { id: "companion", path: "/companion", lights: "outline" },
  { id: "allset", path: "/", lights: null },
];
const root = `/session/${TSW}`;
const TSW_FLOW = [
  { id: "session-active", path: root, view: "Dashboard", lights: "outline" },
  { id: "session-settings-menu", path: root, view: "Dashboard", lights: "spotlight" },
  { id: "session-settings", path: `${root}/dashboard/settings`, lights: "outline" },
  { id: "session-devices", path: `${root}/devices`, lights: "outline" },
  { id: "session-mapping", path: `${root}/mapping`, lights: "outline" },
  // The dashboard's cards go back from the mapping page to the DMI they speak of.
  { id: "tsw-dmi", path: root, view: "Dashboard", lights: null },
  { id: "quick-setup", path: root, view: "Dashboard", lights: null },
  { id: "tsw-ready", path: root, view: "Dashboard", lights: null },
];
const TEXTS = {
  en: { next: "Next", done: "Done", box: "Do not show again until next update", settings: "Settings", uk: "UK" },
  de: { next: "Weiter", done: "Fertig", box: "Bis zum nächsten Update nicht mehr anzeigen", settings: "Einstellungen", uk: "UK" },
};

describe("onboarding tour", () => {
  for (const language of ["en", "de"]) {
    it(`walks the generic tour in ${language} and remembers it when ticked`, async () => {
      const { page, context, errors } = await open("/", { ui: { onboarding_version: 4 }, language });
      const titles = [];
      for (const [index, step] of GENERIC.entries()) {
        titles.push(await showStep(page, { flow: "generic", language, index, total: GENERIC.length, ...step }));
        if (index < GENERIC.length - 1) await page.locator(".onboarding-nav-btn", { hasText: TEXTS[language].next }).click();
      }
      assert.equal(new Set(titles).size, GENERIC.length);
      // The first step outlines the home view's sessions, and is titled as their heading.
      assert.equal(titles[0], (await page.locator('[data-view="Home"] h1').textContent()).trim());
      if (language === "de") assert.equal(titles[2], TEXTS.de.settings);
      await page.getByText(TEXTS[language].box).click();
      await page.getByRole("button", { name: TEXTS[language].done }).click();
      await page.locator(".onboarding-card").waitFor({ state: "detached" });
      const patches = (await calls(page, "update_settings")).map((a) => a.patch);
      assert.equal(patches.length, 1);
      assert.equal(patches[0].ui.onboarding_version, 5);
      assert.equal(patches[0].ui.theme, "dark");
      assert.equal(await pathOf(page), "/");
      assert.deepEqual(errors, []);
      await context.close();
    });

    it(`walks the Train Sim World tour in ${language} from a session becoming active, with the quick setup`, async () => {
      // Launching a session shows its page; the engine then reports it active.
      const { page, context, errors } = await open(root, { ui: { ...TOURS_SEEN, game_session_onboarding_version: 0, tsw_onboarding_version: 0 }, language });
      await page.locator('[data-view="GameSessionWorkspace"]').waitFor();
      assert.equal(await page.locator(".onboarding-card").count(), 0);
      const at = "2026-03-01T18:05:00Z";
      await page.evaluate((status) => {
        window.__fakeShell.answers.get_active_game_session = status;
        window.__fakeShell.emit("engine_event", { type: "game_session_active", status });
      }, activeTsw(at));
      for (const [index, step] of TSW_FLOW.entries()) {
        await showStep(page, { flow: "tsw", language, index, total: TSW_FLOW.length, ...step });
        if (step.id === "quick-setup") {
          await page.locator(".ob-setup-form").waitFor();
          await page.locator('.ob-mode-card[data-choice="realistic"]').click();
          await page.getByRole("button", { name: TEXTS[language].uk, exact: true }).click();
          await page.locator('.ob-setup-seg-btn[data-choice="on"]').click();
          await page.locator('.ob-setup-seg-btn[data-choice="on"][data-active="true"]').waitFor();
          await page.screenshot({ path: artifactPath(`onboarding-tsw-${language}-07-quick-setup-chosen.png`) });
          const patch = (await calls(page, "update_settings")).at(-1).patch;
          assert.equal(patch.ui.accelerometer_panel, false);
          assert.equal(patch.ui.supplementary_left_mode, "off");
          assert.equal(patch.ui.speed_units, "imperial");
          assert.equal(patch.ui.distance_units, "metric");
          assert.equal(patch.live_weather.enabled, true);
          assert.equal(patch.live_weather.poll_interval_secs, 450);
        }
        if (index < TSW_FLOW.length - 1) await page.locator(".onboarding-nav-btn", { hasText: TEXTS[language].next }).click();
      }
      // A second activation while the tour is open opens no second tour.
      await page.evaluate((status) => window.__fakeShell.emit("engine_event", { type: "game_session_active", status }), activeTsw("2026-03-01T18:06:00Z"));
      assert.equal(await page.locator(".onboarding-card").count(), 1);
      await page.getByText(TEXTS[language].box).click();
      await page.getByRole("button", { name: TEXTS[language].done }).click();
      await page.locator(".onboarding-card").waitFor({ state: "detached" });
      const last = (await calls(page, "update_settings")).at(-1).patch;
      assert.equal(last.ui.game_session_onboarding_version, 1);
      assert.equal(last.ui.tsw_onboarding_version, 2);
      assert.equal(last.ui.speed_units, "imperial");
      assert.equal(await pathOf(page), root);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("opens a tour on its first step's page with that page's element ringed", async () => {
    // A session becomes active while the Companion page is open.
    const first = await open("/companion", { ui: { ...TOURS_SEEN, game_session_onboarding_version: 0 }, language: "en" });
    await first.page.locator('[data-view="Companion"]').waitFor();
    await first.page.evaluate((status) => {
      window.__fakeShell.answers.get_active_game_session = status;
      window.__fakeShell.emit("engine_event", { type: "game_session_active", status });
    }, activeTsw("2026-03-01T18:05:00Z"));
    await showStep(first.page, { flow: "tsw-from-companion", language: "en", index: 0, total: TSW_FLOW.length, ...TSW_FLOW[0] });
    assert.equal(await first.page.locator('[data-view="Companion"]').count(), 0);
    assert.deepEqual(first.errors, []);
    await first.context.close();

    // The Welcome Guide due at start while a session's settings are open.
    const second = await open(`${root}/dashboard/settings`, { ui: { onboarding_version: 4 }, active: activeTsw("2026-03-01T18:00:00Z"), language: "en" });
    await showStep(second.page, { flow: "generic-from-settings", language: "en", index: 0, total: GENERIC.length, ...GENERIC[0], view: "Home" });
    assert.equal(await second.page.locator(".settings-overlay").count(), 0);
    assert.deepEqual(second.errors, []);
    await second.context.close();
  });

  it("keeps a phone's first tour on its cards' pages while the desktop's session starts, and follows the session after it", async () => {
    const script = fakePeerScript(answers({ onboarding_version: 4 })) + `\nlocalStorage.setItem("kestrelink.language", "en");\n`;
    const { page, context, errors } = await harness.open("/", script);
    await page.locator('[data-onboarding-step="welcome"] .onboarding-card').waitFor();
    await page.waitForFunction(() => window.__fakePeer.openStreams() >= 1);
    // The phone's routes live in the address's fragment; none is "/".
    const route = () => page.evaluate(() => location.hash.replace(/^#/, "") || "/");
    assert.equal(await route(), "/");
    await page.evaluate((status) => {
      window.__fakePeer.answers.get_active_game_session = status;
      window.__fakePeer.emit({ type: "game_session_active", status });
    }, activeTsw("2026-03-01T18:05:00Z"));
    // The phone knows of the session (its home names it) or has left the tour's page for it.
    await page.waitForFunction(() => location.hash.length > 2 || document.querySelector('[data-view="CompanionNoSession"][data-session="running"]'));
    assert.equal(await route(), "/");
    await page.locator(".onboarding-nav-btn", { hasText: "Next" }).click();
    await page.locator('[data-onboarding-step="settings-menu"] .onboarding-spotlight-ring').waitFor();
    assert.equal(await route(), "/");
    await page.screenshot({ path: artifactPath("onboarding-phone-settings-menu.png") });
    await page.getByRole("button", { name: "Go to slide 6: Ready to commission" }).click();
    await page.getByRole("button", { name: "Done" }).click();
    await page.locator(".onboarding-card").waitFor({ state: "detached" });
    await page.waitForFunction((id) => location.hash === `#/session/${id}`, TSW);
    await page.locator('[data-view="Dashboard"]').waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("starts the generic tour from the settings' show-guide action", async () => {
    const { page, context } = await open("/settings/general", { ui: TOURS_SEEN, language: "en" });
    await page.locator('.settings-overlay[data-section="general"]').waitFor();
    assert.equal(await page.locator(".onboarding-card").count(), 0);
    await page.locator(".settings-action-button", { hasText: /guide/i }).click();
    await page.locator('[data-onboarding-step="welcome"] .onboarding-card').waitFor();
    assert.equal(await pathOf(page), "/");
    await page.getByRole("button", { name: "I'm Good" }).click();
    await page.locator(".onboarding-card").waitFor({ state: "detached" });
    assert.deepEqual(await calls(page, "update_settings"), []);
    await context.close();
  });
});

describe("audio cues", () => {
  const sounds = (page) => page.evaluate(() => window.__sounds.map(({ src, volume }) => ({ src, volume })));
  // Every started sound plays to its end: the browser really played it.
  const allEnded = (page) => page.waitForFunction(() => window.__sounds.every((s) => s.ended));

  it("clicks an audible softkey once per primary press and never for the secondary button", async () => {
    const { page, context, errors } = await open("/", { ui: TOURS_SEEN, language: "en" });
    const settingsKey = page.locator('[data-softkey-action="nav.settings"]');
    await settingsKey.waitFor();
    assert.equal(await settingsKey.getAttribute("data-audible-click"), "true");
    await settingsKey.click({ button: "right" });
    await settingsKey.click();
    await page.waitForFunction(() => window.__sounds.length === 1);
    await page.waitForFunction(() => location.pathname === "/settings");
    assert.deepEqual(await sounds(page), [{ src: "/sounds/S_click.wav", volume: 0.5 }]);
    // A press on the panel, which carries no marker, plays nothing; each press is heard as it
    // happens, so the count stands once the click is done.
    await page.locator(".settings-overlay").first().click({ position: { x: 5, y: 5 } });
    assert.equal((await sounds(page)).length, 1);
    await page.locator('[data-softkey-action="nav.home"]').click();
    await page.waitForFunction(() => window.__sounds.length >= 2);
    await allEnded(page);
    assert.equal((await sounds(page)).length, 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("plays the sound events of new DMI sound intents once each, by their rules", async () => {
    const { page, context, errors } = await open(root, {
      ui: TOURS_SEEN,
      active: activeTsw("2026-03-01T18:00:00Z"),
      language: "en",
    });
    await page.locator('[data-view="Dashboard"]').waitFor();
    const base = dmiFixture("cruising").at(-1);
    const emit = (sequence, intents) =>
      page.evaluate((e) => window.__fakeShell.emit("engine_event", e), { type: "dmi_snapshot", ...base, sequence, sound_intents: intents });
    const drawn = (sequence) => page.locator(`[data-view="Dashboard"][data-dmi-sequence="${sequence}"]`).waitFor();
    const signal = { kind: "signal_clear", timestamp_ms: 1767261700000 };
    const doors = { kind: "doors_closed", timestamp_ms: 1767261700100 };
    await emit(9001, [signal, doors, { kind: "no_such_intent", timestamp_ms: 1 }]);
    await drawn(9001);
    await page.waitForFunction(() => window.__sounds.length === 2);
    // The same intents again, and a later one of a kind whose default rule is off.
    await emit(9002, [signal, doors, { kind: "s2_stop", timestamp_ms: 1767261700200 }]);
    await drawn(9002);
    await emit(9003, [{ kind: "signal_stop", timestamp_ms: 1767261700300 }]);
    await drawn(9003);
    await page.waitForFunction(() => window.__sounds.length >= 3);
    // The first snapshot's two sounds start together, each once its file is decoded, so either
    // may start first; the later snapshot's sound comes after both.
    const [first, second, ...later] = await sounds(page);
    const bySource = (a, b) => a.src.localeCompare(b.src);
    assert.deepEqual([first, second].sort(bySource), [
      { src: "/sounds/S_info.wav", volume: 0.5 },
      { src: "/sounds/ding_confim.mp3", volume: 0.5 },
    ].sort(bySource));
    assert.deepEqual(later, [{ src: "/sounds/S_info.wav", volume: 0.5 }]);
    await allEnded(page);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
