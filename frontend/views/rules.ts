// The counting, grouping and labelling rules of the main window's views, kept as plain functions
// so that they are tested without a DOM.
import type { Todo } from "../store/todos";
import { isOverdue, isSameLocalDay, localDateKey, localDateKeyFrom } from "../store/localTime";
import { fillText } from "../i18n/texts";

// ---- navigation ----

export interface NavItem {
  to: string;
  labelKey: string;
  icon: string;
  /** Active only on an exact path match. */
  end: boolean;
}

export const navItems: readonly NavItem[] = [
  { to: "/", labelKey: "nav.home", icon: "🏠", end: true },
  { to: "/tugas", labelKey: "nav.tasks", icon: "📋", end: false },
  { to: "/chat", labelKey: "nav.chat", icon: "💬", end: false },
  { to: "/tampilan", labelKey: "nav.appearance", icon: "🦊", end: false },
  { to: "/settings", labelKey: "nav.settings", icon: "⚙️", end: false },
];

/** Whether a navigation entry is the current route: exact for "/", by path prefix for the others. */
export function isNavActive(item: NavItem, pathname: string): boolean {
  const path = pathname === "" ? "/" : pathname;
  if (item.end) return path === item.to;
  return path === item.to || path.startsWith(item.to + "/");
}

/** Where the top bar goes after an add: the inbox for an unscheduled todo, else the today view. */
export function routeAfterAdd(status: string): string {
  return status === "inbox" ? "/tugas?view=inbox" : "/tugas?view=today";
}

// ---- time ----

/** True when the local time text falls on today's local date; false for an empty or unreadable text. */
export function isToday(text: string | null | undefined, now: Date = new Date()): boolean {
  // A readable text names its local date in its first ten characters: texts of other days are
  // turned away by a string test before the full read (views count thousands of todos at once).
  if (typeof text !== "string" || !text.startsWith(localDateKey(now))) return false;
  return isSameLocalDay(text, now);
}

export type GreetingKey = "dash.greet.morning" | "dash.greet.afternoon" | "dash.greet.evening" | "dash.greet.night";

/** The greeting of a local hour 0..23. */
export function greetingKey(hour: number): GreetingKey {
  if (hour < 11) return "dash.greet.morning";
  if (hour < 15) return "dash.greet.afternoon";
  if (hour < 18) return "dash.greet.evening";
  return "dash.greet.night";
}

/** 09:00 local of the date `days` days from today, in the parser form with seconds. */
export function dayAtNine(days: number, now: Date = new Date()): string {
  return `${localDateKeyFrom(now, Math.trunc(days))}T09:00:00`;
}

// ---- task views ----

export const taskViews = ["today", "inbox", "projects", "review"] as const;
export type TaskView = (typeof taskViews)[number];

export function isTaskView(value: unknown): value is TaskView {
  return typeof value === "string" && (taskViews as readonly string[]).includes(value);
}

/** The view named by the query key `view`, or `today` for a missing or unknown name. */
export function taskViewOf(value: string | null | undefined): TaskView {
  return isTaskView(value) ? value : "today";
}

function doneToday(todo: Todo, now: Date): boolean {
  return isToday(todo.completedAt, now) || isToday(todo.updatedAt, now);
}

function isFocus(todo: Todo, now: Date): boolean {
  return (
    todo.status === "in_progress" ||
    isToday(todo.dueAt, now) ||
    isToday(todo.plannedFor, now) ||
    todo.priority === 1
  );
}

// ---- dashboard ----

export interface DashboardCounts {
  focus: number;
  inbox: number;
  overdue: number;
  doneToday: number;
  needsConfirm: number;
  /** At most 4 focus todos, in list order. */
  focusList: Todo[];
}

export const dashboardFocusLimit = 4;

/** The dashboard's counts, made in one pass over the list in its order. */
export function dashboardCounts(todos: readonly Todo[], now: Date = new Date()): DashboardCounts {
  const c: DashboardCounts = { focus: 0, inbox: 0, overdue: 0, doneToday: 0, needsConfirm: 0, focusList: [] };
  for (const todo of todos) {
    if (todo.status === "cancelled") continue;
    if (todo.status === "done") {
      if (doneToday(todo, now)) c.doneToday += 1;
      continue;
    }
    if (todo.status === "needs_confirmation" || todo.status === "probably_done") {
      c.needsConfirm += 1;
      continue;
    }
    if (todo.status === "inbox") c.inbox += 1;
    if (isOverdue(todo.dueAt, now)) c.overdue += 1;
    if (isFocus(todo, now)) {
      c.focus += 1;
      if (c.focusList.length < dashboardFocusLimit) c.focusList.push(todo);
    }
  }
  return c;
}

export interface MemoryChips {
  /** The values of the first memories, shown as chips. */
  shown: string[];
  /** How many more there are (0: no "+" chip). */
  more: number;
}

export function memoryChips(values: readonly string[], limit = 5): MemoryChips {
  return { shown: values.slice(0, limit), more: Math.max(0, values.length - limit) };
}

// ---- today view ----

export interface TodayGroups {
  focus: Todo[];
  needsConfirm: Todo[];
  blocked: Todo[];
  staleOverdue: Todo[];
  doneToday: Todo[];
}

