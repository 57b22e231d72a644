// One engine run over many overdue todos in the real program, with the dashboard's list on screen.
// Each size starts the test build in a fresh home, fills the database with that many `in_progress`
// todos due two days ago (past the reminder window), shows the dashboard until its focus tile counts
// them all, then asks the main page for a progress check (the tray's check-now event): the git scan
// (no repositories) runs the engine, which turns every todo stale. Printed per size:
//   - the time until the engine has written every todo (read from another window's SQL worker);
//   - the time until the dashboard shows the final state (its focus tile reads 0);
//   - the main page's list loads during the run, the rows they read and the time from asking to the
//     answer summed over them (the page's own work on a list comes on top), and the rows of every
//     select of the main page.
// Notifications are switched off (a stale nag per todo would measure the notification daemon) and
// the activity watcher too (its poll reads the active list every 45 s).
//   npm run bench:engine [-- sizes...]   (TAVO_BENCH_NO_LIST=1: the same run without a list on screen)
import type { Client } from "chrome-remote-interface";
import { sleep, startProgram } from "./host-process.mjs";

const sizes = (() => {
  const given = process.argv.slice(2).filter((a) => /^\d+$/.test(a)).map(Number);
  return given.length > 0 ? given : [2_000, 10_000];
})();
/** Longest wait for one run; a run still going then is reported as unfinished. */
const limitMs = Number(process.env.TAVO_BENCH_LIMIT_MS ?? 300_000);
const db = "sqlite:tavo.db";
/** TAVO_BENCH_NO_LIST=1: the run with the appearance page shown in place of the dashboard. */
const withoutList = process.env.TAVO_BENCH_NO_LIST === "1";

async function evaluate<T>(page: Client, expression: string): Promise<T> {
  const r = await page.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
  if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
  return r.result.value as T;
}

async function until(page: Client, expression: string, what: string, limit = 60_000): Promise<void> {
  const t0 = Date.now();
  while (Date.now() - t0 < limit) {
    if (await evaluate<boolean>(page, expression).catch(() => false)) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function invoke<T>(page: Client, command: string, args: Record<string, unknown>): Promise<T> {
  const r = await evaluate<{ ok: boolean; value?: T; error?: string }>(
    page,
    `window.__tavoTest.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: String(e && e.message ? e.message : e) }))`,
  );
  if (!r.ok) throw new Error(`${command} failed: ${r.error}`);
  return r.value as T;
}

const sql = <T>(page: Client, command: "sql.select" | "sql.execute", query: string, values: unknown[] = []) =>
  invoke<T>(page, command, { db, query, values });

// Installed in the main page: counts the answers of its SQL selects as they arrive on the channel.
// A list load is a select of todos in the list order. Rows are counted as the objects of the answer.
const counterScript = `(async () => {
  const b = await window.__tavoChannel;
  const kinds = new Map();
  const c = { listLoads: 0, listRows: 0, listMs: 0, selects: 0, rows: 0 };
  window.__benchCounts = c;
  const call = b.call;
  b.call = function (id, name, argsJson) {
    if (name === "sql.select") {
      const query = JSON.parse(argsJson).query || "";
      kinds.set(id, { list: /FROM todos/.test(query) && /ORDER BY priority/.test(query), at: performance.now() });
    }
    return call.apply(this, arguments);
  };
  b.answer.connect((id, ok, json) => {
    const kind = kinds.get(id);
    if (kind === undefined) return;
    kinds.delete(id);
    const rows = ok ? (json.match(/\\{"/g) || []).length : 0;
    c.selects++;
    c.rows += rows;
    if (kind.list) {
      c.listLoads++;
      c.listRows += rows;
      c.listMs += performance.now() - kind.at;
    }
  });
  return true;
})()`;

async function runOnce(n: number): Promise<string> {
  const program = await startProgram();
  try {
    const main = await program.page("main");
    const quickAdd = await program.page("quick_add");
    await until(main, "!!window.__tavoTest && document.querySelector('[data-tile=focus]') !== null", "the dashboard");
    await invoke(quickAdd, "sql.load", { db });
    await until(quickAdd, "true", "quick add");
    for (let i = 0; ; i++) {
      const ok = await sql(quickAdd, "sql.select", "SELECT 1 FROM settings WHERE key = 'notify.enabled' OR key = 'activity.mode'").then(
        () => true,
        () => false,
      );
      if (ok) break;
      if (i === 100) throw new Error("the database did not appear");
      await sleep(100);
    }
    await sql(quickAdd, "sql.execute", "INSERT OR REPLACE INTO settings (key, value) VALUES ('notify.enabled', 'false'), ('activity.mode', 'off')");
    // let the first tick (reviews, the first scan) pass before the todos arrive
    await sleep(3000);
    await sql(
      quickAdd,
      "sql.execute",
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < $1) " +
        "INSERT INTO todos (title, status, priority, due_at, created_at, updated_at) " +
        "SELECT 'Tugas lewat nomor ' || i, 'in_progress', 2, datetime('now','localtime','-2 days'), " +
        "datetime('now','localtime','-3 days'), datetime('now','localtime','-3 days') FROM k",
      [n],
    );
    await evaluate(main, `window.__tavoTest.emit("tavo://app-event", { type: "todos_changed" }).then(() => true)`);
    const focus = "document.querySelector('[data-tile=focus] .bento-num')?.textContent";
    await until(main, `${focus} === ${JSON.stringify(String(n))}`, "the dashboard's count of the new todos", 120_000);
    await sleep(2000);
    if (withoutList) {
      // for comparison: the same run with no list on screen
      await evaluate(main, `(location.hash = "#/tampilan", true)`);
      await sleep(2000);
    }
    await evaluate(main, counterScript);

    const t0 = Date.now();
    await evaluate(main, `window.__tavoTest.emit("tray://check_now").then(() => true)`);
    let written: number | null = null;
    let shown: number | null = null;
    while (Date.now() - t0 < limitMs && (written === null || shown === null)) {
      if (withoutList) shown = 0;
      else if (shown === null && (await evaluate<string>(main, `${focus}`).catch(() => "")) === "0") shown = Date.now() - t0;
      if (written === null) {
        const rows = await sql<Array<{ n: number }>>(quickAdd, "sql.select", "SELECT COUNT(*) AS n FROM todos WHERE status = 'stale'").catch(() => []);
        if (rows[0]?.n === n) written = Date.now() - t0;
      }
      await sleep(50);
    }
    const counts = await evaluate<{ listLoads: number; listRows: number; listMs: number; selects: number; rows: number }>(
      main,
      "({ ...window.__benchCounts })",
    ).catch(() => null);
    await main.close();
    await quickAdd.close();
    const s = (ms: number | null) => (ms === null ? `not within ${limitMs / 1000} s` : `${(ms / 1000).toFixed(2)} s`);
    const c = counts
      ? `${counts.listLoads} list loads reading ${counts.listRows} rows (their selects answered in ${(counts.listMs / 1000).toFixed(2)} s in all); ` +
        `all selects ${counts.selects}, ${counts.rows} rows`
      : "counts lost (page gone)";
    const final = withoutList ? "no list shown" : `dashboard final ${s(shown)}`;
    return `${String(n).padStart(6)} overdue todos: engine writes done ${s(written)}, ${final}; ${c}`;
  } finally {
    await program.stop();
  }
}

export async function main(): Promise<void> {
  const lines: string[] = [];
  for (const n of sizes) lines.push(await runOnce(n));
  console.log("One engine run (check now) with the dashboard shown (real program, Xvfb, software compositing):");
  for (const line of lines) console.log("  " + line);
}
