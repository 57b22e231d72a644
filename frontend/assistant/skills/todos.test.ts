import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appEventName, type AppEvent } from "../../bridge/events";
import type { NodePlatform } from "../../testing/nodePlatform";
import { useNodePlatform } from "../../testing/setup";
import { makeTodo } from "../../testing/todo";
import { createTodo, getTodo, listEvidence, markDone, snoozeTodo, type NewTodo } from "../../store/todos";
import { buildTodoPatch, completeTodo, queryTodos, todoLine, updateTodo } from "./todos";

let p: NodePlatform;
useNodePlatform((platform) => (p = platform));

// 29 June 2026, 08:00 local time
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2026, 5, 29, 8, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
});

const events = () => p.bus.deliveries.filter((d) => d.event === appEventName).map((d) => d.payload as AppEvent);
const add = (title: string, over: Omit<NewTodo, "title"> = {}) => createTodo({ title, ...over });
const lines = (text: string) => text.split("\n");

describe("todoLine", () => {
  it.each([
    [makeTodo({ id: 12, title: "Kirim laporan", project: "kantor", priority: 2, dueAt: "2026-06-30T09:00:00" }), "#12 [Planned] Kirim laporan (kantor) — due besok 09:00 [P2]"],
    [makeTodo({ id: 3, status: "inbox", title: "Beli kopi" }), "#3 [Inbox] Beli kopi [P3]"],
    [makeTodo({ id: 4, title: "Bayar listrik", dueAt: "2026-06-28 10:00:00" }), "#4 [Planned] Bayar listrik — due kemarin 10:00 ⚠️ [P3]"],
    [makeTodo({ id: 5, status: "done", title: "Rapat", dueAt: "2026-06-28T10:00:00" }), "#5 [Done] Rapat — due kemarin 10:00 [P3]"],
    [makeTodo({ id: 6, status: "stale", title: "X", dueAt: "bukan tanggal" }), "#6 [Stale] X [P3]"],
  ])("writes %j as %j", (todo, line) => {
    expect(todoLine(todo)).toBe(line);
  });
});

describe("query_todos", () => {
  it("without arguments lists the active todos, twenty lines and the count of the rest", async () => {
    for (let i = 1; i <= 22; i++) await add(`Tugas ${i}`);
    const done = await add("Sudah");
    await markDone(done.id);
    const text = await queryTodos({});
    expect(lines(text)[0]).toBe("22 todo ketemu:");
    expect(lines(text)).toHaveLength(22);
    expect(lines(text)[21]).toBe('…dan 2 lagi (naikin "limit" kalau perlu).');
    expect(text).not.toContain("Sudah");
  });

  it.each<[Record<string, unknown>, string[]]>([
    [{ status: "Done" }, ["#4 [Done] Selesai [P3]"]],
    [{ status: "all", limit: 10 }, ["#1", "#2", "#4", "#3"]],
    [{ status: "blocked" }, []],
    [{ limit: 0 }, ["#1"]],
    [{ limit: null }, ["#1"]],
    [{ limit: "" }, ["#1"]],
    [{ limit: "2" }, ["#1", "#2"]],
    [{ limit: 2.9 }, ["#1", "#2"]],
    [{ limit: 500 }, ["#1", "#2", "#3"]],
    [{ limit: "banyak" }, ["#1", "#2", "#3"]],
    [{ project: "kantor" }, ["#2 [Planned] Kirim laporan (kantor)"]],
    [{ project: "  kantor  ", status: "ACTIVE" }, ["#2"]],
    [{ overdue: true }, ["#1 [Planned] Bayar listrik — due kemarin 10:00 ⚠️ [P1]"]],
    [{ overdue: "true" }, ["#1", "#2", "#3"]],
  ])("with %j lists %j", async (args, expected) => {
    await add("Bayar listrik", { priority: 1, status: "planned", dueAt: "2026-06-28T10:00:00" });
    await add("Kirim laporan", { priority: 2, status: "planned", project: "kantor" });
    await add("Beli kopi");
    await markDone((await add("Selesai")).id);
    const found = lines(await queryTodos(args));
    if (expected.length === 0) {
      expect(found).toEqual(["(nggak ada todo yang cocok sama filter itu)"]);
      return;
    }
    const body = found.slice(1).filter((l) => !l.startsWith("…"));
    expect(body).toHaveLength(expected.length);
    expected.forEach((start, i) => expect(body[i].startsWith(start)).toBe(true));
  });

  it("refuses a status it does not know, naming the nine", async () => {
    expect(await queryTodos({ status: "finished" })).toBe(
      'Status "finished" nggak dikenal. Pilih: inbox, planned, in_progress, done, probably_done, needs_confirmation, blocked, stale, cancelled, atau "active"/"all".',
    );
  });
});

