// Interface state held by the shell: the companion display, pending crash reports, the
// dashboard's display selections, the application alert, the profile messages and the open tour.
import { create } from "zustand";
import { updateSettings } from "../api/commands";
import type { AppAlert, CrashReportSummary } from "../shell/alerts";
import type { CompanionDisplayStatus, Settings, UiConfig } from "../../generated/records";
import { appStore } from "./appStore";
import { absentOr, bool, listOf, num, nullOr, oneOf, recordOf, recordOrNull, text } from "./recordForm";

export type AreaDMode = "auto" | "force" | "route";
export type ForceUnit = "kN" | "percent";

export interface ProfileMessage {
  id: string;
  text: string;
  type: string;
  source: string;
  timestampMs: number | null;
}

const companionStatusForm = recordOf({
  state: oneOf(["inactive", "active", "error"]),
  url: nullOr(text),
  token_hint: nullOr(text),
  bound_addr: nullOr(text),
  clients: listOf(recordOf({ id: text, remote_addr: text, device_name: nullOr(text), connected_at_ms: num, last_seen_at_ms: num })),
  pending_pairings: listOf(
    recordOf({ code: text, device_name: nullOr(text), requested_at_ms: num, last_seen_at_ms: num, re_pairing: bool, trusted_device_name: nullOr(text) }),
  ),
  error: nullOr(text),
  error_kind: absentOr(oneOf(["port_in_use", "port_not_permitted", "start_failed", "accept_failed"])),
  error_port: absentOr(num),
});

/** The companion display's status of an answer or an event, or null where it has another form. */
export const companionDisplayStatusOf = (v: unknown): CompanionDisplayStatus | null => recordOrNull(v, companionStatusForm);

export interface ShellState {
  companionStatus: CompanionDisplayStatus | null;
  crashReports: CrashReportSummary[];
  selectedPlanningTargetId: string | null;
  planningDistanceScaleM: number | null;
  speedDialRangeKph: number | null;
  areaDMode: AreaDMode;
  forceMaxTractionKn: number;
  forceMaxBrakeKn: number;
  forceUnit: ForceUnit;
  planningFocus: { command: string; sequence: number } | null;
  etcsIntervention: boolean;
  appAlert: AppAlert | null;
  profileMessages: ProfileMessage[];
  onboardingFlow: string | null;

  setCompanionStatus(status: CompanionDisplayStatus | null): void;
  setCrashReports(reports: CrashReportSummary[]): void;
  setSelectedPlanningTargetId(id: string | null): void;
  setPlanningDistanceScaleM(scale: number | null): void;
  setSpeedDialRangeKph(range: number | null): void;
  setAreaDMode(mode: AreaDMode): void;
  setForceMaxTractionKn(kn: number): void;
  setForceMaxBrakeKn(kn: number): void;
  setForceUnit(unit: ForceUnit): void;
  toggleEtcsIntervention(): void;
  raisePlanningFocus(): void;
  setAppAlert(alert: AppAlert | null): void;
  addProfileMessage(text: string, now?: number): void;
  setProfileMessages(messages: ProfileMessage[]): void;
  openOnboarding(flow: string): void;
  closeOnboarding(): void;
}

export const PROFILE_MESSAGE_LIMIT = 8;
export const FORCE_GAUGE_DEFAULT_KN = 80;
export const FORCE_GAUGE_MIN_KN = 5;
let profileMessageCounter = 0;

/** The display selections that the settings' interface section decides. */
export function selectionsFromSettings(settings: Settings | null): Partial<ShellState> {
  if (!settings) return {};
  const { ui } = settings;
  const mode = ui.route_canvas_area_d_mode;
  return {
    areaDMode: mode === "force" || mode === "route" ? mode : "auto",
    forceMaxTractionKn: Math.max(FORCE_GAUGE_MIN_KN, ui.force_gauge_max_traction_kn),
    forceMaxBrakeKn: Math.max(FORCE_GAUGE_MIN_KN, ui.force_gauge_max_brake_kn),
    forceUnit: ui.force_gauge_display_unit === "percent" ? "percent" : "kN",
    etcsIntervention: ui.etcs_intervention_enabled,
  };
}

