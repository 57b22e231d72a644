// The assistant's todo tools: list and filter the todos, confirm one done, change one. They work
// through the todo store, so every change is announced on the app event bus as a change made in
// the views is. Refusals are result texts for the model; database and bus failures are thrown.
import { isOverdue, normalizeLocalTime, relativeDueLabel } from "../../store/localTime";
import {
  activeStatuses,
  getTodo,
  listActiveTodos,
  listTodos,
  markDone,
  patchTodo,
  statusLabels,
  todoStatuses,
  type Todo,
  type TodoPatch,
  type TodoStatus,
} from "../../store/todos";
import type { SkillArgs } from "../types";
import { titleKey } from "../text";
import { looseNumber, numberArg, textArg } from "./args";

/** Every status, in the order of `statusLabels`. */
export const knownStatuses: readonly TodoStatus[] = todoStatuses;

/** The statuses `update_todo` may set. */
export const settableStatuses: readonly TodoStatus[] = ["inbox", "planned", "in_progress", "blocked", "cancelled"];

const has = (args: SkillArgs, key: string) => Object.prototype.hasOwnProperty.call(args, key);

/** The id argument: a whole number above 0, given as a number or a numeric text; else none. */
function idArg(value: unknown): number | null {
  const n = numberArg(value);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}


/** The parser form of a date and time the model wrote, or null when it does not read. */
export function parseIsoLocal(value: unknown): string | null {
  return normalizeLocalTime(value);
}

/** One todo on one line, as the model is shown it. */
export function todoLine(todo: Todo, now: Date = new Date()): string {
  const parts: string[] = [];
  if (todo.project) parts.push(`(${todo.project})`);
  const due = todo.dueAt ? relativeDueLabel(todo.dueAt, now) : null;
  if (due !== null) {
    const late = todo.status !== "done" && isOverdue(todo.dueAt, now);
    parts.push(`— due ${due}${late ? " ⚠️" : ""}`);
  }
  parts.push(`[P${todo.priority}]`);
  return `#${todo.id} [${statusLabels[todo.status] ?? todo.status}] ${todo.title} ${parts.join(" ")}`;
}

export type Resolved = { todo: Todo } | { error: string };

/** The todo the model means: by id (any status), else by title among the active todos. */
export async function resolveTodo(args: SkillArgs): Promise<Resolved> {
  const id = idArg(args.id);
  if (id !== null) {
    const todo = await getTodo(id);
    return todo ? { todo } : { error: `Todo #${id} nggak ketemu.` };
  }
  const title = textArg(args.title);
  if (title === "") return { error: "kasih 'id' (angka) atau 'title' todo-nya." };
  const wanted = titleKey(title);
  const active = await listActiveTodos();
  let candidates = active.filter((t) => titleKey(t.title) === wanted);
  if (candidates.length === 0) {
    candidates = active.filter((t) => {
      const own = titleKey(t.title);
      return own.includes(wanted) || wanted.includes(own);
    });
  }
  if (candidates.length === 0) return { error: `nggak nemu todo aktif yang cocok sama "${title}".` };
  if (candidates.length > 1) {
    const list = candidates
      .slice(0, 6)
      .map((t) => `#${t.id} ${t.title}`)
      .join(", ");
    return { error: `ada beberapa yang cocok: ${list}. Sebutin id-nya yang mana.` };
  }
  return { todo: candidates[0] };
}

export type BuiltPatch = { patch: TodoPatch; changes: string[] } | { error: string };

/**
 * A time argument: cleared by null, a blank text or any value that is not a text; otherwise it
 * must read as a local date and time. Undefined when the text does not read.
 */
function timeArg(value: unknown): { clear: true } | { time: string } | undefined {
  if (typeof value !== "string" || value.trim() === "") return { clear: true };
  const time = parseIsoLocal(value);
  return time === null ? undefined : { time };
}

