// Todos and their evidence: the records, the nine statuses, and the two repositories over the
// `todos` and `evidence_events` tables. Every todo operation announces what it changed on the app
// event bus after its write. `done` is reached only through `markDone` (the user's confirmation) or
// `setDorozStatus` with evidence of at least `doneThreshold`.
import { emitAppEvent } from "../bridge/events";
import type { SqlRow, SqlValue } from "../bridge/platform";
import { getDb, sqlNow } from "./db";
import { toDbLocalTimeText } from "./localTime";

export const todoStatuses = [
  "inbox",
  "planned",
  "in_progress",
  "done",
  "probably_done",
  "needs_confirmation",
  "blocked",
  "stale",
  "cancelled",
] as const;
export type TodoStatus = (typeof todoStatuses)[number];

export const statusLabels: Record<TodoStatus, string> = {
  inbox: "Inbox",
  planned: "Planned",
  in_progress: "In progress",
  done: "Done",
  probably_done: "Probably done",
  needs_confirmation: "Needs confirmation",
  blocked: "Blocked",
  stale: "Stale",
  cancelled: "Cancelled",
};

export const activeStatuses: readonly TodoStatus[] = [
  "inbox",
  "planned",
  "in_progress",
  "probably_done",
  "needs_confirmation",
  "blocked",
  "stale",
];

export const todoSources = ["manual", "topbar", "quick_add", "chat", "chat_ai", "recurring"] as const;
export type TodoSource = (typeof todoSources)[number];

export const evidenceTypes = [
  "manual_confirmation",
  "local_git_commit",
  "local_git_branch",
  "github_pr_opened",
  "github_pr_merged",
  "github_issue_closed",
  "ci_success",
  "deployment_success",
  "unknown",
] as const;
export type EvidenceType = (typeof evidenceTypes)[number];

/** Confidence of the evidence rows written by the git scan and the activity watcher. */
export const evidenceWeights = {
  local_git_commit: 0.55,
  app_activity: 0.3,
} as const;

/** Confidence at or above which a todo may be set done without the user. */
export const doneThreshold = 0.85;

export interface Todo {
  id: number;
  title: string;
  description: string | null;
  project: string | null;
  status: TodoStatus;
  priority: number;
  dueAt: string | null;
  plannedFor: string | null;
  completedAt: string | null;
  source: string;
  evidenceType: string | null;
  confidence: number;
  createdAt: string;
  updatedAt: string;
  /**
   * The newest evidence row id when the todo was last written (null for a row last written before
   * the mark was kept): evidence with a higher id came after that write.
   */
  evidenceMark?: number | null;
}

export interface EvidenceEvent {
  id: number;
  todoId: number;
  type: string;
  ref: string | null;
  summary: string;
  confidence: number;
  createdAt: string;
  /** What the evidence was read from, as JSON (the git scan keeps the commit's record), or null. */
  rawJson?: string | null;
}

export interface NewTodo {
  title: string;
  description?: string | null;
  project?: string | null;
  status?: TodoStatus | null;
  priority?: number | null;
  dueAt?: string | null;
  plannedFor?: string | null;
  source?: string | null;
  evidenceType?: string | null;
  confidence?: number | null;
}

export interface TodoPatch {
  title?: string;
  description?: string | null;
  project?: string | null;
  priority?: number;
  dueAt?: string | null;
  plannedFor?: string | null;
  status?: TodoStatus;
}

export interface TodoFilter {
  statuses?: readonly TodoStatus[];
  project?: string | null;
  /**
   * A local date (YYYY-MM-DD): leaves out cancelled todos, and done todos whose completed and
   * updated times are both missing or fall before that date. The day's views show neither.
   */
  skipSettledBefore?: string;
  /**
   * For a today view: only the todos it can show on a day from `from` up to (not including) `to`
   * (local dates, YYYY-MM-DD; the view asks for the day before its day up to the day after it), its
   * focus group keeping `focusLimit` todos. Those are the ones waiting for confirmation, blocked or
   * stale; done ones completed or updated from `from` on; open ones due before `to` or planned
   * from `from` on and before `to`; and, of the other open ones in progress or of priority 1 (each
   * of which the view shows in its focus group, in list order), the first `focusLimit`. The
   * view's own grouping still decides what it shows; this spares reading the rest of a long list.
   */
  todayView?: { from: string; to: string; focusLimit: number };
  /**
   * Only todos due on a local date from `from` up to (not including) `to` (YYYY-MM-DD): a due text
   * that reads as a time starts with its date, so the whole text compares as its date does.
   */
  dueDays?: { from: string; to: string };
}

