// A todo as a card with its status, chips and actions; the list and section frames around cards.
import { memo, useEffect, useState, type ReactNode } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { relativeDueLabel } from "../store/localTime";
import { blockTodo, deleteTodo, markDone, snoozeTodo, startTodo, type Todo } from "../store/todos";
import { cardActions, cardChips, type CardAction } from "./rules";

export function StatusBadge({ status }: { status: string }) {
  const { t } = useI18n();
  return <span className={`badge badge-${status}`}>{t(`status.${status}`)}</span>;
}

const actionKeys: Record<CardAction, string> = {
  start: "todo.action.start",
  done: "todo.action.done",
  block: "todo.action.block",
  snooze: "todo.action.snooze",
  delete: "todo.action.delete",
};

const actionClass: Record<CardAction, string> = {
  start: "btn small",
  done: "btn small primary",
  block: "btn small",
  snooze: "btn small",
  delete: "btn small danger",
};

// Each action starts at once; the list redraws on the todo event the operation sends, and a failed
// operation leaves the todo as it was.
const actionRun: Record<CardAction, (id: number) => Promise<void>> = {
  start: startTodo,
  done: markDone,
  block: blockTodo,
  snooze: (id) => snoozeTodo(id, 1),
  delete: deleteTodo,
};

// A card draws again only when its todo does (a reload gives new records): drawing a long list in
// batches then draws each card once.
export const TodoCard = memo(function TodoCard({ todo }: { todo: Todo }) {
  const { t } = useI18n();
  const now = new Date();
  const chips = cardChips(todo, t, (text) => relativeDueLabel(text, now), now);
  return (
    <div className="todo-card" data-todo-id={todo.id}>
      <div className="todo-row">
        <span className="todo-title">{todo.title}</span>
        <StatusBadge status={todo.status} />
      </div>
      <div className="todo-chips">
        {chips.map((chip) => (
          <span
            key={chip.kind}
            className={
              chip.kind === "priority"
                ? `prio prio-${todo.priority}`
                : chip.danger
                  ? "chip chip-danger"
                  : "chip"
            }
            data-chip={chip.kind}
            title={chip.text}
          >
            {chip.text}
          </span>
        ))}
      </div>
      <div className="todo-actions">
        {cardActions(todo.status).map((action) => (
          <button
            key={action}
            type="button"
            className={actionClass[action]}
            data-action={action}
            onClick={() => {
              actionRun[action](todo.id).catch(() => {});
            }}
          >
            {t(actionKeys[action])}
          </button>
        ))}
      </div>
    </div>
  );
});

/**
 * How many of `total` cards to draw now: `first` at once, then `step` more in a task after each
 * drawing, until all are drawn. A long list shows its head at once and fills in behind it, a batch
 * a task, so that the page stays responsive; a short one is drawn whole at once.
 */
export function useDrawnCount(total: number, first = drawFirst, step = drawStep): number {
  const [drawn, setDrawn] = useState(first);
  useEffect(() => {
    if (drawn >= total) return;
    const timer = setTimeout(() => setDrawn((n) => n + step), 0);
    return () => clearTimeout(timer);
  }, [drawn, total, step]);
  return Math.min(drawn, total);
}

/** Cards drawn at once (more than a window shows), and more in each later task. */
export const drawFirst = 60;
export const drawStep = 250;

export function TodoList({ todos, empty, drawn }: { todos: readonly Todo[]; empty?: string; drawn?: number }) {
  if (todos.length === 0) return <div className="empty">{empty}</div>;
  const shown = drawn === undefined || drawn >= todos.length ? todos : todos.slice(0, drawn);
  return (
    <div className="todo-list">
      {shown.map((todo) => (
        <TodoCard key={todo.id} todo={todo} />
      ))}
    </div>
  );
}

export function TodoSection({
  icon,
  title,
  todos,
  empty,
  drawn,
}: {
  icon: ReactNode;
  title: string;
  todos: readonly Todo[];
  empty?: string;
  /** How many of the cards are drawn yet (all when not given); the count is always the whole. */
  drawn?: number;
}) {
  if (todos.length === 0 && !empty) return null;
  return (
    <section className="todo-section">
      <h3 className="todo-section-head">
        <span>{icon}</span>
        <span>{title}</span>
        <span className="todo-section-count">{todos.length}</span>
      </h3>
      <TodoList todos={todos} empty={empty} drawn={drawn} />
    </section>
  );
}
