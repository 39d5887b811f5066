// What the frame hands the views that it places in the main zone.
import type { ReactNode } from "react";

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
  status: unknown;
  setStatus(status: unknown): void;
}

export interface CustomDashboardSettingsProps {
  sessionId: string;
  profileId: string | null;
}
