// The pills of the top strip: one alert pill, the first condition that applies winning, and
// beside it the feed's own pill, so that an alert never hides how the feed stands.
import { feedStaleTooltip, pendingCrashReportsTooltip } from "../i18n/join";
import { englishT, type TranslateFn } from "../i18n/translator";
import { connectionFailure, connectionFailureLines, type ConnectionErrorState } from "./connectionFailure";

export type PillTone = "success" | "warning" | "error";

export interface AlertPill {
  label: string;
  tone: PillTone;
  title: string;
}

export interface CrashReportSummary {
  id: string;
  timestamp?: string;
  summary?: string;
}

export interface AppAlert {
  kind: string;
  title: string;
  message: string;
  /** The notification's wording code ("multiple_games"), when it has one. */
  code?: string;
}

export interface AlertInputs extends ConnectionErrorState {
  /** The path shows the pages of the running Train Sim World session and is not "/". */
  onActiveTswSessionPage?: boolean;
  crashReports?: readonly CrashReportSummary[];
  appAlert?: AppAlert | null;
  freshness?: string | null;
  freshnessReasons?: readonly string[];
}

export const NO_ACTIVE_TSW_SESSION = "No active TSW session";
const LABEL_LIMIT = 32;

/** White space collapsed, ends trimmed, and a long text cut to 29 characters and "...". */
export function cutLabel(text: string): string {
  const collapsed = text.replace(/\s+/g, " ").trim();
  if (collapsed.length <= LABEL_LIMIT) return collapsed;
  return `${collapsed.slice(0, LABEL_LIMIT - 3).trimEnd()}...`;
}

export function alertPill(inputs: AlertInputs, t: TranslateFn = englishT): AlertPill | null {
  const error = inputs.connectionError;
  const failure = connectionFailure(inputs, t);
  if (failure) return { label: cutLabel(failure.label), tone: "error", title: connectionFailureLines(failure).join("\n") };
  if (error && (error !== NO_ACTIVE_TSW_SESSION || inputs.onActiveTswSessionPage)) {
    return { label: cutLabel(`APP ${error}`), tone: "error", title: error };
  }
  const crashes = inputs.crashReports ?? [];
  if (crashes.length > 0) {
    const oldest = crashes[crashes.length - 1];
    return {
      label: cutLabel(`CRASH ${crashes.length}`),
      tone: "warning",
      title: pendingCrashReportsTooltip(crashes.length, oldest.summary, t),
    };
  }
  const alert = inputs.appAlert;
  if (alert && (alert.kind === "error" || alert.kind === "warning")) {
    return { label: cutLabel(`APP ${alert.title}`), tone: alert.kind, title: `${alert.title}: ${alert.message}` };
  }
  return null;
}

/** The feed's pill: stale or unavailable, whatever alert stands beside it. */
export function feedPill(inputs: AlertInputs, t: TranslateFn = englishT): AlertPill | null {
  if (inputs.freshness === "stale") {
    return { label: t("shell.feedStale"), tone: "warning", title: feedStaleTooltip(inputs.freshnessReasons ?? [], t) };
  }
  if (inputs.freshness === "unavailable") {
    return { label: t("shell.feedUnavailable"), tone: "warning", title: t("tooltip.dashboardUnavailable") };
  }
  return null;
}
