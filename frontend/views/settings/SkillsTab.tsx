// The skills tab: what the assistant and the guardian may do, each switch stored at once.
import { useI18n } from "../../i18n/I18nProvider";
import { switchOn, Switch, valueOr } from "./controls";
import type { PageValues } from "./pageValues";
import { SkillsPermissions } from "./SkillsPermissions";

const switches = [
  { key: "privacy.allowInternet", title: "skills.internet.title", desc: "skills.internet.desc", fallback: true },
  { key: "llm.enabled", title: "skills.ai.title", desc: "skills.ai.desc", fallback: false },
  { key: "learning.enabled", title: "skills.learning.title", desc: "skills.learning.desc", fallback: true, warn: "skills.learning.warn" },
  { key: "notify.enabled", title: "skills.notify.title", desc: "skills.notify.desc", fallback: true },
] as const;

export function SkillsTab({ page }: { page: PageValues }) {
  const { t } = useI18n();
  const { values, storeNow } = page;
  return (
    <div className="settings-group">
      <h3>{t("skills.title")}</h3>
      <p className="dim">{t("skills.intro")}</p>
      <div className="skill">
        <div className="skill-head">
          <span>{t("skills.activity.title")}</span>
          <select
            aria-label={t("skills.activity.title")}
            value={valueOr(values, "activity.mode", "hybrid")}
            onChange={(e) => void storeNow("activity.mode", e.target.value)}
          >
            <option value="hybrid">{t("skills.activity.opt.hybrid")}</option>
            <option value="local">{t("skills.activity.opt.local")}</option>
            <option value="off">{t("skills.activity.opt.off")}</option>
          </select>
        </div>
        <div className="skill-desc">{t("skills.activity.desc")}</div>
      </div>
      {switches.map((s) => (
        <div className="skill" key={s.key}>
          <div className="skill-head">
            <span>{t(s.title)}</span>
            <Switch
              label={t(s.title)}
              checked={switchOn(values, s.key, s.fallback)}
              onChange={(on) => void storeNow(s.key, on ? "true" : "false")}
            />
          </div>
          <div className="skill-desc">
            {t(s.desc)}
            {"warn" in s && (
              <>
                {" "}
                <span className="text-yellow">{t(s.warn)}</span>
              </>
            )}
          </div>
        </div>
      ))}
      <SkillsPermissions />
    </div>
  );
}
