// The AI tab: the language-model connection (all fields wait for Save), the model list and the
// connection test.
import { defaultLlmBaseUrl } from "../../store/settings";
import { useI18n } from "../../i18n/I18nProvider";
import { keyringText } from "./keyringTexts";
import { Field, switchOn, Switch, valueOr } from "./controls";
import type { PageValues } from "./pageValues";

export interface AiTabState {
  models: string[] | null;
  loadingModels: boolean;
  loadModels: () => void;
  testing: boolean;
  testResult: { ok: boolean; message: string } | null;
  runTest: () => void;
  /** The stored API key could not be read back from the credential store when the page was loaded. */
  keyUnreadable: boolean;
}

const providers: ReadonlyArray<readonly [string, string]> = [
  ["lanemux", "Lanemux"],
  ["ollama", "Ollama"],
  ["openai_compatible", "OpenAI-compatible"],
  ["none", "None"],
];

export function AiTab({ page, ai }: { page: PageValues; ai: AiTabState }) {
  const { t, lang } = useI18n();
  const { values, edit } = page;
  const model = values["llm.model"] ?? "";
  const listed = ai.models !== null && ai.models.length > 0 ? ai.models : null;

  return (
    <div className="settings-group">
      <h3>{t("ai.title")}</h3>
      <p className="dim">{t("ai.note")}</p>
      <Field label={t("ai.enable")}>
        <Switch
          label={t("ai.enable")}
          checked={switchOn(values, "llm.enabled", false)}
          onChange={(on) => edit("llm.enabled", on ? "true" : "false")}
        />
      </Field>
      <Field label={t("ai.provider")}>
        <select aria-label={t("ai.provider")} value={valueOr(values, "llm.provider", "lanemux")} onChange={(e) => edit("llm.provider", e.target.value)}>
          {providers.map(([id, name]) => (
            <option key={id} value={id}>
              {name}
            </option>
          ))}
        </select>
      </Field>
      <Field label={t("ai.baseUrl")}>
        <input aria-label={t("ai.baseUrl")} value={valueOr(values, "llm.baseUrl", defaultLlmBaseUrl)} onChange={(e) => edit("llm.baseUrl", e.target.value)} />
      </Field>
      <Field label={t("ai.apiKey")}>
        <input
          type="password"
          aria-label={t("ai.apiKey")}
          autoComplete="off"
          placeholder={t("ai.apiKey.placeholder")}
          value={valueOr(values, "llm.apiKey", "")}
          onChange={(e) => edit("llm.apiKey", e.target.value)}
        />
        {ai.keyUnreadable && (
          <div className="settings-result text-red field-note" data-testid="ai-key-unreadable">
            {keyringText(lang, "apiKeyUnreadable")}
          </div>
        )}
      </Field>
      <Field label={t("ai.model")}>
        <div className="field-pair">
          {listed ? (
            <select aria-label={t("ai.model")} value={model} onChange={(e) => edit("llm.model", e.target.value)}>
              {!listed.includes(model) && <option value={model}>{model === "" ? "auto" : model}</option>}
              {listed.map((id) => (
                <option key={id} value={id}>
                  {id}
                </option>
              ))}
            </select>
          ) : (
            <input aria-label={t("ai.model")} value={valueOr(values, "llm.model", "auto")} onChange={(e) => edit("llm.model", e.target.value)} />
          )}
          <button type="button" className="btn small" disabled={ai.loadingModels} onClick={ai.loadModels}>
            {ai.loadingModels ? "…" : t("ai.loadModels")}
          </button>
        </div>
      </Field>
      <Field label={t("ai.parserMode")}>
        <select
          aria-label={t("ai.parserMode")}
          value={valueOr(values, "llm.parserMode", "rule_based_with_llm_fallback")}
          onChange={(e) => edit("llm.parserMode", e.target.value)}
        >
          <option value="rule_based_only">{t("ai.parser.ruleOnly")}</option>
          <option value="rule_based_with_llm_fallback">{t("ai.parser.ruleLlm")}</option>
          <option value="llm_first_with_rule_fallback">{t("ai.parser.llmRule")}</option>
        </select>
      </Field>
      <Field label={t("ai.test")}>
        <div className="field-pair">
          <button type="button" className="btn small" disabled={ai.testing} onClick={ai.runTest}>
            {ai.testing ? t("ai.testing") : t("ai.testBtn")}
          </button>
          {ai.testResult && (
            <span className={`settings-result ${ai.testResult.ok ? "text-green" : "text-red"}`} data-testid="ai-result">
              {ai.testResult.message}
            </span>
          )}
        </div>
      </Field>
    </div>
  );
}
