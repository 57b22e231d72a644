// The todo list of a view: loaded when the view appears and whenever its status filter changes,
// and reloaded on every todo event of the app event bus, whoever made the change.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AppEvent } from "../bridge/events";
import { localDateKey } from "../store/localTime";
import { listTodos, type Todo, type TodoFilter, type TodoStatus } from "../store/todos";
import { todayFocusLimit } from "./rules";
import { useAppEvents } from "./useAppEvents";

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

export interface TodosOptions {
  /**
   * For views that never show cancelled todos nor todos done before today: those are not read.
   * The views still group by their own rules; this only spares reading a long history of done
   * todos.
   */
  dayView?: boolean;
  /** For the today view: only the todos it can show are read (see `todayViewFilter`). */
  todayView?: boolean;
}

/**
 * The list filter of `dayView` for a load at the instant: done todos of the day before and later are
 * read, so a view that groups a moment after the load (a load just before midnight, a clock set back
 * a little) still has every todo that can count as done today.
 */
export function dayViewFilter(now: Date = new Date()): TodoFilter {
  return { skipSettledBefore: localDateKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12, 0, 0, 0)) };
}

/**
 * The list filter of `todayView` for a load at the instant: the todos the today view can show on
 * the day of the load or the day before or after it, so that a view that groups a moment after the
 * load (just past midnight, or with the clock set back a little) still has every todo it shows.
 */
export function todayViewFilter(now: Date = new Date()): TodoFilter {
  const day = (offset: number) => localDateKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset, 12, 0, 0, 0));
  return { todayView: { from: day(-1), to: day(2), focusLimit: todayFocusLimit } };
}

export function useTodos(statuses?: readonly TodoStatus[], options: TodosOptions = {}): TodosState {
  const [todos, setTodos] = useState<Todo[]>([]);
  const [loading, setLoading] = useState(true);
  // compared by content, so a new array with the same statuses does not reload
  const filterKey = statuses && statuses.length > 0 ? statuses.join(",") : "";
  const dayView = options.dayView === true;
  const todayView = options.todayView === true;
  const live = useRef(true);
  const latest = useRef(0);

  const load = useCallback(async () => {
    const seq = ++latest.current;
    const filter: TodoFilter = todayView ? todayViewFilter() : dayView ? dayViewFilter() : {};
    if (filterKey !== "") filter.statuses = filterKey.split(",") as TodoStatus[];
    try {
      const list = await listTodos(filter);
      // a slower, older load never overwrites the result of a newer one
      if (!live.current || seq !== latest.current) return;
      setTodos(list);
      setLoading(false);
    } catch {
      // a failed load leaves the list and the loading flag as they were
    }
  }, [filterKey, dayView, todayView]);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);

  useAppEvents(
    useCallback(
      (event: AppEvent) => {
        if (todoEventTypes.has(event.type)) void load();
      },
      [load],
    ),
  );

  return { todos, loading, refresh: load };
}
