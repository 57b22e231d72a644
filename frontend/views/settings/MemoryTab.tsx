// The memory tab: what Tavo remembers, by category (the engine's work patterns among the habits,
// the cached answers under knowledge), read-only.
import { useEffect, useState } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import { groupMemories, memoryCategories, type MemoryGroups } from "../../memory/memories";

export function MemoryTab() {
  const { t } = useI18n();
  const [groups, setGroups] = useState<MemoryGroups | null>(null);

  useEffect(() => {
    let live = true;
    groupMemories().then(
      (g) => {
        if (live) setGroups(g);
      },
      (e) => {
        console.warn("memories could not be read:", e);
        if (live) setGroups(Object.fromEntries(memoryCategories.map((c) => [c, []])) as unknown as MemoryGroups);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="settings-group">
      <h3>{t("mem.title")}</h3>
      <p className="dim">{t("mem.intro")}</p>
      {groups === null ? (
        <p className="dim">{t("common.loading")}</p>
      ) : (
        memoryCategories.map((category) => (
          <div className="skill" key={category} data-category={category}>
            <div className="skill-head">
              <span>{t(`mem.section.${category}`)}</span>
            </div>
            {groups[category].length === 0 ? (
              <div className="skill-desc">{t("mem.empty")}</div>
            ) : (
              <ul className="memory-list">
                {groups[category].map((r) => (
                  <li key={r.id}>{r.value}</li>
                ))}
              </ul>
            )}
          </div>
        ))
      )}
    </div>
  );
}
