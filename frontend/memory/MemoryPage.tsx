// The editable memory list of the settings' memory tab: the three profile fields, then each
// category's facts with delete buttons and a row to add a fact by hand. Reloads after every write.
//
// One submission stores one fact: while a category's addition is being written, Enter and its
// button do nothing more. A profile field is written on Enter, and on leaving it after typing,
// unless the store already holds exactly what it shows.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { deleteMemory, emptyMemoryGroups, groupMemories, memoryCategories, upsertMemory, type MemoryCategory, type MemoryGroups } from "./memories";
import { memoryCategoryEmoji } from "./graph";
import { profileFieldText, profileFields, profileKeyPrefix, saveProfileField, type ProfileField } from "./profile";
import "./memory.css";

const noAdds = (): Record<MemoryCategory, string> =>
  Object.fromEntries(memoryCategories.map((c) => [c, ""])) as Record<MemoryCategory, string>;

const isEnter = (e: KeyboardEvent) => e.key === "Enter" && !e.nativeEvent.isComposing;

export function MemoryPage() {
  const { t } = useI18n();
  const [groups, setGroups] = useState<MemoryGroups | null>(null);
  const [adds, setAdds] = useState(noAdds);
  const [profile, setProfile] = useState<Record<string, string>>({});
  // Profile fields typed in since they were last loaded or saved: a reload leaves them alone.
  const dirty = useRef(new Set<string>());
  const typed = useRef<Record<string, string>>({});
  const live = useRef(true);
  // Categories whose addition is being written.
  const adding = useRef(new Set<MemoryCategory>());
  // Each profile field's saves, one after the other.
  const fieldWork = useRef<Record<string, Promise<void>>>({});

  const reload = useCallback(async () => {
    let next: MemoryGroups;
    try {
      next = await groupMemories();
    } catch (e) {
      console.warn("memories could not be read:", e);
      next = emptyMemoryGroups();
    }
    if (!live.current) return;
    setGroups(next);
    setProfile((prev) => {
      const out = { ...prev };
      for (const f of profileFields) if (!dirty.current.has(f.key)) out[f.key] = profileFieldText(next, f);
      return out;
    });
  }, []);

  useEffect(() => {
    live.current = true;
    void reload();
    return () => {
      live.current = false;
    };
  }, [reload]);

  /** Runs one write and reloads, whether it went through or not; gives whether it went through. */
  const write = async (op: () => Promise<unknown>): Promise<boolean> => {
    let ok = true;
    try {
      await op();
    } catch (e) {
      console.warn("memory not written:", e);
      ok = false;
    }
    await reload();
    return ok;
  };

  /**
   * Stores what a profile field shows (Enter: `asked`; leaving it: only after typing), compared
   * with the store as it is now, so that nothing is written when nothing changed.
   */
  const saveField = async (field: ProfileField, text: string, asked: boolean) => {
    if (!asked && !dirty.current.has(field.key)) return;
    try {
      await saveProfileField(await groupMemories(), field, text);
      // Saved: the reload may show the stored text, unless the user typed on meanwhile.
      if ((typed.current[field.key] ?? text) === text) dirty.current.delete(field.key);
    } catch (e) {
      console.warn("profile field not written:", e);
    }
    await reload();
  };

  const queueSave = (field: ProfileField, text: string, asked: boolean) => {
    const before = fieldWork.current[field.key] ?? Promise.resolve();
    fieldWork.current[field.key] = before.then(() => saveField(field, text, asked));
  };

  const add = async (category: MemoryCategory) => {
    if (adding.current.has(category)) return;
    const typedText = adds[category];
    const text = typedText.trim();
    if (text === "") return;
    adding.current.add(category);
    let ok = false;
    try {
      ok = await write(() => upsertMemory({ value: text, category, confidence: 1, source: "manual" }));
    } finally {
      adding.current.delete(category);
    }
    // Cleared once stored, unless the user has typed something else meanwhile.
    if (ok) setAdds((prev) => (prev[category] === typedText ? { ...prev, [category]: "" } : prev));
  };

  return (
    <div className="settings-group memory-page">
      <h3>{t("mem.title")}</h3>
      <p className="dim">{t("mem.intro")}</p>
      {groups === null ? (
        <p className="dim">{t("common.loading")}</p>
      ) : (
        memoryCategories.map((category) => {
          const listed =
            category === "identity" ? groups.identity.filter((m) => !(m.key ?? "").startsWith(profileKeyPrefix)) : groups[category];
          return (
            <section className="mem-section" key={category} data-category={category}>
              <div className="mem-section-head">
                <span>
                  {memoryCategoryEmoji[category]} {t(`mem.section.${category}`)}
                </span>
                <span className="mem-count">{listed.length}</span>
              </div>
              {category === "identity" && (
                <div className="mem-profile">
                  {profileFields.map((f) => (
                    <label className="mem-field" key={f.key}>
                      <span>{t(f.labelKey)}</span>
                      <input
                        data-profile={f.key}
                        value={profile[f.key] ?? ""}
                        onChange={(e) => {
                          dirty.current.add(f.key);
                          typed.current[f.key] = e.target.value;
                          setProfile((prev) => ({ ...prev, [f.key]: e.target.value }));
                        }}
                        onBlur={(e) => queueSave(f, e.currentTarget.value, false)}
                        onKeyDown={(e) => {
                          if (isEnter(e)) queueSave(f, e.currentTarget.value, true);
                        }}
                      />
                    </label>
                  ))}
                </div>
              )}
              {listed.length === 0 ? (
                <p className="dim mem-empty">{t("mem.empty")}</p>
              ) : (
                <ul className="mem-list">
                  {listed.map((m) => (
                    <li className="mem-item" key={m.id} data-memory={m.id}>
                      <span className="mem-value">{m.value}</span>
                      {m.source && <span className="mem-src">{m.source}</span>}
                      <button
                        type="button"
                        className="mem-del"
                        title={t("mem.delete")}
                        aria-label={t("mem.delete")}
                        onClick={() => void write(() => deleteMemory(m.id))}
                      >
                        ✕
                      </button>
                    </li>
                  ))}
                </ul>
              )}
              <div className="mem-add">
                <input
                  value={adds[category]}
                  placeholder={t("mem.addPlaceholder")}
                  aria-label={`${t("mem.add")}: ${t(`mem.section.${category}`)}`}
                  onChange={(e) => setAdds((prev) => ({ ...prev, [category]: e.target.value }))}
                  onKeyDown={(e) => {
                    if (isEnter(e)) void add(category);
                  }}
                />
                <button type="button" className="btn small" onClick={() => void add(category)}>
                  {t("mem.add")}
                </button>
              </div>
            </section>
          );
        })
      )}
    </div>
  );
}
