// The settings as the page holds them: the engine's whole document, checked where it arrives.
import type { CustomSoundConfig, Settings } from "../../generated/records";
import { completed } from "./arrival";
import { isRecord } from "./json";

/** The engine's default document. Audio rules are left empty: each event's rule is completed from its own default where it is read. */
export const DEFAULT_SETTINGS: Settings = {
  schema_version: 18,
  tsw6: { host: "127.0.0.1", port: 31270, api_key_path_override: null, request_timeout_ms: 250, auto_reconnect: true },
  companion_display: { port: 51160, auto_start: false },
  performance: { subscription_rates: { core_telemetry_hz: 20, mapping_feedback_hz: 10, diagnostics_hz: 1 } },
  logging: { level: "info", request_tracing: false, retention_days: 14 },
  ui: {
    theme: "system",
    speed_units: "metric",
    distance_units: "metric",
    route_canvas_auto_scale: false,
    route_canvas_area_d_mode: "auto",
    area_e_display_mode: "auto",
    protection_mode_preference: "auto",
    supplementary_left_mode: "throttle",
    supplementary_right_mode: "brakes",
    accelerometer_panel: true,
    force_gauge_max_traction_kn: 80,
    force_gauge_max_brake_kn: 80,
    force_gauge_display_unit: "kN",
    dashboard_update_rate: "high",
    custom_dashboards: {},
    etcs_intervention_enabled: false,
    always_on_top: true,
    window_opacity_percent: 100,
    onboarding_version: 0,
    game_session_onboarding_version: 0,
    tsw_onboarding_version: 0,
  },
  input: { injection_mode: "post_message", axis_pulse_hold_ms: 75, keyboard_layout: "en" },
  live_weather: { enabled: false, poll_interval_secs: 600, transition_secs: 60 },
  audio: { enabled: true, master_volume: 0.7, mute_when_disconnected: false, rules: {}, custom_sounds: [] },
  run8: { receive_port: 18889 },
};

/**
 * The settings of an answer or an event, or null where none came. The engine sends the whole
 * document; a member left out (as the test fakes do) reads as its default.
 */
export function settingsOf(v: unknown): Settings | null {
  return isRecord(v) ? completed(DEFAULT_SETTINGS, v) : null;
}

/** The settings with some members of one section changed. */
export type SettingsSection = Exclude<keyof Settings, "schema_version">;
export const withSection = <K extends SettingsSection>(settings: Settings, name: K, changes: Partial<Settings[K]>): Settings => ({
  ...settings,
  [name]: { ...settings[name], ...changes },
});

/**
 * A port as typed into a port field: a whole number from 1 to 65535 in decimal digits, white
 * space around it allowed; else null. Every applied port reconnects or moves a server, so
 * nothing is guessed from a partial or out-of-range text.
 */
export function parsePort(text: string): number | null {
  const trimmed = text.trim();
  if (!/^[0-9]+$/.test(trimmed)) return null;
  const port = Number(trimmed);
  return port >= 1 && port <= 65535 ? port : null;
}

/** The host of an http address, or null where the text cannot stand as one. */
function urlHost(host: string): string | null {
  try {
    return new URL(`http://${host}/`).hostname;
  } catch {
    return null;
  }
}

/**
 * A Train Sim World host as typed into the host field, white space around it gone: a host name
 * (letters, digits, hyphens and underscores in parts of 1 to 63 characters between dots, 253 in
 * all), an IPv4 address or an IPv6 address with or without brackets; else null. The engine
 * refuses the same, since the link could never reach it.
 */
export function parseHost(text: string): string | null {
  const host = text.trim();
  if (host === "" || /[\s\u0000-\u001f\u007f]/u.test(host)) return null;
  if (host.includes(":")) {
    const bare = host.startsWith("[") && host.endsWith("]") ? host.slice(1, -1) : host;
    return /^[0-9A-Fa-f:.]+$/.test(bare) && urlHost(`[${bare}]`) !== null ? host : null;
  }
  const name = host.endsWith(".") ? host.slice(0, -1) : host;
  if (name.length > 253 || !name.split(".").every((part) => /^[A-Za-z0-9_-]{1,63}$/.test(part))) return null;
  // A name that ends in a number is read as an IPv4 address, which it must then be.
  return urlHost(name) !== null ? host : null;
}

/** The record of an imported sound as the engine answers it, or null where the answer has none. */
export function customSoundOf(v: unknown): CustomSoundConfig | null {
  if (!isRecord(v) || typeof v.id !== "string") return null;
  return completed({ id: "", display_name: "", stored_path: "", original_filename: "", media_type: "" }, v);
}