export const doneRefusedText = "Use markDone or setDorozStatus with strong evidence to mark a todo done";
export const weakEvidenceText = "Doroz cannot mark a todo done without strong evidence";
export const createFailedText = "Failed to create todo";

const statusSet = new Set<string>(todoStatuses);

function checkStatus(status: unknown): void {
  if (status === "done") throw new Error(doneRefusedText);
  if (typeof status !== "string" || !statusSet.has(status)) throw new Error(`Unknown todo status: ${String(status)}`);
}

function checkPriority(priority: unknown): void {
  if (priority !== 1 && priority !== 2 && priority !== 3) {
    throw new Error(`Todo priority must be 1, 2 or 3, not ${String(priority)}`);
  }
}

const str = (v: SqlValue | undefined): string | null => (v === null || v === undefined ? null : String(v));
const num = (v: SqlValue | undefined, fallback: number): number =>
  typeof v === "number" ? v : v === null || v === undefined ? fallback : Number(v);

// The columns a `Todo` is read from: lists leave out the rest (on the bridge every column of every
// row is a JSON field).
const todoColumns =
  "id, title, description, project, status, priority, due_at, planned_for, completed_at, source, evidence_type, " +
  "confidence, created_at, updated_at, evidence_mark";

/**
 * Set by every write of a todo beside its updated time: the newest evidence row id at that moment.
 * Times are whole seconds, so two writes of one second cannot be ordered by them; evidence ids can.
 */
const newestEvidenceIdSql = "(SELECT COALESCE(MAX(id), 0) FROM evidence_events)";
const markEvidence = `evidence_mark = ${newestEvidenceIdSql}`;

/** The list order: priority, dated before undated, due time read as a time, newest first. */
const listOrder = "priority ASC, (due_at IS NULL), datetime(due_at) ASC, created_at DESC, id DESC";

export function rowToTodo(r: SqlRow): Todo {
  return {
    id: num(r.id, 0),
    title: String(r.title ?? ""),
    description: str(r.description),
    project: str(r.project),
    status: String(r.status) as TodoStatus,
    priority: num(r.priority, 3),
    dueAt: str(r.due_at),
    plannedFor: str(r.planned_for),
    completedAt: str(r.completed_at),
    source: str(r.source) ?? "manual",
    evidenceType: str(r.evidence_type),
    confidence: num(r.confidence, 0),
    createdAt: String(r.created_at ?? ""),
    updatedAt: String(r.updated_at ?? ""),
    evidenceMark: r.evidence_mark === null || r.evidence_mark === undefined ? null : num(r.evidence_mark, 0),
  };
}

export function rowToEvidence(r: SqlRow): EvidenceEvent {
  return {
    id: num(r.id, 0),
    todoId: num(r.todo_id, 0),
    type: String(r.type),
    ref: str(r.ref),
    summary: String(r.summary ?? ""),
    confidence: num(r.confidence, 0),
    createdAt: String(r.created_at ?? ""),
    rawJson: str(r.raw_json),
  };
}

// ---------------------------------------------------------------------------------------------
// TodoRepository

export async function createTodo(input: NewTodo): Promise<Todo> {
  const status = input.status ?? "inbox";
  checkStatus(status);
  const priority = input.priority ?? 3;
  checkPriority(priority);
  const db = await getDb();
  const r = await db.execute(
    "INSERT INTO todos (title, description, project, status, priority, due_at, planned_for, source, " +
      `evidence_type, confidence, created_at, updated_at, evidence_mark) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, ${sqlNow}, ${sqlNow}, ` +
      `${newestEvidenceIdSql})`,
    [
      input.title,
      input.description ?? null,
      input.project ?? null,
      status,
      priority,
      input.dueAt ?? null,
      input.plannedFor ?? null,
      input.source ?? "manual",
      input.evidenceType ?? null,
      input.confidence ?? 0,
    ],
  );
  const todo = r && r.lastInsertId != null ? await getTodo(r.lastInsertId) : null;
  if (!todo) throw new Error(createFailedText);
  await emitAppEvent({ type: "todo_created", todoId: todo.id });
  return todo;
}

