// The todo list of a view: loaded when the view appears and whenever its status filter changes,
// and reloaded on every todo event of the app event bus, whoever made the change.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AppEvent } from "../bridge/events";
import { localDateKey } from "../store/localTime";
import { listTodos, type Todo, type TodoFilter, type TodoStatus } from "../store/todos";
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
}

/**
 * The list filter of `dayView` for a load at the instant: done todos of the day before and later are
 * read, so a view that groups a moment after the load (a load just before midnight, a clock set back
 * a little) still has every todo that can count as done today.
 */
export function dayViewFilter(now: Date = new Date()): TodoFilter {
  return { skipSettledBefore: localDateKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12, 0, 0, 0)) };
}

/** Asks for runs of a task and is answered once a run that started after the ask has ended. */
export interface CoalescedRuns {
  request(): Promise<void>;
  /** Ends the runs: nothing more starts, and pending asks are answered. */
  dispose(): void;
}

export interface CoalesceOptions {
  /** How long to wait after a run of the given length before the next one starts (default: none). */
  gapAfter?: (runMs: number) => number;
  now?: () => number;
}

/**
 * Coalesces the asks for a task: at most one run in flight and one waiting. Every ask made while a
 * run is in flight is answered by the waiting run, which starts once that run has ended, so the last
 * ask is always answered by a run that started after it. A run starts on a later task than the ask
 * that brings it, so the asks of one burst (an engine run announcing a change per todo) share it.
 */
export function coalesceRuns(task: () => Promise<void>, options: CoalesceOptions = {}): CoalescedRuns {
  const now = options.now ?? (() => globalThis.performance.now());
  const gapAfter = options.gapAfter ?? (() => 0);
  let running = false;
  let waiting: { promise: Promise<void>; answer: () => void } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let nextStart = 0;
  let disposed = false;

  const start = () => {
    timer = null;
    const ask = waiting;
    if (disposed || ask === null) return;
    waiting = null;
    running = true;
    const began = now();
    void Promise.resolve()
      .then(task)
      .catch(() => undefined)
      .then(() => {
        const ended = now();
        nextStart = ended + Math.max(0, gapAfter(ended - began));
        running = false;
        ask.answer();
        if (waiting !== null) schedule();
      });
  };
  const schedule = () => {
    if (disposed || timer !== null) return;
    timer = setTimeout(start, Math.max(0, nextStart - now()));
  };

  return {
    request() {
      if (disposed) return Promise.resolve();
      if (waiting === null) {
        let answer!: () => void;
        const promise = new Promise<void>((resolve) => {
          answer = resolve;
        });
        waiting = { promise, answer };
        if (!running) schedule();
      }
      return waiting.promise;
    },
    dispose() {
      disposed = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      waiting?.answer();
      waiting = null;
    },
  };
}

/**
 * The pause between two reloads of a list while its todos keep changing: twice the last reload's
 * length, at most a second. So during a long burst of changes the reloads take at most a third of
 * the page's time, and a lone change still shows at once.
 */
export function reloadGap(loadMs: number): number {
  return Math.min(1000, 2 * loadMs);
}

export function useTodos(statuses?: readonly TodoStatus[], options: TodosOptions = {}): TodosState {
  const [todos, setTodos] = useState<Todo[]>([]);
  const [loading, setLoading] = useState(true);
  // compared by content, so a new array with the same statuses does not reload
  const filterKey = statuses && statuses.length > 0 ? statuses.join(",") : "";
  const dayView = options.dayView === true;
  const live = useRef(true);
  // the filter a load reads with; a load of an earlier filter does not show its list
  const current = useRef({ filterKey, dayView, generation: 0 });

  const loadOnce = useCallback(async () => {
    const { filterKey: key, dayView: day, generation } = current.current;
    const filter: TodoFilter = day ? dayViewFilter() : {};
    if (key !== "") filter.statuses = key.split(",") as TodoStatus[];
    try {
      const list = await listTodos(filter);
      if (!live.current || generation !== current.current.generation) return;
      setTodos(list);
      setLoading(false);
    } catch {
      // a failed load leaves the list and the loading flag as they were
    }
  }, []);

  // Announcements come one per changed todo: reloads are coalesced, at most one in flight and one
  // waiting, and the list always ends with a load that started after the last announcement.
  const runs = useRef<CoalescedRuns | null>(null);
  const load = useCallback(() => (runs.current ??= coalesceRuns(loadOnce, { gapAfter: reloadGap })).request(), [loadOnce]);

  useEffect(() => {
    live.current = true;
    current.current = { filterKey, dayView, generation: current.current.generation + 1 };
    void load();
  }, [filterKey, dayView, load]);

  useEffect(
    () => () => {
      live.current = false;
      runs.current?.dispose();
      runs.current = null;
    },
    [],
  );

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
