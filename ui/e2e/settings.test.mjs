// The settings view in Chromium against a scripted shell: every page in the three themes with
// screenshots, the language selector through all five languages, saving with restore on a refused
// save, the weather switch's command order, the network and sound pages, and the dashboard scope.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { TOURS_SEEN, artifactPath, fakeShellScript, pageHarness } from "./harness.mjs";
import { TSW, TSW_SESSION, frameAnswers, noSession } from "./tsw_fixture.mjs";


const SETTINGS = (theme) => ({
  schema_version: 18,
  tsw6: { host: "127.0.0.1", port: 31270, api_key_path_override: null, request_timeout_ms: 250, auto_reconnect: true },
  companion_display: { port: 51160, auto_start: false },
  performance: { subscription_rates: { core_telemetry_hz: 20, mapping_feedback_hz: 10, diagnostics_hz: 1 } },
  logging: { level: "info", request_tracing: false, retention_days: 14 },
  ui: { ...TOURS_SEEN, theme, window_opacity_percent: 100, always_on_top: false, speed_units: "metric", protection_mode_preference: "auto", custom_dashboards: {} },
  input: { injection_mode: "post_message", axis_pulse_hold_ms: 75, keyboard_layout: "en" },
  live_weather: { enabled: false, poll_interval_secs: 450, transition_secs: 60 },
  audio: { enabled: true, master_volume: 0.7, mute_when_disconnected: false, rules: {}, custom_sounds: [] },
});

function answers(theme, extra = {}) {
  return {
    ...frameAnswers(SETTINGS(theme), noSession),
    detect_game_windows: { active_game: "none", running_games: [], sessions: [] },
    update_settings: null,
    set_live_weather_enabled: null,
    update_game_session: null,
    "plugin:dialog|open": "/home/driver/Music/horn blast.wav",
    import_custom_sound: {
      id: "custom.3f2a",
      display_name: "horn blast",
      stored_path: "/data/sounds/custom.3f2a.wav",
      original_filename: "horn blast.wav",
      media_type: "audio/wav",
    },
    ...extra,
  };
}

// A refused save while `refuse` is set.
function respond(cmd, args, shell) {
  if (cmd === "update_settings" && shell.answers.refuse) return { err: "Invalid settings: TSW6 host must not contain white space" };
  if (cmd === "update_game_session") {
    const s = shell.answers.list_game_sessions.find((x) => x.id === args.id);
    Object.assign(s, args.patch);
    return { ok: s };
  }
  return undefined;
}

const harness = pageHarness({ before, after });

async function open(path, theme = "dark", extra = {}) {
  const opened = await harness.open(path, fakeShellScript(answers(theme, extra), respond));
  await opened.page.locator('.settings-overlay[data-view="Settings"] .settings-overlay-body > .settings-stack').waitFor();
  return opened;
}
const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: artifactPath(name) });
};
const calls = (page, name) => page.evaluate((n) => window.__fakeShell.calls.filter(([c]) => c === n).map(([, a]) => a), name);
const title = (page) => page.locator(".settings-overlay-title span").textContent();
const cycleValue = (page, heading) => page.locator(`.settings-cycle-control[data-cycle="${heading}"] strong`).textContent();
const lastPatch = async (page) => (await calls(page, "update_settings")).at(-1).patch;

