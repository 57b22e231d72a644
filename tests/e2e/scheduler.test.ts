// The minute scheduler lives in the main window's page: closing the main window only hides it, and
// the page's timers must keep running there. Todos that come due while the window is hidden get their
// reminders claimed by the page's later ticks.
//
// The test build lets page storage shorten the tick period, so the page is reloaded once with a
// one-second tick: the same timer and the same tick as in use, without waiting whole minutes.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startApp, waitFor, type RunningApp } from "./harness";

let app: RunningApp;
const db = "sqlite:tavo.db";
const tickKey = "tavo.test.tickPeriodMs";

beforeAll(async () => {
  app = await startApp();
});

afterAll(async () => {
  await app?.stop();
});

async function sql<T>(command: "sql.select" | "sql.execute", query: string, values: unknown[] = []): Promise<T> {
  const load = await app.invoke("quick_add", "sql.load", { db });
  if (!load.ok) throw new Error(`sql.load failed: ${String(load.error)}`);
  const r = await app.invoke("quick_add", command, { db, query, values });
  if (!r.ok) throw new Error(`${command} failed: ${String(r.error)}`);
  return r.value as T;
}

async function addDueTodo(title: string): Promise<number> {
  const inserted = await sql<{ lastInsertId: number }>(
    "sql.execute",
    "INSERT INTO todos (title, status, due_at) VALUES ($1, 'planned', datetime('now','localtime','-1 minute'))",
    [title],
  );
  expect(inserted.lastInsertId).toBeGreaterThan(0);
  return inserted.lastInsertId;
}

async function reminderClaimed(id: number): Promise<string | undefined> {
  const rows = await sql<Array<{ key: string }>>("sql.select", "SELECT key FROM once_keys WHERE key LIKE $1", [
    `due_reminder:${id}:%`,
  ]);
  return rows[0]?.key;
}

describe("scheduler in the hidden main window", () => {
  it("keeps ticking after the main window is closed to hide", async () => {
    await waitFor(() => app.windowInfo("main")?.mapped, "main shown");
    await waitFor(
      async () => (await sql<Array<{ n: number }>>("sql.select", "SELECT COUNT(*) AS n FROM settings"))[0]?.n >= 25,
      "the migrated database",
    );
    // Quiet hours hold reminders back; equal start and end switch them off whatever the clock says.
    for (const k of ["quietHours.start", "quietHours.end"]) {
      await sql("sql.execute", "UPDATE settings SET value = '00:00' WHERE key = $1", [k]);
    }

    // A fresh main page that ticks every second.
    await app.evaluate("main", `localStorage.setItem(${JSON.stringify(tickKey)}, "1000"); location.reload(); true`);
    await waitFor(async () => (await app.evaluate("main", "!!window.__tavoTest")) === true, "main page back");
    await waitFor(async () => (await app.invoke("main", "is_fox_visible")).ok, "main channel back");

    app.closeWindow("main");
    await waitFor(() => app.windowInfo("main")?.mapped === false, "main hidden");

    // Two todos one after the other: the second comes due only after the first was reminded, so at
    // least one tick of the hidden page's timer claims a reminder.
    const first = await addDueTodo("Uji jadwal tersembunyi");
    expect(await waitFor(() => reminderClaimed(first), "a reminder claimed by the hidden page", 15000, 200)).toMatch(
      new RegExp(`^due_reminder:${first}:`),
    );
    const second = await addDueTodo("Uji jadwal tersembunyi lagi");
    expect(await waitFor(() => reminderClaimed(second), "a later tick of the hidden page", 15000, 200)).toMatch(
      new RegExp(`^due_reminder:${second}:`),
    );
    expect(app.windowInfo("main")?.mapped).toBe(false);
  }, 120_000);
});
