// Why the game turns the link down when it is the API key's: a short label, the cause, the file
// and what to do, in the window's language. Any other connection error is shown as the engine
// words it.
import type { ConnectionErrorKind } from "../../generated/records";
import { withPrefix } from "../i18n/join";
import { englishT, type TranslateFn } from "../i18n/translator";

export type { ConnectionErrorKind };

const TEXTS: Record<ConnectionErrorKind, { label: string; cause: string; hint: string }> = {
  key_file_missing: { label: "apiKey.missingLabel", cause: "apiKey.missing", hint: "apiKey.missingHint" },
  key_file_unreadable: { label: "apiKey.unreadableLabel", cause: "apiKey.unreadable", hint: "apiKey.unreadableHint" },
  key_refused: { label: "apiKey.refusedLabel", cause: "apiKey.refused", hint: "apiKey.refusedHint" },
};

export const isConnectionErrorKind = (v: unknown): v is ConnectionErrorKind => typeof v === "string" && Object.hasOwn(TEXTS, v);

export interface KeyFailure {
  label: string;
  cause: string;
  /** The file, or for a missing one without a Documents folder to look in, that. */
  file: string | null;
  hint: string;
  /** Why the file cannot be read, which only the engine's own text says. */
  reason: string | null;
}

/** On a phone, which is never told the file, nothing is said of it, nor the engine's text that names it. */
export function keyFailure(
  kind: ConnectionErrorKind,
  keyFile: string | null | undefined,
  error: string | null | undefined,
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
    reason: kind === "key_file_unreadable" && error && !onPhone ? withPrefix("apiKey.reasonPrefix", error, t) : null,
  };
}

/** The lines of the failure in order, for a tooltip or a panel. */
export const keyFailureLines = (failure: KeyFailure): string[] =>
  [failure.cause, failure.file, failure.hint, failure.reason].filter((line): line is string => line !== null);
