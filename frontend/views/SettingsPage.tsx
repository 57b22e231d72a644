// The settings page ("/settings", query key `tab`): six tabs over one copy of the settings.
// Switches and choices store at once; the fields of the general and AI tabs wait for Save, which
// writes those fields alone, so what the other controls stored in the meantime stays.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useSearchParams } from "react-router-dom";
import { listLlmModels, testLlmConnection } from "../engine/llm";
import { useI18n } from "../i18n/I18nProvider";
import { getAllSettingsChecked, isSettingKey, SecretStoreError, setSetting } from "../store/settings";
import { isValidBotToken, testTelegramToken, telegramTexts, type TokenCheckResult } from "../telegram/api";
import { AboutSection } from "./updater";
import { AiTab, type AiTabState } from "./settings/AiTab";
import { ConnectionsTab } from "./settings/ConnectionsTab";
import { GeneralTab } from "./settings/GeneralTab";
import { MemoryTab } from "./settings/MemoryTab";
import {
  isSettingsTab,
  saveKeys,
  savedShowMs,
  settingsTabs,
  tabsWithSave,
  tokenCheckDelayMs,
  type PageValues,
  type SettingsTab,
} from "./settings/pageValues";
import { SkillsTab } from "./settings/SkillsTab";
import type { TokenCheckState } from "./settings/TelegramSection";
import { keyringText } from "./settings/keyringTexts";
import { PageHead } from "./PageHead";
import "./settings/settings.css";

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

// How one write went: stored, refused by the system's credential store (a secret), or failed.
type StoreOutcome = "stored" | "secretRefused" | "failed";

async function store(key: string, value: string): Promise<StoreOutcome> {
  try {
    await setSetting(key, value);
    return "stored";
  } catch (e) {
    // the page keeps what the user entered; what it shows about the failure is up to the caller
    console.warn(`setting ${key} not stored:`, e);
    return e instanceof SecretStoreError ? "secretRefused" : "failed";
  }
}

