// The DMI dashboard of a Train Sim World session in Chromium, fed with recorded DMI snapshot
// sequences; and the custom dashboard of a keyboard game in arrange mode, in the three themes.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { TOURS_SEEN, artifactPath, fakeShellScript, pageHarness } from "./harness.mjs";
import { companionStatus, currentLoco } from "./fixtures/engine_records.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const fixture = (name) => JSON.parse(readFileSync(join(here, "fixtures", "dmi", `${name}.json`), "utf8"));

const TSW = "7c1e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e01";
const KEYS = "7c1e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e02";
const PROFILE = "7c1e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e03";
const THEMES = ["dark", "classic-blue", "ink"];

const session = (id, kind, name, provider) => ({
  id,
  kind,
  display_name: name,
  capabilities: { keyboard_output: true, window_detection: true, endpoint_catalog: kind === "tsw6" ? "tsw_catalog" : "none", dashboard_provider: provider },
  dashboard_provider: provider,
  output_backend: kind === "tsw6" ? "tsw_api" : "post_message",
  device_calibration: [],
  virtual_inputs: [],
  input_rules: [],
  created_at: "2026-02-01T09:00:00Z",
  modified_at: "2026-02-20T09:00:00Z",
  file_path: `/data/sessions/${id}/session.yaml`,
  profile_count: 1,
  can_reset: false,
  can_delete: true,
});
const SESSIONS = [session(TSW, "tsw6", "Train Sim World 6", "tsw_dmi"), session(KEYS, "custom", "Running Train", "control_monitor")];
const KEY_PROFILE = {
  id: PROFILE,
  session_id: KEYS,
  name: "Class 66",
  controls: [
    {
      id: "throttle",
      name: "Throttle",
      control_type: "axis",
      keys: { increase: { code: "KeyA" }, decrease: { code: "KeyD" }, increase_target: "throttle_up", decrease_target: "throttle_down", step_size: 0.1, deadzone: 0.01 },
    },
    { id: "horn", name: "Horn", control_type: "button", key: { code: "Space" } },
    { id: "sander", name: "Sander", control_type: "button", key: { code: "KeyX" } },
  ],
  bindings: [],
  created_at: "2026-02-01T09:00:00Z",
  modified_at: "2026-03-01T12:00:00Z",
  file_path: "/data/sessions/k/profiles/class66.yaml",
  can_reset: false,
  can_delete: true,
};

const active = (s, profile) => ({
  state: "active",
  session: s,
  profile,
  capabilities: s.capabilities,
  dashboard_provider: s.dashboard_provider,
  output_backend: s.output_backend,
  window: { detected: true, game_id: s.kind, message: null },
  started_at: "2026-03-01T12:00:00Z",
  state_changed_at: "2026-03-01T12:00:00Z",
  error: null,
});

function answers(theme, { ui = {}, activeSession = active(SESSIONS[0], null) } = {}) {
  return {
    get_settings: {
      ui: {
        ...TOURS_SEEN,
        theme,
        window_opacity_percent: 100,
        accelerometer_panel: true,
        speed_units: "metric",
        distance_units: "metric",
        custom_dashboards: {
          [KEYS]: {
            columns: 12,
            controls: [
              { id: "throttle:increase", column: 1, row: 1, width: 4, height: 1 },
              { id: "horn:button", column: 5, row: 1, width: 3, height: 2, color: "#f59e0b" },
              { id: "sander:button", column: 6, row: 2, width: 3, height: 1 },
            ],
          },
        },
        ...ui,
      },
      audio: { master_volume: 0 },
      live_weather: { enabled: false },
      companion_display: { auto_start: false },
    },
    get_dmi_snapshot: null,
    get_dashboard_snapshot: null,
    get_log_tail: [],
    list_devices: [],
    list_profiles: [],
    get_active_profile_id: null,
    get_active_hardware_layout_id: null,
    list_game_sessions: SESSIONS,
    get_active_game_session: activeSession,
    detect_game_windows: { active_game: "none", running_games: [], sessions: [] },
    list_pending_crash_reports: [],
    get_companion_display_status: companionStatus(),
    publish_companion_ui_state: null,
    list_game_profiles: [],
    profiles_by_session: { [KEYS]: [KEY_PROFILE], [TSW]: [] },
    acknowledge_dmi_message: true,
    record_app_message: null,
    trigger_emergency_brake: null,
    update_settings: null,
    send_dashboard_control_action: null,
  };
}

