import { describe, expect, it } from "vitest";
import { appEventName } from "../bridge/events";
import type { NodePlatform } from "../testing/nodePlatform";
import { useNodePlatform } from "../testing/setup";
import {
  addRecurringTodo,
  deleteRecurringTodo,
  generateRecurringTodos,
  listRecurringTodos,
  setRecurringTodoEnabled,
} from "./recurring";
import { listTodos } from "./todos";

let p: NodePlatform;
useNodePlatform((platform) => (p = platform));

// June/July 2026: Tuesday 30 June, Saturday 4 July, Sunday 5 July, Monday 6 July.
const at = (day: string, time = "00:01") => new Date(`${day}T${time}:00`);
const tue = at("2026-06-30");
const wed = at("2026-07-01");
const sat = at("2026-07-04");
const sun = at("2026-07-05");
const mon = at("2026-07-06");

function onceKeys(): string[] {
  return (p.database().prepare("SELECT key FROM once_keys ORDER BY key").all() as { key: string }[]).map((r) => r.key);
}
async function ruleId(title: string): Promise<number> {
  return (await listRecurringTodos()).find((r) => r.title === title)!.id;
}
/** Puts a rule in the table as another version of the program might have stored it. */
function storeRule(title: string, recurrence: string, recurTime: string | null, priority = 3) {
  p.database()
    .prepare("INSERT INTO recurring_todos (title, recurrence, recur_time, priority) VALUES (?, ?, ?, ?)")
    .run(title, recurrence, recurTime, priority);
}

describe("rules", () => {
  it("are added trimmed and enabled, listed newest first, switched and deleted", async () => {
    await addRecurringTodo({ title: "  Minum obat ", recurrence: "daily", recurTime: "09:00", project: "  " });
    await addRecurringTodo({ title: "Stand-up", recurrence: "weekday", project: " Kantor ", priority: 1, recurTime: "" });
    p.database().prepare("UPDATE recurring_todos SET created_at = '2026-01-01 00:00:00' WHERE title = 'Minum obat'").run();
    expect(await listRecurringTodos()).toEqual([
      { id: 2, title: "Stand-up", project: "Kantor", priority: 1, recurrence: "weekday", recurTime: null, enabled: true },
      { id: 1, title: "Minum obat", project: null, priority: 3, recurrence: "daily", recurTime: "09:00", enabled: true },
    ]);
    await setRecurringTodoEnabled(1, false);
    expect((await listRecurringTodos()).find((r) => r.id === 1)!.enabled).toBe(false);
    await deleteRecurringTodo(2);
    expect((await listRecurringTodos()).map((r) => r.id)).toEqual([1]);
    expect(p.bus.deliveries).toEqual([]);
  });
});

describe("refused rules", () => {
  it.each([
    ["priority 0", { title: "A", recurrence: "daily", priority: 0 }, "Todo priority must be 1, 2 or 3, not 0"],
    ["priority 4", { title: "A", recurrence: "daily", priority: 4 }, "Todo priority must be 1, 2 or 3, not 4"],
    ["priority 1.5", { title: "A", recurrence: "daily", priority: 1.5 }, "Todo priority must be 1, 2 or 3, not 1.5"],
    ["no title", { title: null as never, recurrence: "daily" }, /NOT NULL/],
  ])("%s writes nothing", async (_name, input, message) => {
    await expect(addRecurringTodo(input)).rejects.toThrow(message);
    expect(await listRecurringTodos()).toEqual([]);
  });
});

