import { en, type TranslationKey } from "./en";
import type { LanguageCode } from "./languages";

export type TranslationTable = Partial<Record<string, string>>;

/** The tables loaded so far: English, the fallback, always; another language once it is asked for. */
export const TRANSLATIONS: Partial<Record<LanguageCode, TranslationTable>> = { en };

// Each other language is a chunk of its own, fetched only when it is shown.
const LOADERS: Record<Exclude<LanguageCode, "en">, () => Promise<TranslationTable>> = {
  de: () => import("./de").then((m) => m.de),
  fr: () => import("./fr").then((m) => m.fr),
  es: () => import("./es").then((m) => m.es),
  it: () => import("./it").then((m) => m.it),
};

const pending = new Map<LanguageCode, Promise<TranslationTable>>();

export function isLanguageLoaded(code: LanguageCode): boolean {
  return TRANSLATIONS[code] !== undefined;
}

/** The language's table, loaded once; a failed load may be tried again. */
export function loadLanguage(code: LanguageCode): Promise<TranslationTable> {
  const loaded = TRANSLATIONS[code];
  if (loaded) return Promise.resolve(loaded);
  let load = pending.get(code);
  if (!load) {
    load = LOADERS[code as Exclude<LanguageCode, "en">]().then(
      (table) => {
        TRANSLATIONS[code] = table;
        pending.delete(code);
        return table;
      },
      (error: unknown) => {
        pending.delete(code);
        throw error;
      },
    );
    pending.set(code, load);
  }
  return load;
}

export type { TranslationKey };
