import { describe, expect, it } from "vitest";
import type { Todo } from "../store/todos";
import { lookupText, textTables } from "../i18n/texts";
import { makeTodo } from "../testing/todo";
import {
  cardActions,
  cardChips,
  dashboardCounts,
  dayAtNine,
  evidenceLabel,
  greetingKey,
  groupProjects,
  groupReview,
  groupToday,
  isNavActive,
  isTaskView,
  memoryChips,
  navItems,
  routeAfterAdd,
  taskViewOf,
  todayIsEmpty,
} from "./rules";

// Tuesday 30 June 2026, 14:00 local.
const now = new Date(2026, 5, 30, 14, 0, 0);
const today = "2026-06-30";
const yesterday = "2026-06-29";
const tomorrow = "2026-07-01";

let nextId = 1;
function todo(p: Partial<Todo> & { title?: string } = {}): Todo {
  const id = nextId++;
  return makeTodo({ id, title: `todo ${nextId}`, ...p });
}

const tId = (key: string) => lookupText(textTables, "id", key);

describe("dashboard counts", () => {
  it("counts each todo by the one-pass rules", () => {
    const list = [
      todo({ title: "cancelled p1", status: "cancelled", priority: 1 }),
      todo({ title: "done today", status: "done", completedAt: `${today} 09:00:00`, priority: 1 }),
      todo({ title: "done, edited today", status: "done", completedAt: null, updatedAt: `${today} 10:00:00` }),
      todo({ title: "done yesterday", status: "done", completedAt: `${yesterday} 09:00:00` }),
      todo({ title: "probably", status: "probably_done", priority: 1, dueAt: `${yesterday}T10:00:00` }),
      todo({ title: "needs check", status: "needs_confirmation" }),
      todo({ title: "overdue p1", status: "planned", priority: 1, dueAt: `${yesterday}T10:00:00` }),
      todo({ title: "inbox plain", status: "inbox" }),
      todo({ title: "blocked due today", status: "blocked", dueAt: `${today}T18:00:00` }),
      todo({ title: "stale planned today", status: "stale", plannedFor: `${today}T09:00:00` }),
      todo({ title: "in progress", status: "in_progress" }),
      todo({ title: "later", status: "planned", dueAt: `${tomorrow}T09:00:00` }),
    ];
    const c = dashboardCounts(list, now);
    expect(c.doneToday).toBe(2);
    expect(c.needsConfirm).toBe(2);
    expect(c.inbox).toBe(1);
    expect(c.overdue).toBe(1);
    expect(c.focus).toBe(4);
    expect(c.focusList.map((t) => t.title)).toEqual([
      "overdue p1",
      "blocked due today",
      "stale planned today",
      "in progress",
    ]);
  });

  it("counts six focus todos but lists the first four in list order", () => {
    const list = Array.from({ length: 6 }, (_, i) => todo({ title: `f${i}`, priority: 1 }));
    const c = dashboardCounts(list, now);
    expect(c.focus).toBe(6);
    expect(c.focusList.map((t) => t.title)).toEqual(["f0", "f1", "f2", "f3"]);
  });

  it("treats an unreadable due time as not overdue and not today", () => {
    const c = dashboardCounts([todo({ status: "planned", dueAt: "next tuesday" })], now);
    expect(c).toMatchObject({ overdue: 0, focus: 0 });
  });
});

describe("memory chips", () => {
  it.each([
    [0, 0, 0],
    [5, 5, 0],
    [7, 5, 2],
  ])("with %i memories shows %i chips and +%i", (count, shown, more) => {
    const chips = memoryChips(Array.from({ length: count }, (_, i) => `m${i}`));
    expect(chips.shown).toHaveLength(shown);
    expect(chips.more).toBe(more);
  });
});

