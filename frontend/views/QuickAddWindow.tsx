// The quick-add window: one entry that parses a todo, adds it and hides the window again. The
// page is loaded once at program start with its hidden window, so a cancelled text is still in
// the entry the next time the window is opened.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { closeQuickAdd } from "../bridge/hostCommands";
import { parseTodoByMode, parseTodoText, todoFromParse, type ParsedTodo } from "../engine/parser";
import { localDayAt } from "../store/localTime";
import { createTodo } from "../store/todos";
import { startWindowDrag } from "../bridge/windowOps";
import { windowLabels } from "../bridge/windowLabels";
import "./theme.css";
import "./smallWindows.css";

/** Today at 09:00 in the parser form, with seconds. */
export function todayAtNine(now: Date = new Date()): string {
  return localDayAt(now, 9, 0);
}

/** The hint under the entry: the rule parser's title, due time (date and minutes) and priority. */
function previewOf(parsed: ParsedTodo) {
  return (
    <>
      <b>{parsed.title}</b>
      {parsed.dueAt ? ` · ${parsed.dueAt.slice(0, 16).replace("T", " ")}` : ""}
      {` · Prioritas ${parsed.priority}`}
    </>
  );
}

export interface QuickAddFormProps {
  onAdded?: () => void;
  onCancel?: () => void;
}

export function QuickAddForm({ onAdded, onCancel }: QuickAddFormProps) {
  const [text, setText] = useState("");
  const inputRef = useRef<HTMLInputElement>(null);
  // One add at a time: a second Enter while the parse (possibly a model call) runs does nothing.
  const adding = useRef(false);

  useEffect(() => {
    inputRef.current?.focus();
    // The window is shown and hidden again and again; give the entry the focus each time it comes back.
    const refocus = () => inputRef.current?.focus();
    window.addEventListener("focus", refocus);
    return () => window.removeEventListener("focus", refocus);
  }, []);

  const cancel = () => (onCancel ?? onAdded)?.();

  const add = async (forToday: boolean) => {
    const trimmed = text.trim();
    if (trimmed === "" || adding.current) return;
    adding.current = true;
    try {
      const now = new Date();
      const parsed = await parseTodoByMode(trimmed, now);
      const status = forToday && parsed.status === "inbox" ? "planned" : parsed.status;
      const plannedFor = forToday ? todayAtNine(now) : parsed.plannedFor;
      await createTodo({ ...todoFromParse(parsed, "quick_add"), status, plannedFor });
      setText("");
      onAdded?.();
    } catch (e) {
      // the entry keeps its text and the window stays open
      console.warn("quick add failed:", e);
    } finally {
      adding.current = false;
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void add(false);
    } else if (e.key === "Escape") {
      e.preventDefault();
      cancel();
    }
  };

  const trimmed = text.trim();
  let preview: ReturnType<typeof previewOf> | null = null;
  if (trimmed !== "") {
    try {
      preview = previewOf(parseTodoText(trimmed, new Date()));
    } catch {
      preview = null;
    }
  }

  return (
    <div className="quickadd-panel">
      <input
        ref={inputRef}
        className="quick-input quickadd-input"
        value={text}
        placeholder="Tulis tugas... contoh: bayar listrik besok jam 9"
        aria-label="Tugas baru"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
      />
      {preview && (
        <div className="quickadd-preview" data-testid="quickadd-preview">
          {preview}
        </div>
      )}
      <div className="quickadd-actions">
        <button type="button" className="btn ghost small" onClick={cancel}>
          Batal
        </button>
        <button type="button" className="btn small" onClick={() => void add(true)}>
          Jadwalkan hari ini
        </button>
        <button type="button" className="btn primary small" onClick={() => void add(false)}>
          Tambah
        </button>
      </div>
    </div>
  );
}

export function QuickAddWindow() {
  const hide = () => {
    closeQuickAdd().catch(() => undefined);
  };
  return (
    <div className="quickadd-window" data-window={windowLabels.quickAdd}>
      <div className="quickadd-head" data-drag-region onMouseDown={startWindowDrag}>
        <img src="/logo.png" alt="" width={18} height={18} draggable={false} />
        <span className="quickadd-head-title">Tavo Quick Add</span>
        <button type="button" className="btn ghost small quickadd-close" title="Tutup (Esc)" onClick={hide}>
          ✕
        </button>
      </div>
      <QuickAddForm onAdded={hide} onCancel={hide} />
    </div>
  );
}