export async function getTodo(id: number): Promise<Todo | null> {
  const db = await getDb();
  const rows = await db.select("SELECT * FROM todos WHERE id = $1", [id]);
  return rows.length > 0 ? rowToTodo(rows[0]) : null;
}

/**
 * Todos by status and project. Ordered by priority, then todos with a due time before those
 * without, then by the due time read as a time (both text forms sort together), then newest first.
 */
export async function listTodos(filter: TodoFilter = {}): Promise<Todo[]> {
  const conditions: string[] = [];
  const values: SqlValue[] = [];
  const statuses = filter.statuses ?? [];
  if (statuses.length > 0) {
    const marks = statuses.map((s) => {
      values.push(s);
      return `$${values.length}`;
    });
    conditions.push(`status IN (${marks.join(", ")})`);
  }
  if (typeof filter.project === "string" && filter.project !== "") {
    values.push(filter.project);
    conditions.push(`project = $${values.length}`);
  }
  if (typeof filter.skipSettledBefore === "string") {
    values.push(filter.skipSettledBefore);
    const day = `$${values.length}`;
    // IS NOT rather than <>: a NULL status is kept, as it is without this filter
    conditions.push(
      `status IS NOT 'cancelled' AND (status IS NOT 'done' OR substr(completed_at, 1, 10) >= ${day} OR substr(updated_at, 1, 10) >= ${day})`,
    );
  }
  if (filter.todayView) {
    values.push(filter.todayView.from);
    const from = `$${values.length}`;
    values.push(filter.todayView.to);
    const to = `$${values.length}`;
    values.push(Math.max(0, Math.trunc(filter.todayView.focusLimit)));
    const focusLimit = `$${values.length}`;
    // A time text that reads starts with its local date, so comparing whole texts with a date
    // compares their dates (a text that does not read may come along: the view drops it). A
    // missing text counts as no.
    const shownByDay =
      "(CASE WHEN status IN ('needs_confirmation', 'probably_done', 'blocked', 'stale') THEN 1" +
      ` WHEN status = 'done' THEN ifnull(completed_at >= ${from}, 0) OR ifnull(updated_at >= ${from}, 0)` +
      " WHEN status = 'cancelled' THEN 0" +
      ` ELSE ifnull(due_at < ${to}, 0) OR ifnull(planned_for >= ${from} AND planned_for < ${to}, 0) END)`;
    // Open, neither due nor planned around the day, and in progress or of priority 1: in the focus
    // group whatever the hour, so only the first few in list order can be shown.
    const focusAnyHour =
      "status NOT IN ('done', 'cancelled', 'needs_confirmation', 'probably_done', 'blocked', 'stale')" +
      ` AND (status = 'in_progress' OR priority = 1) AND NOT ${shownByDay}`;
    conditions.push(
      `(${shownByDay} OR id IN (SELECT id FROM todos WHERE ${focusAnyHour} ORDER BY ${listOrder} LIMIT ${focusLimit}))`,
    );
  }
  if (filter.dueDays) {
    values.push(filter.dueDays.from);
    const from = `$${values.length}`;
    values.push(filter.dueDays.to);
    conditions.push(`due_at >= ${from} AND due_at < $${values.length}`);
  }
  const where = conditions.length > 0 ? ` WHERE ${conditions.join(" AND ")}` : "";
  const db = await getDb();
  const rows = await db.select(
    `SELECT ${todoColumns} FROM todos${where} ORDER BY ${listOrder}`,
    values,
  );
  return rows.map(rowToTodo);
}

export function listActiveTodos(): Promise<Todo[]> {
  return listTodos({ statuses: activeStatuses });
}

