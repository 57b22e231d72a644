import { afterEach, describe, expect, it, vi } from "vitest";
import { appEventName, type AppEvent } from "../bridge/events";
import type { NodePlatform } from "../testing/nodePlatform";
import { useNodePlatform } from "../testing/setup";
import { parseLocalTime } from "./localTime";
import {
  activeStatuses,
  addEvidence,
  blockTodo,
  createTodo,
  deleteTodo,
  doneRefusedText,
  getTodo,
  listActiveTodos,
  listEvidence,
  listTodos,
  markDone,
  patchTodo,
  planTodo,
  setDorozStatus,
  setTodoStatus,
  snoozeTodo,
  startTodo,
  weakEvidenceText,
  type TodoPatch,
} from "./todos";

let p: NodePlatform;
useNodePlatform((platform) => (p = platform));

function events(): AppEvent[] {
  return p.bus.deliveries.filter((d) => d.event === appEventName).map((d) => d.payload as AppEvent);
}
function clearEvents() {
  p.bus.deliveries.length = 0;
}
function raw(sql: string, ...args: unknown[]) {
  return p.database().prepare(sql).all(...args) as Record<string, unknown>[];
}
function snapshot() {
  return JSON.stringify([raw("SELECT * FROM todos ORDER BY id"), raw("SELECT * FROM evidence_events ORDER BY id")]);
}
/** Sets columns directly, for fixtures the repositories would not write. */
function setRaw(id: number, column: string, value: unknown) {
  p.database().prepare(`UPDATE todos SET ${column} = ? WHERE id = ?`).run(value, id);
}

describe("createTodo", () => {
  it("with only a title stores the defaults and announces todo_created", async () => {
    const todo = await createTodo({ title: "Beli susu" });
    expect(todo).toMatchObject({
      title: "Beli susu",
      description: null,
      project: null,
      status: "inbox",
      priority: 3,
      dueAt: null,
      plannedFor: null,
      completedAt: null,
      source: "manual",
      evidenceType: null,
      confidence: 0,
    });
    expect(todo.createdAt).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    expect(events()).toEqual([{ type: "todo_created", todoId: todo.id }]);
  });

  it("stores every given field in its column", async () => {
    const todo = await createTodo({
      title: "Deploy payment",
      description: "v2",
      project: "Kantor",
      status: "planned",
      priority: 1,
      dueAt: "2026-06-30T09:00:00",
      plannedFor: "2026-06-30T08:00:00",
      source: "quick_add",
      evidenceType: "local_git_commit",
      confidence: 0.7,
    });
    expect(raw("SELECT title, description, project, status, priority, due_at, planned_for, source, evidence_type, confidence FROM todos")).toEqual([
      {
        title: "Deploy payment",
        description: "v2",
        project: "Kantor",
        status: "planned",
        priority: 1,
        due_at: "2026-06-30T09:00:00",
        planned_for: "2026-06-30T08:00:00",
        source: "quick_add",
        evidence_type: "local_git_commit",
        confidence: 0.7,
      },
    ]);
    expect(await getTodo(todo.id)).toEqual(todo);
    expect(await getTodo(todo.id + 100)).toBeNull();
  });
});

