// The home view, the session devices panel and the workspace pages in Chromium, against a scripted
// stand-in for the desktop shell that keeps the sessions and the active status as the engine would.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { TOURS_SEEN, artifactPath, fakeShellScript, launchBrowser, serveDist } from "./harness.mjs";
import { companionStatus } from "./fixtures/engine_records.mjs";
import { TSW, noSession } from "./tsw_fixture.mjs";

const SIMRAIL = "6b0f1c9e-5a4d-4e2b-8c3d-1a2b3c4d5e02";
const CUSTOM = "6b0f1c9e-5a4d-4e2b-8c3d-1a2b3c4d5e03";
const EMPTY = "6b0f1c9e-5a4d-4e2b-8c3d-1a2b3c4d5e04";
const PROFILE = "9a8b7c6d-1e2f-4a3b-9c4d-5e6f7a8b9c01";
const STICK = "sdl:030000005e0400008e02000014010000";
const DESK = "raildriver:05f3:00d2";

const capabilities = (endpoint, provider, windowDetection = true) => ({
  keyboard_output: true,
  window_detection: windowDetection,
  endpoint_catalog: endpoint,
  dashboard_provider: provider,
});

function session(id, kind, name, provider, extra = {}) {
  return {
    id,
    kind,
    display_name: name,
    capabilities: capabilities(kind === "tsw6" ? "tsw_catalog" : "none", provider),
    dashboard_provider: provider,
    output_backend: "post_message",
    device_calibration: [],
    virtual_inputs: [],
    input_rules: [],
    created_at: "2026-02-01T09:00:00Z",
    modified_at: "2026-02-20T09:00:00Z",
    file_path: `/data/sessions/${id}/session.yaml`,
    profile_count: 1,
    can_reset: false,
    can_delete: true,
    ...extra,
  };
}

const HORN_RULE = {
  id: "rule-horn",
  name: "Horn flick",
  enabled: true,
  source: { device: STICK, button: 2 },
  trigger: { type: "button_changed" },
  output: { type: "tap_virtual_button", virtual_input_id: "vi-horn" },
};

const SESSIONS = [
  session(TSW, "tsw6", "Train Sim World 6", "tsw_dmi", { stock_id: "tsw6", can_reset: true, can_delete: false, profile_count: 2 }),
  session(SIMRAIL, "sim_rail", "SimRail", "control_monitor", {
    window_match: { executable_name: "SimRail.exe" },
    device_calibration: [{ device_guid: DESK, axes: [{ index: 0, min: -1, max: 1, center: 0.02, noise_floor: 0.02, deadzone: 0.04, sprung: true, inverted: false, user_reviewed: true }] }],
    virtual_inputs: [{ id: "vi-horn", name: "Horn", type: "button" }],
    input_rules: [HORN_RULE],
  }),
  session(CUSTOM, "custom", "Running Train", "control_monitor", { preferred_profile_id: PROFILE }),
  session(EMPTY, "custom", "Empty Game", "control_monitor", { profile_count: 0 }),
];

const PROFILES = [
  {
    id: PROFILE,
    session_id: CUSTOM,
    name: "Class 66",
    controls: [
      {
        id: "throttle",
        name: "Throttle",
        control_type: "axis",
        keys: { increase: { code: "KeyA" }, decrease: { code: "KeyD" }, increase_target: "throttle_up", decrease_target: "throttle_down", step_size: 0.1, deadzone: 0.01 },
      },
      { id: "horn", name: "Horn", control_type: "button", key: { code: "Space" } },
      { id: "lights", name: "Lights", control_type: "button", key: { code: "KeyL" } },
    ],
    bindings: [],
    stock_id: "rt-class66",
    created_at: "2026-02-01T09:00:00Z",
    modified_at: "2026-03-01T12:00:00Z",
    file_path: "/data/sessions/c/profiles/class66.yaml",
    can_reset: true,
    can_delete: false,
  },
  {
    id: "9a8b7c6d-1e2f-4a3b-9c4d-5e6f7a8b9c02",
    session_id: CUSTOM,
    name: "My Shunter",
    controls: [{ id: "horn", name: "Horn", control_type: "button", key: { code: "Space" } }],
    bindings: [],
    based_on: "Class 66",
    created_at: "2026-02-05T09:00:00Z",
    modified_at: "2026-02-06T09:00:00Z",
    file_path: "/data/sessions/c/profiles/shunter.yaml",
    can_reset: false,
    can_delete: true,
  },
];


const DEVICES = [
  { id: STICK, display_name: "Xbox Controller", vendor_id: 1118, product_id: 654, axis_count: 4, button_count: 12, hat_count: 1 },
  { id: DESK, display_name: "RailDriver", vendor_id: 1523, product_id: 210, axis_count: 7, button_count: 44, hat_count: 0 },
];