/** The model's changes as a todo patch with one change text per field, or the first error. */
export function buildTodoPatch(args: SkillArgs): BuiltPatch {
  const patch: TodoPatch = {};
  const changes: string[] = [];

  const newTitle = textArg(args.new_title);
  if (newTitle !== "") {
    patch.title = newTitle;
    changes.push(`judul → "${newTitle}"`);
  }
  if (has(args, "project")) {
    const project = textArg(args.project);
    patch.project = project === "" ? null : project;
    changes.push(project === "" ? "proyek dihapus" : `proyek → ${project}`);
  }
  if (has(args, "priority")) {
    const n = numberArg(args.priority);
    if (!Number.isFinite(n) || n < 1 || n > 3) return { error: "Priority harus 1, 2, atau 3." };
    patch.priority = Math.trunc(n);
    changes.push(`prioritas → P${patch.priority}`);
  }
  if (has(args, "due_at")) {
    const due = timeArg(args.due_at);
    if (!due) return { error: 'Tanggal "due_at" nggak valid (pakai ISO, mis. 2026-06-30T15:00:00).' };
    patch.dueAt = "time" in due ? due.time : null;
    changes.push("time" in due ? `deadline → ${due.time}` : "deadline dihapus");
  }
  if (has(args, "planned_for")) {
    const planned = timeArg(args.planned_for);
    if (!planned) return { error: 'Tanggal "planned_for" nggak valid (pakai ISO).' };
    patch.plannedFor = "time" in planned ? planned.time : null;
    changes.push("time" in planned ? `dijadwalin → ${planned.time}` : "jadwal dihapus");
  }
  const status = textArg(args.status).toLowerCase();
  if (status !== "") {
    if (status === "done") return { error: "Buat nyelesaiin todo, pakai skill complete_todo." };
    if (!(settableStatuses as readonly string[]).includes(status)) {
      return { error: `Status "${status}" nggak bisa diset di sini. Pilih: ${settableStatuses.join(", ")}.` };
    }
    patch.status = status as TodoStatus;
    changes.push(`status → ${statusLabels[patch.status]}`);
  }
  return { patch, changes };
}

/** `query_todos`: the todos that match the filter, one line each. */
export async function queryTodos(args: SkillArgs): Promise<string> {
  const status = textArg(args.status).toLowerCase();
  const project = textArg(args.project);
  const overdue = args.overdue === true;
  const n = looseNumber(args.limit);
  const limit = Number.isFinite(n) ? Math.min(50, Math.max(1, Math.trunc(n))) : 20;

  let statuses: readonly TodoStatus[];
  if (status === "" || status === "active") statuses = activeStatuses;
  else if (status === "all") statuses = [];
  else if ((knownStatuses as readonly string[]).includes(status)) statuses = [status as TodoStatus];
  else return `Status "${status}" nggak dikenal. Pilih: ${knownStatuses.join(", ")}, atau "active"/"all".`;

  const now = new Date();
  let todos = await listTodos({ statuses, project: project === "" ? null : project });
  if (overdue) todos = todos.filter((t) => t.status !== "done" && isOverdue(t.dueAt, now));
  if (todos.length === 0) return "(nggak ada todo yang cocok sama filter itu)";

  const lines = [`${todos.length} todo ketemu:`, ...todos.slice(0, limit).map((t) => todoLine(t, now))];
  if (todos.length > limit) lines.push(`…dan ${todos.length - limit} lagi (naikin "limit" kalau perlu).`);
  return lines.join("\n");
}

/** `complete_todo`: the user's done, as the done button gives it. */
export async function completeTodo(args: SkillArgs): Promise<string> {
  const found = await resolveTodo(args);
  if ("error" in found) return `Error: ${found.error}`;
  const { todo } = found;
  if (todo.status === "done") return `"${todo.title}" (#${todo.id}) emang udah selesai. ✅`;
  await markDone(todo.id);
  return `Mantap! "${todo.title}" (#${todo.id}) ditandai selesai ✅`;
}

/** `update_todo`: title, project, priority, due and planned time, or a status other than done. */
export async function updateTodo(args: SkillArgs): Promise<string> {
  const found = await resolveTodo(args);
  if ("error" in found) return `Error: ${found.error}`;
  const built = buildTodoPatch(args);
  if ("error" in built) return `Error: ${built.error}`;
  if (built.changes.length === 0) {
    return "Nggak ada yang diubah — sebutin field-nya: priority, due_at, planned_for, status, project, atau new_title.";
  }
  const { todo } = found;
  const updated = await patchTodo(todo.id, built.patch);
  return `Oke, "${updated?.title ?? todo.title}" (#${todo.id}) diupdate: ${built.changes.join(", ")}. 🦊`;
}