describe("today grouping", () => {
  it("puts each todo in at most one group, testing in order", () => {
    const list = [
      todo({ title: "p1 no dates", priority: 1 }),
      todo({ title: "p1 blocked", priority: 1, status: "blocked" }),
      todo({ title: "overdue in progress", status: "in_progress", dueAt: `${yesterday}T10:00:00` }),
      todo({ title: "stale", status: "stale" }),
      todo({ title: "probably", status: "probably_done" }),
      todo({ title: "done edited today", status: "done", completedAt: `${yesterday} 10:00:00`, updatedAt: `${today} 08:00:00` }),
      todo({ title: "done long ago", status: "done", completedAt: `${yesterday} 10:00:00` }),
      todo({ title: "cancelled", status: "cancelled", priority: 1 }),
      todo({ title: "planned tomorrow", status: "planned", dueAt: `${tomorrow}T10:00:00` }),
      todo({ title: "planned for today", status: "inbox", plannedFor: `${today}T09:00:00` }),
    ];
    const g = groupToday(list, now);
    const titles = (l: Todo[]) => l.map((t) => t.title);
    expect(titles(g.focus)).toEqual(["p1 no dates", "planned for today"]);
    expect(titles(g.blocked)).toEqual(["p1 blocked"]);
    expect(titles(g.staleOverdue)).toEqual(["overdue in progress", "stale"]);
    expect(titles(g.needsConfirm)).toEqual(["probably"]);
    expect(titles(g.doneToday)).toEqual(["done edited today"]);
    expect(todayIsEmpty(g)).toBe(false);
  });

  it("keeps the first five focus todos", () => {
    const g = groupToday(Array.from({ length: 6 }, (_, i) => todo({ title: `f${i}`, status: "in_progress" })), now);
    expect(g.focus.map((t) => t.title)).toEqual(["f0", "f1", "f2", "f3", "f4"]);
  });

  it("is empty without todos", () => {
    expect(todayIsEmpty(groupToday([], now))).toBe(true);
  });
});

describe("review grouping", () => {
  it("sorts by status, open todos past due into stale", () => {
    const list = [
      todo({ title: "done today", status: "done", completedAt: `${today} 09:00:00` }),
      todo({ title: "done yesterday", status: "done", completedAt: `${yesterday} 09:00:00` }),
      todo({ title: "probably", status: "probably_done" }),
      todo({ title: "needs", status: "needs_confirmation" }),
      todo({ title: "blocked", status: "blocked", dueAt: `${yesterday}T09:00:00` }),
      todo({ title: "stale", status: "stale" }),
      todo({ title: "cancelled", status: "cancelled" }),
      todo({ title: "overdue in progress", status: "in_progress", dueAt: `${today}T13:59:00` }),
      todo({ title: "inbox", status: "inbox" }),
      todo({ title: "planned later today", status: "planned", dueAt: `${today}T14:01:00` }),
    ];
    const g = groupReview(list, now);
    const titles = (l: Todo[]) => l.map((t) => t.title);
    expect(titles(g.done)).toEqual(["done today"]);
    expect(titles(g.probably)).toEqual(["probably", "needs"]);
    expect(titles(g.blocked)).toEqual(["blocked"]);
    expect(titles(g.stale)).toEqual(["stale", "overdue in progress"]);
    expect(titles(g.open)).toEqual(["inbox", "planned later today"]);
  });
});

describe("project grouping", () => {
  it("groups by project, names in locale order, the no-project group sorted by its text", () => {
    const list = [
      todo({ title: "a", project: "zeta" }),
      todo({ title: "b", project: null }),
      todo({ title: "c", project: "Alpha" }),
      todo({ title: "d", project: "zeta" }),
      todo({ title: "e", project: "" }),
    ];
    const groups = groupProjects(list, "Tanpa project");
    expect(groups.map((g) => g.name)).toEqual(["Alpha", "Tanpa project", "zeta"]);
    expect(groups[1].todos.map((t) => t.title)).toEqual(["b", "e"]);
    expect(groups[2].todos.map((t) => t.title)).toEqual(["a", "d"]);
  });
});

