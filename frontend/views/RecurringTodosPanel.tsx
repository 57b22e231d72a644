// The settings group where the user adds, switches and deletes recurring todo rules.
import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import {
  addRecurringTodo,
  deleteRecurringTodo,
  listRecurringTodos,
  recurrenceLabels,
  recurrences,
  setRecurringTodoEnabled,
  type Recurrence,
  type RecurringTodo,
} from "../store/recurring";

// A failed operation leaves the panel as it was (the typed title included); it is only logged.
function logFailure(what: string) {
  return (e: unknown) => console.warn(`recurring todos: ${what} failed:`, e);
}

export function RecurringTodosPanel() {
  const ids = useId();
  const [title, setTitle] = useState("");
  const [recurrence, setRecurrence] = useState<Recurrence>("daily");
  const [time, setTime] = useState("");
  const [rules, setRules] = useState<RecurringTodo[]>([]);
  // one add at a time: a second Enter or click while the first is being stored adds nothing
  const adding = useRef(false);

  const reload = useCallback(async () => {
    setRules(await listRecurringTodos());
  }, []);

  useEffect(() => {
    reload().catch(logFailure("loading the rules"));
  }, [reload]);

  const add = async () => {
    const t = title.trim();
    if (t === "" || adding.current) return;
    adding.current = true;
    try {
      await addRecurringTodo({ title: t, recurrence, recurTime: time === "" ? null : time });
    } finally {
      adding.current = false;
    }
    setTitle("");
    setTime("");
    setRecurrence("daily");
    await reload();
  };

  const onTitleKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      add().catch(logFailure("adding a rule"));
    }
  };

  return (
    <div className="settings-group">
      <h3>Todo berulang 🔁</h3>
      <p className="muted" style={{ fontSize: 13, marginTop: -2 }}>
        Otomatis muncul lagi tiap periodenya (mis. minum obat tiap hari jam 09:00). Jam opsional.
      </p>
      {rules.length > 0 && (
        <div style={{ display: "flex", flexDirection: "column", gap: 6, marginBottom: 10 }}>
          {rules.map((rule) => (
            <div key={rule.id} className="field" style={{ display: "flex", alignItems: "center" }}>
              <input
                type="checkbox"
                checked={rule.enabled}
                style={{ marginRight: 8 }}
                aria-label={rule.title}
                onChange={(e) => {
                  setRecurringTodoEnabled(rule.id, e.target.checked)
                    .then(reload)
                    .catch(logFailure("switching a rule"));
                }}
              />
              <span style={{ flex: 1 }}>
                <b>{rule.title}</b>
                {" — "}
                {recurrenceLabels[rule.recurrence]}
                {rule.recurTime ? ` · ${rule.recurTime}` : null}
              </span>
              <button
                type="button"
                className="btn btn-sm btn-ghost"
                onClick={() => {
                  deleteRecurringTodo(rule.id).then(reload).catch(logFailure("deleting a rule"));
                }}
              >
                Hapus
              </button>
            </div>
          ))}
        </div>
      )}
      <div className="field" style={{ display: "flex" }}>
        <input
          type="text"
          placeholder="Judul (mis. Minum obat)"
          style={{ flex: 1 }}
          value={title}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={onTitleKey}
        />
      </div>
      <div className="field">
        <label className="field-label" htmlFor={`${ids}-recurrence`}>
          Ulang
        </label>
        <div className="field-control">
          <select id={`${ids}-recurrence`} value={recurrence} onChange={(e) => setRecurrence(e.target.value as Recurrence)}>
            {recurrences.map((r) => (
              <option key={r} value={r}>
                {recurrenceLabels[r]}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div className="field">
        <label className="field-label" htmlFor={`${ids}-time`}>
          Jam (opsional)
        </label>
        <div className="field-control">
          <input id={`${ids}-time`} type="time" step={60} value={time} onChange={(e) => setTime(e.target.value)} />
        </div>
      </div>
      <button type="button" className="btn btn-primary btn-sm" disabled={title.trim() === ""} onClick={() => add().catch(logFailure("adding a rule"))}>
        Tambah todo berulang
      </button>
    </div>
  );
}

export default RecurringTodosPanel;