describe("complete_todo", () => {
  it.each<[Record<string, unknown>, string]>([
    [{ id: 0 }, "Error: kasih 'id' (angka) atau 'title' todo-nya."],
    [{ id: 1.5, title: "  " }, "Error: kasih 'id' (angka) atau 'title' todo-nya."],
    [{ id: 99, title: "Bayar listrik" }, "Error: Todo #99 nggak ketemu."],
    [{ title: "rapat" }, 'Error: ada beberapa yang cocok: #3 rapat, #2 Rapat. Sebutin id-nya yang mana.'],
    [{ title: "jemput" }, 'Error: nggak nemu todo aktif yang cocok sama "jemput".'],
  ])("refuses %j with %j and changes nothing", async (args, text) => {
    await add("Bayar listrik");
    await add("Rapat");
    await add("rapat");
    p.bus.deliveries.length = 0;
    expect(await completeTodo(args)).toBe(text);
    expect(events()).toEqual([]);
  });

  it("completes by an id given as text, or by a unique part of the title, as the done button does", async () => {
    const bill = await add("Bayar listrik");
    const call = await add("Telpon   Ibu");
    expect(await completeTodo({ id: String(bill.id) })).toBe(`Mantap! "Bayar listrik" (#${bill.id}) ditandai selesai ✅`);
    expect(await completeTodo({ title: "telpon ibu sore ini" })).toBe(`Mantap! "Telpon   Ibu" (#${call.id}) ditandai selesai ✅`);
    expect((await getTodo(bill.id))?.status).toBe("done");
    expect((await listEvidence(call.id)).map((e) => [e.type, e.confidence])).toEqual([["manual_confirmation", 1]]);
    expect(events()).toContainEqual({ type: "todo_completed", todoId: call.id });
  });

  it("leaves a todo that is already done as it is", async () => {
    const todo = await add("Rapat");
    await markDone(todo.id);
    p.bus.deliveries.length = 0;
    expect(await completeTodo({ id: todo.id })).toBe(`"Rapat" (#${todo.id}) emang udah selesai. ✅`);
    expect(await listEvidence(todo.id)).toHaveLength(1);
    expect(events()).toEqual([]);
  });
});

describe("update_todo arguments", () => {
  it.each<[Record<string, unknown>, { patch?: object; changes?: string[]; error?: string }]>([
    [{}, { patch: {}, changes: [] }],
    [{ new_title: "  Kirim revisi " }, { patch: { title: "Kirim revisi" }, changes: ['judul → "Kirim revisi"'] }],
    [{ new_title: 5 }, { patch: {}, changes: [] }],
    [{ project: " kantor " }, { patch: { project: "kantor" }, changes: ["proyek → kantor"] }],
    [{ project: null }, { patch: { project: null }, changes: ["proyek dihapus"] }],
    [{ priority: "2" }, { patch: { priority: 2 }, changes: ["prioritas → P2"] }],
    [{ priority: 2.7 }, { patch: { priority: 2 }, changes: ["prioritas → P2"] }],
    [{ priority: 4 }, { error: "Priority harus 1, 2, atau 3." }],
    [{ priority: null }, { error: "Priority harus 1, 2, atau 3." }],
    [{ priority: "" }, { error: "Priority harus 1, 2, atau 3." }],
    [{ priority: 0.5 }, { error: "Priority harus 1, 2, atau 3." }],
    [{ due_at: "2026-06-30 15:00" }, { patch: { dueAt: "2026-06-30T15:00:00" }, changes: ["deadline → 2026-06-30T15:00:00"] }],
    [{ due_at: " 2026-06-30 9:00 " }, { patch: { dueAt: "2026-06-30T09:00:00" }, changes: ["deadline → 2026-06-30T09:00:00"] }],
    [{ due_at: null }, { patch: { dueAt: null }, changes: ["deadline dihapus"] }],
    [{ due_at: "  " }, { patch: { dueAt: null }, changes: ["deadline dihapus"] }],
    [{ due_at: 20260630 }, { patch: { dueAt: null }, changes: ["deadline dihapus"] }],
    [{ due_at: "besok jam 3" }, { error: 'Tanggal "due_at" nggak valid (pakai ISO, mis. 2026-06-30T15:00:00).' }],
    [{ due_at: "2026-02-30T10:00" }, { error: 'Tanggal "due_at" nggak valid (pakai ISO, mis. 2026-06-30T15:00:00).' }],
    [{ planned_for: "2026-07-01T08:30:00" }, { patch: { plannedFor: "2026-07-01T08:30:00" }, changes: ["dijadwalin → 2026-07-01T08:30:00"] }],
    [{ planned_for: null }, { patch: { plannedFor: null }, changes: ["jadwal dihapus"] }],
    [{ planned_for: "30/06/2026" }, { error: 'Tanggal "planned_for" nggak valid (pakai ISO).' }],
    [{ status: " BLOCKED " }, { patch: { status: "blocked" }, changes: ["status → Blocked"] }],
    [{ status: "in_progress" }, { patch: { status: "in_progress" }, changes: ["status → In progress"] }],
    [{ status: "done" }, { error: "Buat nyelesaiin todo, pakai skill complete_todo." }],
    [
      { status: "stale" },
      { error: 'Status "stale" nggak bisa diset di sini. Pilih: inbox, planned, in_progress, blocked, cancelled.' },
    ],
    [{ status: "" }, { patch: {}, changes: [] }],
    // the first error in argument order wins
    [{ priority: 9, due_at: "nope" }, { error: "Priority harus 1, 2, atau 3." }],
    [
      { status: "cancelled", planned_for: "2026-07-01 08:00", project: "", new_title: "Baru", priority: 1, due_at: null },
      {
        patch: { title: "Baru", project: null, priority: 1, dueAt: null, plannedFor: "2026-07-01T08:00:00", status: "cancelled" },
        changes: ['judul → "Baru"', "proyek dihapus", "prioritas → P1", "deadline dihapus", "dijadwalin → 2026-07-01T08:00:00", "status → Cancelled"],
      },
    ],
  ])("%j gives %j", (args, expected) => {
    const built = buildTodoPatch(args);
    if (expected.error) expect(built).toEqual({ error: expected.error });
    else expect(built).toEqual({ patch: expected.patch, changes: expected.changes });
  });
});

