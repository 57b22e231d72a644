// The todo list of a view: loaded when the view appears and whenever its status filter changes,
// and reloaded on every todo event of the app event bus, whoever made the change.
import { useCallback, useEffect, useRef, useState } from "react";
import { subscribeAppEvents, type AppEvent } from "../bridge/events";
import { listTodos, type Todo, type TodoStatus } from "../store/todos";

export const todoEventTypes: ReadonlySet<AppEvent["type"]> = new Set([
  "todo_created",
  "todo_updated",
  "todo_completed",
  "todos_changed",
]);

export interface TodosState {
  todos: Todo[];
  /** True until the first load has finished. */
  loading: boolean;
  refresh: () => Promise<void>;
}

export function useTodos(statuses?: readonly TodoStatus[]): TodosState {
  const [todos, setTodos] = useState<Todo[]>([]);
  const [loading, setLoading] = useState(true);
  // compared by content, so a new array with the same statuses does not reload
  const filterKey = statuses && statuses.length > 0 ? statuses.join(",") : "";
  const live = useRef(true);
  const latest = useRef(0);

  const load = useCallback(async () => {
    const seq = ++latest.current;
    const filter = filterKey === "" ? {} : { statuses: filterKey.split(",") as TodoStatus[] };
    try {
      const list = await listTodos(filter);
      // a slower, older load never overwrites the result of a newer one
      if (!live.current || seq !== latest.current) return;
      setTodos(list);
      setLoading(false);
    } catch {
      // a failed load leaves the list and the loading flag as they were
    }
  }, [filterKey]);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);

  useEffect(() => {
    let active = true;
    let unlisten: (() => Promise<void>) | null = null;
    subscribeAppEvents((event) => {
      if (active && todoEventTypes.has(event.type)) void load();
    }).then(
      (remove) => {
        if (active) unlisten = remove;
        else void remove().catch(() => {});
      },
      () => {},
    );
    return () => {
      active = false;
      if (unlisten) void unlisten().catch(() => {});
    };
  }, [load]);

  return { todos, loading, refresh: load };
}