describe("refused input writes nothing and announces nothing", () => {
  const cases: [string, (id: number) => Promise<unknown>, string | RegExp][] = [
    ["create done", () => createTodo({ title: "x", status: "done" }), doneRefusedText],
    ["create unknown status", () => createTodo({ title: "x", status: "finished" as never }), "Unknown todo status: finished"],
    ["create priority 0", () => createTodo({ title: "x", priority: 0 }), /Todo priority must be 1, 2 or 3/],
    ["create priority 4", () => createTodo({ title: "x", priority: 4 }), /Todo priority must be 1, 2 or 3/],
    ["create priority 1.5", () => createTodo({ title: "x", priority: 1.5 }), /Todo priority must be 1, 2 or 3/],
    ["create priority text", () => createTodo({ title: "x", priority: "2" as never }), /Todo priority must be 1, 2 or 3/],
    ["patch done", (id) => patchTodo(id, { title: "y", status: "done" }), doneRefusedText],
    ["patch unknown status", (id) => patchTodo(id, { status: "Inbox" as never }), "Unknown todo status: Inbox"],
    ["patch null status", (id) => patchTodo(id, { status: null as never }), "Unknown todo status: null"],
    ["patch priority 7", (id) => patchTodo(id, { title: "y", priority: 7 }), /Todo priority must be 1, 2 or 3/],
    ["patch null priority", (id) => patchTodo(id, { priority: null as never }), /Todo priority must be 1, 2 or 3/],
    ["setTodoStatus done", (id) => setTodoStatus(id, "done"), doneRefusedText],
    ["setTodoStatus unknown", (id) => setTodoStatus(id, "gone" as never), "Unknown todo status: gone"],
    ["setDorozStatus done at 0.84", (id) => setDorozStatus(id, "done", 0.84), weakEvidenceText],
    ["setDorozStatus done without a number", (id) => setDorozStatus(id, "done", NaN), weakEvidenceText],
    ["snooze 0 days", (id) => snoozeTodo(id, 0), /Snooze days must be a whole number of at least 1/],
    ["snooze -1 days", (id) => snoozeTodo(id, -1), /Snooze days must be a whole number of at least 1/],
    ["snooze 1.5 days", (id) => snoozeTodo(id, 1.5), /Snooze days must be a whole number of at least 1/],
    ["snooze NaN days", (id) => snoozeTodo(id, NaN), /Snooze days must be a whole number of at least 1/],
    ["snooze Infinity days", (id) => snoozeTodo(id, Infinity), /Snooze days must be a whole number of at least 1/],
    ["snooze days as text", (id) => snoozeTodo(id, "2" as never), /Snooze days must be a whole number of at least 1/],
    ["snooze past the last date the database can write", (id) => snoozeTodo(id, 3_000_000), "Snooze days must be at most 36500, not 3000000"],
  ];
  it.each(cases)("%s", async (_name, op, message) => {
    const todo = await createTodo({ title: "Tetap", status: "stale", dueAt: "2026-06-30T15:00:00" });
    clearEvents();
    const before = snapshot();
    await expect(op(todo.id)).rejects.toThrow(message);
    expect(snapshot()).toBe(before);
    expect(events()).toEqual([]);
  });
});

describe("patchTodo", () => {
  it("sets present fields (null clears), leaves absent ones, and announces once", async () => {
    const todo = await createTodo({ title: "A", project: "P", dueAt: "2026-06-30T09:00:00", plannedFor: "2026-06-29T09:00:00" });
    clearEvents();
    const patch: TodoPatch = { title: "B", description: "d", project: null, priority: 2, dueAt: null, status: "blocked" };
    const after = await patchTodo(todo.id, patch);
    expect(after).toMatchObject({
      title: "B",
      description: "d",
      project: null,
      priority: 2,
      dueAt: null,
      plannedFor: "2026-06-29T09:00:00",
      status: "blocked",
    });
    expect(events()).toEqual([{ type: "todo_updated", todoId: todo.id }]);
    const update = p.sqlLog.filter((e) => e.query.startsWith("UPDATE todos")).pop()!;
    expect(update.query).toMatch(/^UPDATE todos SET title = \$1, description = \$2, project = \$3, priority = \$4, due_at = \$5, status = \$6, updated_at = .* WHERE id = \$7$/);
  });

  it("an empty patch writes nothing, announces nothing and gives the todo", async () => {
    const todo = await createTodo({ title: "A" });
    clearEvents();
    const writes = p.sqlLog.length;
    expect(await patchTodo(todo.id, {})).toEqual(todo);
    expect(await patchTodo(todo.id, { title: undefined })).toEqual(todo);
    expect(p.sqlLog.slice(writes).filter((e) => e.kind === "execute")).toEqual([]);
    expect(events()).toEqual([]);
  });
});

