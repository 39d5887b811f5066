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
