import { useShallow } from "zustand/react/shallow";
import { openCrashReportsFolder } from "../api/commands";
import { appStore } from "../stores/appStore";
import { discardCrashReports } from "../stores/engineSync";
import { shellStore } from "../stores/shellStore";
import type { DashboardInputs } from "../views/viewProps";

const ignore = () => undefined;

/** What the session's dashboard is handed: the display selections, the settings' panel choices and the shared lists. */
export function useDashboardInputs(): DashboardInputs {
  const ui = appStore((s) => s.settings?.ui);
  const shell = shellStore(
    useShallow((s) => ({
      selectedPlanningTargetId: s.selectedPlanningTargetId,
      setSelectedPlanningTargetId: s.setSelectedPlanningTargetId,
      planningDistanceScaleM: s.planningDistanceScaleM,
      setPlanningDistanceScaleM: s.setPlanningDistanceScaleM,
      speedDialRangeKph: s.speedDialRangeKph,
      setSpeedDialRangeKph: s.setSpeedDialRangeKph,
      areaDMode: s.areaDMode,
      forceMaxTractionKn: s.forceMaxTractionKn,
      forceMaxBrakeKn: s.forceMaxBrakeKn,
      forceUnit: s.forceUnit,
      planningFocus: s.planningFocus,
      companionStatus: s.companionStatus,
      crashReports: s.crashReports,
      profileMessages: s.profileMessages,
      etcsIntervention: s.etcsIntervention,
      toggleEtcsIntervention: s.toggleEtcsIntervention,
    })),
  );
  return {
    ...shell,
    supplementaryLeftMode: ui?.supplementary_left_mode === "off" ? "off" : "throttle",
    supplementaryRightMode: ui?.supplementary_right_mode === "off" ? "off" : "brakes",
    accelerometerPanel: ui?.accelerometer_panel !== false,
    dismissCrashReport: (id) => discardCrashReports([id]),
    openCrashReportsFolder: () => void openCrashReportsFolder().catch(ignore),
  };
}
