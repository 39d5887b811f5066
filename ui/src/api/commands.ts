// One function per engine command. Argument keys are camelCase; an optional argument the caller
// leaves out is sent as null, so the engine always sees the same keys.
import type { GameProfileExportOptions } from "../../generated/records";
import { invokeCommand } from "./invoke";

type Json = unknown;
const opt = <T>(v: T | undefined): T | null => (v === undefined ? null : v);

// Engine, dashboard and DMI
export const getEngineStatus = () => invokeCommand("get_engine_status");
export const getDashboardSnapshot = () => invokeCommand("get_dashboard_snapshot");
export const getDmiSnapshot = () => invokeCommand("get_dmi_snapshot");
export const acknowledgeDmiMessage = (id: string) => invokeCommand("acknowledge_dmi_message", { id });
export const triggerEmergencyBrake = () => invokeCommand("trigger_emergency_brake");
export const sendDashboardControlAction = (action: string, value?: number, controlId?: string, holdMs?: number) =>
  invokeCommand("send_dashboard_control_action", { action, value: value ?? 1, controlId: opt(controlId), holdMs: opt(holdMs) });

// Companion display
export const startCompanionDisplaySession = () => invokeCommand("start_companion_display_session");
export const stopCompanionDisplaySession = () => invokeCommand("stop_companion_display_session");
export const getCompanionDisplayStatus = () => invokeCommand("get_companion_display_status");
export const kickCompanionDisplayClient = (clientId: string) => invokeCommand("kick_companion_display_client", { clientId });
export const approveCompanionDisplayPairing = (code: string) => invokeCommand("approve_companion_display_pairing", { code });
export const rejectCompanionDisplayPairing = (code: string) => invokeCommand("reject_companion_display_pairing", { code });
export const publishCompanionUiState = (payload: Json) => invokeCommand("publish_companion_ui_state", { payload });
export const recordAppMessage = (id: string, text: string, messageType: string, source?: string, timestampMs?: number) =>
  invokeCommand("record_app_message", { id, text, messageType, source: opt(source), timestampMs: opt(timestampMs) });

// Connection and settings
export const triggerReconnect = () => invokeCommand("trigger_reconnect");
export const getSettings = () => invokeCommand("get_settings");
export const updateSettings = (patch: Json) => invokeCommand("update_settings", { patch });
export const importCustomSound = (filePath: string) => invokeCommand("import_custom_sound", { filePath });

// Devices
export const listDevices = () => invokeCommand("list_devices");
export const getDeviceMonitorSnapshot = () => invokeCommand("get_device_monitor_snapshot");
export const setDeviceMonitorStreaming = (enabled: boolean) => invokeCommand("set_device_monitor_streaming", { enabled });

// Controller profiles
export const listProfiles = () => invokeCommand("list_profiles");
export const createProfile = (name: string, base?: string | null) => invokeCommand("create_profile", { name, base: opt(base) });
export const duplicateProfile = (source: string, name: string) => invokeCommand("duplicate_profile", { source, name });
export const updateProfile = (id: string, profile: Json) => invokeCommand("update_profile", { id, profile });
export const deleteProfile = (id: string) => invokeCommand("delete_profile", { id });

// Game sessions
export const listGameSessions = () => invokeCommand("list_game_sessions");
export const getInputRuleMonitorState = () => invokeCommand("get_input_rule_monitor_state");
export const createGameSession = (displayName: string, kind: string, windowMatch?: Json) =>
  invokeCommand("create_game_session", { displayName, kind, windowMatch: opt(windowMatch) });
export const updateGameSession = (id: string, patch: Json) => invokeCommand("update_game_session", { id, patch });
export const resetGameSession = (id: string) => invokeCommand("reset_game_session", { id });
export const deleteGameSession = (id: string) => invokeCommand("delete_game_session", { id });

// Session game profiles and blueprints
export const listGameProfiles = (sessionId: string) => invokeCommand("list_game_profiles", { sessionId });
export const createGameProfile = (sessionId: string, name: string) => invokeCommand("create_game_profile", { sessionId, name });
export const cloneGameProfile = (sessionId: string, sourceId: string, newName: string) =>
  invokeCommand("clone_game_profile", { sessionId, sourceId, newName });
export const addBlueprintSection = (sessionId: string, profileId: string, draft: Json) =>
  invokeCommand("add_blueprint_section", { sessionId, profileId, draft });
export const removeBlueprintSection = (sessionId: string, profileId: string, sectionId: string) =>
  invokeCommand("remove_blueprint_section", { sessionId, profileId, sectionId });
export const addBlueprintControl = (sessionId: string, profileId: string, sectionId: string, groupId: string, draft: Json) =>
  invokeCommand("add_blueprint_control", { sessionId, profileId, sectionId, groupId, draft });
export const removeBlueprintControl = (sessionId: string, profileId: string, controlId: string) =>
  invokeCommand("remove_blueprint_control", { sessionId, profileId, controlId });
export const setBlueprintControlEndpoint = (sessionId: string, profileId: string, controlId: string, endpoint?: string | null) =>
  invokeCommand("set_blueprint_control_endpoint", { sessionId, profileId, controlId, endpoint: opt(endpoint) });
