// The database file read by another SQLite client while the pages write to it (a user looking
// inside with the sqlite3 shell, a backup tool), two copies of the program on one profile, and the
// assistant's file commands in a workspace that takes in the database's folder. Nothing the pages
// were told is saved may go missing, and the program must stay up.
import { execFile } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterEach, describe, expect, it } from "vitest";
import { LABELS, makeHome, sleep, startApp, type Label, type RunningApp } from "./harness";

const run = promisify(execFile);
const db = "sqlite:tavo.db";

let apps: RunningApp[] = [];
let homes: string[] = [];

afterEach(async () => {
  for (const app of apps) await app.stop();
  for (const home of homes) rmSync(home, { recursive: true, force: true });
  apps = [];
  homes = [];
});

function databaseFile(home: string): string {
  return join(home, "config", "com.tavo-doroz.app", "tavo.db");
}

/** Runs statements in the sqlite3 shell: it opens the file, runs them, and closes it. */
async function sqliteShell(file: string, sql: string): Promise<string> {
  const { stdout, stderr } = await run("sqlite3", ["-cmd", ".timeout 5000", file, sql], { timeout: 20000 });
  if (stderr) throw new Error(`sqlite3: ${stderr}`);
  return stdout.trim();
}

const countRows = (file: string, tag: string) =>
  sqliteShell(file, `SELECT count(*) FROM todos WHERE title LIKE '${tag}-%';`).then(Number);

/** Has one window's page insert `count` todos, one after another, without the test waiting for them. */
function insertFromPage(app: RunningApp, label: Label, tag: string, from: number, count: number): Promise<number> {
  return app.evaluate<number>(
    label,
    `(async () => {
       await window.__tavoTest.invoke("sql.load", { db: ${JSON.stringify(db)} });
       for (let i = ${from}; i < ${from + count}; i++) {
         await window.__tavoTest.invoke("sql.execute", { db: ${JSON.stringify(db)},
           query: "INSERT INTO todos (title, source) VALUES ($1, 'manual')", values: [${JSON.stringify(tag)} + "-" + i] });
         await new Promise((r) => setTimeout(r, 25)); // spaced, so the other client's reads fall between the writes
       }
       return ${count};
     })()`,
  );
}

/** Every window's page runs a statement, so that all four connections are open. */
async function connectAllWindows(app: RunningApp): Promise<void> {
  for (const label of LABELS) {
    const r = await app.invoke(label, "sql.select", { db, query: "SELECT count(*) AS n FROM todos", values: [] });
    expect(r.ok, `${label}: ${JSON.stringify(r)}`).toBe(true);
  }
}

/** Reads the row count with the shell again and again until `writing` is done; gives the counts seen. */
async function readWhile(file: string, tag: string, writing: Promise<unknown>): Promise<number[]> {
  let done = false;
  void writing.finally(() => (done = true)).catch(() => undefined);
  const seen: number[] = [];
  while (!done) {
    seen.push(await countRows(file, tag));
    await sleep(60); // the pace of the reads, not a wait for anything
  }
  return seen;
}

async function quit(app: RunningApp): Promise<void> {
  void app.invoke("main", "quit_app").catch(() => undefined);
  expect(await app.waitForExit(10000)).toBe(0);
}