const patchColumns: ReadonlyArray<readonly [keyof TodoPatch, string]> = [
  ["title", "title"],
  ["description", "description"],
  ["project", "project"],
  ["priority", "priority"],
  ["dueAt", "due_at"],
  ["plannedFor", "planned_for"],
  ["status", "status"],
];

/** Sets each field present in the patch (null clears it); an empty patch writes nothing. */
export async function patchTodo(id: number, patch: TodoPatch): Promise<Todo | null> {
  const present = patchColumns.filter(([field]) => Object.prototype.hasOwnProperty.call(patch, field) && patch[field] !== undefined);
  if (present.some(([field]) => field === "status")) checkStatus(patch.status);
  if (present.some(([field]) => field === "priority")) checkPriority(patch.priority);
  if (present.length > 0) {
    const values: SqlValue[] = [];
    const sets = present.map(([field, column]) => {
      values.push((patch[field] ?? null) as SqlValue);
      return `${column} = $${values.length}`;
    });
    values.push(id);
    const db = await getDb();
    await db.execute(
      `UPDATE todos SET ${sets.join(", ")}, updated_at = ${sqlNow}, ${markEvidence} WHERE id = $${values.length}`,
      values,
    );
    await emitAppEvent({ type: "todo_updated", todoId: id });
  }
  return getTodo(id);
}

export async function setTodoStatus(id: number, status: TodoStatus): Promise<void> {
  checkStatus(status);
  const db = await getDb();
  await db.execute(`UPDATE todos SET status = $2, updated_at = ${sqlNow}, ${markEvidence} WHERE id = $1`, [id, status]);
  await emitAppEvent({ type: "todo_updated", todoId: id });
}

/** The user's confirmation: done with a manual-confirmation evidence row of confidence 1.0. */
export async function markDone(id: number): Promise<void> {
  const db = await getDb();
  await db.execute(
    `UPDATE todos SET status = 'done', completed_at = ${sqlNow}, evidence_type = 'manual_confirmation', ` +
      `confidence = 1.0, updated_at = ${sqlNow}, ${markEvidence} WHERE id = $1`,
    [id],
  );
  await db.execute(
    "INSERT INTO evidence_events (todo_id, type, summary, confidence, created_at) " +
      `VALUES ($1, 'manual_confirmation', 'User marked task done', 1.0, ${sqlNow})`,
    [id],
  );
  await emitAppEvent({ type: "todo_completed", todoId: id });
}

/**
 * A status set on evidence; done only with a confidence of at least `doneThreshold`.
 *
 * With `onlyFrom`, the write applies only while the todo still has that status (the one its caller
 * decided from), so that a change made meanwhile (the user's Done, a delete) is never undone; when
 * it does not apply nothing is written or announced. Gives whether the write applied.
 */
export async function setDorozStatus(
  id: number,
  status: TodoStatus,
  confidence: number,
  onlyFrom?: TodoStatus,
): Promise<boolean> {
  if (status === "done") {
    if (!(confidence >= doneThreshold)) throw new Error(weakEvidenceText);
  } else {
    checkStatus(status);
  }
  const done = status === "done";
  const db = await getDb();
  const r = await db.execute(
    `UPDATE todos SET status = $2, confidence = $3, completed_at = ` +
      (done ? `COALESCE(completed_at, ${sqlNow})` : "NULL") +
      `, updated_at = ${sqlNow}, ${markEvidence} WHERE id = $1` +
      (onlyFrom === undefined ? "" : " AND status = $4"),
    onlyFrom === undefined ? [id, status, confidence] : [id, status, confidence, onlyFrom],
  );
  if (onlyFrom !== undefined && !(r && r.rowsAffected > 0)) return false;
  await emitAppEvent({ type: "todo_updated", todoId: id });
  if (done) await emitAppEvent({ type: "todo_completed", todoId: id });
  return true;
}

export function startTodo(id: number): Promise<void> {
  return setTodoStatus(id, "in_progress");
}

export function blockTodo(id: number): Promise<void> {
  return setTodoStatus(id, "blocked");
}

