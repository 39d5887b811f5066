// Why the link cannot reach the game, in the window's language: a short label, the cause, the key
// file or the game's address, what to do and, where the engine names one, the reason. A
// connection error without a kind this page knows is shown as the engine words it.
import type { ConnectionErrorKind, KeyFileFault } from "../../generated/records";
import { withPrefix } from "../i18n/join";
import { englishT, type TranslateFn } from "../i18n/translator";

export type { ConnectionErrorKind, KeyFileFault };

// Either about the key file, which only the user can mend, or about the game's address.
const TEXTS: Record<ConnectionErrorKind, { label: string; cause: string; hint: string; key?: true }> = {
  key_file_missing: { label: "apiKey.missingLabel", cause: "apiKey.missing", hint: "apiKey.missingHint", key: true },
  key_file_unreadable: { label: "apiKey.unreadableLabel", cause: "apiKey.unreadable", hint: "apiKey.unreadableHint", key: true },
  key_refused: { label: "apiKey.refusedLabel", cause: "apiKey.refused", hint: "apiKey.refusedHint", key: true },
  connection_refused: { label: "link.refusedLabel", cause: "link.refused", hint: "link.refusedHint" },
  timeout: { label: "link.timeoutLabel", cause: "link.timeout", hint: "link.timeoutHint" },
  network: { label: "link.networkLabel", cause: "link.network", hint: "link.networkHint" },
  http_status: { label: "link.httpStatusLabel", cause: "link.httpStatus", hint: "link.otherProgramHint" },
  unexpected_answer: { label: "link.unexpectedAnswerLabel", cause: "link.unexpectedAnswer", hint: "link.otherProgramHint" },
};

export const isConnectionErrorKind = (v: unknown): v is ConnectionErrorKind => typeof v === "string" && Object.hasOwn(TEXTS, v);

const FAULT_TEXTS: Record<KeyFileFault, string> = {
  access_denied: "apiKey.faultAccessDenied",
  not_a_file: "apiKey.faultNotAFile",
  too_large: "apiKey.faultTooLarge",
  not_utf8: "apiKey.faultNotUtf8",
  control_character: "apiKey.faultControlCharacter",
  read_failed: "apiKey.faultReadFailed",
};

export const isKeyFileFault = (v: unknown): v is KeyFileFault => typeof v === "string" && Object.hasOwn(FAULT_TEXTS, v);

/** The connection's error as the app store holds it. */
export interface ConnectionErrorState {
  connectionError?: string | null;
  /** Set with the error when it is the link's; then the key file when one is known and the kind is the key's. */
  connectionErrorKind?: ConnectionErrorKind | null;
  keyFile?: string | null;
  /** Why an unreadable key file cannot be read. */
  keyFileFault?: KeyFileFault | null;
  /** The status the game answered with, for the kind http_status. */
  httpStatus?: number | null;
  host?: string | null;
  port?: number | null;
}

export interface ConnectionFailure {
  label: string;
  cause: string;
  /** The key file (for a missing one without a Documents folder to look in, that), or the game's address. */
  where: string | null;
  hint: string;
  /** Why the key file cannot be read, or the game's HTTP status. */
  reason: string | null;
}

/** An IPv6 host stands in brackets before its port. */
const address = (host: string, port: number) => (host.includes(":") && !host.startsWith("[") ? `[${host}]:${port}` : `${host}:${port}`);

function whereOf(state: ConnectionErrorState, key: boolean, t: TranslateFn, onPhone: boolean): string | null {
  if (!key) return state.host && typeof state.port === "number" ? withPrefix("link.addressPrefix", address(state.host, state.port), t) : null;
  if (state.keyFile) return withPrefix("apiKey.filePrefix", state.keyFile, t);
  return state.connectionErrorKind === "key_file_missing" && !onPhone ? t("apiKey.noDocuments") : null;
}

function reasonOf({ connectionErrorKind: kind, keyFileFault: fault, httpStatus }: ConnectionErrorState, t: TranslateFn): string | null {
  if (kind === "key_file_unreadable" && fault) return withPrefix("apiKey.reasonPrefix", t(FAULT_TEXTS[fault]), t);
  if (kind === "http_status" && typeof httpStatus === "number") return withPrefix("link.statusPrefix", httpStatus, t);
  return null;
}

/**
 * The connection's error in the window's language, or null where there is none or its kind is
 * not one this page knows. On a phone, which is never told the key file, nothing is said of it.
 */
export function connectionFailure(state: ConnectionErrorState, t: TranslateFn = englishT, onPhone = false): ConnectionFailure | null {
  const kind = state.connectionErrorKind;
  if (!state.connectionError || !kind || !isConnectionErrorKind(kind)) return null;
  const texts = TEXTS[kind];
  return {
    label: t(texts.label),
    cause: t(texts.cause),
    where: whereOf(state, texts.key === true, t, onPhone),
    hint: t(texts.hint),
    reason: reasonOf(state, t),
  };
}

// A tooltip wraps where it likes: the launch option is one word to type, so its hyphen is one
// that never breaks.
const wholeLaunchOption = (line: string): string => line.replaceAll("-HTTPAPI", "\u2011HTTPAPI");

/** The lines of the failure in order, for a tooltip. */
export const connectionFailureLines = (failure: ConnectionFailure): string[] =>
  [failure.cause, failure.where, wholeLaunchOption(failure.hint), failure.reason].filter((line): line is string => line !== null);