export const todayFocusLimit = 5;

/** Sorts each todo into at most one group of the today view, in list order. */
export function groupToday(todos: readonly Todo[], now: Date = new Date()): TodayGroups {
  const g: TodayGroups = { focus: [], needsConfirm: [], blocked: [], staleOverdue: [], doneToday: [] };
  for (const todo of todos) {
    switch (todo.status) {
      case "cancelled":
        continue;
      case "done":
        if (doneToday(todo, now)) g.doneToday.push(todo);
        continue;
      case "needs_confirmation":
      case "probably_done":
        g.needsConfirm.push(todo);
        continue;
      case "blocked":
        g.blocked.push(todo);
        continue;
    }
    if (todo.status === "stale" || isOverdue(todo.dueAt, now)) g.staleOverdue.push(todo);
    else if (isFocus(todo, now) && g.focus.length < todayFocusLimit) g.focus.push(todo);
  }
  return g;
}

export function todayIsEmpty(g: TodayGroups): boolean {
  return (
    g.focus.length === 0 &&
    g.needsConfirm.length === 0 &&
    g.blocked.length === 0 &&
    g.staleOverdue.length === 0 &&
    g.doneToday.length === 0
  );
}

// ---- review view ----

export interface ReviewGroups {
  done: Todo[];
  probably: Todo[];
  open: Todo[];
  blocked: Todo[];
  stale: Todo[];
}

export function groupReview(todos: readonly Todo[], now: Date = new Date()): ReviewGroups {
  const g: ReviewGroups = { done: [], probably: [], open: [], blocked: [], stale: [] };
  for (const todo of todos) {
    switch (todo.status) {
      case "done":
        if (doneToday(todo, now)) g.done.push(todo);
        break;
      case "probably_done":
      case "needs_confirmation":
        g.probably.push(todo);
        break;
      case "blocked":
        g.blocked.push(todo);
        break;
      case "stale":
        g.stale.push(todo);
        break;
      case "cancelled":
        break;
      default:
        if (isOverdue(todo.dueAt, now)) g.stale.push(todo);
        else g.open.push(todo);
    }
  }
  return g;
}

// ---- projects view ----

export interface ProjectGroup {
  name: string;
  todos: Todo[];
}

/** Groups by project (no project: the given name), groups ordered by name with the locale's comparison. */
export function groupProjects(todos: readonly Todo[], noProjectName: string): ProjectGroup[] {
  const byName = new Map<string, Todo[]>();
  for (const todo of todos) {
    const name = todo.project ? todo.project : noProjectName;
    const list = byName.get(name);
    if (list) list.push(todo);
    else byName.set(name, [todo]);
  }
  return [...byName.entries()]
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([name, list]) => ({ name, todos: list }));
}

// ---- todo card ----

type Lookup = (key: string) => string;

/** A looked-up text, or null when the text tables have no such key (the lookup gave the key back). */
function known(t: Lookup, key: string): string | null {
  const text = t(key);
  return text === key ? null : text;
}

export function evidenceLabel(type: string, t: Lookup): string {
  return known(t, `todo.evidence.${type}`) ?? type.replace(/_/g, " ");
}

export function priorityLabel(priority: number, t: Lookup): string {
  return known(t, `todo.prio.${priority}`) ?? `P${priority}`;
}

export type ChipKind = "priority" | "project" | "due" | "confidence" | "evidence";

export interface CardChip {
  kind: ChipKind;
  text: string;
  /** Drawn in red: a due time that has passed on a todo that is not done. */
  danger?: boolean;
}

/** The chips of a todo card, in order, each only when its condition holds. */
export function cardChips(
  todo: Pick<Todo, "priority" | "project" | "dueAt" | "status" | "confidence" | "evidenceType">,
  t: Lookup,
  dueLabel: (text: string | null) => string | null,
  now: Date = new Date(),
): CardChip[] {
  const chips: CardChip[] = [{ kind: "priority", text: priorityLabel(todo.priority, t) }];
  if (todo.project) chips.push({ kind: "project", text: `📁 ${todo.project}` });
  const due = dueLabel(todo.dueAt);
  if (due) {
    chips.push({ kind: "due", text: `🕒 ${due}`, danger: isOverdue(todo.dueAt, now) && todo.status !== "done" });
  }
  if (todo.confidence > 0) {
    chips.push({ kind: "confidence", text: fillText(t("todo.confidence"), { n: Math.round(todo.confidence * 100) }) });
  }
  if (todo.evidenceType && todo.evidenceType !== "unknown") {
    chips.push({ kind: "evidence", text: evidenceLabel(todo.evidenceType, t) });
  }
  return chips;
}

export type CardAction = "start" | "done" | "block" | "snooze" | "delete";

/** The action buttons of a todo card, in order. */
export function cardActions(status: string): CardAction[] {
  const active = status !== "done" && status !== "cancelled";
  const out: CardAction[] = [];
  if (active && status !== "in_progress") out.push("start");
  if (active) out.push("done");
  if (active && status !== "blocked") out.push("block");
  if (active) out.push("snooze");
  out.push("delete");
  return out;
}