export const setBlueprintControlKeyAssignment = (
  sessionId: string,
  profileId: string,
  controlId: string,
  key?: Json,
  behavior?: Json,
  keys?: Json,
) =>
  invokeCommand("set_blueprint_control_key_assignment", {
    sessionId,
    profileId,
    controlId,
    key: opt(key),
    behavior: opt(behavior),
    keys: opt(keys),
  });
export const updateGameProfileBindings = (sessionId: string, profileId: string, bindings: Json) =>
  invokeCommand("update_game_profile_bindings", { sessionId, profileId, bindings });
export const resetGameProfile = (sessionId: string, profileId: string) => invokeCommand("reset_game_profile", { sessionId, profileId });
export const deleteGameProfile = (sessionId: string, profileId: string) => invokeCommand("delete_game_profile", { sessionId, profileId });
export const exportGameProfile = (sessionId: string, profileId: string, options?: GameProfileExportOptions) =>
  invokeCommand("export_game_profile", { sessionId, profileId, options: opt(options) });
export const saveGameProfileExport = (sessionId: string, profileId: string, filePath: string, options?: GameProfileExportOptions) =>
  invokeCommand("save_game_profile_export", { sessionId, profileId, filePath, options: opt(options) });
export const importGameProfile = (sessionId: string, bytes: Uint8Array, options?: Json) =>
  invokeCommand("import_game_profile", { sessionId, data: Array.from(bytes), options: opt(options) });
export const importGameProfileClearEndpoints = (sessionId: string, bytes: Uint8Array, options?: Json) =>
  invokeCommand("import_game_profile_clear_endpoints", { sessionId, data: Array.from(bytes), options: opt(options) });

// Session runtime
export const startGameSession = (sessionId: string, profileId?: string | null) =>
  invokeCommand("start_game_session", { sessionId, profileId: opt(profileId) });
export const stopGameSession = () => invokeCommand("stop_game_session");
export const getActiveGameSession = () => invokeCommand("get_active_game_session");
export const detectGameWindows = () => invokeCommand("detect_game_windows");
export const listActiveGameProcesses = () => invokeCommand("list_active_game_processes");

// Active profile and hardware layout
export const getActiveProfileId = () => invokeCommand("get_active_profile_id");
export const setActiveHardwareLayout = (id: string) => invokeCommand("set_active_hardware_layout", { id });
export const getActiveHardwareLayoutId = () => invokeCommand("get_active_hardware_layout_id");
export const previewControlResolution = (layoutId: string, objectClass?: string | null) =>
  invokeCommand("preview_control_resolution", { layoutId, objectClass: opt(objectClass) });

// Telemetry and endpoints
export const getCurrentLoco = () => invokeCommand("get_current_loco");
export const scanEndpointInvestigationCandidates = (needs?: string[]) =>
  invokeCommand("scan_endpoint_investigation_candidates", { needs: needs ?? [] });
export const saveEndpointInvestigationReport = (sourcePath: string, filePath: string) =>
  invokeCommand("save_endpoint_investigation_report", { sourcePath, filePath });
export const listNodes = (nodePath: string) => invokeCommand("list_nodes", { nodePath });
export const previewTswSubtreeExport = (nodePath: string) => invokeCommand("preview_tsw_subtree_export", { nodePath });
export const exportTswSubtree = (nodePath: string) => invokeCommand("export_tsw_subtree", { nodePath });
export const openExportFolder = (filePath: string) => invokeCommand("open_export_folder", { filePath });

// Bindings and learn mode
export const updateBinding = (profileId: string, bindingId: number, binding: Json) =>
  invokeCommand("update_binding", { profileId, bindingId, binding });
export const resetVirtualAccumulator = async (bindingId: number): Promise<void> => {
  await invokeCommand("reset_virtual_accumulator", { bindingId });
};
export const getVirtualAccumulator = (bindingId: number) => invokeCommand("get_virtual_accumulator", { bindingId });
export const startLearnMode = (windowMs?: number) => invokeCommand("start_learn_mode", { windowMs: opt(windowMs) });
export const pollLearnCommit = (session: Json) => invokeCommand("poll_learn_commit", { session });
export const suggestBindingMode = (controlId: string, source: Json) => invokeCommand("suggest_binding_mode", { controlId, source });

// Logs and crash reports
export const getLogTail = (lines: number) => invokeCommand("get_log_tail", { lines });
export const filterLogs = (filter: Json) => invokeCommand("filter_logs", { filter });
export const listPendingCrashReports = () => invokeCommand("list_pending_crash_reports");
export const discardCrashReport = (id: string) => invokeCommand("discard_crash_report", { id });
export const openCrashReportsFolder = () => invokeCommand("open_crash_reports_folder");

// Catalogues and weather
export const getKeyboardActionList = () => invokeCommand("get_keyboard_action_list");
export const getControlCatalog = () => invokeCommand("get_control_catalog");
export const setLiveWeatherEnabled = (enabled: boolean) => invokeCommand("set_live_weather_enabled", { enabled });
