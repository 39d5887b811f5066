// The stock Train Sim World session and the answers the frame needs around a view, shared by
// the view tests that run without the home and workspace fixtures.
import { TOURS_SEEN } from "./harness.mjs";
import { companionStatus } from "./fixtures/engine_records.mjs";
export const TSW = "6b0f1c9e-5a4d-4e2b-8c3d-1a2b3c4d5e01";
export const TSW_SESSION = {
  id: TSW,
  kind: "tsw6",
  display_name: "Train Sim World 6",
  capabilities: { keyboard_output: true, window_detection: true, endpoint_catalog: "tsw_catalog", dashboard_provider: "tsw_dmi" },
  dashboard_provider: "tsw_dmi",
  output_backend: "post_message",
  device_calibration: [],
  virtual_inputs: [],
  input_rules: [],
  created_at: "2026-02-01T09:00:00Z",
  modified_at: "2026-02-20T09:00:00Z",
  file_path: `/data/sessions/${TSW}/session.yaml`,
  profile_count: 0,
  stock_id: "tsw6",
  can_reset: true,
  can_delete: false,
};

/** No game session running. */
export const noSession = { state: "no_session", session: null, profile: null, capabilities: null, dashboard_provider: null, output_backend: null, window: null, started_at: null, state_changed_at: "2026-03-01T18:00:00Z", error: null };
/** Settings of a dark page with every tour seen. */
export const SETTINGS = {
  schema_version: 18,
  tsw6: { host: "127.0.0.1", port: 31270, api_key_path_override: null, request_timeout_ms: 250, auto_reconnect: true },
  companion_display: { port: 51160, auto_start: false },
  logging: { level: "info", request_tracing: false, retention_days: 14 },
  ui: { ...TOURS_SEEN, theme: "dark", window_opacity_percent: 100, always_on_top: false, custom_dashboards: {} },
  input: { injection_mode: "post_message", axis_pulse_hold_ms: 75, keyboard_layout: "en" },
  live_weather: { enabled: false, poll_interval_secs: 600, transition_secs: 60 },
  audio: { enabled: true, master_volume: 0.7, mute_when_disconnected: false, rules: {}, custom_sounds: [] },
};

/** What the frame asks for on every page, with the given settings and active session. */
export function frameAnswers(settings, active) {
  return {
    get_settings: settings,
    get_dmi_snapshot: null,
    get_dashboard_snapshot: null,
    get_log_tail: [],
    list_devices: [],
    list_profiles: [],
    get_active_profile_id: null,
    get_active_hardware_layout_id: null,
    list_game_sessions: [TSW_SESSION],
    get_active_game_session: active,
    list_pending_crash_reports: [],
    get_companion_display_status: companionStatus(),
    publish_companion_ui_state: null,
    list_game_profiles: [],
  };
}
