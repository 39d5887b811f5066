export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "de", name: "Deutsch" },
  { code: "fr", name: "Français" },
  { code: "es", name: "Español" },
  { code: "it", name: "Italiano" },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]["code"];

export const DEFAULT_LANGUAGE: LanguageCode = "en";
export const LANGUAGE_STORAGE_KEY = "kestrelink.language";

export function isSupportedLanguage(value: unknown): value is LanguageCode {
  return typeof value === "string" && LANGUAGES.some((l) => l.code === value);
}

/** The language selector's step: wraps around at both ends. */
export function stepLanguage(code: LanguageCode, direction: 1 | -1): LanguageCode {
  const i = LANGUAGES.findIndex((l) => l.code === code);
  return LANGUAGES[(i + direction + LANGUAGES.length) % LANGUAGES.length].code;
}

export function languageName(code: LanguageCode): string {
  return LANGUAGES.find((l) => l.code === code)?.name ?? code;
}