describe("todo card chips", () => {
  const due = (text: string | null) => (text ? `label(${text})` : null);

  it.each<[string, Partial<Todo>, [string, string, boolean?][]]>([
    ["priority only", { priority: 2 }, [["priority", "Sedang"]]],
    ["priority without a text", { priority: 7 }, [["priority", "P7"]]],
    ["project", { project: "tavo" }, [["priority", "Rendah"], ["project", "📁 tavo"]]],
    [
      "overdue, not done",
      { dueAt: `${yesterday}T09:00:00`, status: "planned" },
      [["priority", "Rendah"], ["due", `🕒 label(${yesterday}T09:00:00)`, true]],
    ],
    [
      "overdue but done",
      { dueAt: `${yesterday}T09:00:00`, status: "done" },
      [["priority", "Rendah"], ["due", `🕒 label(${yesterday}T09:00:00)`, false]],
    ],
    ["confidence 0.55", { confidence: 0.55 }, [["priority", "Rendah"], ["confidence", "Yakin 55%"]]],
    ["evidence unknown", { evidenceType: "unknown" }, [["priority", "Rendah"]]],
    ["evidence known", { evidenceType: "local_git_commit" }, [["priority", "Rendah"], ["evidence", "Bukti: commit lokal"]]],
    ["evidence without a text", { evidenceType: "slack_thread_closed" }, [["priority", "Rendah"], ["evidence", "slack thread closed"]]],
  ])("%s", (_name, fields, expected) => {
    const chips = cardChips(todo(fields), tId, due, now);
    expect(chips.map((c) => [c.kind, c.text, ...(c.kind === "due" ? [c.danger] : [])])).toEqual(expected);
  });

  it("labels evidence from the English table when English is current", () => {
    const tEn = (key: string) => lookupText(textTables, "en", key);
    expect(evidenceLabel("ci_success", tEn)).toBe("Evidence: CI success");
  });

  it.each([
    ["inbox", ["start", "done", "block", "snooze", "delete"]],
    ["in_progress", ["done", "block", "snooze", "delete"]],
    ["blocked", ["start", "done", "snooze", "delete"]],
    ["done", ["delete"]],
    ["cancelled", ["delete"]],
  ])("actions of a %s todo", (status, actions) => {
    expect(cardActions(status)).toEqual(actions);
  });
});

describe("small rules", () => {
  it.each([
    [0, "dash.greet.morning"],
    [10, "dash.greet.morning"],
    [11, "dash.greet.afternoon"],
    [14, "dash.greet.afternoon"],
    [15, "dash.greet.evening"],
    [17, "dash.greet.evening"],
    [18, "dash.greet.night"],
    [23, "dash.greet.night"],
  ])("greetingKey(%i) is %s", (hour, key) => {
    expect(greetingKey(hour)).toBe(key);
  });

  it.each([
    [new Date(2026, 5, 29, 23, 59), 0, "2026-06-29T09:00:00"],
    [new Date(2026, 5, 30, 0, 1), 1, "2026-07-01T09:00:00"],
    [new Date(2026, 11, 31, 20, 0), 1, "2027-01-01T09:00:00"],
    [new Date(2028, 1, 28, 8, 0), 1, "2028-02-29T09:00:00"],
  ])("dayAtNine from %s plus %i days", (from, days, expected) => {
    expect(dayAtNine(days, from)).toBe(expected);
  });

  it("falls back to the today view for unknown names", () => {
    expect(["today", "inbox", "projects", "review"].every(isTaskView)).toBe(true);
    expect(isTaskView("Today")).toBe(false);
    expect(taskViewOf("bogus")).toBe("today");
    expect(taskViewOf(null)).toBe("today");
    expect(taskViewOf("review")).toBe("review");
  });

  it("marks navigation entries active: exact for home, by prefix for the others", () => {
    const [home, tasks, , , settings] = navItems;
    expect(isNavActive(home, "/")).toBe(true);
    expect(isNavActive(home, "/tugas")).toBe(false);
    expect(isNavActive(tasks, "/tugas")).toBe(true);
    expect(isNavActive(tasks, "/tugasx")).toBe(false);
    expect(isNavActive(settings, "/settings/x")).toBe(true);
    expect(navItems.map((n) => n.to)).toEqual(["/", "/tugas", "/chat", "/tampilan", "/settings"]);
  });

  it("sends an inbox add to the inbox view, anything else to today", () => {
    expect(routeAfterAdd("inbox")).toBe("/tugas?view=inbox");
    expect(routeAfterAdd("planned")).toBe("/tugas?view=today");
  });
});
