import { describe, expect, it } from "vitest";
import type { NodePlatform } from "../testing/nodePlatform";
import { useNodePlatform } from "../testing/setup";
import { createTodo, listTodos, todoStatuses, type Todo } from "../store/todos";
import { localDateKey } from "../store/localTime";
import { dashboardCounts, groupReview, groupToday, todayIsEmpty } from "./rules";
import { dayViewFilter, todayViewFilter } from "./useTodos";

// The dashboard, the today view and the review view read their list with `dayViewFilter`: what it
// leaves out must change none of their groups or counts.

let p: NodePlatform;
useNodePlatform((platform) => (p = platform));

const times = [
  null,
  "2026-06-28 10:00:00",
  "2026-06-29 23:59:59",
  "2026-06-30 00:00:00",
  "2026-06-30T12:00:00",
  "2026-06-30 9:00", // not a readable time, but today's date
  "2026-07-01 08:00:00",
];
const dues = [null, "2026-06-29T09:00:00", "2026-06-30T18:00:00", "2026-07-02 09:00:00"];

async function fill(): Promise<void> {
  const set = p.database().prepare("UPDATE todos SET status = ?, completed_at = ?, updated_at = ?, due_at = ? WHERE id = ?");
  let i = 0;
  for (const status of [...todoStatuses, "someday"]) {
    for (const completed of times) {
      for (const updated of times.slice(1)) {
        const t = await createTodo({ title: `t${i}`, priority: (i % 3) + 1 });
        set.run(status, completed, updated, dues[i % dues.length], t.id);
        i++;
      }
    }
  }
}

describe("the day views' list filter", () => {
  it.each([
    ["in the day", new Date(2026, 5, 30, 12, 0), new Date(2026, 5, 30, 12, 0, 1)],
    ["loaded just before midnight, grouped just after", new Date(2026, 5, 29, 23, 59, 59, 900), new Date(2026, 5, 30, 0, 0, 0, 100)],
    ["just after midnight", new Date(2026, 6, 1, 0, 0, 1), new Date(2026, 6, 1, 0, 0, 2)],
  ])("%s gives the same groups and counts as the whole list", async (_name, loadAt, groupAt) => {
    await fill();
    const all = await listTodos();
    const day = await listTodos(dayViewFilter(loadAt));
    expect(day.length).toBeLessThan(all.length);
    expect(groupToday(day, groupAt)).toEqual(groupToday(all, groupAt));
    expect(dashboardCounts(day, groupAt)).toEqual(dashboardCounts(all, groupAt));
    expect(groupReview(day, groupAt)).toEqual(groupReview(all, groupAt));
    // the fixture has todos in every group the filter could touch
    expect(groupToday(all, groupAt).doneToday.length).toBeGreaterThan(0);
  });
});

