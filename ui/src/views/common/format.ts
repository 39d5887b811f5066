// Small text helpers the views share.
import { errorText } from "../../api/invoke";
import { withPrefix } from "../../i18n/join";
import { englishT, type TranslateFn } from "../../i18n/translator";
import { toastStore } from "../../stores/toastStore";

/** The day of an RFC 3339 time as a short month and day ("Mar 1"), or `unknown` when unreadable. */
export function shortDay(text: unknown, locale: string, unknown: string): string {
  if (typeof text !== "string") return unknown;
  const ms = Date.parse(text);
  if (!Number.isFinite(ms)) return unknown;
  try {
    return new Intl.DateTimeFormat(locale, { month: "short", day: "numeric" }).format(new Date(ms));
  } catch {
    return new Intl.DateTimeFormat("en", { month: "short", day: "numeric" }).format(new Date(ms));
  }
}

/** A failure notice: the prefix key's text, a blank and the error text. Nothing is retried. */
export function noticeFailure(prefixKey: string, error: unknown, t: TranslateFn = englishT): void {
  toastStore.getState().show({ kind: "error", title: withPrefix(prefixKey, errorText(error), t) });
}

export function noticeSuccess(title: string): void {
  toastStore.getState().show({ kind: "success", title });
}

export function noticeWarning(title: string): void {
  toastStore.getState().show({ kind: "warning", title });
}

export const text = (v: unknown): string => (typeof v === "string" ? v : "");
export const num = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