describe("generateRecurringTodos", () => {
  it("a daily rule gives one planned todo a day", async () => {
    await addRecurringTodo({ title: "Minum obat", recurrence: "daily", recurTime: "07:30", project: "Sehat", priority: 2 });
    await generateRecurringTodos(tue);
    await generateRecurringTodos(at("2026-06-30", "18:00"));
    let todos = await listTodos();
    expect(todos).toHaveLength(1);
    expect(todos[0]).toMatchObject({
      title: "Minum obat",
      project: "Sehat",
      priority: 2,
      status: "planned",
      plannedFor: "2026-06-30T09:00:00",
      dueAt: "2026-06-30T07:30:00",
      source: "recurring",
    });
    expect(p.bus.deliveries.filter((d) => d.event === appEventName).map((d) => d.payload)).toEqual([
      { type: "todo_created", todoId: todos[0].id },
    ]);

    await generateRecurringTodos(wed);
    todos = await listTodos();
    expect(todos.map((t) => t.dueAt).sort()).toEqual(["2026-06-30T07:30:00", "2026-07-01T07:30:00"]);
    expect(onceKeys()).toEqual([`recur_gen:1:2026-06-30`, `recur_gen:1:2026-07-01`]);
  });

  it("weekday and weekend rules apply on their days only and claim nothing on the others", async () => {
    await addRecurringTodo({ title: "Kerja", recurrence: "weekday" });
    await addRecurringTodo({ title: "Libur", recurrence: "weekend" });
    const kerja = await ruleId("Kerja");
    const libur = await ruleId("Libur");
    for (const day of [tue, sat, sun, mon]) await generateRecurringTodos(day);
    const made = (await listTodos()).map((t) => `${t.title} ${t.plannedFor}`).sort();
    expect(made).toEqual([
      "Kerja 2026-06-30T09:00:00",
      "Kerja 2026-07-06T09:00:00",
      "Libur 2026-07-04T09:00:00",
      "Libur 2026-07-05T09:00:00",
    ]);
    expect(onceKeys()).toEqual(
      [
        `recur_gen:${kerja}:2026-06-30`,
        `recur_gen:${kerja}:2026-07-06`,
        `recur_gen:${libur}:2026-07-04`,
        `recur_gen:${libur}:2026-07-05`,
      ].sort(),
    );
  });

  it.each([
    [null, null],
    ["9.30", "2026-06-30T09:00:00"],
    ["25:99", "2026-06-30T23:59:00"],
    ["7:05", "2026-06-30T07:05:00"],
    ["", null],
  ])("a rule with time %j is due %j", async (time, due) => {
    storeRule("Obat", "daily", time);
    await generateRecurringTodos(tue);
    expect((await listTodos()).map((t) => [t.dueAt, t.plannedFor])).toEqual([[due, "2026-06-30T09:00:00"]]);
  });

  it("an unknown recurrence behaves as daily", async () => {
    storeRule("Aneh", "monthly", null);
    expect((await listRecurringTodos())[0].recurrence).toBe("daily");
    await generateRecurringTodos(sat);
    expect(await listTodos()).toHaveLength(1);
  });

  it("a disabled rule claims nothing; switched on later that day it gives its todo, switched off and on again no second", async () => {
    await addRecurringTodo({ title: "Jalan", recurrence: "daily" });
    const id = await ruleId("Jalan");
    await setRecurringTodoEnabled(id, false);
    await generateRecurringTodos(tue);
    expect([await listTodos(), onceKeys()]).toEqual([[], []]);
    await setRecurringTodoEnabled(id, true);
    await generateRecurringTodos(at("2026-06-30", "12:00"));
    await setRecurringTodoEnabled(id, false);
    await setRecurringTodoEnabled(id, true);
    await generateRecurringTodos(at("2026-06-30", "12:01"));
    expect(await listTodos()).toHaveLength(1);
  });

  it("overlapping runs of one day give one todo per rule", async () => {
    await addRecurringTodo({ title: "A", recurrence: "daily" });
    await addRecurringTodo({ title: "B", recurrence: "daily" });
    await Promise.all([generateRecurringTodos(tue), generateRecurringTodos(tue), generateRecurringTodos(tue)]);
    expect((await listTodos()).map((t) => t.title).sort()).toEqual(["A", "B"]);
  });

  // Databases written before the range check may hold any priority; the todo is made all the same.
  it.each([
    [0, 1],
    [-4, 1],
    [9, 3],
    [2.6, 3],
    [1.4, 1],
    [2, 2],
  ])("a stored priority of %s makes a todo of priority %s, and the rules after it run too", async (stored, made) => {
    storeRule("Older good", "daily", null, 2);
    storeRule("Newer odd", "daily", null, stored as number); // the newest, so the first of the run
    p.database().prepare("UPDATE recurring_todos SET created_at = '2026-01-01 00:00:00' WHERE title = 'Older good'").run();
    await generateRecurringTodos(tue);
    const todos = await listTodos();
    expect(todos.map((t) => [t.title, t.priority]).sort()).toEqual(
      [
        ["Newer odd", made],
        ["Older good", 2],
      ].sort(),
    );
  });

  it("one failing rule ends neither the run nor a later one; a failing read passes quietly", async () => {
    for (const title of ["C", "Broken", "A"]) storeRule(title, "daily", null);
    const execute = p.sql.execute;
    p.sql.execute = async (db, query, values) => {
      if (query.startsWith("INSERT INTO todos") && values?.[0] === "Broken") throw new Error("disk I/O error");
      return execute(db, query, values);
    };
    await expect(generateRecurringTodos(tue)).resolves.toBeUndefined();
    expect((await listTodos()).map((t) => t.title).sort()).toEqual(["A", "C"]);
    p.sql.execute = execute;
    await generateRecurringTodos(wed);
    expect((await listTodos()).filter((t) => t.plannedFor === "2026-07-01T09:00:00")).toHaveLength(3);

    p.sql.select = async () => {
      throw new Error("database is locked");
    };
    await expect(generateRecurringTodos(at("2026-07-02"))).resolves.toBeUndefined();
  });

  it("deleting a rule keeps the todos it made", async () => {
    await addRecurringTodo({ title: "A", recurrence: "daily" });
    await generateRecurringTodos(tue);
    await deleteRecurringTodo(await ruleId("A"));
    expect((await listTodos()).map((t) => t.title)).toEqual(["A"]);
  });
});