describe("status changes", () => {
  it("setDorozStatus done at 0.85 keeps an existing completed_at and announces updated then completed", async () => {
    const todo = await createTodo({ title: "A" });
    setRaw(todo.id, "completed_at", "2026-01-01 08:00:00");
    clearEvents();
    await setDorozStatus(todo.id, "done", 0.85);
    expect(await getTodo(todo.id)).toMatchObject({ status: "done", confidence: 0.85, completedAt: "2026-01-01 08:00:00" });
    expect(events()).toEqual([
      { type: "todo_updated", todoId: todo.id },
      { type: "todo_completed", todoId: todo.id },
    ]);

    clearEvents();
    await setDorozStatus(todo.id, "probably_done", 0.55);
    expect(await getTodo(todo.id)).toMatchObject({ status: "probably_done", confidence: 0.55, completedAt: null });
    expect(events()).toEqual([{ type: "todo_updated", todoId: todo.id }]);

    await setDorozStatus(todo.id, "done", 0.9);
    expect((await getTodo(todo.id))!.completedAt).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
  });

  it("setDorozStatus from a given status writes and announces only while the todo still has it", async () => {
    const todo = await createTodo({ title: "A", status: "planned" });
    await markDone(todo.id);
    const before = snapshot();
    clearEvents();
    expect(await setDorozStatus(todo.id, "stale", 0.1, "planned")).toBe(false);
    expect(await setDorozStatus(404, "stale", 0.1, "planned")).toBe(false);
    expect(snapshot()).toBe(before);
    expect(events()).toEqual([]);
    expect(await setDorozStatus(todo.id, "done", 0.9, "done")).toBe(true);
    expect(events()).toEqual([
      { type: "todo_updated", todoId: todo.id },
      { type: "todo_completed", todoId: todo.id },
    ]);
  });

  it("markDone records the manual confirmation; twice gives two rows and a new completed_at", async () => {
    const todo = await createTodo({ title: "A", evidenceType: "local_git_commit" });
    clearEvents();
    await markDone(todo.id);
    expect(await getTodo(todo.id)).toMatchObject({ status: "done", evidenceType: "manual_confirmation", confidence: 1 });
    setRaw(todo.id, "completed_at", "2026-01-01 08:00:00");
    await markDone(todo.id);
    expect((await getTodo(todo.id))!.completedAt).not.toBe("2026-01-01 08:00:00");
    const ev = await listEvidence(todo.id);
    expect(ev.map((e) => [e.type, e.summary, e.confidence, e.ref])).toEqual([
      ["manual_confirmation", "User marked task done", 1, null],
      ["manual_confirmation", "User marked task done", 1, null],
    ]);
    expect(events()).toEqual([
      { type: "todo_completed", todoId: todo.id },
      { type: "todo_completed", todoId: todo.id },
    ]);
  });

  it("markDone of a missing todo fails on the foreign key and announces nothing", async () => {
    clearEvents();
    await expect(markDone(999)).rejects.toThrow(/FOREIGN KEY/);
    expect(raw("SELECT * FROM evidence_events")).toEqual([]);
    expect(events()).toEqual([]);
  });

  it("start, block and plan set their status and announce todo_updated", async () => {
    const todo = await createTodo({ title: "A" });
    clearEvents();
    await startTodo(todo.id);
    expect((await getTodo(todo.id))!.status).toBe("in_progress");
    await blockTodo(todo.id);
    expect((await getTodo(todo.id))!.status).toBe("blocked");
    await planTodo(todo.id, "2026-07-02T09:00:00");
    expect(await getTodo(todo.id)).toMatchObject({ status: "planned", plannedFor: "2026-07-02T09:00:00" });
    expect(events()).toEqual(Array(3).fill({ type: "todo_updated", todoId: todo.id }));
  });
});