/** The longest snooze: far enough for any use, near enough that the moved time stays a valid date. */
export const maxSnoozeDays = 36500;

/**
 * Moves the due time by whole days (from now when there is none), in the database form; a stale
 * todo becomes planned. The new due time is never at or before now: when the moved time is not in
 * the future (a long-overdue todo), it is the stored clock time on the date `days` days from today.
 * Days that are not a whole number from 1 to `maxSnoozeDays` are refused: the database would turn
 * them into an empty due time. A due text the database cannot read becomes none.
 */
export async function snoozeTodo(id: number, days: number = 1): Promise<void> {
  if (typeof days !== "number" || !Number.isSafeInteger(days) || days < 1) {
    throw new Error(`Snooze days must be a whole number of at least 1, not ${String(days)}`);
  }
  if (days > maxSnoozeDays) throw new Error(`Snooze days must be at most ${maxSnoozeDays}, not ${days}`);
  const db = await getDb();
  // $3 is now in the database form, so that both texts compare in time order.
  const moved = "datetime(COALESCE(due_at, $3), '+' || $2 || ' day')";
  await db.execute(
    `UPDATE todos SET due_at = CASE WHEN ${moved} > $3 THEN ${moved} ` +
      "ELSE datetime(date($3, '+' || $2 || ' day') || ' ' || time(due_at)) END, " +
      `status = CASE WHEN status = 'stale' THEN 'planned' ELSE status END, updated_at = ${sqlNow}, ${markEvidence} ` +
      "WHERE id = $1",
    [id, days, toDbLocalTimeText(new Date())],
  );
  await emitAppEvent({ type: "todo_updated", todoId: id });
}

/** Removes the todo; its evidence goes with it. */
export async function deleteTodo(id: number): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM todos WHERE id = $1", [id]);
  await emitAppEvent({ type: "todos_changed" });
}

/** Plans the todo for a local time text (kept as given). */
export async function planTodo(id: number, plannedFor: string): Promise<void> {
  const db = await getDb();
  await db.execute(`UPDATE todos SET planned_for = $2, status = 'planned', updated_at = ${sqlNow}, ${markEvidence} WHERE id = $1`, [
    id,
    plannedFor,
  ]);
  await emitAppEvent({ type: "todo_updated", todoId: id });
}

export const TodoRepository = {
  createTodo,
  getTodo,
  listTodos,
  listActiveTodos,
  patchTodo,
  setTodoStatus,
  markDone,
  setDorozStatus,
  startTodo,
  blockTodo,
  snoozeTodo,
  deleteTodo,
  planTodo,
} as const;

// ---------------------------------------------------------------------------------------------
// EvidenceRepository

/** Evidence of a todo, newest first. */
export async function listEvidence(todoId: number): Promise<EvidenceEvent[]> {
  const db = await getDb();
  const rows = await db.select("SELECT * FROM evidence_events WHERE todo_id = $1 ORDER BY created_at DESC", [todoId]);
  return rows.map(rowToEvidence);
}

/** The id of the newest evidence row (0 when there is none); ids only grow, so a later row has a higher one. */
export async function latestEvidenceId(): Promise<number> {
  const db = await getDb();
  const rows = await db.select<{ id: number | null }>("SELECT MAX(id) AS id FROM evidence_events");
  return rows.length > 0 && typeof rows[0].id === "number" ? rows[0].id : 0;
}

export interface NewEvidence {
  todoId: number;
  type: string;
  ref?: string | null;
  summary: string;
  confidence: number;
  rawJson?: string | null;
}

/** Records one item of evidence; announces nothing (callers decide on status changes). */
export async function addEvidence(e: NewEvidence): Promise<void> {
  const db = await getDb();
  await db.execute(
    "INSERT INTO evidence_events (todo_id, type, ref, summary, confidence, raw_json, created_at) " +
      `VALUES ($1, $2, $3, $4, $5, $6, ${sqlNow})`,
    [e.todoId, e.type, e.ref ?? null, e.summary, e.confidence, e.rawJson ?? null],
  );
}

export const EvidenceRepository = { listEvidence, addEvidence, latestEvidenceId } as const;
