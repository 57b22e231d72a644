// The text-table context of the main window: the current language, the lookup `t` and `setLang`.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { getLanguage, setSetting } from "../store/settings";
import { idTexts, lookupText, textTables, type Language, type TextTable } from "./texts";

export interface I18nValue {
  lang: Language;
  t: (key: string) => string;
  setLang: (lang: Language) => void;
}

const idOnly: TextTable = idTexts;

/** Outside a provider: Indonesian only, and switching does nothing. */
export const defaultI18nValue: I18nValue = {
  lang: "id",
  t: (key: string) => (Object.prototype.hasOwnProperty.call(idOnly, key) ? idOnly[key] : key),
  setLang: () => {},
};

export const I18nContext = createContext<I18nValue>(defaultI18nValue);

export function I18nProvider({ children }: { children?: ReactNode }) {
  const [lang, setLangState] = useState<Language>("id");
  // Set once the user has chosen a language: the stored language read at mount then no longer applies.
  const chosen = useRef(false);

  useEffect(() => {
    let live = true;
    getLanguage().then(
      (stored) => {
        if (live && !chosen.current) setLangState(stored === "en" ? "en" : "id");
      },
      () => {
        // an unreadable setting keeps the page Indonesian
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const setLang = useCallback((next: Language) => {
    const language: Language = next === "en" ? "en" : "id";
    chosen.current = true;
    setLangState(language);
    // stored in the background: a failed write only means the next start uses the last stored language
    setSetting("app.language", language).catch(() => {});
  }, []);

  const value = useMemo<I18nValue>(
    () => ({ lang, t: (key: string) => lookupText(textTables, lang, key), setLang }),
    [lang, setLang],
  );

  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  return useContext(I18nContext);
}
