// What the frame hands the views that it places in the main zone.
import type { ReactNode } from "react";
import type { CompanionDisplayStatus } from "../../generated/records";

export interface WorkspaceProps {
  sessionId: string;
  tab: "dashboard" | "devices" | "profiles" | "telemetry";
  children?: ReactNode;
}

export interface SessionViewProps {
  sessionId: string;
  profileId?: string;
}

export interface SettingsViewProps {
  scope: "global" | "dashboard";
  section: string | null;
  sessionId?: string;
  onSectionChange(section: string | null): void;
  onShowGuide(): void;
}

export interface CompanionViewProps {
  status: CompanionDisplayStatus | null;
  setStatus(status: unknown): void;
}

export interface CustomDashboardSettingsProps {
  sessionId: string;
  profileId: string | null;
}

/** The shared state that the session's dashboard receives. */
export interface DashboardInputs {
  selectedPlanningTargetId: string | null;
  setSelectedPlanningTargetId(id: string | null): void;
  planningDistanceScaleM: number | null;
  setPlanningDistanceScaleM(scale: number | null): void;
  speedDialRangeKph: number | null;
  setSpeedDialRangeKph(range: number | null): void;
  areaDMode: "auto" | "force" | "route";
  supplementaryLeftMode: "off" | "throttle";
  supplementaryRightMode: "off" | "brakes";
  accelerometerPanel: boolean;
  forceMaxTractionKn: number;
  forceMaxBrakeKn: number;
  forceUnit: "kN" | "percent";
  planningFocus: { command: string; sequence: number } | null;
  companionStatus: CompanionDisplayStatus | null;
  crashReports: ReadonlyArray<{ id: string; timestamp?: string; summary?: string }>;
  dismissCrashReport(id: string): void;
  openCrashReportsFolder(): void;
  profileMessages: ReadonlyArray<{ id: string; text: string; type: string; source?: string; timestampMs: number | null }>;
  etcsIntervention: boolean;
  toggleEtcsIntervention(): void;
}