function answers(theme, extra = {}) {
  return {
    get_settings: {
      ui: {
        ...TOURS_SEEN,
        theme,
        window_opacity_percent: 100,
        accelerometer_panel: true,
        custom_dashboards: { [CUSTOM]: { columns: 12, controls: [{ id: "throttle:increase", column: 1, row: 1, width: 3, height: 1 }, { id: "horn:button", column: 4, row: 1, width: 3, height: 1, color: "#f59e0b" }] } },
      },
      live_weather: { enabled: false },
      companion_display: { auto_start: false },
    },
    get_dmi_snapshot: null,
    get_dashboard_snapshot: null,
    get_log_tail: [],
    list_devices: DEVICES,
    list_profiles: [],
    get_active_profile_id: null,
    get_active_hardware_layout_id: null,
    list_game_sessions: SESSIONS,
    get_active_game_session: noSession,
    detect_game_windows: {
      active_game: "simrail",
      running_games: ["simrail"],
      sessions: SESSIONS.map((s) => ({ session_id: s.id, kind: s.kind, display_name: s.display_name, detected: s.kind === "sim_rail", status: s.kind === "sim_rail" ? "running_now" : "not_detected" })),
    },
    list_pending_crash_reports: [],
    get_companion_display_status: companionStatus(),
    publish_companion_ui_state: null,
    list_active_game_processes: [
      { pid: 4120, executable_name: "SimRail.exe", executable_path: "C:\\Games\\SimRail\\SimRail.exe", window_title: "SimRail" },
      { pid: 5528, executable_name: null, executable_path: "/opt/games/Train_Sim-World.exe", window_title: "Train Sim World 6" },
      { pid: 812, executable_name: null, executable_path: null, window_title: "Settings" },
    ],
    list_game_profiles: [],
    get_device_monitor_snapshot: { axes: [], buttons: [], hats: [] },
    set_device_monitor_streaming: null,
    get_input_rule_monitor_state: [{ rule_id: "rule-horn", name: "Horn flick", state: "armed" }],
    reset_game_session: null,
    send_dashboard_control_action: null,
    update_settings: null,
    start_learn_mode: "5e0c9a3d-7f2b-4c1e-9a8d-6b5c4d3e2f10",
    "plugin:dialog|save": "/home/driver/Class_66.bundle.kestrelink-profile.yaml",
    save_game_profile_export: null,
    ...extra,
  };
}

// Keeps the sessions and the active status as the engine would; serialised into the page.
function respond(cmd, args, shell) {
  const a = shell.answers;
  if (a.failing && Object.prototype.hasOwnProperty.call(a.failing, cmd)) return { err: a.failing[cmd] };
  if (a.stalled?.includes(cmd)) return new Promise(() => undefined);
  const status = (state, s, profile) => ({
    state,
    session: s,
    profile,
    capabilities: s ? s.capabilities : null,
    dashboard_provider: s ? s.dashboard_provider : null,
    output_backend: s ? s.output_backend : null,
    window: s ? { detected: true, game_id: s.kind, message: null } : null,
    started_at: state === "active" ? "2026-03-01T12:00:00Z" : null,
    state_changed_at: new Date().toISOString(),
    error: null,
  });
  // A stored rule leaves out what it does not name; null names no rule at all.
  const rule = (m) => (m ? Object.fromEntries(Object.entries(m).filter(([, v]) => v !== null)) : undefined);
  switch (cmd) {
    case "start_game_session": {
      const s = a.list_game_sessions.find((x) => x.id === args.sessionId);
      const profile = (a.profiles_by_session?.[s.id] ?? []).find((p) => p.id === args.profileId) ?? null;
      a.get_active_game_session = status("active", s, profile);
      return { ok: a.get_active_game_session };
    }
    case "stop_game_session":
      a.get_active_game_session = status("no_session", null, null);
      return { ok: a.get_active_game_session };
    case "list_game_profiles":
      return { ok: a.profiles_by_session?.[args.sessionId] ?? [] };
    case "update_game_session": {
      const s = a.list_game_sessions.find((x) => x.id === args.id);
      const next = { ...s, ...args.patch };
      if ("window_match" in args.patch) next.window_match = rule(args.patch.window_match);
      a.list_game_sessions = a.list_game_sessions.map((x) => (x.id === args.id ? next : x));
      return { ok: next };
    }
    case "create_game_session": {
      const created = { ...a.list_game_sessions[2], id: "6b0f1c9e-5a4d-4e2b-8c3d-1a2b3c4d5e99", kind: args.kind === "simrail" ? "sim_rail" : args.kind, display_name: args.displayName, window_match: rule(args.windowMatch), preferred_profile_id: undefined };
      a.list_game_sessions = [...a.list_game_sessions, created];
      return { ok: created };
    }
    case "delete_game_session":
      a.list_game_sessions = a.list_game_sessions.filter((x) => x.id !== args.id);
      return { ok: null };
    case "poll_learn_commit": {
      shell.polls = (shell.polls ?? 0) + 1;
      const input = { kind: "button", device: "sdl:030000005e0400008e02000014010000", index: 5 };
      if (shell.polls < 3) return { ok: { status: "listening", candidates: [{ input, held: true }] } };
      return { ok: { status: "committed", commit: { kind: "plain", input } } };
    }
    case "create_game_profile":
    case "clone_game_profile": {
      const list = a.profiles_by_session[args.sessionId];
      const made = { ...list[list.length - 1], id: `9a8b7c6d-1e2f-4a3b-9c4d-5e6f7a8b9c1${list.length}`, name: args.name ?? args.newName, stock_id: undefined, can_delete: true, can_reset: false };
      a.profiles_by_session[args.sessionId] = [...list, made];
      return { ok: made };
    }
    case "import_game_profile":
      return { err: JSON.stringify({ kind: "unsupported_endpoints", controls: ["horn"] }) };
    case "import_game_profile_clear_endpoints":
      return { ok: a.profiles_by_session[args.sessionId][0] };
    case "start_companion_display_session":
      a.get_companion_display_status = { ...a.get_companion_display_status, state: "active", url: "http://192.0.2.10:51160/", bound_addr: "0.0.0.0:51160" };
      return { ok: a.get_companion_display_status };
    default:
      return undefined;
  }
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

async function openPage(path, { theme = "dark", extra = {} } = {}) {
  const context = await browser.browser.newContext({ viewport: { width: 1000, height: 692 }, reducedMotion: "reduce" });
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(fakeShellScript({ profiles_by_session: { [CUSTOM]: PROFILES, [TSW]: [], [SIMRAIL]: [], [EMPTY]: [] }, ...answers(theme, extra) }, respond));
  await page.goto(origin + path);
  await page.waitForFunction(() => window.__fakeShell.listenerCount("engine_event") >= 1);
  return { page, context, errors };
}

const calls = (page, pattern) => page.evaluate((p) => window.__fakeShell.calls.filter(([c]) => new RegExp(p).test(c)), pattern.source);
const card = (page, id) => page.locator(`.tessaly-session-card[data-session-id="${id}"]`);
const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: artifactPath(name) });
};
const emit = (page, event) => page.evaluate((e) => window.__fakeShell.emit("engine_event", e), event);

