// Recurring todos: rules in `recurring_todos` from which one ordinary todo is made on each local day
// the rule applies. A once-key per rule and day, claimed before the todo is made, keeps it to one.
import type { SqlRow } from "../bridge/platform";
import { getDb, sqlNow } from "./db";
import { localDateKey, localDayAt } from "./localTime";
import { claimOnceKey } from "./settings";
import { createTodo } from "./todos";

export const recurrences = ["daily", "weekday", "weekend"] as const;
export type Recurrence = (typeof recurrences)[number];

export const recurrenceLabels: Record<Recurrence, string> = {
  daily: "Tiap hari",
  weekday: "Tiap weekday (Sen–Jum)",
  weekend: "Tiap weekend (Sab–Min)",
};

export interface RecurringTodo {
  id: number;
  title: string;
  project: string | null;
  priority: number;
  recurrence: Recurrence;
  recurTime: string | null;
  enabled: boolean;
}

export interface NewRecurringTodo {
  title: string;
  recurrence: Recurrence | string;
  project?: string | null;
  priority?: number | null;
  recurTime?: string | null;
}

export function rowToRecurringTodo(r: SqlRow): RecurringTodo {
  const recurrence = (recurrences as readonly string[]).includes(String(r.recurrence))
    ? (r.recurrence as Recurrence)
    : "daily";
  return {
    id: Number(r.id),
    title: String(r.title ?? ""),
    project: r.project === null || r.project === undefined ? null : String(r.project),
    priority: typeof r.priority === "number" ? r.priority : 3,
    recurrence,
    recurTime: r.recur_time === null || r.recur_time === undefined ? null : String(r.recur_time),
    enabled: r.enabled === 1,
  };
}

/** Every rule, newest first. */
export async function listRecurringTodos(): Promise<RecurringTodo[]> {
  const db = await getDb();
  const rows = await db.select("SELECT * FROM recurring_todos ORDER BY created_at DESC, id DESC");
  return rows.map(rowToRecurringTodo);
}

/**
 * Adds an enabled rule; title and project are trimmed, an empty project or time is kept as none.
 * A priority other than 1, 2 or 3 is refused: the todos of such a rule could never be created.
 */
export async function addRecurringTodo(input: NewRecurringTodo): Promise<void> {
  const priority = input.priority ?? 3;
  if (priority !== 1 && priority !== 2 && priority !== 3) {
    throw new Error(`Todo priority must be 1, 2 or 3, not ${String(priority)}`);
  }
  // a missing title stays missing, and the table's NOT NULL refuses it
  const title = typeof input.title === "string" ? input.title.trim() : null;
  const project = typeof input.project === "string" && input.project.trim() !== "" ? input.project.trim() : null;
  const recurTime = typeof input.recurTime === "string" && input.recurTime !== "" ? input.recurTime : null;
  const db = await getDb();
  await db.execute(
    "INSERT INTO recurring_todos (title, project, priority, recurrence, recur_time, enabled, created_at, updated_at) " +
      `VALUES ($1, $2, $3, $4, $5, 1, ${sqlNow}, ${sqlNow})`,
    [title, project, priority, input.recurrence, recurTime],
  );
}

export async function setRecurringTodoEnabled(id: number, enabled: boolean): Promise<void> {
  const db = await getDb();
  await db.execute(`UPDATE recurring_todos SET enabled = $2, updated_at = ${sqlNow} WHERE id = $1`, [id, enabled ? 1 : 0]);
}

/** Removes the rule; todos it already made stay. */
export async function deleteRecurringTodo(id: number): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM recurring_todos WHERE id = $1", [id]);
}

/** Whether a recurrence applies on the local weekday of an instant. */
export function recurrenceApplies(recurrence: Recurrence, day: Date): boolean {
  const weekday = day.getDay(); // 0 Sunday .. 6 Saturday
  const weekend = weekday === 0 || weekday === 6;
  if (recurrence === "weekday") return !weekend;
  if (recurrence === "weekend") return weekend;
  return true;
}

/** Hour and minute of a rule's time: "H:MM" or "HH:MM" clamped to 23:59; any other text gives 09:00. */
export function recurTimeOfDay(text: string): { hour: number; minute: number } {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (!m) return { hour: 9, minute: 0 };
  return { hour: Math.min(23, Math.max(0, Number(m[1]))), minute: Math.min(59, Math.max(0, Number(m[2]))) };
}

/**
 * A stored rule's priority as a todo takes it: rounded and brought into 1..3 (databases written
 * before rules were checked may hold any number); 3 when it is not a number.
 */
export function todoPriorityOf(priority: number): number {
  if (!Number.isFinite(priority)) return 3;
  return Math.min(3, Math.max(1, Math.round(priority)));
}

async function generateFromRule(rule: RecurringTodo, now: Date, dayKey: string): Promise<void> {
  if (!(await claimOnceKey(`recur_gen:${rule.id}:${dayKey}`))) return;
  let dueAt: string | null = null;
  if (rule.recurTime !== null && rule.recurTime !== "") {
    const { hour, minute } = recurTimeOfDay(rule.recurTime);
    dueAt = localDayAt(now, hour, minute);
  }
  await createTodo({
    title: rule.title,
    project: rule.project,
    priority: todoPriorityOf(rule.priority),
    status: "planned",
    plannedFor: localDayAt(now, 9, 0),
    dueAt,
    source: "recurring",
  });
}

/**
 * Makes today's todo of every enabled rule that applies today and has not given one yet. Never fails
 * toward its caller: a rule that fails is skipped and the others still run; a failure to read the
 * rules ends the run, and the next run tries again.
 */
export async function generateRecurringTodos(now: Date = new Date()): Promise<void> {
  let rules: RecurringTodo[];
  try {
    rules = await listRecurringTodos();
  } catch (e) {
    console.warn("recurring todos: rules not read:", e);
    return;
  }
  const dayKey = localDateKey(now);
  for (const rule of rules) {
    if (!rule.enabled || !recurrenceApplies(rule.recurrence, now)) continue;
    try {
      await generateFromRule(rule, now, dayKey);
    } catch (e) {
      console.warn(`recurring todos: rule ${rule.id} failed:`, e);
    }
  }
}

export const RecurringTodoRepository = {
  listRecurringTodos,
  addRecurringTodo,
  setRecurringTodoEnabled,
  deleteRecurringTodo,
  generateRecurringTodos,
} as const;
