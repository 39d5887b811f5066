import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { isSupportedLanguage, type LanguageCode } from "./languages";
import { englishTranslator, makeTranslator, readStoredLanguage, storeLanguage, type Translator } from "./translator";

const LanguageContext = createContext<Translator>(englishTranslator);

/** Set by the provider so that code outside React (engine-event reactions) can change the language. */
let externalSetLanguage: ((code: LanguageCode) => void) | null = null;
let currentLanguage: LanguageCode = "en";

export function LanguageProvider({ children, initial }: { children: ReactNode; initial?: LanguageCode }) {
  const [language, setLanguageState] = useState<LanguageCode>(() => initial ?? readStoredLanguage());
  const setLanguage = useCallback((code: LanguageCode) => {
    if (!isSupportedLanguage(code)) return;
    storeLanguage(code);
    setLanguageState(code);
  }, []);
  externalSetLanguage = setLanguage;
  currentLanguage = language;
  const translator = useMemo(() => makeTranslator(language, setLanguage), [language, setLanguage]);
  return <LanguageContext.Provider value={translator}>{children}</LanguageContext.Provider>;
}

export function useI18n(): Translator {
  return useContext(LanguageContext);
}

export function setPageLanguage(code: LanguageCode): void {
  externalSetLanguage?.(code);
}

export function pageLanguage(): LanguageCode {
  return currentLanguage;
}
