// The guardian engine: looks at every active todo with its evidence and decides whether it is done,
// probably done, still blocked, stale past its deadline, or unchanged; writes each decision and
// gathers what the user and the fox should hear into a GuardianResult. Also the three daily reviews.
import { emitAppEvent } from "../bridge/events";
import { upsertMemory } from "../memory/memories";
import { getDb, type Db } from "../store/db";
import { claimOnceKey, isLearningEnabled } from "../store/settings";
import { isOverdue, isSameLocalDay, parseLocalTime } from "../store/localTime";
import {
  activeStatuses,
  latestEvidenceId,
  listActiveTodos,
  listEvidence,
  listTodos,
  setDorozStatus,
  type EvidenceEvent,
  type Todo,
  type TodoStatus,
} from "../store/todos";
import { notifyUser } from "./notify";

export { notifyUser, ensureNotifyPermission } from "./notify";

export interface Evaluation {
  nextStatus: TodoStatus;
  confidence: number;
}

export interface GuardianNotification {
  title: string;
  body: string;
}

export type GuardianFoxEventType = "todo_overdue" | "todo_completed" | "daily_review_ready" | "all_done";

export interface GuardianFoxEvent {
  type: GuardianFoxEventType;
  todoId?: number;
}

export interface GuardianMemory {
  key: string;
  value: string;
  category: string;
  confidence: number;
}

export interface GuardianResult {
  notifications: GuardianNotification[];
  foxEvents: GuardianFoxEvent[];
  memoriesToWrite: GuardianMemory[];
}

export const doneThreshold = 0.85;
export const probablyDoneThreshold = 0.5;
export const staleConfidence = 0.1;
export const confidenceChangeLimit = 0.01;
export const guardianTitle = "Tavo Doroz";

export const patternStopWords: ReadonlySet<string> = new Set([
  "fix", "bug", "task", "todo", "the", "a", "an", "yang", "dan", "untuk",
  "ke", "di", "cek", "check", "review", "deploy", "ada", "lagi",
]);

export function newGuardianResult(): GuardianResult {
  return { notifications: [], foxEvents: [], memoriesToWrite: [] };
}

// Confidences are two-decimal figures (0.3, 0.55, 1.0); sums and differences of them carry binary
// noise (0.55 - 0.54 is 0.010000000000000009). Figures are cleaned before they are compared or handed on.
const figureScale = 1e6;
function cleanFigure(x: number): number {
  return Math.round(x * figureScale) / figureScale;
}

/** Whether a confidence moved by more than 0.01. */
export function confidenceChanged(before: number, after: number): boolean {
  return cleanFigure(Math.abs(after - before)) > confidenceChangeLimit;
}

// The statuses the engine gives (and one that only a stored value gives): every piece of evidence
// counts for them. Any other status was chosen by the user, the activity watcher or the todo's
// creator at the todo's last write; evidence recorded before that write was already there when the
// status was chosen, and does not override it.
const engineStatuses: ReadonlySet<string> = new Set(["probably_done", "stale", "needs_confirmation"]);

/**
 * Whether a piece of evidence may move the todo from its present status: whether it was recorded
 * after the todo's last write. The evidence mark of that write tells, also within one second (a
 * user's Start pressed in the second a scan recorded a commit wins over that commit); a todo last
 * written without a mark is judged by the times, where the same second counts as after.
 */
function countsAgainstStatus(todo: Todo, e: EvidenceEvent): boolean {
  if (engineStatuses.has(todo.status)) return true;
  if (typeof todo.evidenceMark === "number" && Number.isFinite(todo.evidenceMark)) return e.id > todo.evidenceMark;
  const statusSet = parseLocalTime(todo.updatedAt);
  const recorded = parseLocalTime(e.createdAt);
  return statusSet === null || recorded === null || recorded.getTime() >= statusSet.getTime();
}

/**
 * The decision for one todo, from its evidence and the deadline. Pure. Evidence that was already
 * there when the user set the present status does not move the todo; strong enough, it still keeps
 * the todo from going stale.
 */