describe("snoozeTodo", () => {
  afterEach(() => {
    vi.useRealTimers();
  });
  // Monday 29 June 2026, 10:00 on the machine's clock.
  const monday = () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 5, 29, 10, 0, 0));
  };

  it("moves a due time by whole days into the database form; stale becomes planned", async () => {
    monday();
    const stale = await createTodo({ title: "A", status: "stale", dueAt: "2026-06-30T15:00:00" });
    const busy = await createTodo({ title: "B", status: "in_progress", dueAt: "2026-06-30 15:00:00" });
    clearEvents();
    await snoozeTodo(stale.id);
    await snoozeTodo(busy.id, 3);
    expect(await getTodo(stale.id)).toMatchObject({ dueAt: "2026-07-01 15:00:00", status: "planned" });
    expect(await getTodo(busy.id)).toMatchObject({ dueAt: "2026-07-03 15:00:00", status: "in_progress" });
    await snoozeTodo(busy.id, 36500);
    expect((await getTodo(busy.id))!.dueAt).toBe("2126-06-09 15:00:00");
    expect(events()).toEqual([
      { type: "todo_updated", todoId: stale.id },
      { type: "todo_updated", todoId: busy.id },
      { type: "todo_updated", todoId: busy.id },
    ]);
  });

  it("a todo without a due time becomes due one day from now", async () => {
    const todo = await createTodo({ title: "A" });
    const before = Date.now();
    await snoozeTodo(todo.id);
    const due = (await getTodo(todo.id))!.dueAt!;
    expect(due).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    const delta = parseLocalTime(due)!.getTime() - before;
    expect(delta).toBeGreaterThan(86_400_000 - 2000);
    expect(delta).toBeLessThan(86_400_000 + 2000);
  });

  // A snooze never leaves the due time at or before now: a long-overdue todo would go stale again at
  // once. When the due time plus the days is not in the future, the stored clock time is kept on the
  // date that many days from today.
  it.each([
    ["a week overdue, one day", "2026-06-22T09:00:00", 1, "2026-06-30 09:00:00"],
    ["a week overdue, three days", "2026-06-22 09:00:00", 3, "2026-07-02 09:00:00"],
    ["a week overdue, seconds kept", "2026-06-22T23:59:30", 1, "2026-06-30 23:59:30"],
    ["due plus the days is exactly now", "2026-06-28T10:00:00", 1, "2026-06-30 10:00:00"],
    ["due plus the days is one second ahead", "2026-06-28T10:00:01", 1, "2026-06-29 10:00:01"],
    ["overdue by an hour moves a plain day", "2026-06-29T09:00:00", 1, "2026-06-30 09:00:00"],
    ["yesterday afternoon lands later today", "2026-06-28T15:00:00", 1, "2026-06-29 15:00:00"],
    ["a future due time moves by the days", "2026-07-10T08:00:00", 2, "2026-07-12 08:00:00"],
    ["no due time is now plus the days", null, 1, "2026-06-30 10:00:00"],
    ["an unreadable due time becomes none", "kapan-kapan", 1, null],
  ])("%s: %s + %s days gives %s", async (_name, dueAt, days, expected) => {
    monday();
    const todo = await createTodo({ title: "A", status: "stale", dueAt });
    await snoozeTodo(todo.id, days);
    expect(await getTodo(todo.id)).toMatchObject({ dueAt: expected, status: "planned" });
  });
});

describe("listTodos", () => {
  it("orders by priority, due before none, due time as a time (both forms), then newest", async () => {
    const make = async (title: string, priority: number, dueAt: string | null, createdAt: string) => {
      const t = await createTodo({ title, priority, dueAt });
      setRaw(t.id, "created_at", createdAt);
      return t;
    };
    await make("p2 due today", 2, "2026-06-30T10:00:00", "2026-06-01 00:00:00");
    await make("p1 no due old", 1, null, "2026-06-01 00:00:00");
    await make("p1 no due new", 1, null, "2026-06-02 00:00:00");
    await make("p1 next week", 1, "2026-07-07T09:00:00", "2026-06-01 00:00:00");
    await make("p3 snoozed 15:00", 3, "2026-06-30 15:00:00", "2026-06-01 00:00:00");
    await make("p3 parsed 09:00", 3, "2026-06-30T09:00:00", "2026-06-01 00:00:00");
    expect((await listTodos()).map((t) => t.title)).toEqual([
      "p1 next week",
      "p1 no due new",
      "p1 no due old",
      "p2 due today",
      "p3 parsed 09:00",
      "p3 snoozed 15:00",
    ]);
  });

  it("filters by statuses and exact project; an empty status list selects all", async () => {
    const a = await createTodo({ title: "a", project: "Kantor" });
    const b = await createTodo({ title: "b", project: "kantor", status: "blocked" });
    const c = await createTodo({ title: "c", project: "Kantor", status: "cancelled" });
    await markDone(a.id);
    const ids = (ts: { id: number }[]) => ts.map((t) => t.id).sort();
    expect(ids(await listTodos({ statuses: ["blocked", "cancelled"] }))).toEqual([b.id, c.id]);
    expect(ids(await listTodos({ project: "Kantor" }))).toEqual([a.id, c.id]);
    expect(ids(await listTodos({ statuses: ["cancelled", "done"], project: "Kantor" }))).toEqual([a.id, c.id]);
    expect(ids(await listTodos({ statuses: [] }))).toEqual([a.id, b.id, c.id]);
    expect(ids(await listActiveTodos())).toEqual([b.id]);
    expect(activeStatuses).not.toContain("done");
  });
});

