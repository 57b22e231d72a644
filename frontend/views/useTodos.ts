// The todo list of a view: loaded when the view appears and whenever its status filter changes,
// and reloaded on every todo event of the app event bus, whoever made the change.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AppEvent } from "../bridge/events";
import { localDateKeyFrom } from "../store/localTime";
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
  return { skipSettledBefore: localDateKeyFrom(now, -1) };
}

/**
 * The list filter of `todayView` for a load at the instant: the todos the today view can show on
 * the day of the load or the day before or after it, so that a view that groups a moment after the
 * load (just past midnight, or with the clock set back a little) still has every todo it shows.
 */
export function todayViewFilter(now: Date = new Date()): TodoFilter {
  return { todayView: { from: localDateKeyFrom(now, -1), to: localDateKeyFrom(now, 2), focusLimit: todayFocusLimit } };
}

/** Asks for runs of a task and is answered once a run that started after the ask has ended. */
export interface CoalescedRuns {
  request(): Promise<void>;
  /** Ends the runs: nothing more starts, and pending asks are answered. */
  dispose(): void;
}

export interface CoalesceOptions {
  /**
   * While asks keep coming, how long after the end of a run of `runMs` the next may start, for the
   * `busy`-th run in a row of such a burst (default: at once). An ask that comes later than that
   * after the last run is no burst: it starts at once.
   */
  gapAfter?: (runMs: number, busy: number) => number;
  /** How long after a run an ask still belongs to its burst (default: no time). */
  burstWithin?: (runMs: number) => number;
  now?: () => number;
}

/**
 * Coalesces the asks for a task: at most one run in flight and one waiting. Every ask made while a
 * run is in flight is answered by the waiting run, which starts once that run has ended, so the last
 * ask is always answered by a run that started after it. A run starts on a later task than the ask
 * that brings it, so the asks of one moment share it; while asks keep coming, the runs are spaced by
 * `gapAfter`.
 */
export function coalesceRuns(task: () => Promise<void>, options: CoalesceOptions = {}): CoalescedRuns {
  const now = options.now ?? (() => globalThis.performance.now());
  const gapAfter = options.gapAfter ?? (() => 0);
  const burstWithin = options.burstWithin ?? (() => 0);
  let running = false;
  let waiting: { promise: Promise<void>; answer: () => void } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let lastEnd = Number.NEGATIVE_INFINITY;
  let lastRun = 0;
  let busy = 0;
  let disposed = false;

  const start = (busyNow: number) => {
    timer = null;
    const ask = waiting;
    if (disposed || ask === null) return;
    waiting = null;
    running = true;
    busy = busyNow;
    const began = now();
    void Promise.resolve()
      .then(task)
      .catch(() => undefined)
      .then(() => {
        lastEnd = now();
        lastRun = lastEnd - began;
        running = false;
        ask.answer();
        if (waiting !== null) schedule();
      });
  };
  // Called with an ask waiting and no run in flight.
  const schedule = () => {
    if (disposed || timer !== null) return;
    const since = now() - lastEnd;
    const inBurst = since < burstWithin(lastRun);
    const busyNext = inBurst ? busy + 1 : 0;
    const delay = inBurst ? Math.max(0, gapAfter(lastRun, busyNext) - since) : 0;
    timer = setTimeout(() => start(busyNext), delay);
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
 * The longest pause between two reloads of a list while its todos keep changing: a second, or four
 * reloads' length for a list that takes longer than a quarter of a second to load. A change within
 * that time after a reload belongs to the same burst of changes.
 */
export function reloadBurstWindow(loadMs: number): number {
  return Math.max(1000, 4 * loadMs);
}

/**
 * The pause before the next reload within a burst of changes: the last reload's length, doubled for
 * each reload of the burst, up to `reloadBurstWindow`. Changes made by hand a moment apart still
 * show at once; during an engine run over thousands of todos the list follows about once a second,
 * and its reloads take a small share of the page's time.
 */
export function reloadGap(loadMs: number, busy: number): number {
  return Math.min(reloadBurstWindow(loadMs), loadMs * 2 ** Math.min(busy, 16));
}

export function useTodos(statuses?: readonly TodoStatus[], options: TodosOptions = {}): TodosState {
  const [todos, setTodos] = useState<Todo[]>([]);
  const [loading, setLoading] = useState(true);
  // compared by content, so a new array with the same statuses does not reload
  const filterKey = statuses && statuses.length > 0 ? statuses.join(",") : "";
  const dayView = options.dayView === true;
  const todayView = options.todayView === true;
  const live = useRef(true);
  // the filter a load reads with; a load of an earlier filter does not show its list
  const current = useRef({ filterKey, dayView, todayView, generation: 0 });

  const loadOnce = useCallback(async () => {
    const { filterKey: key, dayView: day, todayView: today, generation } = current.current;
    const filter: TodoFilter = today ? todayViewFilter() : day ? dayViewFilter() : {};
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
  const load = useCallback(() => {
    runs.current ??= coalesceRuns(loadOnce, { gapAfter: reloadGap, burstWithin: reloadBurstWindow });
    return runs.current.request();
  }, [loadOnce]);

  useEffect(() => {
    live.current = true;
    current.current = { filterKey, dayView, todayView, generation: current.current.generation + 1 };
    void load();
  }, [filterKey, dayView, todayView, load]);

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