describe("another SQLite client beside the running program", () => {
  it("sees every row the pages insert, and none of them is lost when the program quits", async () => {
    const home = makeHome();
    homes.push(home);
    const app = await startApp({ home });
    apps.push(app);
    const file = databaseFile(home);
    await connectAllWindows(app);
    expect(await countRows(file, "berbagi")).toBe(0);

    // 50 todos from the four windows at once, in five rounds; in each round the shell reads the
    // file while the pages write.
    const seen: number[] = [];
    let written = 0;
    for (let round = 0; round < 5; round++) {
      const writing = Promise.all(
        LABELS.map((label, w) => insertFromPage(app, label, "berbagi", round * 10 + [0, 3, 6, 8][w], w < 2 ? 3 : 2)),
      );
      const [counts, n] = await Promise.all([writing, countRows(file, "berbagi")]);
      written += counts.reduce((a, b) => a + b, 0);
      seen.push(n);
    }
    expect(written).toBe(50);
    // Each read sees at least what the one before it saw.
    for (let i = 1; i < seen.length; i++) expect(seen[i]).toBeGreaterThanOrEqual(seen[i - 1]);
    expect(await countRows(file, "berbagi")).toBe(50);
    expect(app.alive).toBe(true);
    const pages = await app.invoke("fox", "sql.select", {
      db,
      query: "SELECT count(*) AS n FROM todos WHERE title LIKE 'berbagi-%'",
      values: [],
    });
    expect(pages).toEqual({ ok: true, value: [{ n: 50 }] });

    await quit(app);
    expect(await countRows(file, "berbagi")).toBe(50);
    expect(await sqliteShell(file, "PRAGMA integrity_check;")).toBe("ok");
  });

  it("two copies of the program on one profile lose none of each other's rows", async () => {
    const home = makeHome();
    homes.push(home);
    const first = await startApp({ home });
    apps.push(first);
    const second = await startApp({ home });
    apps.push(second);
    const file = databaseFile(home);
    await connectAllWindows(first);
    await connectAllWindows(second);

    const writing = Promise.all([
      insertFromPage(first, "main", "kembar", 0, 15),
      insertFromPage(first, "quick_add", "kembar", 15, 10),
      insertFromPage(second, "main", "kembar", 25, 15),
      insertFromPage(second, "chat", "kembar", 40, 10),
    ]);
    await readWhile(file, "kembar", writing);
    expect(await countRows(file, "kembar")).toBe(50);
    for (const app of [first, second]) {
      expect(app.alive).toBe(true);
      const r = await app.invoke("fox", "sql.select", {
        db,
        query: "SELECT count(*) AS n, count(DISTINCT title) AS d FROM todos WHERE title LIKE 'kembar-%'",
        values: [],
      });
      expect(r).toEqual({ ok: true, value: [{ n: 50, d: 50 }] });
    }

    await quit(second);
    // The copy still running goes on writing, and the rows reach the file.
    await insertFromPage(first, "fox", "kembar", 50, 5);
    expect(await countRows(file, "kembar")).toBe(55);
    await quit(first);
    expect(await countRows(file, "kembar")).toBe(55);
    expect(await sqliteShell(file, "PRAGMA integrity_check;")).toBe("ok");
  });

  it("a workspace over the database's folder: the file commands leave the live files alone, and a kill loses no row", async () => {
    const home = makeHome();
    homes.push(home);
    const app = await startApp({ home });
    apps.push(app);
    await connectAllWindows(app);
    expect(await insertFromPage(app, "main", "sebelum", 0, 20)).toBe(20);

    // The assistant's workspace is the home folder; it asks to remove or replace the database's
    // files, or their folder, as its delete and write skills call the host.
    const folder = "config/com.tavo-doroz.app";
    const held = "file ini sedang dibuka Tavo sendiri";
    for (const name of ["tavo.db-wal", "tavo.db-shm", "tavo.db"]) {
      const rel = `${folder}/${name}`;
      expect(await app.invoke("main", "fs_delete", { base: home, rel }), rel).toEqual({
        ok: false,
        error: `Gagal hapus file: ${held}`,
      });
      expect(await app.invoke("chat", "fs_write", { base: home, rel, content: "", append: null }), rel).toEqual({
        ok: false,
        error: `Gagal nulis file: ${held}`,
      });
      expect(existsSync(join(home, rel)), rel).toBe(true);
    }
    const removeFolder = await app.invoke("main", "fs_delete", { base: home, rel: folder });
    expect(removeFolder.ok).toBe(false);
    expect(removeFolder).toMatchObject({ error: expect.stringMatching(/^Gagal hapus folder \(harus kosong\): /) });

    // The pages go on writing; then the program is killed, with no chance to tidy up.
    expect(await insertFromPage(app, "fox", "sesudah", 0, 20)).toBe(20);
    process.kill(-(app.proc.pid as number), "SIGKILL");
    expect(await app.waitForExit(10000)).toBeNull();

    // Started again, the program finds every row.
    const again = await startApp({ home });
    apps.push(again);
    const rows = await again.invoke("main", "sql.select", {
      db,
      query: "SELECT count(*) AS n FROM todos WHERE title LIKE 'sebelum-%' OR title LIKE 'sesudah-%'",
      values: [],
    });
    expect(rows).toEqual({ ok: true, value: [{ n: 40 }] });
    await quit(again);
    const file = databaseFile(home);
    expect(await countRows(file, "sebelum")).toBe(20);
    expect(await countRows(file, "sesudah")).toBe(20);
    expect(await sqliteShell(file, "PRAGMA integrity_check;")).toBe("ok");
  });
});
