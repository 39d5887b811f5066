// What the companion management view says in the window's language: why sharing stopped or did
// not start, why the port did not move, and what a change of the port does.
import type { CompanionDisplayStatus, CompanionErrorKind } from "../../generated/records";
import { commandFailure, errorText } from "../api/invoke";
import { englishT, type TranslateFn } from "../i18n/translator";

/** A companion failure as the engine names it: its English text, and its kind and port where it has them. */
type CompanionFailure = Pick<CompanionDisplayStatus, "error" | "error_kind" | "error_port">;

const SUFFIXES: Record<CompanionErrorKind, string> = {
  port_in_use: "companion.portInUseSuffix",
  port_not_permitted: "companion.portNotPermittedSuffix",
  start_failed: "companion.portNotOpenedSuffix",
  accept_failed: "companion.acceptFailedSuffix",
};

const isCompanionErrorKind = (v: unknown): v is CompanionErrorKind => typeof v === "string" && Object.hasOwn(SUFFIXES, v);

// Every companion failure is worded here: a start that could not bind, a server that stopped
// taking connections, and a port the running server could not move to. The engine's own text
// where it names no kind.
function failureText(failure: CompanionFailure, moving: boolean, t: TranslateFn): string | null {
  if (!failure.error) return null;
  const port = failure.error_port;
  const kind = failure.error_kind;
  if (port === undefined || port === null || !isCompanionErrorKind(kind)) return failure.error;
  let prefix = moving ? "companion.portMoveFailedPrefix" : "companion.startFailedPortPrefix";
  if (kind === "accept_failed") prefix = "companion.acceptFailedPrefix";
  return `${t(prefix)} ${port} ${t(SUFFIXES[kind])}`;
}

/** The status's error in the window's language; the engine's own text where it names no kind. */
export function companionErrorText(status: CompanionDisplayStatus | null | undefined, t: TranslateFn = englishT): string | null {
  return status ? failureText(status, false, t) : null;
}

/** Why the running companion server could not move to the port a settings save gave it, or null for another failure. */
export function companionPortRefusal(error: unknown, t: TranslateFn = englishT): string | null {
  const failure = commandFailure(error);
  if (failure?.code !== "companion_port_refused") return null;
  const { message, error_kind: kind, error_port: port } = failure;
  const refused = { error: message, error_kind: isCompanionErrorKind(kind) ? kind : undefined, error_port: typeof port === "number" ? port : undefined };
  return failureText(refused, true, t);
}

/** A failed settings save in the window's language where it is the companion's port; any other as the engine words it. */
export const settingsFailureText = (error: unknown, t: TranslateFn = englishT): string => companionPortRefusal(error, t) ?? errorText(error);

/** A running server moves to a new port at once; a stopped one takes it at its next start. */
export const companionPortHint = (active: boolean, t: TranslateFn = englishT) => t(active ? "companion.portHintActive" : "companion.portHintStopped");