export function evaluateTodo(todo: Todo, evidence: EvidenceEvent[], now: Date = new Date()): Evaluation {
  const unchanged: Evaluation = { nextStatus: todo.status, confidence: todo.confidence };
  if (todo.status === "done" || todo.status === "cancelled") return unchanged;
  let best = 0;
  let earlier = 0;
  for (const e of evidence) {
    if (typeof e.confidence !== "number") continue;
    if (countsAgainstStatus(todo, e)) best = Math.max(best, e.confidence);
    else earlier = Math.max(earlier, e.confidence);
  }
  best = cleanFigure(best);
  if (best >= doneThreshold) return { nextStatus: "done", confidence: best };
  if (best >= probablyDoneThreshold) return { nextStatus: "probably_done", confidence: best };
  if (cleanFigure(earlier) >= probablyDoneThreshold) return unchanged;
  if (todo.status === "blocked") return { nextStatus: "blocked", confidence: todo.confidence };
  if (isOverdue(todo.dueAt, now)) return { nextStatus: "stale", confidence: staleConfidence };
  return unchanged;
}

// Where the previous run on this page's database began: the newest evidence row it could see.
let previousRun: { db: Db; evidenceId: number } | null = null;

/**
 * Whether an overdue todo turns stale now, with its nag. A todo goes stale once per due time (its
 * stale spell): when the user or the activity watcher has moved it on since, it keeps that status,
 * and a new due time starts a new spell. A todo with activity evidence newer than the previous run
 * is being worked on right now: it keeps its status and its spell passes without a nag.
 */
async function beginsStaleSpell(todo: Todo, evidence: EvidenceEvent[], sinceEvidenceId: number | null): Promise<boolean> {
  const workedOn =
    sinceEvidenceId !== null && evidence.some((e) => e.type === "app_activity" && e.id > sinceEvidenceId);
  const first = await claimOnceKey(`stale_spell:${todo.id}:${todo.dueAt}`);
  return first && !workedOn;
}

/**
 * Evaluates every active todo, writes each change at once and gives what should be announced. A
 * write applies only while the todo still has the status it was judged on; a todo changed meanwhile
 * (the user's Done, a delete) is left as it is, with nothing announced for it.
 */
export async function runGuardian(now: Date = new Date()): Promise<GuardianResult> {
  const result = newGuardianResult();
  const db = await getDb();
  const evidenceId = await latestEvidenceId();
  const since = previousRun !== null && previousRun.db === db ? previousRun.evidenceId : null;
  previousRun = { db, evidenceId };
  const todos = await listActiveTodos();
  for (const todo of todos) {
    const evidence = await listEvidence(todo.id);
    const next = evaluateTodo(todo, evidence, now);
    const statusChanged = next.nextStatus !== todo.status;
    if (!statusChanged && !confidenceChanged(todo.confidence, next.confidence)) continue;
    if (statusChanged && next.nextStatus === "stale" && !(await beginsStaleSpell(todo, evidence, since))) continue;
    if (!(await setDorozStatus(todo.id, next.nextStatus, next.confidence, todo.status))) continue;
    if (!statusChanged) continue;
    switch (next.nextStatus) {
      case "stale":
        result.notifications.push({
          title: guardianTitle,
          body: `"${todo.title}" udah lewat deadline & belum ada progress. Masih lanjut?`,
        });
        result.foxEvents.push({ type: "todo_overdue", todoId: todo.id });
        break;
      case "probably_done":
        result.notifications.push({
          title: guardianTitle,
          body: `"${todo.title}" kayaknya udah ada progress, tapi belum gue tandain done. Konfirmasi?`,
        });
        break;
      case "done":
        result.foxEvents.push({ type: "todo_completed", todoId: todo.id });
        break;
      default:
        break;
    }
  }
  return result;
}

function focusScore(todo: Todo, now: Date): number {
  let score = 0;
  if (todo.status === "needs_confirmation" || todo.status === "probably_done") score += 50;
  if (todo.status === "blocked") score += 40;
  if (todo.status === "stale") score += 60;
  if (todo.priority === 1) score += 30;
  if (todo.priority === 2) score += 15;
  if (todo.dueAt && isOverdue(todo.dueAt, now)) score += 25;
  return score;
}

/** At most five todos, best first; equal scores keep the order given. Pure. */
export function rankFocus(todos: Todo[], now: Date = new Date()): Todo[] {
  return todos
    .map((todo, index) => ({ todo, index, score: focusScore(todo, now) }))
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .slice(0, 5)
    .map((x) => x.todo);
}

function isActive(todo: Todo): boolean {
  return (activeStatuses as readonly string[]).includes(todo.status);
}

function isDoneToday(todo: Todo, now: Date): boolean {
  return todo.status === "done" && (isSameLocalDay(todo.completedAt, now) || isSameLocalDay(todo.updatedAt, now));
}