describe("settings view", () => {
  for (const theme of ["dark", "classic-blue", "ink"]) {
    it(`draws every page in the ${theme} theme`, async () => {
      const { page, context, errors } = await open("/settings", theme);
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      for (const section of ["", "display", "weather", "network", "companion", "general", "sounds", "sounds/doors_closed"]) {
        await page.goto(`${harness.origin}/settings${section ? "/" + section : ""}`);
        await page.locator(".settings-overlay-body > .settings-stack").waitFor();
        await shot(page, `settings-${section.replace("/", "-") || "main"}-${theme}.png`);
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("switches the interface through all five languages", async () => {
    const { page, context } = await open("/settings");
    const seen = [await title(page)];
    // Each language's texts load when it is first chosen; the shown ones stay until they come.
    for (let i = 0; i < 5; i++) {
      const before = await title(page);
      await page.locator('.settings-cycle-control').nth(1).locator(".settings-cycle-button").nth(1).click();
      await page.waitForFunction((old) => document.querySelector(".settings-overlay-title span")?.textContent !== old, before);
      seen.push(await title(page));
    }
    assert.deepEqual(seen, ["Settings", "Einstellungen", "Paramètres", "Ajustes", "Impostazioni", "Settings"]);
    // Back through them, every table loaded now: each switch shows its texts at once.
    for (const expected of ["Impostazioni", "Ajustes", "Paramètres", "Einstellungen", "Settings"]) {
      await page.locator('.settings-cycle-control').nth(1).locator(".settings-cycle-button").nth(0).click();
      assert.equal(await title(page), expected);
    }
    await context.close();
  });

  it("saves the whole normalised record and puts the old one back when the save is refused", async () => {
    const { page, context } = await open("/settings/weather");
    assert.equal(await cycleValue(page, "Refresh"), "450");
    await page.getByRole("button", { name: "Previous Refresh" }).click();
    assert.equal(await cycleValue(page, "Refresh"), "300");
    const patch = await lastPatch(page);
    assert.equal(patch.live_weather.poll_interval_secs, 300);
    assert.equal(patch.input.injection_mode, "post_message");
    assert.equal(patch.ui.dashboard_update_rate, "high");

    // Weather on: update_settings first, then the weather command.
    await page.locator('[data-setting="live-weather"]').click();
    await page.waitForFunction(() => window.__fakeShell.calls.some(([c]) => c === "set_live_weather_enabled"));
    const order = await page.evaluate(() => window.__fakeShell.calls.map(([c]) => c).filter((c) => c === "update_settings" || c === "set_live_weather_enabled"));
    assert.deepEqual(order.slice(-2), ["update_settings", "set_live_weather_enabled"]);
    assert.deepEqual((await calls(page, "set_live_weather_enabled")).at(-1), { enabled: true });

    // A refused save: the error shows, the switch goes back, no weather command is sent.
    await page.evaluate(() => (window.__fakeShell.answers.refuse = true));
    await page.locator('[data-setting="live-weather"]').click();
    await page.getByRole("alert").filter({ hasText: "Invalid settings: TSW6 host must not contain white space" }).waitFor();
    assert.equal(await page.locator('[data-setting="live-weather"]').getAttribute("data-active"), "true");
    assert.equal((await calls(page, "set_live_weather_enabled")).length, 1);
    await context.close();
  });

  it("warns about a remote host and refuses a host with a port and a port of 0 on leaving the field", async () => {
    const { page, context } = await open("/settings/network");
    assert.equal(await page.getByText("This host will receive your API key.").count(), 0);
    // A refused text keeps the stored value in its field, says why and applies nothing.
    const refuses = async (field, text, stored, note) => {
      const saves = (await calls(page, "update_settings")).length;
      await field.fill(text);
      await field.blur();
      await page.getByRole("alert").filter({ hasText: note }).waitFor();
      assert.equal(await field.inputValue(), stored, `${text}: the stored value stays in the field`);
      assert.equal((await calls(page, "update_settings")).length, saves, `${text} applies nothing`);
    };
    const host = page.locator('[data-field="Host"] input');
    await refuses(host, "127.0.0.1:31270", "127.0.0.1", "Enter a host name or an IP address of at most 253 characters");
    await host.fill("192.168.1.20");
    await host.blur();
    await page.getByText("This host will receive your API key.").waitFor();
    const port = page.locator('[data-field="Port"] input');
    await refuses(port, "0", "31270", "Enter a whole number from 1 to 65535. The port is unchanged.");
    await port.fill("31271");
    await port.blur();
    await page.waitForFunction(() => window.__fakeShell.calls.filter(([c]) => c === "update_settings").at(-1)[1].patch.tsw6.port === 31271);
    // The key file: a chosen file becomes the override, and the reset takes it away.
    await page.locator('[data-setting="key-file"]').click();
    await page.locator('[data-setting="key-file"]', { hasText: "horn blast.wav" }).waitFor();
    await page.getByRole("button", { name: "Reset to Auto-detect" }).click();
    await page.locator('[data-setting="key-file"]', { hasText: "Auto-detect" }).waitFor();
    assert.equal((await lastPatch(page)).tsw6.api_key_path_override, null);
    await context.close();
  });

  it("imports a sound for an event, selects it, and resets the event", async () => {
    const { page, context } = await open("/settings/sounds/signal_changed_stop");
    assert.equal(await title(page), "Signal changes to stop");
    await page.getByRole("button", { name: "Import" }).click();
    await page.waitForFunction(() => window.__fakeShell.calls.some(([c]) => c === "import_custom_sound"));
    assert.deepEqual((await calls(page, "import_custom_sound"))[0], { filePath: "/home/driver/Music/horn blast.wav" });
    const select = page.locator(".settings-select");
    await page.waitForFunction(() => document.querySelector(".settings-select").value === "custom.3f2a");
    assert.equal(await select.locator("option:checked").textContent(), "horn blast");
    const patch = await lastPatch(page);
    assert.equal(patch.audio.custom_sounds.length, 1);
    assert.equal(patch.audio.rules.signal_changed_stop.sound_id, "custom.3f2a");
    await page.getByRole("button", { name: "Reset" }).click();
    await page.waitForFunction(() => document.querySelector(".settings-select").value === "builtin.etcs_info");
    assert.deepEqual((await lastPatch(page)).audio.rules.signal_changed_stop, { enabled: true, sound_id: "builtin.etcs_info", volume: 1, cooldown_ms: 3000 });
    await context.close();
  });

  // Some languages name the sound events at length (German and French the longest): every name
  // shows whole, in every theme.
  for (const [language, heading] of [
    ["en", "Sounds"],
    ["de", "Töne"],
    ["fr", "Sons"],
    ["es", "Sonidos"],
    ["it", "Suoni"],
  ]) {
    it(`shows the sound events' names whole in ${language}`, async () => {
      for (const theme of ["dark", "classic-blue", "ink"]) {
        const { page, context } = await harness.open("/settings/sounds", fakeShellScript(answers(theme), respond) + `localStorage.setItem("kestrelink.language", "${language}");`);
        await page.waitForFunction((h) => document.querySelector(".settings-overlay-title span")?.textContent === h, heading);
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
        await page.evaluate(() => document.fonts.ready);
        const cut = await page.evaluate(() =>
          [...document.querySelectorAll(".settings-sound-grid .settings-menu-label, .settings-sound-grid .settings-menu-status")]
            .filter((e) => e.scrollWidth > e.clientWidth)
            .map((e) => e.textContent),
        );
        assert.equal(await page.locator(".settings-sound-grid .settings-menu-label").count(), 13);
        assert.deepEqual(cut, [], `${theme}: cut labels`);
        await shot(page, `settings-sounds-${language}-${theme}.png`);
        await context.close();
      }
    });
  }

  it("changes the key send mode of the session with keyboard output", async () => {
    const { page, context } = await open("/settings");
    const control = page.locator('.settings-cycle-control[data-cycle="Key Send Mode"]');
    assert.equal(await control.locator(".settings-cycle-value span").nth(1).textContent(), "Train Sim World 6");
    await control.getByRole("button", { name: "Next Key Send Mode" }).click();
    await page.waitForFunction(() => window.__fakeShell.calls.some(([c]) => c === "update_game_session"));
    assert.deepEqual((await calls(page, "update_game_session"))[0], { id: TSW, patch: { output_backend: "send_input" } });
    await control.locator("strong", { hasText: "SendInput" }).waitFor();
    await context.close();
  });

  it("shows the dashboard scope's menu with the sections' states", async () => {
    const { page, context, errors } = await open(`/session/${TSW}/dashboard/settings`, "dark", { get_active_game_session: { ...noSession, state: "active", session: TSW_SESSION, capabilities: TSW_SESSION.capabilities } });
    const status = (name) => page.locator(`[data-setting="${name}"] .settings-menu-status`).textContent();
    assert.equal(await status("display"), "Metric - Safety off");
    assert.equal(await status("sounds"), "12 active - 70%");
    assert.equal(await status("weather"), "Off - 8 min");
    assert.equal(await status("network"), "127.0.0.1:31270");
    assert.equal(await status("companion"), "Off - 51160");
    assert.equal(await status("general"), "Top off");
    await shot(page, "settings-dashboard-dark.png");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