describe("listTodos without settled todos", () => {
  it("leaves out cancelled todos and todos done before the date, in the same order as the whole list", async () => {
    // title, status, completed_at, updated_at: kept?
    const cases: [string, string, string | null, string, boolean][] = [
      ["open, old", "planned", null, "2020-01-01 08:00:00", true],
      ["blocked, old", "blocked", null, "2020-01-01 08:00:00", true],
      ["cancelled, today", "cancelled", null, "2026-06-30 08:00:00", false],
      ["done long ago", "done", "2026-06-01 08:00:00", "2026-06-01 08:00:00", false],
      ["done the evening before", "done", "2026-06-28 23:59:59", "2026-06-28 23:59:59", false],
      ["done on the date", "done", "2026-06-29 00:00:00", "2026-06-29 00:00:00", true],
      ["done later, parser form", "done", "2026-06-30T10:00:00", "2026-06-01 08:00:00", true],
      ["done long ago, edited on the date", "done", "2026-06-01 08:00:00", "2026-06-29 12:00:00", true],
      ["done without a completed time, old", "done", null, "2026-06-01 08:00:00", false],
      ["done without a completed time, updated later", "done", null, "2026-07-01 08:00:00", true],
    ];
    for (const [i, [title, status, completed, updated]] of cases.entries()) {
      const t = await createTodo({ title, priority: (i % 3) + 1 });
      setRaw(t.id, "status", status);
      setRaw(t.id, "completed_at", completed);
      setRaw(t.id, "updated_at", updated);
    }
    const all = (await listTodos()).map((t) => t.title);
    const kept = (await listTodos({ skipSettledBefore: "2026-06-29" })).map((t) => t.title);
    expect(kept).toEqual(all.filter((title) => cases.find((c) => c[0] === title)![4]));
    expect(kept).toHaveLength(6);
    expect((await listTodos({ statuses: ["done", "cancelled"], skipSettledBefore: "2026-06-29" })).map((t) => t.title).sort()).toEqual([
      "done later, parser form",
      "done long ago, edited on the date",
      "done on the date",
      "done without a completed time, updated later",
    ]);
  });
});

describe("deleteTodo and evidence", () => {
  it("deleting a todo removes its evidence and announces todos_changed", async () => {
    const keep = await createTodo({ title: "keep" });
    const gone = await createTodo({ title: "gone" });
    await addEvidence({ todoId: gone.id, type: "local_git_commit", ref: "abc123", summary: "commit", confidence: 0.55 });
    await addEvidence({ todoId: keep.id, type: "app_activity", summary: "code", confidence: 0.3 });
    clearEvents();
    await deleteTodo(gone.id);
    expect(await getTodo(gone.id)).toBeNull();
    expect(raw("SELECT todo_id, type, ref, raw_json FROM evidence_events")).toEqual([
      { todo_id: keep.id, type: "app_activity", ref: null, raw_json: null },
    ]);
    expect(events()).toEqual([{ type: "todos_changed" }]);
  });

  it("listEvidence gives the newest first", async () => {
    const todo = await createTodo({ title: "A" });
    await addEvidence({ todoId: todo.id, type: "app_activity", ref: "code", summary: "old", confidence: 0.3 });
    await addEvidence({ todoId: todo.id, type: "local_git_commit", ref: "f00", summary: "new", confidence: 0.55 });
    p.database().prepare("UPDATE evidence_events SET created_at = '2026-01-01 00:00:00' WHERE summary = 'old'").run();
    expect((await listEvidence(todo.id)).map((e) => [e.summary, e.todoId])).toEqual([
      ["new", todo.id],
      ["old", todo.id],
    ]);
  });

  it("a row that cannot be read back fails the create and announces nothing", async () => {
    const execute = p.sql.execute.bind(p.sql);
    p.sql.execute = async (db, q, v) => ({ ...(await execute(db, q, v)), lastInsertId: 0 });
    await expect(createTodo({ title: "lost" })).rejects.toThrow("Failed to create todo");
    expect(events()).toEqual([]);
  });

  it("a failing bus fails the operation after the row is written", async () => {
    p.bus.failEmits("bus gone");
    await expect(createTodo({ title: "written" })).rejects.toThrow("bus gone");
    expect(raw("SELECT title FROM todos")).toEqual([{ title: "written" }]);
  });
});