describe("update_todo", () => {
  it("finds the todo before it reads the other arguments", async () => {
    await add("Bayar listrik");
    expect(await updateTodo({ title: "jemput", priority: 9 })).toBe('Error: nggak nemu todo aktif yang cocok sama "jemput".');
  });

  it("refuses a bad argument and changes nothing", async () => {
    const todo = await add("Bayar listrik", { priority: 3 });
    p.bus.deliveries.length = 0;
    expect(await updateTodo({ id: todo.id, priority: 2, due_at: "lusa" })).toBe(
      'Error: Tanggal "due_at" nggak valid (pakai ISO, mis. 2026-06-30T15:00:00).',
    );
    expect(await getTodo(todo.id)).toEqual(todo);
    expect(events()).toEqual([]);
  });

  it("with only an id says there is nothing to change", async () => {
    const todo = await add("Bayar listrik");
    expect(await updateTodo({ id: todo.id })).toBe(
      "Nggak ada yang diubah — sebutin field-nya: priority, due_at, planned_for, status, project, atau new_title.",
    );
  });

  it("stores a due time written with a one-digit hour in the parser form, so a later snooze keeps the time", async () => {
    const todo = await add("Deploy staging");
    p.bus.deliveries.length = 0;
    expect(await updateTodo({ title: "deploy", due_at: "2026-06-30 9:00", priority: "1" })).toBe(
      `Oke, "Deploy staging" (#${todo.id}) diupdate: prioritas → P1, deadline → 2026-06-30T09:00:00. 🦊`,
    );
    expect(await getTodo(todo.id)).toMatchObject({ dueAt: "2026-06-30T09:00:00", priority: 1 });
    expect(events()).toEqual([{ type: "todo_updated", todoId: todo.id }]);
    await snoozeTodo(todo.id);
    expect((await getTodo(todo.id))?.dueAt).toBe("2026-07-01 09:00:00");
  });

  it("reports the new title, and may move a done todo found by id back to an active status", async () => {
    const todo = await add("Rapat");
    await markDone(todo.id);
    expect(await updateTodo({ id: todo.id, new_title: "Rapat mingguan", status: "planned" })).toBe(
      `Oke, "Rapat mingguan" (#${todo.id}) diupdate: judul → "Rapat mingguan", status → Planned. 🦊`,
    );
    const back = await getTodo(todo.id);
    expect(back).toMatchObject({ status: "planned", title: "Rapat mingguan" });
    expect(back?.completedAt).not.toBeNull();
  });
});