function respond(cmd, args, shell) {
  if (cmd === "list_game_profiles") return { ok: shell.answers.profiles_by_session[args.sessionId] ?? [] };
  return undefined;
}

const harness = pageHarness({ before, after });

async function openPage(path, theme, options = {}) {
  const stored = options.language ? `\nlocalStorage.setItem("kestrelink.language", ${JSON.stringify(options.language)});\n` : "";
  const { page, context, errors } = await harness.open(path, fakeShellScript(answers(theme, options), respond) + stored);
  await page.waitForFunction(() => window.__fakeShell.listenerCount("engine_event") >= 1);
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
  return { page, context, errors };
}

const calls = (page, name) => page.evaluate((n) => window.__fakeShell.calls.filter(([c]) => c === n).map(([, a]) => a), name);

/** Feeds a sequence as the engine sends it and waits until the last snapshot is drawn. */
async function feed(page, snapshots) {
  for (const s of snapshots) await page.evaluate((e) => window.__fakeShell.emit("engine_event", e), { type: "dmi_snapshot", ...s });
  const last = snapshots.at(-1);
  await page.locator(`[data-view="Dashboard"][data-dmi-sequence="${last.sequence}"]`).waitFor();
}

const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: artifactPath(name) });
};

const dmi = (page) => page.locator("svg.dmi-screen");
const LOCO = currentLoco({ object_class: "RVM_DB_BR146_C", friendly_name: "DB BR 146.2" });
const connect = (page) => page.evaluate((loco) => window.__fakeShell.emit("engine_event", { type: "loco_changed", ...loco }), LOCO);

