import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { isSupportedLanguage, type LanguageCode } from "./languages";
import { isLanguageLoaded, loadLanguage } from "./translations";
import { englishTranslator, makeTranslator, readStoredLanguage, storeLanguage, type Translator } from "./translator";

const LanguageContext = createContext<Translator>(englishTranslator);

/** Set by the provider so that code outside React (engine-event reactions) can change the language. */
let externalSetLanguage: ((code: LanguageCode) => void) | null = null;
let currentLanguage: LanguageCode = "en";

export function LanguageProvider({ children, initial }: { children: ReactNode; initial?: LanguageCode }) {
  // The chosen language, reported at once (the selector steps from it); and the language whose
  // texts are shown, always a loaded one: until a chosen language's table arrives, the page keeps
  // the texts it shows.
  const [chosen, setChosen] = useState<LanguageCode>(() => initial ?? readStoredLanguage());
  const [shown, setShown] = useState<LanguageCode>(() => (isLanguageLoaded(chosen) ? chosen : "en"));
  const wanted = useRef<LanguageCode>(chosen);
  const show = useCallback((code: LanguageCode) => {
    wanted.current = code;
    setChosen(code);
    if (isLanguageLoaded(code)) {
      setShown(code);
      return;
    }
    loadLanguage(code).then(
      () => {
        if (wanted.current === code) setShown(code);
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
    if (!isLanguageLoaded(wanted.current)) show(wanted.current);
  }, [show]);
  externalSetLanguage = setLanguage;
  currentLanguage = chosen;
  const translator = useMemo(() => ({ ...makeTranslator(shown, setLanguage), language: chosen }), [chosen, shown, setLanguage]);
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
