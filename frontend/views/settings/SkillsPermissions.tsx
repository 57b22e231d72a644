// The per-skill switches at the end of the skills tab: the workspace folder of the file skills,
// one row per skill with its switch (and, for a risky skill that is on, whether it asks first),
// and the skills the user has taught.
import { useCallback, useEffect, useState } from "react";
import { deleteLearnedSkill, listLearnedSkills, type LearnedSkill } from "../../assistant/learnedSkills";
import { useI18n } from "../../i18n/I18nProvider";
import { getSettingsWithoutSecrets, setSetting, setSkillFlag } from "../../store/settings";
import { readFlag, Switch } from "./controls";
import { skillRegistry } from "../../assistant/skillRegistry";

export function SkillsPermissions() {
  const { t } = useI18n();
  const [map, setMap] = useState<Record<string, string>>({});
  const [learned, setLearned] = useState<LearnedSkill[]>([]);

  const reloadLearned = useCallback(async () => {
    try {
      setLearned(await listLearnedSkills());
    } catch (e) {
      console.warn("learned skills could not be read:", e);
    }
  }, []);

  useEffect(() => {
    let live = true;
    getSettingsWithoutSecrets().then(
      (all) => {
        if (live) setMap((own) => ({ ...all, ...own }));
      },
      (e) => console.warn("settings could not be read:", e),
    );
    void reloadLearned();
    return () => {
      live = false;
    };
  }, [reloadLearned]);

  const put = (key: string, value: string) => setMap((m) => ({ ...m, [key]: value }));

  const setFlag = (key: string, on: boolean) => {
    put(key, on ? "true" : "false");
    setSkillFlag(key, on).catch((e) => console.warn(`${key} not stored:`, e));
  };

  const workspace = map["skill.fileWorkspace"] ?? "";

  return (
    <div className="skillset">
      <h3>{t("skillset.title")}</h3>
      <p className="dim">{t("skillset.intro")}</p>

      <div className="skill">
        <div className="skill-head">
          <span>{t("skillset.workspace")}</span>
        </div>
        <input
          className="skillset-workspace"
          value={workspace}
          placeholder={t("skillset.workspace.ph")}
          aria-label={t("skillset.workspace")}
          onChange={(e) => {
            const text = e.target.value;
            put("skill.fileWorkspace", text);
            setSetting("skill.fileWorkspace", text).catch((err) => console.warn("workspace not stored:", err));
          }}
        />
        <div className="skill-desc">{t("skillset.workspace.desc")}</div>
      </div>

      {skillRegistry.map((skill) => {
        const enabledKey = `skill.${skill.id}.enabled`;
        const autoKey = `skill.${skill.id}.auto`;
        const enabled = readFlag(map, enabledKey, skill.defaultEnabled);
        const auto = readFlag(map, autoKey, skill.defaultAuto);
        return (
          <div className="skill" key={skill.id} data-skill={skill.id}>
            <div className="skill-head">
              <span>
                {skill.emoji} {skill.name}
              </span>
              <Switch checked={enabled} label={skill.name} onChange={(on) => setFlag(enabledKey, on)} />
            </div>
            <div className="skill-desc">
              {skill.brief}
              {skill.needsInternet && (
                <>
                  {" "}
                  <span className="text-yellow">{t("skillset.needsNet")}</span>
                </>
              )}
            </div>
            {skill.danger && enabled && (
              <div className="skill-run">
                <span className="dim">{t("skillset.run")}</span>
                <select
                  aria-label={`${skill.name} ${t("skillset.run")}`}
                  value={auto ? "auto" : "confirm"}
                  onChange={(e) => setFlag(autoKey, e.target.value === "auto")}
                >
                  <option value="confirm">{t("skillset.confirm")}</option>
                  <option value="auto">{t("skillset.auto")}</option>
                </select>
              </div>
            )}
          </div>
        );
      })}

      <h3 className="skillset-learned">{t("skillset.learned")}</h3>
      {learned.length === 0 ? (
        <p className="dim">{t("skillset.noLearned")}</p>
      ) : (
        learned.map((skill) => (
          <div className="skill" key={skill.slug} data-learned={skill.slug}>
            <div className="skill-head">
              <span>🧩 {skill.name}</span>
              <button
                type="button"
                className="btn ghost small"
                onClick={async () => {
                  try {
                    await deleteLearnedSkill(skill.slug);
                  } catch (e) {
                    console.warn("learned skill not deleted:", e);
                  }
                  await reloadLearned();
                }}
              >
                {t("skillset.delete")}
              </button>
            </div>
            <div className="skill-desc">{skill.description ? skill.description : skill.steps.slice(0, 140)}</div>
          </div>
        ))
      )}
    </div>
  );
}
