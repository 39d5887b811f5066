import { DEFAULT_LANGUAGE, LANGUAGE_STORAGE_KEY, isSupportedLanguage, type LanguageCode } from "./languages";
import { TRANSLATIONS, type TranslationTable } from "./translations";

export interface Translator {
  language: LanguageCode;
  setLanguage(code: LanguageCode): void;
  t(key: string): string;
}

/** The text of a key in a language, else in English, else the key; an empty text is a text. */
export function lookup(key: string, language: LanguageCode, tables: Partial<Record<string, TranslationTable>> = TRANSLATIONS): string {
  const own = tables[language]?.[key];
  if (own !== undefined) return own;
  const english = tables.en?.[key];
  return english !== undefined ? english : key;
}

export function makeTranslator(language: LanguageCode, setLanguage: (code: LanguageCode) => void = () => undefined): Translator {
  return { language, setLanguage, t: (key) => lookup(key, language) };
}

/** The translator outside any language provider and for model functions given none. */
export const englishTranslator: Translator = makeTranslator(DEFAULT_LANGUAGE);

export type TranslateFn = (key: string) => string;
export const englishT: TranslateFn = englishTranslator.t;

/** The stored choice when it names a supported language; the stored value is never rewritten here. */
export function readStoredLanguage(): LanguageCode {
  try {
    const stored = window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
    return isSupportedLanguage(stored) ? stored : DEFAULT_LANGUAGE;
  } catch {
    return DEFAULT_LANGUAGE;
  }
}

/** The first supported language among the browser's, by its primary tag ("de-AT" is "de"). */
export function browserLanguage(tags: readonly string[]): LanguageCode | null {
  for (const tag of tags) {
    const primary = tag.split("-")[0]?.toLowerCase();
    if (isSupportedLanguage(primary)) return primary;
  }
  return null;
}

export interface StartLanguageSources {
  companion: boolean;
  /** The desktop's language, which the companion server gives its page. */
  desktop: unknown;
  /** The stored value as it is. */
  stored: string | null;
  /** The browser's languages, most wanted first. */
  browser: readonly string[];
}

/**
 * The language a page starts in. The desktop window: its stored choice, else English. A phone's
 * page, paired or not: the desktop's language, which the desktop's page then follows anyway;
 * else its stored one, which it took from the desktop before; else the browser's; else English.
 */
export function startLanguage({ companion, desktop, stored, browser }: StartLanguageSources): LanguageCode {
  if (!companion) return isSupportedLanguage(stored) ? stored : DEFAULT_LANGUAGE;
  if (isSupportedLanguage(desktop)) return desktop;
  if (isSupportedLanguage(stored)) return stored;
  return browserLanguage(browser) ?? DEFAULT_LANGUAGE;
}

/** The language this page starts in, from what the page was given. */
export function pageStartLanguage(): LanguageCode {
  const companion = typeof window !== "undefined" && Boolean(window.__KESTRELINK_COMPANION__);
  const browser = typeof navigator === "undefined" ? [] : navigator.languages?.length ? navigator.languages : [navigator.language ?? ""];
  return startLanguage({ companion, desktop: typeof window === "undefined" ? undefined : window.__KESTRELINK_LANGUAGE__, stored: readStoredValue(), browser });
}

export function storeLanguage(code: LanguageCode): void {
  try {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
  } catch {
    // The choice still holds for this page.
  }
}

/** The stored value as it is, so that a choice that cannot be shown can be taken back. */
export function readStoredValue(): string | null {
  try {
    return window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    return null;
  }
}

export function restoreStoredValue(value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(LANGUAGE_STORAGE_KEY);
    else window.localStorage.setItem(LANGUAGE_STORAGE_KEY, value);
  } catch {
    // Nothing more can be done for this page.
  }
}
