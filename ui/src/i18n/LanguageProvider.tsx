import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toastStore } from "../stores/toastStore";
import { withPrefix } from "./join";
import { isSupportedLanguage, languageName, type LanguageCode } from "./languages";
import { isLanguageLoaded, loadLanguage } from "./translations";
import {
  englishTranslator,
  lookup,
  makeTranslator,
  readStoredLanguage,
  readStoredValue,
  restoreStoredValue,
  storeLanguage,
  type Translator,
} from "./translator";

const LanguageContext = createContext<Translator>(englishTranslator);

/** Set by the provider so that code outside React (engine-event reactions) can change the language. */
let externalSetLanguage: ((code: LanguageCode) => void) | null = null;
let currentLanguage: LanguageCode = "en";

export function LanguageProvider({ children, initial }: { children: ReactNode; initial?: LanguageCode }) {
  // The chosen language, reported at once (the selector steps from it); and the language whose
  // texts are shown, always a loaded one: until a chosen language's table arrives, the page keeps
  // the texts it shows. A table that fails to load gives the choice back to the shown language.
  const [chosen, setChosen] = useState<LanguageCode>(() => initial ?? readStoredLanguage());
  const [shown, setShownState] = useState<LanguageCode>(() => (isLanguageLoaded(chosen) ? chosen : "en"));
  const wanted = useRef<LanguageCode>(chosen);
  const shownNow = useRef<LanguageCode>(shown);
  const setShown = useCallback((code: LanguageCode) => {
    shownNow.current = code;
    setShownState(code);
  }, []);
  const show = useCallback(
    (code: LanguageCode, undoStore: () => void = () => undefined) => {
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
        () => {
          if (wanted.current !== code) return;
          const kept = shownNow.current;
          undoStore();
          wanted.current = kept;
          setChosen(kept);
          toastStore.getState().show({
            kind: "error",
            title: withPrefix("shell.languageLoadFailedPrefix", languageName(code), (key) => lookup(key, kept)),
            description: lookup("shell.languageKept", kept),
          });
        },
      );
    },
    [setShown],
  );
  const setLanguage = useCallback(
    (code: LanguageCode) => {
      if (!isSupportedLanguage(code)) return;
      const before = readStoredValue();
      storeLanguage(code);
      show(code, () => restoreStoredValue(before));
    },
    [show],
  );
  useEffect(() => {
    if (!isLanguageLoaded(wanted.current)) show(wanted.current);
  }, [show]);
  // The document says which language its texts are in: speech, hyphenation and spelling follow.
  useEffect(() => {
    document.documentElement.lang = shown;
  }, [shown]);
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