/** Puts one change into the settings' interface section and sends the whole settings as the patch. */
function persistUi(changes: Partial<UiConfig>): void {
  const settings = appStore.getState().settings;
  if (!settings) return;
  const next = { ...settings, ui: { ...settings.ui, ...changes } };
  appStore.getState().setSettings(next);
  updateSettings(next).catch(() => undefined);
}

export const shellStore = create<ShellState>()((set, get) => ({
  companionStatus: null,
  crashReports: [],
  selectedPlanningTargetId: null,
  planningDistanceScaleM: null,
  speedDialRangeKph: null,
  areaDMode: "auto",
  forceMaxTractionKn: FORCE_GAUGE_DEFAULT_KN,
  forceMaxBrakeKn: FORCE_GAUGE_DEFAULT_KN,
  forceUnit: "kN",
  planningFocus: null,
  etcsIntervention: false,
  appAlert: null,
  profileMessages: [],
  onboardingFlow: null,

  setCompanionStatus(companionStatus) {
    set((s) => (s.companionStatus === companionStatus ? s : { companionStatus }));
  },
  setCrashReports(crashReports) {
    set({ crashReports });
  },
  setSelectedPlanningTargetId(selectedPlanningTargetId) {
    set((s) => (s.selectedPlanningTargetId === selectedPlanningTargetId ? s : { selectedPlanningTargetId }));
  },
  setPlanningDistanceScaleM(planningDistanceScaleM) {
    set((s) => (s.planningDistanceScaleM === planningDistanceScaleM ? s : { planningDistanceScaleM }));
  },
  setSpeedDialRangeKph(speedDialRangeKph) {
    set((s) => (s.speedDialRangeKph === speedDialRangeKph ? s : { speedDialRangeKph }));
  },
  setAreaDMode(areaDMode) {
    set({ areaDMode });
    persistUi({ route_canvas_area_d_mode: areaDMode });
  },
  setForceMaxTractionKn(kn) {
    const forceMaxTractionKn = Math.max(FORCE_GAUGE_MIN_KN, Math.round(kn));
    set({ forceMaxTractionKn });
    persistUi({ force_gauge_max_traction_kn: forceMaxTractionKn });
  },
  setForceMaxBrakeKn(kn) {
    const forceMaxBrakeKn = Math.max(FORCE_GAUGE_MIN_KN, Math.round(kn));
    set({ forceMaxBrakeKn });
    persistUi({ force_gauge_max_brake_kn: forceMaxBrakeKn });
  },
  setForceUnit(forceUnit) {
    set({ forceUnit });
    persistUi({ force_gauge_display_unit: forceUnit });
  },
  toggleEtcsIntervention() {
    const etcsIntervention = !get().etcsIntervention;
    set({ etcsIntervention });
    persistUi({ etcs_intervention_enabled: etcsIntervention });
  },
  raisePlanningFocus() {
    set((s) => ({ planningFocus: { command: "dashboard.targetFocus", sequence: (s.planningFocus?.sequence ?? 0) + 1 } }));
  },
  setAppAlert(appAlert) {
    set({ appAlert });
  },
  addProfileMessage(text, now = Date.now()) {
    profileMessageCounter += 1;
    const message: ProfileMessage = {
      id: `loco-profile:${profileMessageCounter}`,
      text,
      type: "info",
      source: "frontend:loco_settings_profile",
      timestampMs: now,
    };
    set((s) => ({ profileMessages: [...s.profileMessages, message].slice(-PROFILE_MESSAGE_LIMIT) }));
  },
  setProfileMessages(profileMessages) {
    set({ profileMessages: profileMessages.slice(-PROFILE_MESSAGE_LIMIT) });
  },
  openOnboarding(onboardingFlow) {
    set({ onboardingFlow });
  },
  closeOnboarding() {
    set({ onboardingFlow: null });
  },
}));
