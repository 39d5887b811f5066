// Whole engine records for tests: each test names only the members it is about.
import type { AxisKeys, ConnectionInfo, GameProfileControl, GameProfileSummary, GameSessionStatus, GameSessionSummary, ProfileEntry } from "../../generated/records";

const WHEN = "2026-02-01T09:00:00Z";

export function sessionSummary(over: Partial<GameSessionSummary> = {}): GameSessionSummary {
  return {
    id: "s1",
    kind: "custom",
    display_name: "Custom Game",
    capabilities: { keyboard_output: true, window_detection: true, endpoint_catalog: "none", dashboard_provider: "control_monitor" },
    dashboard_provider: "control_monitor",
    output_backend: "post_message",
    device_calibration: [],
    virtual_inputs: [],
    input_rules: [],
    created_at: WHEN,
    modified_at: WHEN,
    file_path: "custom/session.yaml",
    profile_count: 0,
    can_reset: false,
    can_delete: true,
    ...over,
  };
}

/** The running session's status; a given session brings its capabilities and back ends along. */
export function sessionStatus(over: Partial<GameSessionStatus> = {}): GameSessionStatus {
  const session = over.session ?? null;
  return {
    state: "no_session",
    session,
    profile: null,
    capabilities: session?.capabilities ?? null,
    dashboard_provider: session?.dashboard_provider ?? null,
    output_backend: session?.output_backend ?? null,
    window: null,
    started_at: null,
    state_changed_at: WHEN,
    error: null,
    ...over,
  };
}

export function profileSummary(over: Partial<GameProfileSummary> = {}): GameProfileSummary {
  return {
    id: "p1",
    session_id: "s1",
    name: "Default",
    controls: [],
    bindings: [],
    created_at: WHEN,
    modified_at: WHEN,
    file_path: "custom/profiles/default.yaml",
    can_reset: false,
    can_delete: true,
    ...over,
  };
}

export function control(over: Partial<GameProfileControl> = {}): GameProfileControl {
  return { id: "horn", name: "Horn", control_type: "button", ...over };
}

export function axisKeys(over: Partial<AxisKeys> = {}): AxisKeys {
  return { increase: { code: "KeyA" }, decrease: { code: "KeyD" }, increase_target: "up", decrease_target: "down", step_size: 0.1, deadzone: 0.01, ...over };
}

export function profileEntry(over: Partial<ProfileEntry> = {}): ProfileEntry {
  return {
    id: "a",
    name: "Cab",
    group: null,
    description: null,
    author: null,
    version: "1.0.0",
    source: "user",
    file_path: "user/cab.yaml",
    created_at: WHEN,
    modified_at: WHEN,
    based_on: null,
    tags: [],
    ...over,
  };
}

/** The engine's English for each failure of the link to a game at 192.168.1.20:31270, by the kind that words it. */
export const LINK_FAILURE_TEXTS = {
  connection_refused: "Connection refused: TSW6 not running or wrong host/port (tried 192.168.1.20:31270)",
  timeout: "Request timed out after 2000 ms",
  network: "Network error: request to http://192.168.1.20:31270 failed: Connection reset by peer",
  http_status: "HTTP error: status 404",
  unexpected_answer: "Failed to decode response: expected an object",
} as const;

export type LinkFailureKind = keyof typeof LINK_FAILURE_TEXTS;

/** The connection record while the link reconnects after that failure. */
export const linkFailure = (kind: LinkFailureKind): ConnectionInfo => ({
  status: "reconnecting",
  host: "192.168.1.20",
  port: 31270,
  error: LINK_FAILURE_TEXTS[kind],
  error_kind: kind,
  ...(kind === "http_status" ? { http_status: 404 } : {}),
});