describe("home view", () => {
  it("lists the sessions, launches one, and asks to stop it before launching another", async () => {
    const { page, context, errors } = await openPage("/");
    await card(page, SIMRAIL).getByText("Running now").waitFor();
    assert.equal(await card(page, TSW).locator(".tessaly-session-card-status").textContent(), "Not detected / Last active not running");
    assert.equal(await page.getByRole("button", { name: "Launch" }).count(), 4);
    await shot(page, "home-list.png");

    await card(page, TSW).getByRole("button", { name: "Launch" }).click();
    await page.waitForURL(`${origin}/session/${TSW}`);
    await page.locator(".kestrelink-toast", { hasText: "Train Sim World 6 session launched" }).waitFor();
    await page.locator('[data-softkey-action="nav.home"]').click();
    await page.waitForURL(`${origin}/`);
    await card(page, TSW).getByText("Active", { exact: true }).waitFor();
    assert.match(await card(page, TSW).locator(".tessaly-session-card-status").textContent(), /^Active \/ Last active Mar 1$/);
    assert.deepEqual(await card(page, TSW).getByRole("button").allTextContents(), ["Stop", "Open", ""]);

    await card(page, SIMRAIL).getByRole("button", { name: "Launch" }).click();
    const confirm = page.getByRole("dialog", { name: "Stop active session" });
    await confirm.getByText("Train Sim World 6 is already running. Stop it first?").waitFor();
    await shot(page, "home-stop-first.png");
    await confirm.getByRole("button", { name: "Stop" }).click();
    await page.waitForURL(`${origin}/session/${SIMRAIL}`);
    assert.deepEqual(
      (await calls(page, /_game_session$/)).filter(([c]) => /start|stop/.test(c)),
      [
        ["start_game_session", { sessionId: TSW, profileId: null }],
        ["start_game_session", { sessionId: SIMRAIL, profileId: null }],
      ],
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("edits a session with the running-windows picker and sends its kind only when it changed", async () => {
    const { page, context } = await openPage("/");
    await page.getByRole("button", { name: "SimRail menu" }).click();
    await page.getByRole("menuitem", { name: "Edit" }).click();
    const editor = page.getByRole("dialog", { name: "Edit Game Session" });
    await editor.getByText("Unknown executable - PID 812").waitFor();
    assert.equal(await editor.locator('.tessaly-process-row[data-selected="true"] strong').textContent(), "SimRail");
    await editor.getByPlaceholder("Filter by title, executable, or PID").fill("5528");
    assert.deepEqual(await editor.locator(".tessaly-process-row strong").allTextContents(), ["Train Sim World 6"]);
    await editor.getByPlaceholder("Filter by title, executable, or PID").fill("");
    await editor.getByLabel("Game window title").fill("  SimRail  ");
    await shot(page, "home-editor.png");
    await editor.getByRole("button", { name: "Save" }).click();
    await page.waitForURL(`${origin}/session/${SIMRAIL}`);
    assert.deepEqual(await calls(page, /^update_game_session$/), [
      ["update_game_session", { id: SIMRAIL, patch: { display_name: "SimRail", window_match: { title_contains: "SimRail", executable_name: "SimRail.exe" } } }],
    ]);
    await context.close();
  });

  it("adds a session named after the picked window", async () => {
    const { page, context } = await openPage("/");
    await page.getByRole("button", { name: /Add Game Session/ }).click();
    const editor = page.getByRole("dialog", { name: "Add Game Session" });
    assert.equal(await editor.getByLabel("Display name").inputValue(), "Custom Game");
    await editor.getByLabel("Game type").selectOption("sim_rail");
    assert.equal(await editor.getByLabel("Display name").inputValue(), "SimRail");
    await editor.getByRole("button", { name: /Train Sim World 6/ }).click();
    assert.equal(await editor.getByLabel("Display name").inputValue(), "Train Sim World 6");
    assert.equal(await editor.getByLabel("Game window title").inputValue(), "Train Sim World 6");
    assert.equal(await editor.getByLabel("Game executable").inputValue(), "Train_Sim-World.exe");
    await editor.getByRole("button", { name: "Save" }).click();
    await page.waitForURL(`${origin}/session/6b0f1c9e-5a4d-4e2b-8c3d-1a2b3c4d5e99`);
    assert.deepEqual(await calls(page, /^create_game_session$/), [
      ["create_game_session", { displayName: "Train Sim World 6", kind: "simrail", windowMatch: { title_contains: "Train Sim World 6", executable_name: "Train_Sim-World.exe" } }],
    ]);
    await context.close();
  });

  it("asks to stop a renamed running session by its name now, and keeps it on the list with its Stop once deleted", async () => {
    const { page, context, errors } = await openPage("/");
    await card(page, CUSTOM).getByRole("button", { name: "Launch" }).click();
    await page.waitForURL(`${origin}/session/${CUSTOM}`);
    await page.locator('[data-softkey-action="nav.home"]').click();
    await page.waitForURL(`${origin}/`);
    await page.getByRole("button", { name: "Running Train menu" }).click();
    await page.getByRole("menuitem", { name: "Edit" }).click();
    const editor = page.getByRole("dialog", { name: "Edit Game Session" });
    await editor.getByLabel("Display name").fill("Class 66 Route");
    await editor.getByRole("button", { name: "Save" }).click();
    await page.waitForURL(`${origin}/session/${CUSTOM}`);
    await page.locator('[data-softkey-action="nav.home"]').click();
    await page.waitForURL(`${origin}/`);

    await card(page, TSW).getByRole("button", { name: "Launch" }).click();
    const confirm = page.getByRole("dialog", { name: "Stop active session" });
    await confirm.getByText("Class 66 Route is already running. Stop it first?").waitFor();
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Class 66 Route menu" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByRole("dialog", { name: "Delete game session" }).getByRole("button", { name: "Delete" }).click();
    await page.locator(".kestrelink-toast", { hasText: "Class 66 Route deleted" }).waitFor();
    const kept = page.locator(`.tessaly-session-card[data-session-id="${CUSTOM}"][data-deleted="true"]`);
    await kept.getByText("Deleted: it runs until it is stopped.").waitFor();
    assert.equal(await kept.locator("h3").textContent(), "Class 66 Route");
    assert.match(await kept.locator(".tessaly-session-card-status").textContent(), /^Active \/ Last active Mar 1$/);
    assert.deepEqual(await kept.getByRole("button").allTextContents(), ["Stop"]);
    await shot(page, "home-deleted-running.png");
    await kept.getByRole("button", { name: "Stop" }).click();
    await card(page, CUSTOM).waitFor({ state: "detached" });
    assert.deepEqual(
      (await calls(page, /_game_session$/)).filter(([c]) => /start|stop|delete/.test(c)).map(([c]) => c),
      ["start_game_session", "delete_game_session", "stop_game_session"],
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("resets and deletes a session after confirming", async () => {
    const { page, context } = await openPage("/");
    await page.getByRole("button", { name: "Train Sim World 6 menu" }).click();
    assert.deepEqual(await page.getByRole("menuitem").allTextContents(), ["Open", "Edit", "Reset"]);
    await page.getByRole("menuitem", { name: "Reset" }).click();
    const reset = page.getByRole("dialog", { name: "Reset game session" });
    await reset.getByText("All changes to this game session will be lost. Stock settings and profiles will be restored.").waitFor();
    await reset.getByRole("button", { name: "Confirm" }).click();
    await page.locator(".kestrelink-toast", { hasText: "Train Sim World 6 reset" }).waitFor();
    await reset.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "SimRail menu" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const del = page.getByRole("dialog", { name: "Delete game session" });
    await del.getByText("This game session will be permanently deleted. This cannot be undone.").waitFor();
    await shot(page, "home-delete.png");
    await del.getByRole("button", { name: "Delete" }).click();
    await card(page, SIMRAIL).waitFor({ state: "detached" });
    await page.locator(".kestrelink-toast", { hasText: "SimRail deleted" }).waitFor();
    const sent = (await calls(page, /^(reset|delete)_game_session$/)).map(([c, a]) => [c, a.id]);
    assert.deepEqual(sent, [
      ["reset_game_session", TSW],
      ["delete_game_session", SIMRAIL],
    ]);
    await context.close();
  });
});

describe("session devices panel", () => {
  const tick = {
    type: "device_monitor_tick",
    axes: [{ device: STICK, index: 0, raw: 0.15, calibrated: 0.15, post_mode: 0.15, in_game: null }],
    buttons: [{ device: STICK, index: 3, pressed: true, press_count: 2 }],
    hats: [{ device: STICK, index: 0, direction: "N" }],
  };

  it("monitors live input, captures a calibration and builds a rule with learn mode", async () => {
    const { page, context, errors } = await openPage(`/session/${SIMRAIL}/devices`);
    const panel = page.locator('[data-view="SessionDevicesPanel"]');
    await panel.getByText("Xbox Controller").first().waitFor();
    assert.equal(await panel.locator(".tessaly-device-item span").first().textContent(), "4A / 12B / 1H");
    await emit(page, tick);
    await panel.locator(".tessaly-device-list .tessaly-badge", { hasText: "Live" }).waitFor();
    await panel.locator('.tessaly-button-cell[data-pressed="true"]', { hasText: "3" }).waitFor();
    await panel.getByText("H0 N").waitFor();
    await shot(page, "devices-monitor.png");

    await panel.getByRole("tab", { name: "Calibrate" }).click();
    await panel.locator('.tessaly-calibrate-axis:has([data-axis="0"])').getByRole("button", { name: /Set Center/ }).click();
    await panel.locator('.tessaly-calibrate-axis:has([data-axis="0"])').locator("small", { hasText: "0.150" }).waitFor();
    const [[, update]] = await calls(page, /^update_game_session$/);
    assert.deepEqual(update.patch.device_calibration[1], {
      device_guid: STICK,
      axes: [{ index: 0, min: -1, max: 1, center: 0.15, noise_floor: 0.02, deadzone: 0.04, sprung: true, inverted: false, user_reviewed: true }],
    });
    assert.equal(update.patch.device_calibration[0].device_guid, DESK);

    await panel.getByRole("tab", { name: "Rules" }).click();
    await panel.getByText("When Button 2 changed -> tap virtual button").waitFor();
    await panel.locator('.tessaly-rule-state[data-state="armed"]').waitFor();
    await panel.getByRole("button", { name: "New Rule" }).click();
    const wizard = page.getByRole("dialog", { name: "New Rule" });
    await wizard.getByText("Input: Button 5").waitFor();
    await wizard.getByRole("button", { name: /Long press/ }).click();
    await wizard.getByText("3 / 3").waitFor();
    await wizard.getByLabel("Rule name").fill("Horn");
    await wizard.getByLabel("Output A").fill("Short");
    await wizard.getByLabel("Output B").fill("Long");
    await wizard.getByText("Hold past 650ms to fire second key").waitFor();
    await shot(page, "devices-rule-wizard.png");
    await wizard.getByRole("button", { name: "Add rule" }).click();
    await wizard.waitFor({ state: "detached" });
    const updates = await calls(page, /^update_game_session$/);
    const { input_rules: rules, virtual_inputs: inputs } = updates[updates.length - 1][1].patch;
    assert.deepEqual(
      rules.slice(1).map((r) => [r.name, r.trigger, r.output.type]),
      [
        ["Horn short", { type: "button_pressed" }, "hold_virtual_button"],
        ["Horn long", { type: "button_held", min_ms: 650 }, "tap_virtual_button"],
      ],
    );
    assert.deepEqual(
      inputs.map((v) => v.name),
      ["Horn", "Short", "Long"],
    );
    await panel.getByText("Horn long").waitFor();
    await page.locator('[data-softkey-action="nav.home"]').click();
    await page.waitForURL(`${origin}/session/${SIMRAIL}`);
    await page.waitForFunction(() => window.__fakeShell.calls.filter(([c]) => c === "set_device_monitor_streaming").length === 2);
    assert.deepEqual(
      (await calls(page, /^set_device_monitor_streaming$/)).map(([, a]) => a.enabled),
      [true, false],
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("imports another session's calibration and rules, and tells what uses a device", async () => {
    const { page, context, errors } = await openPage(`/session/${CUSTOM}/devices`);
    const panel = page.locator('[data-view="SessionDevicesPanel"]');
    await panel.getByText("Xbox Controller").first().waitFor();
    await panel.getByRole("tab", { name: "Used By" }).click();
    await panel.getByText("No input rules reference this device. Use the Rules tab to create one.").waitFor();

    await panel.locator(".tessaly-device-list").getByRole("button", { name: "Import" }).click();
    const dialog = page.getByRole("dialog", { name: "Import from another Game" });
    assert.equal(await dialog.getByLabel("Copy from").inputValue(), TSW);
    await dialog.getByText("This game has no saved calibration. Open its Calibrate tab and capture at least one axis first.").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Import" }).isDisabled(), true);
    await dialog.getByLabel("Copy from").selectOption(SIMRAIL);
    assert.equal(await dialog.getByLabel("RailDriver").isChecked(), true);
    assert.equal(await dialog.getByLabel("Xbox Controller").isDisabled(), true);
    await dialog.locator("label", { hasText: "Xbox Controller" }).getByText("Nothing to import").waitFor();
    await shot(page, "devices-import.png");
    await dialog.getByRole("button", { name: "Import" }).click();
    await dialog.waitFor({ state: "detached" });

    const [[, { id, patch }]] = await calls(page, /^update_game_session$/);
    const simrail = SESSIONS[1];
    assert.equal(id, CUSTOM);
    assert.deepEqual(patch, { device_calibration: simrail.device_calibration, virtual_inputs: simrail.virtual_inputs, input_rules: simrail.input_rules });
    await panel.locator(".tessaly-used-by li", { hasText: "Horn flick" }).waitFor();
    assert.deepEqual(await panel.locator(".tessaly-used-by li").allTextContents(), ["Horn flick", "Horn"]);
    await panel.getByText("No duplicate virtual outputs found on this device.").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("workspace pages", () => {
  const running = (s, profile) => ({
    ...noSession,
    state: "active",
    session: s,
    profile,
    capabilities: s.capabilities,
    dashboard_provider: s.dashboard_provider,
    output_backend: s.output_backend,
    started_at: "2026-03-01T12:00:00Z",
  });

  it("presses and arranges the custom dashboard and saves its layout", async () => {
    const { page, context, errors } = await openPage(`/session/${CUSTOM}`, { extra: { get_active_game_session: running(SESSIONS[2], PROFILES[0]) } });
    const grid = page.locator(".custom-dashboard-grid");
    const horn = grid.locator('[data-control-id="horn:button"]');
    await horn.waitFor();
    assert.deepEqual(await grid.locator(".custom-dashboard-control-button span").allTextContents(), ["Throttle +", "Horn"]);
    const box = await horn.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction(() => window.__fakeShell.calls.filter(([c]) => c === "send_dashboard_control_action").length === 2);
    assert.deepEqual(
      (await calls(page, /^send_dashboard_control_action$/)).map(([, a]) => a),
      [
        { action: "horn", value: 1, controlId: "horn", holdMs: null },
        { action: "horn", value: 0, controlId: "horn", holdMs: null },
      ],
    );

    await page.getByRole("button", { name: "Arrange" }).click();
    const throttle = grid.locator('[data-control-id="throttle:increase"]');
    const t = await throttle.boundingBox();
    await page.mouse.move(t.x + 10, t.y + 10);
    await page.mouse.down();
    await page.mouse.move(t.x + t.width + 10, t.y + 10, { steps: 6 });
    await page.mouse.up();
    await page.getByText("Column 4, row 1, width 3 — overlapping").waitFor();
    const save = page.getByRole("button", { name: "Save layout" });
    assert.equal(await save.isDisabled(), true);
    assert.equal(await save.getAttribute("title"), "Resolve overlapping buttons before saving");
    await shot(page, "dashboard-arranging.png");
    const moved = await throttle.boundingBox();
    await page.mouse.move(moved.x + 10, moved.y + 10);
    await page.mouse.down();
    await page.mouse.move(moved.x + 2000, moved.y + 10, { steps: 6 });
    await page.mouse.up();
    await page.getByText("Column 10, row 1, width 3").waitFor();
    await save.click();
    await page.getByRole("button", { name: "Arrange" }).waitFor();
    const [[, settings]] = await calls(page, /^update_settings$/);
    assert.deepEqual(
      settings.patch.ui.custom_dashboards[CUSTOM].controls.map((c) => [c.id, c.column, c.row, c.width]),
      [
        ["throttle:increase", 10, 1, 3],
        ["horn:button", 4, 1, 3],
      ],
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("lists the dashboard's controls with a check mark beside each whole name, and unticks one", async () => {
    const { page, context, errors } = await openPage(`/session/${CUSTOM}/dashboard/settings`, { extra: { get_active_game_session: running(SESSIONS[2], PROFILES[0]) } });
    const horn = page.locator('.custom-dashboard-control-row[data-control-id="horn"]');
    await horn.waitFor();
    // The check mark takes the row's narrow first column and the name the rest: the name is
    // drawn whole, not cut down to the mark's width.
    const mark = await horn.locator(".custom-dashboard-check").boundingBox();
    const name = horn.locator(".custom-dashboard-control-copy span").first();
    const copy = await name.boundingBox();
    assert.ok(mark.width > 0, "the check mark is drawn");
    assert.ok(copy.x >= mark.x + mark.width && copy.width > 2 * mark.width, `name at ${copy.x} (${copy.width}px), mark at ${mark.x} (${mark.width}px)`);
    assert.equal(await name.evaluate((e) => e.scrollWidth <= e.clientWidth), true);
    assert.equal(await horn.getAttribute("data-selected"), "true");
    const ticked = await horn.locator(".custom-dashboard-check").innerHTML();
    await horn.click();
    await page.locator('.custom-dashboard-control-row[data-control-id="horn"][data-selected="false"]').waitFor();
    assert.notEqual(await horn.locator(".custom-dashboard-check").innerHTML(), ticked);
    const [[, settings]] = await calls(page, /^update_settings$/);
    assert.deepEqual(settings.patch.ui.custom_dashboards[CUSTOM].controls.map((c) => c.id), ["throttle:increase"]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("manages profiles: create, clone, export, and import with clearing unsupported endpoints", async () => {
    const { page, context, errors } = await openPage(`/session/${CUSTOM}/profiles/manage`);
    const list = page.locator(".tessaly-profile-list");
    await list.getByText("Class 66").waitFor();
    assert.equal(await list.locator(`[data-profile-id="${PROFILE}"] p`).textContent(), "3 controls · Last edited Mar 1");
    assert.deepEqual(await list.locator(`[data-profile-id="${PROFILE}"] .tessaly-badge`).allTextContents(), ["Stock", "Active"]);
    await shot(page, "profiles-manage.png");

    await page.getByRole("button", { name: "New Profile" }).click();
    const create = page.getByRole("dialog", { name: "New Game Profile" });
    await create.getByRole("button", { name: "Create" }).click();
    await page.locator(".kestrelink-toast", { hasText: "Profile name is required" }).waitFor();
    await create.getByLabel("Name").fill("  Night shift ");
    await create.getByRole("button", { name: "Create" }).click();
    await page.locator(".kestrelink-toast", { hasText: "Game Profile created" }).waitFor();
    await list.getByText("Night shift").waitFor();

    await list.locator(`[data-profile-id="${PROFILE}"]`).getByRole("button", { name: "Clone Game Profile" }).click();
    const clone = page.getByRole("dialog", { name: "Clone Game Profile" });
    assert.equal(await clone.getByLabel("Name").inputValue(), "Class 66 Copy");
    await clone.getByRole("button", { name: "Create" }).click();
    await page.locator(".kestrelink-toast", { hasText: "Game Profile cloned" }).waitFor();

    await list.locator(`[data-profile-id="${PROFILE}"]`).getByRole("button", { name: "Export Profile" }).click();
    const exporting = page.getByRole("dialog", { name: "Export Profile" });
    await exporting.getByLabel("Mapping profile").uncheck();
    await exporting.getByLabel("Control profile").uncheck();
    assert.equal(await exporting.getByRole("button", { name: "Export Profile" }).isDisabled(), true);
    await exporting.getByLabel("Control profile").check();
    await exporting.getByLabel("Mapping profile").check();
    await exporting.getByRole("button", { name: "Export Profile" }).click();
    await page.locator(".kestrelink-toast", { hasText: "Profile exported" }).waitFor();

    await page.locator('[data-testid="profile-import-file"]').setInputFiles({ name: "class66.kestrelink-profile.yaml", mimeType: "application/x-yaml", buffer: Buffer.from("schema_version: 1\n") });
    await page.getByRole("dialog", { name: "Import Profile" }).getByRole("button", { name: "Import" }).click();
    const clear = page.getByRole("dialog", { name: "Clear unsupported endpoints" });
    await clear.getByText("This profile contains endpoints not supported for this Game Session. Importing will remove the unsupported endpoint assignments.").waitFor();
    await clear.getByRole("button", { name: "Clear and import" }).click();
    await page.locator(".kestrelink-toast", { hasText: "Game Profile imported" }).waitFor();

    const sent = await calls(page, /^(create_game_profile|clone_game_profile|plugin:dialog\|save|save_game_profile_export|import_game_profile.*)$/);
    const bytes = [...Buffer.from("schema_version: 1\n")];
    const importOptions = { import_control_profile: true, import_mapping_profile: true };
    assert.deepEqual(sent, [
      ["create_game_profile", { sessionId: CUSTOM, name: "Night shift" }],
      ["clone_game_profile", { sessionId: CUSTOM, sourceId: PROFILE, newName: "Class 66 Copy" }],
      ["plugin:dialog|save", { defaultPath: "Class_66.bundle.kestrelink-profile.yaml", filters: [{ name: "Kestrelink Profile", extensions: ["yaml", "yml"] }] }],
      [
        "save_game_profile_export",
        { sessionId: CUSTOM, profileId: PROFILE, filePath: "/home/driver/Class_66.bundle.kestrelink-profile.yaml", options: { include_control_profile: true, include_mapping_profile: true } },
      ],
      ["import_game_profile", { sessionId: CUSTOM, data: bytes, options: importOptions }],
      ["import_game_profile_clear_endpoints", { sessionId: CUSTOM, data: bytes, options: importOptions }],
    ]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("wraps a long profile name with no space inside its card, clear of the softkeys", async () => {
    const LONG = "W".repeat(300);
    const long = { ...PROFILES[0], name: LONG };
    const { page, context, errors } = await openPage(`/session/${CUSTOM}/profiles/manage`, { extra: { profiles_by_session: { [CUSTOM]: [long, PROFILES[1]] } } });
    const heading = page.locator(`[data-profile-id="${PROFILE}"] h3`);
    await heading.waitFor();
    const boxes = await heading.evaluate((h3) => {
      const rect = (el) => el.getBoundingClientRect().toJSON();
      // The drawn text, which may run past the boxes of the elements that hold it.
      const text = document.createRange();
      text.selectNodeContents(h3);
      return {
        text: text.getBoundingClientRect().toJSON(),
        badges: [...h3.querySelectorAll(".tessaly-badge")].map(rect),
        card: rect(h3.closest(".tessaly-profile-card")),
        softkeys: rect(document.querySelector('[data-zone="F"]')),
      };
    });
    const { text, badges, card: box, softkeys } = boxes;
    assert.ok(text.right <= box.right && box.right <= softkeys.left, JSON.stringify(boxes));
    assert.ok(text.height > 3 * 14, `the name wraps onto several lines: ${JSON.stringify(text)}`);
    for (const badge of badges) assert.ok(badge.left >= box.left && badge.right <= box.right && badge.width > 20, JSON.stringify(boxes));
    assert.equal(await heading.textContent(), `${LONG}StockActive`);
    await shot(page, "profiles-manage-long-name.png");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("lands on the shown profile's mapping, or says that there is none", async () => {
    const { page, context } = await openPage(`/session/${CUSTOM}/mapping`);
    await page.waitForURL(`${origin}/session/${CUSTOM}/profiles/${PROFILE}/mapping`);
    await page.locator('[data-view="GameProfileMappingView"]').waitFor({ state: "attached" });
    await page.locator('[data-softkey-action="nav.home"]').click();
    await page.locator('[data-softkey-action="nav.home"]').click();
    await page.waitForURL(`${origin}/`);
    await card(page, EMPTY).getByRole("button", { name: "Launch" }).waitFor();
    await page.getByRole("button", { name: "Empty Game menu" }).click();
    await page.getByRole("menuitem", { name: "Open" }).click();
    await page.locator('[data-softkey-action="session.mapping"]').click();
    await page.getByText("This game has no profiles yet. Create one before mapping controller inputs.").waitFor();
    await page.getByRole("link", { name: "Manage profiles" }).click();
    await page.waitForURL(`${origin}/session/${EMPTY}/profiles/manage`);
    await page.getByText("No profiles are stored for this game.").waitFor();
    await context.close();
  });

  it("sends the telemetry page of a session that runs no Train Sim World game back to its dashboard", async () => {
    const { page, context } = await openPage(`/session/${CUSTOM}/telemetry`);
    await page.waitForURL(`${origin}/session/${CUSTOM}`);
    await page.getByText("Open or launch this Game Session before using dashboard controls.").waitFor();
    await context.close();
  });
});

describe("loading and failed reads", () => {
  it("keeps the session list when only the game detection fails, and says why", async () => {
    const { page, context, errors } = await openPage("/", { extra: { failing: { detect_game_windows: "Platform error: window list unavailable" } } });
    await card(page, SIMRAIL).waitFor();
    assert.equal(await page.locator(".tessaly-session-card").count(), 4);
    assert.equal(await page.getByRole("alert").textContent(), "Platform error: window list unavailable");
    await shot(page, "home-detection-failed.png");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows a failed session list on the home view and in a session's workspace instead of an empty page", async () => {
    const failing = { list_game_sessions: "Game session error: sessions folder unreadable" };
    for (const path of ["/", `/session/${CUSTOM}/devices`]) {
      const { page, context } = await openPage(path, { extra: { failing } });
      await page.getByRole("alert").filter({ hasText: "Game session error: sessions folder unreadable" }).waitFor();
      assert.equal(await page.getByText("Loading session...").count(), 0);
      await shot(page, path === "/" ? "home-sessions-failed.png" : "workspace-sessions-failed.png");
      await context.close();
    }
  });

  it("says that the game profiles are loading, and shows why they failed", async () => {
    const loading = await openPage(`/session/${CUSTOM}/profiles`, { extra: { stalled: ["list_game_profiles"] } });
    await loading.page.locator('[data-view="GameProfilesPanel"] .tessaly-empty-note', { hasText: /^Loading$/ }).waitFor();
    await shot(loading.page, "profiles-loading.png");
    await loading.context.close();

    const { page, context, errors } = await openPage(`/session/${CUSTOM}/profiles`, { extra: { failing: { list_game_profiles: "Profile error: profiles folder unreadable" } } });
    await page.getByRole("alert").filter({ hasText: "Profile error: profiles folder unreadable" }).waitFor();
    assert.equal(await page.locator(".tessaly-profile-card").count(), 0);
    await shot(page, "profiles-failed.png");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("views in the three themes", () => {
  for (const theme of ["dark", "classic-blue", "ink"]) {
    it(`draws home, devices, dashboard and profiles in the ${theme} theme`, async () => {
      const { page, context, errors } = await openPage("/", { theme, extra: { get_active_game_session: { ...noSession, state: "active", session: SESSIONS[2], profile: PROFILES[0], started_at: "2026-03-01T12:00:00Z" } } });
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      await card(page, SIMRAIL).getByText("Running now").waitFor();
      await shot(page, `home-${theme}.png`);
      // A primary button's label, plain and under the pointer, as the browser draws it: where the
      // theme leaves its label unset it shows the shell's accent.
      const launch = card(page, TSW).getByRole("button", { name: "Launch" });
      const look = () =>
        launch.evaluate((el) => {
          const rgb = (colour) => {
            const c = document.createElement("canvas").getContext("2d");
            c.fillStyle = colour;
            c.fillRect(0, 0, 1, 1);
            return [...c.getImageData(0, 0, 1, 1).data.slice(0, 3)];
          };
          const luminance = (c) => c.map((v) => v / 255).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
          const probe = el.parentElement.appendChild(document.createElement("span"));
          probe.style.color = "var(--color-accent)";
          const accent = rgb(getComputedStyle(probe).color);
          probe.remove();
          const s = getComputedStyle(el);
          const [fg, bg] = [rgb(s.color), rgb(s.backgroundColor)];
          const [a, b] = [luminance(fg), luminance(bg)];
          return { fg, bg, accent, ratio: Math.round(((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)) * 100) / 100 };
        });
      await page.mouse.move(5, 680);
      const primary = await look();
      if (theme !== "dark") assert.deepEqual(primary.fg, primary.accent, "the primary label is the shell's accent");
      const ground = await launch.evaluate((el) => getComputedStyle(el).backgroundColor);
      await launch.hover();
      await page.waitForFunction(([el, bg]) => getComputedStyle(el).backgroundColor !== bg, [await launch.elementHandle(), ground]);
      for (const [what, drawn] of [["plain", primary], ["hovered", await look()]]) assert.ok(drawn.ratio >= 4.5, `the ${what} primary label reads at ${drawn.ratio}:1`);
      await card(page, CUSTOM).getByRole("button", { name: "Open" }).click();
      await page.locator(".custom-dashboard-grid").waitFor();
      await shot(page, `dashboard-${theme}.png`);
      await page.locator('[data-softkey-action="session.devices"]').click();
      await page.locator(".tessaly-device-item").first().waitFor();
      await emit(page, {
        type: "device_monitor_tick",
        axes: [0, 1, 2, 3].map((index) => ({ device: STICK, index, raw: [0.42, -0.6, 0, 1][index], calibrated: [0.42, -0.6, 0, 1][index], post_mode: [0.42, -0.6, 0, 1][index], in_game: null })),
        buttons: [{ device: STICK, index: 1, pressed: true, press_count: 4 }],
        hats: [{ device: STICK, index: 0, direction: "Center" }],
      });
      await page.locator('.tessaly-button-cell[data-pressed="true"]').waitFor();
      await shot(page, `devices-${theme}.png`);
      await page.locator('[data-softkey-action="session.mapping"]').click();
      await page.waitForURL(`${origin}/session/${CUSTOM}/profiles/${PROFILE}/mapping`);
      await page.goto(`${origin}/session/${CUSTOM}/profiles/manage`);
      await page.locator(".tessaly-profile-card").first().waitFor();
      await shot(page, `profiles-${theme}.png`);
      assert.deepEqual(errors, []);
      await context.close();
    });

    it(`draws the companion view's buttons as buttons in the ${theme} theme, the switch filled with the accent while on`, async () => {
      const { page, context, errors } = await openPage("/companion", { theme });
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      const sharing = page.locator('[data-view="Companion"] [data-onboarding-id="companion-sharing"]');
      const toggle = page.locator('[data-view="Companion"] .companion-row button');
      await sharing.getByText("Start Sharing").waitFor();
      await toggle.getByText("Off").waitFor();
      const look = (locator) =>
        locator.evaluate((el) => {
          const s = getComputedStyle(el);
          return { border: s.borderTopWidth, borderColor: s.borderTopColor, background: s.backgroundColor, color: s.color, outline: s.outlineStyle };
        });
      const away = () => page.mouse.move(5, 680);
      await away();
      await shot(page, `companion-${theme}-stopped.png`);
      const start = await look(sharing);
      const off = await look(toggle);
      for (const [what, drawn] of [["sharing button", start], ["switch", off]]) {
        assert.notEqual(drawn.border, "0px", `${what} has no border`);
        assert.notEqual(drawn.background, "rgba(0, 0, 0, 0)", `${what} has no ground`);
      }
      assert.notEqual(start.borderColor, off.borderColor, "the sharing button's border is in the accent, the switch's when off is not");
      await sharing.hover();
      assert.notDeepEqual(await look(sharing), start, "the sharing button lights up under the pointer");
      await toggle.click();
      await page.locator('[data-view="Companion"] .companion-row button[aria-pressed="true"]').getByText("On").waitFor();
      await sharing.click();
      await sharing.getByText("Stop Sharing").waitFor();
      await page.locator(".companion-qr").waitFor();
      await away();
      const on = await look(toggle);
      assert.equal(on.background, start.borderColor, "the switch is filled with the accent while on");
      assert.notEqual(on.color, on.background);
      await shot(page, `companion-${theme}-sharing.png`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
