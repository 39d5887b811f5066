import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { isSupportedLanguage, type LanguageCode } from "./languages";
import { isLanguageLoaded, loadLanguage } from "./translations";
import { englishTranslator, makeTranslator, readStoredLanguage, storeLanguage, type Translator } from "./translator";

const LanguageContext = createContext<Translator>(englishTranslator);

/** Set by the provider so that code outside React (engine-event reactions) can change the language. */
let externalSetLanguage: ((code: LanguageCode) => void) | null = null;
let currentLanguage: LanguageCode = "en";

export function LanguageProvider({ children, initial }: { children: ReactNode; initial?: LanguageCode }) {
  const [first] = useState<LanguageCode>(() => initial ?? readStoredLanguage());
  // The shown language is always a loaded one: until a chosen language's table arrives, the
  // page keeps the texts it shows.
  const [language, setLanguageState] = useState<LanguageCode>(() => (isLanguageLoaded(first) ? first : "en"));
  const wanted = useRef<LanguageCode>(first);
  const show = useCallback((code: LanguageCode) => {
    wanted.current = code;
    if (isLanguageLoaded(code)) {
      setLanguageState(code);
      return;
    }
    loadLanguage(code).then(
      () => {
        if (wanted.current === code) setLanguageState(code);
      },
      () => undefined,
    );
  }, []);
  const setLanguage = useCallback(
    (code: LanguageCode) => {
      if (!isSupportedLanguage(code)) return;
      storeLanguage(code);
      show(code);
    },
    [show],
  );
  useEffect(() => {
    if (!isLanguageLoaded(first)) show(first);
  }, [first, show]);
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