export function SettingsPage() {
  const { t, lang } = useI18n();
  const [params, setParams] = useSearchParams();
  const queryTab = params.get("tab");
  const [tab, setTab] = useState<SettingsTab>(() => (isSettingsTab(queryTab) ? queryTab : "skills"));

  const [values, setValues] = useState<Record<string, string>>({});
  const valuesRef = useRef(values);
  const mounted = useRef(true);

  const [saved, setSaved] = useState(false);
  // What the last Save could not store, shown in the save bar in place of the saved text.
  const [saveProblems, setSaveProblems] = useState<string[]>([]);
  // Stored secrets that the credential store would not give back when the page was loaded.
  const [unreadable, setUnreadable] = useState<Record<string, string>>({});
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const [models, setModels] = useState<string[] | null>(null);
  const [loadingModels, setLoadingModels] = useState(false);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<{ ok: boolean; message: string } | null>(null);

  const [tokenRunning, setTokenRunning] = useState(false);
  const [tokenResult, setTokenResult] = useState<TokenCheckResult | null>(null);
  const tokenSeq = useRef(0);
  const tokenTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Whether the last finished token check failed (Save then leaves the stored token alone).
  const lastCheckFailed = useRef(false);
  // A token that Telegram accepted (its answer, or null when it was accepted before this page) but
  // the credential store would not keep: the bot stays off until Save stores it.
  const unstoredToken = useRef<{ token: string; answer: TokenCheckResult | null } | null>(null);

  // A link such as "/settings?tab=memory" followed while the page is shown switches the tab.
  useEffect(() => {
    if (isSettingsTab(queryTab)) setTab(queryTab);
  }, [queryTab]);

  useEffect(() => {
    mounted.current = true;
    getAllSettingsChecked().then(
      ({ values: all, unreadable: unread }) => {
        if (!mounted.current) return;
        valuesRef.current = { ...all, ...valuesRef.current };
        setValues(valuesRef.current);
        setUnreadable(unread);
      },
      (e) => console.warn("settings could not be read:", e),
    );
    return () => {
      mounted.current = false;
      if (tokenTimer.current) clearTimeout(tokenTimer.current);
      tokenTimer.current = null;
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
  }, []);

  const edit = useCallback((key: string, value: string) => {
    valuesRef.current = { ...valuesRef.current, [key]: value };
    if (mounted.current) setValues(valuesRef.current);
  }, []);

  // A secret that was just stored reads back again.
  const storeTracked = useCallback(async (key: string, value: string): Promise<StoreOutcome> => {
    const outcome = await store(key, value);
    if (outcome === "stored" && mounted.current) {
      setUnreadable((u) => {
        if (!(key in u)) return u;
        const { [key]: _gone, ...rest } = u;
        return rest;
      });
    }
    return outcome;
  }, []);

  const storeNow = useCallback(
    async (key: string, value: string) => {
      edit(key, value);
      await storeTracked(key, value);
    },
    [edit, storeTracked],
  );

  // Stores the page's model settings named in `keys`, the API key first: when the credential store
  // refuses the key, the model is not switched on (stored off, and the switch shows it off; the
  // user turns it on again once the keyring takes the key) and the outcome says so.
  const storeLlmValues = useCallback(
    async (keys: readonly string[]): Promise<{ keyRefused: boolean; failed: boolean }> => {
      const v = valuesRef.current;
      let keyRefused = false;
      let failed = false;
      const ordered = keys.includes("llm.apiKey") ? ["llm.apiKey", ...keys.filter((k) => k !== "llm.apiKey")] : [...keys];
      for (const key of ordered) {
        if (!Object.prototype.hasOwnProperty.call(v, key)) continue;
        let value = v[key];
        if (key === "llm.enabled" && keyRefused && value !== "false") {
          value = "false";
          edit(key, value);
        }
        const outcome = await storeTracked(key, value);
        if (key === "llm.apiKey" && outcome === "secretRefused") keyRefused = true;
        else if (outcome !== "stored") failed = true;
      }
      return { keyRefused, failed };
    },
    [edit, storeTracked],
  );

  const page: PageValues = useMemo(() => ({ values, edit, storeNow }), [values, edit, storeNow]);

  const chooseTab = (next: SettingsTab) => {
    setTab(next);
    setParams(next === "skills" ? {} : { tab: next });
  };

  // ---- Save

  const save = async () => {
    setSaved(false);
    setSaveProblems([]);
    const v = valuesRef.current;
    const problems: string[] = [];
    let failed = false;
    for (const key of saveKeys) {
      if (key.startsWith("llm.")) continue;
      if (Object.prototype.hasOwnProperty.call(v, key) && (await storeTracked(key, v[key])) !== "stored") failed = true;
    }
    const llmKeys = saveKeys.filter((key) => key.startsWith("llm."));
    const llm = await storeLlmValues(llmKeys);
    if (llm.keyRefused) problems.push(keyringText(lang, "apiKeyNotStored"));
    if (llm.failed) failed = true;
    // A connection test's answer spoke of the model settings as they were tested; once Save has
    // written them anew it goes (what this Save ran into shows in the save bar).
    if (mounted.current && llmKeys.some((key) => Object.prototype.hasOwnProperty.call(v, key))) setTestResult(null);
    if (Object.prototype.hasOwnProperty.call(v, "telegram.botToken")) {
      const token = v["telegram.botToken"].trim();
      if (token === "" || (isValidBotToken(token) && !lastCheckFailed.current)) {
        const wasOn = valuesRef.current["telegram.enabled"] === "true";
        const outcome = await storeTracked("telegram.botToken", token);
        const pending = unstoredToken.current;
        if (outcome === "secretRefused") {
          // The keyring would not keep the page's token: the bot does not run on it, and says so.
          const message = keyringText(lang, "tokenNotStored");
          problems.push(message);
          if (pending === null || pending.token !== token) unstoredToken.current = wasOn ? { token, answer: null } : null;
          edit("telegram.enabled", "false");
          if ((await store("telegram.enabled", "false")) !== "stored") failed = true;
          if (mounted.current) setTokenResult({ ok: false, message });
        } else if (outcome === "failed") {
          failed = true;
        } else if (pending !== null && pending.token === token) {
          // A token that Telegram passed but the keyring would not keep is kept now: the bot goes on.
          unstoredToken.current = null;
          edit("telegram.enabled", "true");
          if ((await store("telegram.enabled", "true")) !== "stored") failed = true;
          if (mounted.current) setTokenResult(pending.answer);
        } else if (mounted.current) {
          // The token is kept: a failure shown about an earlier attempt no longer holds.
          setTokenResult((shown) => (shown !== null && !shown.ok ? null : shown));
        }
      }
    }
    if (failed) problems.push(keyringText(lang, "saveFailed"));
    if (!mounted.current) return;
    if (savedTimer.current) clearTimeout(savedTimer.current);
    if (problems.length > 0) {
      setSaveProblems(problems);
      return;
    }
    setSaved(true);
    savedTimer.current = setTimeout(() => setSaved(false), savedShowMs);
  };

  // ---- model list and connection test

  const loadModels = useCallback(async () => {
    setLoadingModels(true);
    let ids: string[] = [];
    try {
      ids = await listLlmModels();
    } catch {
      ids = [];
    }
    if (!mounted.current) return;
    setModels(ids.length > 0 ? ids : null);
    if (ids.length > 0 && !ids.includes(valuesRef.current["llm.model"] ?? "")) await storeNow("llm.model", ids[0]);
    if (mounted.current) setLoadingModels(false);
  }, [storeNow]);

  const runTest = useCallback(async () => {
    setTesting(true);
    setTestResult(null);
    const stored = await storeLlmValues(Object.keys(valuesRef.current).filter((key) => key.startsWith("llm.") && isSettingKey(key)));
    if (stored.keyRefused) {
      // Testing would use whatever key was stored before, and success would switch the model on.
      if (!mounted.current) return;
      setTestResult({ ok: false, message: keyringText(lang, "apiKeyNotStored") });
      setTesting(false);
      return;
    }
    let result: { ok: boolean; message: string };
    try {
      result = await testLlmConnection();
    } catch (e) {
      result = { ok: false, message: errorText(e) };
    }
    if (!mounted.current) return;
    if (result.ok) {
      await storeNow("llm.enabled", "true");
      setTestResult({ ok: true, message: result.message + t("ai.autoOn") });
      await loadModels();
    } else {
      setTestResult(result);
    }
    if (mounted.current) setTesting(false);
  }, [lang, loadModels, storeLlmValues, storeNow, t]);

  const ai: AiTabState = {
    models,
    loadingModels,
    loadModels: () => void loadModels(),
    testing,
    testResult,
    runTest: () => void runTest(),
    keyUnreadable: "llm.apiKey" in unreadable,
  };

  // ---- Telegram token check

  const runTokenCheck = useCallback(
    async (text: string) => {
      const seq = ++tokenSeq.current;
      const token = text.trim();
      unstoredToken.current = null;
      const switchOff = async (result: TokenCheckResult | null) => {
        setTokenRunning(false);
        edit("telegram.enabled", "false");
        setTokenResult(result);
        lastCheckFailed.current = result !== null && !result.ok;
        await storeTracked("telegram.botToken", "");
        await store("telegram.enabled", "false");
      };
      if (token === "") return switchOff(null);
      if (!isValidBotToken(token)) return switchOff({ ok: false, message: telegramTexts.tokenMalformed });

      setTokenRunning(true);
      setTokenResult(null);
      try {
        let answer: TokenCheckResult;
        try {
          answer = await testTelegramToken(token);
        } catch (e) {
          answer = { ok: false, message: `Gagal nyambung: ${errorText(e) || "error"}` };
        }
        if (seq !== tokenSeq.current) return;
        lastCheckFailed.current = !answer.ok;
        if (!answer.ok) {
          edit("telegram.enabled", "false");
          await storeTracked("telegram.botToken", "");
          await store("telegram.enabled", "false");
          if (seq === tokenSeq.current && mounted.current) setTokenResult(answer);
          return;
        }
        // The bot is switched on only once its token is kept: a credential store that refuses it
        // (locked, its unlock prompt cancelled, none at all) leaves the bot off and says so here.
        const kept = (await storeTracked("telegram.botToken", token)) === "stored";
        if (seq !== tokenSeq.current) return;
        const on = kept ? "true" : "false";
        edit("telegram.enabled", on);
        await store("telegram.enabled", on);
        if (!kept) unstoredToken.current = { token, answer };
        if (seq === tokenSeq.current && mounted.current) setTokenResult(kept ? answer : { ok: false, message: keyringText(lang, "tokenNotStored") });
      } finally {
        if (seq === tokenSeq.current && mounted.current) setTokenRunning(false);
      }
    },
    [edit, lang, storeTracked],
  );

  const onTokenChange = useCallback(
    (text: string) => {
      edit("telegram.botToken", text);
      if (tokenTimer.current) clearTimeout(tokenTimer.current);
      tokenTimer.current = setTimeout(() => {
        tokenTimer.current = null;
        void runTokenCheck(text);
      }, tokenCheckDelayMs);
    },
    [edit, runTokenCheck],
  );

  const check: TokenCheckState = {
    running: tokenRunning,
    result: tokenResult,
    tokenUnreadable: "telegram.botToken" in unreadable,
    onTokenChange,
  };

  return (
    <div className="page-narrow settings-page">
      <PageHead title={t("settings.title")} sub={t("settings.subtitle")} />
      <div className="settings-tabs" role="tablist" aria-label={t("settings.title")}>
        {settingsTabs.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? "settings-tab active" : "settings-tab"}
            onClick={() => chooseTab(id)}
          >
            {t(`settings.tab.${id}`)}
          </button>
        ))}
      </div>
      <div role="tabpanel" data-tab={tab}>
        {tab === "skills" && <SkillsTab page={page} />}
        {tab === "memory" && <MemoryTab />}
        {tab === "general" && <GeneralTab page={page} />}
        {tab === "ai" && <AiTab page={page} ai={ai} />}
        {tab === "connections" && <ConnectionsTab page={page} check={check} />}
        {tab === "about" && <AboutSection />}
      </div>
      {tabsWithSave.includes(tab) && (
        <div className="settings-savebar">
          <button type="button" className="btn primary" onClick={() => void save()}>
            {t("common.save")}
          </button>
          {saved && <span className="dim">{t("common.saved")}</span>}
          {saveProblems.length > 0 && (
            <div className="settings-result text-red" role="alert" data-testid="save-problem">
              {saveProblems.map((text) => (
                <div key={text}>{text}</div>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
