// An inbox todo with its plan buttons: today or tomorrow at 09:00, or delete.
import { useI18n } from "../i18n/I18nProvider";
import { deleteTodo, planTodo, type Todo } from "../store/todos";
import { dayAtNine, priorityLabel } from "./rules";

export function InboxCard({ todo }: { todo: Todo }) {
  const { t } = useI18n();
  const ignore = () => {};
  return (
    <div className="todo-card inbox-card" data-todo-id={todo.id}>
      <div className="todo-row">
        <span className="todo-title">{todo.title}</span>
        <span className={`prio prio-${todo.priority}`}>{priorityLabel(todo.priority, t)}</span>
      </div>
      <div className="todo-actions">
        <button
          type="button"
          className="btn small primary"
          data-action="plan-today"
          onClick={() => planTodo(todo.id, dayAtNine(0)).catch(ignore)}
        >
          {t("inbox.planToday")}
        </button>
        <button
          type="button"
          className="btn small"
          data-action="plan-tomorrow"
          onClick={() => planTodo(todo.id, dayAtNine(1)).catch(ignore)}
        >
          {t("inbox.planTomorrow")}
        </button>
        <button
          type="button"
          className="btn small danger"
          data-action="delete"
          onClick={() => deleteTodo(todo.id).catch(ignore)}
        >
          {t("todo.action.delete")}
        </button>
      </div>
    </div>
  );
}