describe("the today view's list filter", () => {
  // Every status (and one the program does not know), every priority, and due and planned times
  // around the day in both text forms, without seconds, unreadable, empty and missing.
  const around = [
    null,
    "",
    "2026-06-27 23:00:00",
    "2026-06-29T09:00:00",
    "2026-06-29 23:59",
    "2026-06-30 00:00:00",
    "2026-06-30T11:59:59",
    "2026-06-30T12:00:01",
    "2026-06-30 9:00", // not a readable time, but today's date
    "2026-06-31 10:00:00", // no such day
    "2026-07-01 00:00:00",
    "2026-07-01T08:00",
    "2026-07-02 09:00:00",
    "2026-08-01 09:00:00",
  ];

  /** Due by the day after, or planned from the day before to the day after, the day of `at`. */
  function aroundTheDay(t: Todo, at: Date): boolean {
    const day = (k: number) => localDateKey(new Date(at.getFullYear(), at.getMonth(), at.getDate() + k, 12));
    const due = t.dueAt?.slice(0, 10);
    const planned = t.plannedFor?.slice(0, 10);
    return (due !== undefined && due <= day(1)) || (planned !== undefined && planned >= day(-1) && planned <= day(1));
  }

  async function fillAround(): Promise<number> {
    const set = p
      .database()
      .prepare("UPDATE todos SET status = ?, priority = ?, due_at = ?, planned_for = ?, completed_at = ?, updated_at = ? WHERE id = ?");
    let i = 0;
    for (const status of [...todoStatuses, "someday"]) {
      for (const due of around) {
        for (let k = 0; k < 4; k++) {
          const t = await createTodo({ title: `t${i}` });
          const planned = around[(i * 5 + k) % around.length];
          const completed = times[(i + k) % times.length];
          const updated = times.slice(1)[(i * 3 + k) % (times.length - 1)];
          set.run(status, (k % 3) + 1, due, planned, completed, updated, t.id);
          i++;
        }
      }
    }
    return i;
  }

  it.each([
    ["in the day", new Date(2026, 5, 30, 12, 0), new Date(2026, 5, 30, 12, 0, 1)],
    ["loaded just before midnight, grouped just after", new Date(2026, 5, 29, 23, 59, 59, 900), new Date(2026, 5, 30, 0, 0, 0, 100)],
    ["just after midnight", new Date(2026, 6, 1, 0, 0, 1), new Date(2026, 6, 1, 0, 0, 2)],
    ["the clock set back a little between load and grouping", new Date(2026, 6, 1, 0, 0, 5), new Date(2026, 5, 30, 23, 59, 50)],
  ])("%s gives the same groups as the whole list, in the same order", async (_name, loadAt, groupAt) => {
    const made = await fillAround();
    const all = await listTodos();
    const today = await listTodos(todayViewFilter(loadAt));
    expect(all.length).toBe(made);
    // it leaves out a good part of the list (future plans, old done todos, cancelled ones)
    expect(today.length).toBeLessThan(all.length * 0.9);
    const shown = groupToday(all, groupAt);
    expect(groupToday(today, groupAt)).toEqual(shown);
    // each todo the view would show were it alone in the list is read, but for the focus group's
    // cap: of the open todos in progress or of priority 1 neither due nor planned around the day,
    // only the first few are read
    const read = new Set(today.map((t) => t.id));
    const capped = (t: Todo) => (t.status === "in_progress" || t.priority === 1) && !aroundTheDay(t, loadAt);
    const alone = all.filter((t) => !todayIsEmpty(groupToday([t], groupAt)) && !capped(t));
    expect(alone.filter((t) => !read.has(t.id)).map((t) => [t.status, t.priority, t.dueAt, t.plannedFor])).toEqual([]);
    // the fixture fills every group, and more than the five focus todos the view keeps
    for (const group of Object.values(shown)) expect(group.length).toBeGreaterThan(0);
    expect(all.filter((t) => t.status === "in_progress" || t.priority === 1).length).toBeGreaterThan(5);
  });

  it("of the todos in focus whatever the hour, reads the first five in list order, past those shown elsewhere", async () => {
    const at = new Date(2026, 5, 30, 12, 0);
    const make = async (title: string, fields: Record<string, string | number | null>) => {
      const t = await createTodo({ title, priority: 3 });
      const set = Object.keys(fields).map((k) => `${k} = ?`).join(", ");
      p.database().prepare(`UPDATE todos SET ${set} WHERE id = ?`).run(...Object.values(fields), t.id);
    };
    // first in list order: overdue, in progress and of priority 1, so shown as overdue
    for (let i = 0; i < 3; i++) await make(`late ${i}`, { status: "in_progress", priority: 1, due_at: `2026-06-2${i} 09:00:00` });
    // due later in the afternoon: focus
    await make("this afternoon", { status: "planned", priority: 1, due_at: "2026-06-30 15:00:00" });
    // priority 1, due weeks ahead: focus, in the order of their due times
    for (let i = 0; i < 8; i++) await make(`ahead ${i}`, { status: "planned", priority: 1, due_at: `2026-09-1${i} 09:00:00` });
    // in progress without dates
    for (let i = 0; i < 2; i++) await make(`working ${i}`, { status: "in_progress" });
    // neither: not shown
    await make("someday", { status: "inbox", priority: 2, due_at: "2026-09-01 09:00:00" });

    const all = await listTodos();
    const today = await listTodos(todayViewFilter(at));
    expect(groupToday(today, at)).toEqual(groupToday(all, at));
    expect(groupToday(all, at).focus.map((t) => t.title)).toEqual(["this afternoon", "ahead 0", "ahead 1", "ahead 2", "ahead 3"]);
    expect(today.map((t) => t.title)).toEqual([
      "late 0",
      "late 1",
      "late 2",
      "this afternoon",
      "ahead 0",
      "ahead 1",
      "ahead 2",
      "ahead 3",
      "ahead 4",
    ]);
  });

  it("reads the same rows whatever the day's texts around it, and nothing cancelled or done before", async () => {
    await fillAround();
    const today = await listTodos(todayViewFilter(new Date(2026, 5, 30, 12, 0)));
    expect(today.some((t) => t.status === "cancelled")).toBe(false);
    for (const t of today.filter((x) => x.status === "done")) {
      expect([t.completedAt, t.updatedAt].some((x) => (x ?? "").slice(0, 10) >= "2026-06-29")).toBe(true);
    }
  });
});
