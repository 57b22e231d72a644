// The general tab: language (stored at once through the text tables), time zone, the three review
// times and quiet hours (all waiting for Save), then the recurring todos.
import { useI18n } from "../../i18n/I18nProvider";
import { supportedLanguages } from "../../i18n/texts";
import { RecurringTodosPanel } from "../RecurringTodosPanel";
import { Field, valueOr } from "./controls";
import { languageNames, type PageValues } from "./pageValues";

export function GeneralTab({ page }: { page: PageValues }) {
  const { t, lang, setLang } = useI18n();
  const { values, edit } = page;
  const time = (key: string, fallback: string, label: string) => (
    <input type="time" aria-label={label} value={valueOr(values, key, fallback)} onChange={(e) => edit(key, e.target.value)} />
  );
  return (
    <>
      <div className="settings-group">
        <h3>{t("general.title")}</h3>
        <Field label={t("general.language")}>
          <select aria-label={t("general.language")} value={lang} onChange={(e) => setLang(e.target.value === "en" ? "en" : "id")}>
            {supportedLanguages.map((l) => (
              <option key={l} value={l}>
                {languageNames[l] ?? l}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t("general.timezone")}>
          <input
            aria-label={t("general.timezone")}
            value={valueOr(values, "app.timezone", "Asia/Jakarta")}
            onChange={(e) => edit("app.timezone", e.target.value)}
          />
        </Field>
        <Field label={t("general.morning")}>{time("checkin.morning", "08:30", t("general.morning"))}</Field>
        <Field label={t("general.midday")}>{time("checkin.midday", "13:00", t("general.midday"))}</Field>
        <Field label={t("general.evening")}>{time("checkin.evening", "18:30", t("general.evening"))}</Field>
        <Field label={t("general.quietHours")}>
          <div className="field-pair">
            {time("quietHours.start", "22:00", `${t("general.quietHours")} start`)}
            <span>–</span>
            {time("quietHours.end", "07:00", `${t("general.quietHours")} end`)}
          </div>
        </Field>
      </div>
      <RecurringTodosPanel />
    </>
  );
}
