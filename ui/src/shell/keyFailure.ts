// Why the game turns the link down when it is the API key's: a short label, the cause, the file
// and what to do, in the window's language. Any other connection error is shown as the engine
// words it.
import type { ConnectionErrorKind, KeyFileFault } from "../../generated/records";
import { withPrefix } from "../i18n/join";
import { englishT, type TranslateFn } from "../i18n/translator";

export type { ConnectionErrorKind, KeyFileFault };

const TEXTS: Record<ConnectionErrorKind, { label: string; cause: string; hint: string }> = {
  key_file_missing: { label: "apiKey.missingLabel", cause: "apiKey.missing", hint: "apiKey.missingHint" },
  key_file_unreadable: { label: "apiKey.unreadableLabel", cause: "apiKey.unreadable", hint: "apiKey.unreadableHint" },
  key_refused: { label: "apiKey.refusedLabel", cause: "apiKey.refused", hint: "apiKey.refusedHint" },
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

export interface KeyFailure {
  label: string;
  cause: string;
  /** The file, or for a missing one without a Documents folder to look in, that. */
  file: string | null;
  hint: string;
  /** Why the file cannot be read, as the engine names it. */
  reason: string | null;
}

/** On a phone, which is never told the file, nothing is said of it. */
export function keyFailure(
  kind: ConnectionErrorKind,
  keyFile: string | null | undefined,
  fault: KeyFileFault | null | undefined,
  t: TranslateFn = englishT,
  onPhone = false,
): KeyFailure {
  const texts = TEXTS[kind];
  let file: string | null = null;
  if (keyFile) file = withPrefix("apiKey.filePrefix", keyFile, t);
  else if (kind === "key_file_missing" && !onPhone) file = t("apiKey.noDocuments");
  return {
    label: t(texts.label),
    cause: t(texts.cause),
    file,
    hint: t(texts.hint),
    reason: kind === "key_file_unreadable" && fault ? withPrefix("apiKey.reasonPrefix", t(FAULT_TEXTS[fault]), t) : null,
  };
}

// A tooltip wraps where it likes: the launch option is one word to type, so its hyphen is one
// that never breaks.
const wholeLaunchOption = (line: string): string => line.replaceAll("-HTTPAPI", "\u2011HTTPAPI");

/** The lines of the failure in order, for a tooltip. */
export const keyFailureLines = (failure: KeyFailure): string[] =>
  [failure.cause, failure.file, wholeLaunchOption(failure.hint), failure.reason].filter((line): line is string => line !== null);
