// The memory tab. The memory map and the memory page (add, edit and delete facts) are not wired
// in yet; until they are, the tab lists what Tavo remembers, read-only.
import { useEffect, useState } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import { listMemories, type MemoryRecord } from "../../memory/memories";

const sections = ["identity", "habit", "activity", "preference", "knowledge"] as const;

// The engine's pattern memories ("work_pattern") and any other category read as habits.
function sectionOf(record: MemoryRecord): string {
  return (sections as readonly string[]).includes(record.category) ? record.category : "habit";
}

export function MemoryTab() {
  const { t } = useI18n();
  const [records, setRecords] = useState<MemoryRecord[] | null>(null);

  useEffect(() => {
    let live = true;
    listMemories().then(
      (list) => {
        if (live) setRecords(list);
      },
      (e) => {
        console.warn("memories could not be read:", e);
        if (live) setRecords([]);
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
      {records === null ? (
        <p className="dim">{t("common.loading")}</p>
      ) : (
        sections.map((section) => {
          const inSection = records.filter((r) => sectionOf(r) === section);
          return (
            <div className="skill" key={section}>
              <div className="skill-head">
                <span>{t(`mem.section.${section}`)}</span>
              </div>
              {inSection.length === 0 ? (
                <div className="skill-desc">{t("mem.empty")}</div>
              ) : (
                <ul className="memory-list">
                  {inSection.map((r) => (
                    <li key={r.id}>{r.value}</li>
                  ))}
                </ul>
              )}
            </div>
          );
        })
      )}
    </div>
  );
}
