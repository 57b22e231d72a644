// The minute scheduler lives in the main window's page: closing the main window only hides it, and
// the page's timers must keep running there. A todo that comes due while the window is hidden gets
// its reminder claimed by a later tick.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { TITLES, startApp, waitFor, windowInfo, wmctrlClose, type RunningApp } from "./harness";

let app: RunningApp;
const db = "sqlite:tavo.db";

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

describe("scheduler in the hidden main window", () => {
  it(
    "keeps ticking after the main window is closed to hide",
    async () => {
      await waitFor(() => windowInfo(TITLES.main)?.mapped, "main shown");
      // Let the first tick (run at mount) finish before the todo exists.
      await waitFor(
        async () => (await sql<Array<{ n: number }>>("sql.select", "SELECT COUNT(*) AS n FROM settings"))[0]?.n >= 25,
        "the migrated database",
      );
      // Quiet hours hold reminders back; equal start and end switch them off whatever the clock says.
      for (const k of ["quietHours.start", "quietHours.end"]) {
        await sql("sql.execute", "UPDATE settings SET value = '00:00' WHERE key = $1", [k]);
      }
      wmctrlClose(TITLES.main);
      await waitFor(() => windowInfo(TITLES.main)?.mapped === false, "main hidden");

      const inserted = await sql<{ lastInsertId: number }>(
        "sql.execute",
        "INSERT INTO todos (title, status, due_at) VALUES ($1, 'planned', datetime('now','localtime','-1 minute'))",
        ["Uji jadwal tersembunyi"],
      );
      const id = inserted.lastInsertId;
      expect(id).toBeGreaterThan(0);

      const key = await waitFor(
        async () => {
          const rows = await sql<Array<{ key: string }>>("sql.select", "SELECT key FROM once_keys WHERE key LIKE $1", [
            `due_reminder:${id}:%`,
          ]);
          return rows[0]?.key;
        },
        "a reminder claimed by a tick of the hidden page",
        100_000,
        1000,
      );
      expect(key.startsWith(`due_reminder:${id}:`)).toBe(true);
      expect(windowInfo(TITLES.main)?.mapped).toBe(false);
    },
    150_000,
  );
});
