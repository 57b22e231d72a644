// The settings page ("/settings", query key `tab`): six tabs over one copy of the settings.
// Switches and choices store at once; the fields of the general and AI tabs wait for Save, which
// writes those fields alone, so what the other controls stored in the meantime stays.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useSearchParams } from "react-router-dom";
import { listLlmModels, testLlmConnection } from "../engine/llm";
import { useI18n } from "../i18n/I18nProvider";
import { getAllSettings, isSettingKey, setSetting } from "../store/settings";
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
import { PageHead } from "./PageHead";
import "./settings/settings.css";

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

async function store(key: string, value: string): Promise<void> {
  try {
    await setSetting(key, value);
  } catch (e) {
    // failures of the store are not shown; the page keeps what the user entered
    console.warn(`setting ${key} not stored:`, e);
  }
}

export function SettingsPage() {
  const { t } = useI18n();
  const [params, setParams] = useSearchParams();
  const queryTab = params.get("tab");
  const [tab, setTab] = useState<SettingsTab>(() => (isSettingsTab(queryTab) ? queryTab : "skills"));

  const [values, setValues] = useState<Record<string, string>>({});
  const valuesRef = useRef(values);
  const mounted = useRef(true);

  const [saved, setSaved] = useState(false);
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

  // A link such as "/settings?tab=memory" followed while the page is shown switches the tab.
  useEffect(() => {
    if (isSettingsTab(queryTab)) setTab(queryTab);
  }, [queryTab]);

  useEffect(() => {
    mounted.current = true;
    getAllSettings().then(
      (all) => {
        if (!mounted.current) return;
        valuesRef.current = { ...all, ...valuesRef.current };
        setValues(valuesRef.current);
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

  const storeNow = useCallback(
    async (key: string, value: string) => {
      edit(key, value);
      await store(key, value);
    },
    [edit],
  );

  const page: PageValues = useMemo(() => ({ values, edit, storeNow }), [values, edit, storeNow]);

  const chooseTab = (next: SettingsTab) => {
    setTab(next);
    setParams(next === "skills" ? {} : { tab: next });
  };

  // ---- Save

  const save = async () => {
    const v = valuesRef.current;
    for (const key of saveKeys) {
      if (Object.prototype.hasOwnProperty.call(v, key)) await store(key, v[key]);
    }
    if (Object.prototype.hasOwnProperty.call(v, "telegram.botToken")) {
      const token = v["telegram.botToken"].trim();
      if (token === "" || (isValidBotToken(token) && !lastCheckFailed.current)) await store("telegram.botToken", token);
    }
    if (!mounted.current) return;
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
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
    const v = valuesRef.current;
    for (const key of Object.keys(v)) {
      if (key.startsWith("llm.") && isSettingKey(key)) await store(key, v[key]);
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
  }, [loadModels, storeNow, t]);

  const ai: AiTabState = {
    models,
    loadingModels,
    loadModels: () => void loadModels(),
    testing,
    testResult,
    runTest: () => void runTest(),
  };

  // ---- Telegram token check

  const runTokenCheck = useCallback(
    async (text: string) => {
      const seq = ++tokenSeq.current;
      const token = text.trim();
      const switchOff = async (result: TokenCheckResult | null) => {
        setTokenRunning(false);
        edit("telegram.enabled", "false");
        setTokenResult(result);
        lastCheckFailed.current = result !== null && !result.ok;
        await store("telegram.botToken", "");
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
        const on = answer.ok ? "true" : "false";
        edit("telegram.enabled", on);
        lastCheckFailed.current = !answer.ok;
        await store("telegram.botToken", answer.ok ? token : "");
        await store("telegram.enabled", on);
        if (seq === tokenSeq.current && mounted.current) setTokenResult(answer);
      } finally {
        if (seq === tokenSeq.current && mounted.current) setTokenRunning(false);
      }
    },
    [edit],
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

  const check: TokenCheckState = { running: tokenRunning, result: tokenResult, onTokenChange };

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
        </div>
      )}
    </div>
  );
}