export async function morningPlanning(now: Date = new Date()): Promise<GuardianResult> {
  const result = await runGuardian(now);
  const focus = rankFocus(await listActiveTodos(), now);
  const body =
    focus.length > 0
      ? `Pagi 👋 Fokusin ${focus.length} ini dulu: ${focus
          .slice(0, 3)
          .map((t) => t.title)
          .join(", ")}.`
      : "Pagi 👋 Belum ada todo. Mau nambah sekarang?";
  result.notifications.unshift({ title: guardianTitle, body });
  result.foxEvents.push({ type: "daily_review_ready" });
  return result;
}

export async function middayCheck(now: Date = new Date()): Promise<GuardianResult> {
  const result = await runGuardian(now);
  const all = await listTodos();
  const active = all.filter(isActive);
  const overdue = active.filter((t) => isOverdue(t.dueAt, now));
  const doneToday = all.filter((t) => isDoneToday(t, now));
  result.notifications.unshift({
    title: guardianTitle,
    body: `Update siang: ${active.length} aktif · ${overdue.length} overdue · ${doneToday.length} kelar.`,
  });
  return result;
}

export async function eveningReview(now: Date = new Date()): Promise<GuardianResult> {
  const result = await runGuardian(now);
  const all = await listTodos();
  const active = all.filter(isActive);
  const doneToday = all.filter((t) => isDoneToday(t, now));
  const blocked = active.filter((t) => t.status === "blocked");
  const stale = active.filter((t) => t.status === "stale");
  const summary = `Done ${doneToday.length} · open ${active.length} · blocked ${blocked.length} · stale ${stale.length}`;
  result.notifications.unshift({ title: guardianTitle, body: `Review sore: ${summary}. Bawa yang mana ke besok?` });
  result.foxEvents.push({ type: active.length === 0 && doneToday.length > 0 ? "all_done" : "daily_review_ready" });
  const memory = minePatternMemory(doneToday, stale);
  if (memory) result.memoriesToWrite.push(memory);
  return result;
}

/** The most frequent title word (at least twice), the earliest seen among equals; or null. */
export function topKeyword(todos: Todo[]): string | null {
  const counts = new Map<string, number>();
  for (const todo of todos) {
    for (const piece of String(todo.title ?? "").toLowerCase().split(/\s+/)) {
      const word = piece.replace(/[^a-z0-9]/g, "");
      if (word.length < 3 || patternStopWords.has(word)) continue;
      counts.set(word, (counts.get(word) ?? 0) + 1);
    }
  }
  let best: string | null = null;
  let bestCount = 1;
  for (const [word, count] of counts) {
    if (count > bestCount) {
      best = word;
      bestCount = count;
    }
  }
  return best;
}

/** A work-pattern memory from the stale todos, else from the todos done today; or null. Pure. */
export function minePatternMemory(doneToday: Todo[], stale: Todo[]): GuardianMemory | null {
  const staleWord = topKeyword(stale);
  if (staleWord) {
    return {
      key: `pattern:stale_keyword:${staleWord}`,
      value: `Tugas soal "${staleWord}" sering molor / nggak kelar tepat waktu.`,
      category: "work_pattern",
      confidence: 0.5,
    };
  }
  const doneWord = topKeyword(doneToday);
  if (doneWord) {
    return {
      key: `pattern:done_keyword:${doneWord}`,
      value: `Kamu konsisten nyelesaiin tugas soal "${doneWord}".`,
      category: "work_pattern",
      confidence: 0.5,
    };
  }
  return null;
}

export interface ApplyOptions {
  allowNotify: boolean;
}

/** Delivers a result: notifications (when allowed), fox events on the bus, then memories. */
export async function applyGuardianResult(result: GuardianResult, options: ApplyOptions | boolean): Promise<void> {
  const allowNotify = typeof options === "boolean" ? options : options.allowNotify === true;
  if (allowNotify) {
    for (const n of result.notifications) await notifyUser(n.title, n.body);
  }
  for (const e of result.foxEvents) {
    switch (e.type) {
      case "todo_overdue":
      case "todo_completed":
        await emitAppEvent({ type: e.type, todoId: e.todoId ?? 0 });
        break;
      case "daily_review_ready":
      case "all_done":
        await emitAppEvent({ type: e.type });
        break;
      default:
        break;
    }
  }
  if (result.memoriesToWrite.length > 0 && (await isLearningEnabled())) {
    for (const m of result.memoriesToWrite) {
      await upsertMemory({ key: m.key, value: m.value, category: m.category, confidence: m.confidence });
    }
  }
}
