import { de } from "./de";
import { en, type TranslationKey } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { it } from "./it";
import type { LanguageCode } from "./languages";

export type TranslationTable = Partial<Record<string, string>>;

export const TRANSLATIONS: Record<LanguageCode, TranslationTable> = { en, de, fr, es, it };

export type { TranslationKey };
