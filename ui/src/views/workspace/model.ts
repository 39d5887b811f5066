// Rules of a game session's workspace pages.
import { englishT, type TranslateFn } from "../../i18n/translator";
import type { DashboardProvider, GameProfile, GameProfileImportRefusal, GameSession, GameSessionStatus } from "../../../generated/records";
import { isRecord } from "../../stores/json";
import { type Check, type Form, listOf, recordOf, recordOrNull, text } from "../../stores/recordForm";

/** A session runs for its workspace while the active status is "active" and names it. */
export function isRunning(active: GameSessionStatus | null, sessionId: string): boolean {
  return active?.state === "active" && active.session?.id === sessionId;
}

/**
 * The profile the pages show: the running session's profile, else the preferred profile when the
 * session has it, else the first. A listed copy is taken over the status's copy, which dates from
 * the start.
 */
export function shownProfile(session: GameSession, active: GameSessionStatus | null, profiles: readonly GameProfile[] | undefined): GameProfile | null {
  const list = profiles ?? [];
  const running = isRunning(active, session.id) ? (active?.profile ?? null) : null;
  if (running) return list.find((p) => p.id === running.id) ?? running;
  const preferred = list.find((p) => p.id === session.preferred_profile_id);
  return preferred ?? list[0] ?? null;
}

const PROVIDER_LABELS: Record<string, string> = {
  tsw_dmi: "workspace.providerTswDmi",
  tsc_control_monitor: "workspace.providerTscMonitor",
  run8_monitor: "workspace.providerRun8Monitor",
  open_rails_dmi: "workspace.providerOpenRailsDmi",
};

export const dashboardProviderLabel = (provider: DashboardProvider | undefined, t: TranslateFn = englishT) =>
  t((provider && PROVIDER_LABELS[provider]) || "workspace.providerControlMonitor");

/** Whether a page may be shown: the telemetry page only while a Train Sim World session runs. */
export function telemetryAllowed(session: GameSession, active: GameSessionStatus | null): boolean {
  return isRunning(active, session.id) && session.kind === "tsw6";
}

/** The most bytes of a file name on Linux; the save dialog refuses a longer one. */
export const MAX_FILE_NAME_BYTES = 255;

/** The stem of an export whose name keeps no letter or digit, as the stores name such files. */
const DEFAULT_EXPORT_STEM = "profile";

/**
 * The file name an export proposes: the profile's name made safe, the parts it holds and the
 * extension. The name is cut to fit MAX_FILE_NAME_BYTES; being ASCII, it is cut between characters.
 * A name of other scripts alone would leave only "_", so it takes the default stem.
 */
export function exportFileName(name: string, control: boolean, mapping: boolean): string {
  const part = control && mapping ? "bundle" : control ? "controls" : "mapping";
  const extension = `.${part}.kestrelink-profile.yaml`;
  const safe = name.replace(/[^A-Za-z0-9_-]+/g, "_").slice(0, MAX_FILE_NAME_BYTES - extension.length);
  return `${/[A-Za-z0-9]/.test(safe) ? safe : DEFAULT_EXPORT_STEM}${extension}`;
}

// The import commands' refusal: the members of each kind.
const refusalForms: Readonly<Record<GameProfileImportRefusal["kind"], Form>> = {
  game_kind_mismatch: { file_kind: text, session_kind: text },
  unsupported_endpoints: { controls: listOf(text) },
  invalid: { message: text },
};
const isImportRefusal: Check = (v) =>
  isRecord(v) && typeof v.kind === "string" && Object.hasOwn(refusalForms, v.kind) && recordOf(refusalForms[v.kind as GameProfileImportRefusal["kind"]])(v);

/** Whether an import failed because of endpoints the session cannot serve (the refusal's JSON text). */
export function isUnsupportedEndpointsIssue(error: unknown): boolean {
  if (typeof error !== "string" && !(error instanceof Error)) return false;
  const message = typeof error === "string" ? error : error.message;
  try {
    return recordOrNull<GameProfileImportRefusal>(JSON.parse(message), isImportRefusal)?.kind === "unsupported_endpoints";
  } catch {
    return false;
  }
}