describe("DMI dashboard", () => {
  for (const theme of THEMES) {
    it(`draws cruising, a restriction ahead, overspeed, intervention and a message to acknowledge in the ${theme} theme`, async () => {
      const { page, context, errors } = await openPage(`/session/${TSW}`, theme);
      await dmi(page).waitFor();
      await connect(page);

      await feed(page, fixture("cruising"));
      await page.locator('[data-dmi-symbol="ST03"]').waitFor();
      assert.equal(await dmi(page).getAttribute("data-dmi-supervision"), "csm");
      assert.equal(await page.locator('[data-dmi-symbol="MO11"]').count(), 1);
      assert.equal(await page.locator('[data-dmi-area="B"]').getAttribute("data-dmi-speed"), "121");
      assert.equal(await page.locator('[data-dmi-area="B"]').getAttribute("data-dmi-max"), "250");
      assert.equal(await page.locator('[data-dmi-area="D"] [data-condition="PL06"]').count(), 1);
      await shot(page, `dmi-cruising-${theme}.png`);

      await feed(page, fixture("restriction"));
      assert.equal(await dmi(page).getAttribute("data-dmi-supervision"), "tsm");
      assert.equal(await page.locator("[data-dmi-next-limit]").getAttribute("data-dmi-next-limit"), "80");
      assert.equal(await page.locator('[data-hook="vtarget"]').count(), 1);
      assert.ok(Number(await page.locator("[data-dmi-target-bar]").getAttribute("data-dmi-target-bar")) > 1000);
      await page.locator('[data-dmi-message="dmi-limit-change"]').waitFor();
      await shot(page, `dmi-restriction-${theme}.png`);

      await feed(page, fixture("overspeed"));
      assert.equal(await dmi(page).getAttribute("data-dmi-supervision"), "warning");
      assert.equal(await page.locator('[data-csg^="csg-overspeed"]').count(), 1);
      await shot(page, `dmi-overspeed-${theme}.png`);

      await feed(page, fixture("intervention"));
      assert.equal(await dmi(page).getAttribute("data-dmi-supervision"), "intervention");
      await page.locator('[data-dmi-symbol="ST01"]').waitFor();
      assert.equal(await page.locator('[data-dmi-signal="stop"]').count(), 1);
      await shot(page, `dmi-intervention-${theme}.png`);

      await feed(page, fixture("pzb"));
      await page.locator('[data-dmi-area-e="train_protection"]').waitFor();
      assert.equal(await page.locator('[data-lamp="pzb_mode"]').getAttribute("data-tone"), "blinking");
      assert.equal(await page.locator('[data-lamp="pzb_freq"]').getAttribute("data-tone"), "warning");
      assert.equal(await page.locator('[data-lamp="b_ready"]').getAttribute("data-tone"), "inactive");
      assert.equal(await page.locator('[data-panel-message="pzb-wachsam"]').count(), 1);
      await shot(page, `dmi-pzb-${theme}.png`);

      await feed(page, fixture("acknowledge"));
      await page.locator('[data-dmi-area-e="messages"]').waitFor();
      const ack = page.locator(`[data-dmi-message^="dmi-supervision-warning"] [role="button"]`);
      await ack.waitFor();
      await shot(page, `dmi-acknowledge-${theme}.png`);
      await ack.click();
      await page.waitForFunction(() => window.__fakeShell.calls.some(([c]) => c === "acknowledge_dmi_message"));
      const [acked] = await calls(page, "acknowledge_dmi_message");
      assert.equal(acked.id, fixture("acknowledge")[0].messages[0].id);
      const loco = (await calls(page, "record_app_message")).filter((a) => a.text === "Loco - DB BR 146.2");
      assert.deepEqual(loco.map((a) => [a.id, a.messageType]), [["app:1", "info"]]);
      // The safety switch is off: no emergency brake was asked for.
      assert.deepEqual(await calls(page, "trigger_emergency_brake"), []);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("shows the engine's runtime messages in the window's language, and others as the engine wrote them", async () => {
    const { page, context, errors } = await openPage(`/session/${TSW}`, "dark", { language: "de" });
    await dmi(page).waitFor();
    await connect(page);
    const [base] = fixture("acknowledge");
    const at = base.generated_at_ms;
    const message = (id, text, ago, over = {}) => ({ ...base.messages[1], id, text, timestamp_ms: at - ago, severity: "warning", ack_required: false, ...over });
    await feed(page, [
      {
        ...base,
        messages: [
          message("dmi-pantograph-down", "Pantograph down", 4000),
          message("dmi-speed-limit-changed", "Limit: 120 -> 80 km/h", 3000),
          message("dmi-signal-changed", "Signal - Double Yellow", 2000),
          message("dmi-supervision-degraded", "DMI supervision degraded", 1000),
          message(`dmi-supervision-overspeed-${at}`, "Permitted speed exceeded", 0, { ack_required: true }),
        ],
      },
    ]);
    const shown = () =>
      page.evaluate(() => [...document.querySelectorAll("[data-dmi-message]")].map((g) => [g.getAttribute("data-dmi-message"), g.querySelector(":scope > text.dmi-text").textContent]));
    // The German texts arrive after the page has drawn.
    await page.locator('[data-dmi-message="dmi-supervision-degraded"]', { hasText: "DMI-Überwachung eingeschränkt" }).waitFor();
    assert.deepEqual(await shown(), [
      [`dmi-supervision-overspeed-${at}`, "Zulässige Geschwindigkeit überschritten"],
      ["dmi-supervision-degraded", "DMI-Überwachung eingeschränkt"],
      ["dmi-signal-changed", "Signalbegriff - Double Yellow"],
      ["dmi-speed-limit-changed", "Höchstgeschwindigkeit: 120 -> 80 km/h"],
      ["dmi-pantograph-down", "Pantograph down"],
    ]);
    await shot(page, "dmi-messages-german.png");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("asks for the emergency brake once when the Safety System is on and intervention holds", async () => {
    const { page, context, errors } = await openPage(`/session/${TSW}`, "dark", { ui: { etcs_intervention_enabled: true } });
    await dmi(page).waitFor();
    await connect(page);
    const snapshots = fixture("intervention");
    await feed(page, snapshots);
    await page.waitForFunction(() => window.__fakeShell.calls.some(([c]) => c === "trigger_emergency_brake"));
    // More snapshots of the same episode ask for nothing more.
    await feed(page, snapshots.map((s, i) => ({ ...s, sequence: s.sequence + 100 + i })));
    assert.equal((await calls(page, "trigger_emergency_brake")).length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("moves the planning focus through the planning area's targets with the TARGET softkey, and hands it to the companions", async () => {
    const { page, context, errors } = await openPage(`/session/${TSW}`, "dark");
    await dmi(page).waitFor();
    await connect(page);
    const snapshots = fixture("cruising");
    await feed(page, snapshots);
    const targets = snapshots.at(-1).planning.route_monitor.items.filter((i) => ["speed_limit", "signal", "station", "route_marker"].includes(i.type)).length;
    // Area G's target line: the focused target and its distance.
    const focus = page.locator('[data-dmi-area="G"] text', { hasText: " · " });
    const shown = () => focus.textContent();
    const first = await shown();
    assert.ok(first, "a target is in focus");
    const seen = [first];
    for (let press = 1; press <= targets; press += 1) {
      await page.locator('[data-softkey-action="session.target"]').click();
      await page.waitForFunction(
        (before) => [...document.querySelectorAll('[data-dmi-area="G"] text')].find((e) => e.textContent.includes(" · "))?.textContent !== before,
        seen.at(-1),
      );
      seen.push(await shown());
    }
    // Each press shows another target, and as many presses as there are targets come round again.
    assert.equal(new Set(seen.slice(0, targets)).size, targets);
    assert.equal(seen.at(-1), first);
    const ids = (await calls(page, "publish_companion_ui_state")).map((a) => a.payload.selected_planning_target_id).filter((id) => id !== null);
    assert.equal(ids.length, targets);
    assert.equal(new Set(ids).size, targets);
    await shot(page, "dmi-target-focus.png");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("measures the frame cost at 10 snapshots per second", async () => {
    const { page, context, errors } = await openPage(`/session/${TSW}`, "dark");
    await dmi(page).waitFor();
    const base = fixture("cruising");
    const frames = 50;
    await page.evaluate(
      ({ base, frames }) =>
        new Promise((done) => {
          performance.clearMeasures("dmi:snapshot-applied");
          let i = 0;
          const timer = setInterval(() => {
            const s = base[i % base.length];
            window.__fakeShell.emit("engine_event", { type: "dmi_snapshot", ...s, sequence: 1000 + i, generated_at_ms: s.generated_at_ms + i * 100 });
            i += 1;
            if (i === frames) {
              clearInterval(timer);
              done();
            }
          }, 100);
        }),
      { base, frames },
    );
    await page.locator(`[data-view="Dashboard"][data-dmi-sequence="${1000 + frames - 1}"]`).waitFor();
    const costs = await page.evaluate(() => performance.getEntriesByName("dmi:snapshot-applied").map((e) => e.duration));
    assert.ok(costs.length >= frames * 0.8, `measured ${costs.length} of ${frames} snapshots`);
    const sorted = [...costs].sort((a, b) => a - b);
    const figure = {
      snapshots: costs.length,
      mean_ms: costs.reduce((a, b) => a + b, 0) / costs.length,
      median_ms: sorted[Math.floor(sorted.length / 2)],
      p95_ms: sorted[Math.floor(sorted.length * 0.95)],
      max_ms: sorted.at(-1),
    };
    writeFileSync(artifactPath("dmi-frame-cost.json"), JSON.stringify(figure, null, 2) + "\n");
    console.log(`DMI frame cost at 10 snapshots/s: ${JSON.stringify(figure)}`);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("custom dashboard in arrange mode", () => {
  for (const theme of THEMES) {
    it(`marks overlapping buttons while arranging in the ${theme} theme`, async () => {
      const { page, context, errors } = await openPage(`/session/${KEYS}`, theme, { activeSession: active(SESSIONS[1], KEY_PROFILE) });
      const grid = page.locator(".custom-dashboard-grid");
      await grid.locator('[data-control-id="sander:button"]').waitFor();
      await page.getByRole("button", { name: "Arrange" }).click();
      await page.locator('[data-control-id="sander:button"]').click();
      await page.getByText("— overlapping").waitFor();
      assert.equal(await page.getByRole("button", { name: "Save layout" }).isDisabled(), true);
      await shot(page, `custom-dashboard-arrange-${theme}.png`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
