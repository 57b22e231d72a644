// @vitest-environment jsdom
// The list hook under a burst of todo announcements: an engine run announces one change per todo,
// and every list on screen must not reload the whole table for each of them.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, waitFor } from "@testing-library/react";
import { appEventName } from "../bridge/events";
import type { SqlValue } from "../bridge/platform";
import type { NodePlatform } from "../testing/nodePlatform";
import { applyGuardianResult, runGuardian } from "../engine/guardian";
import { DashboardPage } from "./DashboardPage";
import { TasksPage } from "./TasksPage";
import { gate, renderAt, startPage } from "./test-support";

let p: NodePlatform;
let stop: () => void;
/** The list loads of the views (a select of todos in list order) and the rows they read. */
let loads: { count: number; rows: number; held: Promise<void> | null };

beforeEach(async () => {
  ({ platform: p, cleanup: stop } = await startPage());
  loads = { count: 0, rows: 0, held: null };
  const select = p.sql.select.bind(p.sql);
  p.sql.select = (async (db: string, query: string, values?: SqlValue[]) => {
    const list = query.startsWith("SELECT ") && query.includes(" FROM todos") && query.includes("ORDER BY priority");
    const rows = await select(db, query, values);
    if (list) {
      loads.count++;
      loads.rows += rows.length;
      if (loads.held) await loads.held; // read, not yet handed back
    }
    return rows;
  }) as typeof p.sql.select;
});

afterEach(() => {
  cleanup();
  stop();
});

const tileNum = (tile: string) => document.querySelector(`[data-tile="${tile}"] .bento-num`)?.textContent;

/** `n` todos in progress, due two days ago, written straight into the table. */
function overdueTodos(n: number): void {
  const insert = p
    .database()
    .prepare(
      "INSERT INTO todos (title, status, priority, due_at, created_at, updated_at) VALUES (?, 'in_progress', 2, " +
        "datetime('now','localtime','-2 days'), datetime('now','localtime','-3 days'), datetime('now','localtime','-3 days'))",
    );
  p.database().transaction(() => {
    for (let i = 1; i <= n; i++) insert.run(`Tugas lewat nomor ${i}`);
  })();
}

describe("reloads of a list on screen", () => {
  // The engine's 2,000 announcements, each a task of its own as the host's bus delivers them (here a
  // timer hop before each), or all within one task: a few dozen loads at most, and the final state.
  it.each([
    ["each announcement a task of its own", true, 30],
    ["all announcements in one task", false, 3],
  ])("an engine run turning 2,000 todos stale, %s: a bounded number of reloads, and the list shows the end", async (_name, hop, most) => {
    overdueTodos(2000);
    renderAt("/", <DashboardPage />);
    await waitFor(() => expect(tileNum("focus")).toBe("2000"));
    const before = { ...loads };
    if (hop) {
      const emit = p.emit.bind(p);
      p.emit = async (event, payload) => {
        await new Promise((r) => setTimeout(r, 0));
        return emit(event, payload);
      };
    }

    const result = await runGuardian(new Date());
    await applyGuardianResult(result, { allowNotify: false });
    expect(result.foxEvents).toHaveLength(2000);
    const updates = p.bus.deliveries.filter((d) => d.event === appEventName && (d.payload as { type: string }).type === "todo_updated");
    expect(updates).toHaveLength(2000);
    await waitFor(() => expect(tileNum("focus")).toBe("0"), { timeout: 5000 });
    expect(tileNum("overdue")).toBe("2000");

    const reloads = loads.count - before.count;
    expect(reloads).toBeGreaterThanOrEqual(1);
    expect(reloads).toBeLessThanOrEqual(most);
    expect(loads.rows - before.rows).toBeLessThanOrEqual(most * 2000);
  });

  it("changes announced one by one, each after the last reload ended, are spaced out", async () => {
    overdueTodos(3);
    renderAt("/tugas?view=today", <TasksPage />);
    await waitFor(() => expect(document.querySelectorAll(".todo-card")).toHaveLength(3));
    const first = loads.count;
    for (let i = 0; i < 40; i++) {
      p.database().prepare("UPDATE todos SET title = ? WHERE id = 2").run(`satu-satu ${i}`);
      p.bus.emitFromHost(appEventName, { type: "todo_updated", todoId: 2 });
      await new Promise((r) => setTimeout(r, 10));
    }
    await waitFor(() => expect(document.body.textContent).toContain("satu-satu 39"), { timeout: 3000 });
    expect(loads.count - first).toBeLessThanOrEqual(15);
  });

  it("announcements while a load is in flight bring one more load, which shows the last change", async () => {
    overdueTodos(3);
    renderAt("/tugas?view=today", <TasksPage />);
    await waitFor(() => expect(document.querySelectorAll(".todo-card")).toHaveLength(3));
    const first = loads.count;

    const hold = gate();
    loads.held = hold.promise;
    p.bus.emitFromHost(appEventName, { type: "todo_updated", todoId: 1 });
    await waitFor(() => expect(loads.count).toBe(first + 1)); // that load has read the table and waits
    for (let i = 0; i < 100; i++) {
      p.database().prepare("UPDATE todos SET title = ? WHERE id = 1").run(`ganti ${i}`);
      p.bus.emitFromHost(appEventName, { type: "todo_updated", todoId: 1 });
    }
    loads.held = null;
    hold.open();

    await waitFor(() => expect(document.body.textContent).toContain("ganti 99"));
    await new Promise((r) => setTimeout(r, 50));
    expect(loads.count - first).toBe(2);
  });
});
