import { describe, expect, it } from "vitest";
import type { NodePlatform } from "../testing/nodePlatform";
import { useNodePlatform } from "../testing/setup";
import { createTodo, listTodos, todoStatuses } from "../store/todos";
import { dashboardCounts, groupReview, groupToday } from "./rules";
import { dayViewFilter } from "./useTodos";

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
