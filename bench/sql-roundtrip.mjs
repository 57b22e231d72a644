// Page-to-host round trip of the SQL bridge, side by side with the same statements run directly on
// the C++ side. Needs the test build and a desktop:
//   make build-test && bash scripts/with-display.sh node bench/sql-roundtrip.mjs
// (TAVO_BIN may name another test build of the program; the C++ figures come from the
// sql_bridge_bench program beside it.)
//
// Figures: a one-row select, p50 and p99 over 1,000 calls made one after another from the main
// window's page through the real channel; a select of 10,000 todo rows, p50 and p99 over 20 calls.
// Target: the bridge adds less than 1 ms at p50 to the one-row select.
import { execFileSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { sleep, startProgram } from "./host-process.mjs";

const bin = resolve(process.env.TAVO_BIN ?? "build/test/tavo-doroz");

// Runs in the main window's page.
const pageBench = `(async () => {
  const call = (name, args) => window.__tavoTest.invoke(name, args);
  const db = "sqlite:tavo.db";
  const create = ${JSON.stringify(
    "CREATE TABLE IF NOT EXISTS todos (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, description TEXT, project TEXT, status TEXT NOT NULL DEFAULT 'inbox', priority INTEGER NOT NULL DEFAULT 3, due_at TEXT, planned_for TEXT, completed_at TEXT, source TEXT, evidence_type TEXT, evidence_ref TEXT, confidence REAL NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')), updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')))",
  )};
  const fill = ${JSON.stringify(
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10000) INSERT INTO todos (title, description, project, status, priority, due_at, source, confidence) SELECT 'Tugas nomor ' || x, 'Catatan untuk tugas ' || x, 'proyek-' || (x % 7), 'planned', 1 + x % 3, '2026-07-01 10:00:00', 'manual', 0.25 FROM n",
  )};
  await call("sql.load", { db });
  await call("sql.execute", { db, query: create, values: [] });
  await call("sql.execute", { db, query: "DELETE FROM todos", values: [] });
  await call("sql.execute", { db, query: fill, values: [] });
  const ids = await call("sql.select", { db, query: "SELECT id FROM todos ORDER BY id", values: [] });
  const one = [], all = [];
  for (let i = 0; i < 1000; i++) {
    const t0 = performance.now();
    const rows = await call("sql.select", { db, query: "SELECT * FROM todos WHERE id = $1", values: [ids[i % ids.length].id] });
    one.push(performance.now() - t0);
    if (rows.length !== 1) throw new Error("one-row select gave " + rows.length);
  }
  for (let i = 0; i < 20; i++) {
    const t0 = performance.now();
    const rows = await call("sql.select", { db, query: "SELECT * FROM todos ORDER BY id", values: [] });
    all.push(performance.now() - t0);
    if (rows.length !== 10000) throw new Error("full select gave " + rows.length);
  }
  const q = (a, p) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.round(p * (s.length - 1)))]; };
  return { oneRow: { p50: q(one, 0.5), p99: q(one, 0.99) }, allRows: { p50: q(all, 0.5), p99: q(all, 0.99) } };
})()`;

const host = JSON.parse(execFileSync(join(dirname(bin), "sql_bridge_bench"), ["--json"], { encoding: "utf8" }));
const program = await startProgram();
let page;
try {
  const client = await program.page("main");
  for (let i = 0; i < 100; i++) {
    if ((await client.Runtime.evaluate({ expression: "!!window.__tavoTest", returnByValue: true })).result.value) break;
    await sleep(100);
  }
  const r = await client.Runtime.evaluate({ expression: pageBench, awaitPromise: true, returnByValue: true });
  if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
  page = r.result.value;
  await client.close().catch(() => {});
} finally {
  await program.stop();
}

const row = (label, a, b) =>
  console.log(
    label.padEnd(26),
    a.toFixed(3).padStart(10),
    b.toFixed(3).padStart(10),
    (a / b).toFixed(1).padStart(8) + "x",
    (a - b).toFixed(3).padStart(10),
  );
console.log("SQL bridge (ms)".padEnd(26), "page".padStart(10), "direct".padStart(10), "ratio".padStart(9), "added".padStart(10));
row("one-row select p50", page.oneRow.p50, host.direct.oneRow.p50);
row("one-row select p99", page.oneRow.p99, host.direct.oneRow.p99);
row("10,000-row select p50", page.allRows.p50, host.direct.allRows.p50);
row("10,000-row select p99", page.allRows.p99, host.direct.allRows.p99);
console.log(`host handler alone: one-row p50 ${host.handler.oneRow.p50.toFixed(3)} ms, 10,000-row p50 ${host.handler.allRows.p50.toFixed(3)} ms`);
const added = page.oneRow.p50 - host.direct.oneRow.p50;
console.log(`bridge adds ${added.toFixed(3)} ms at p50 to a one-row select (target: under 1 ms): ${added < 1 ? "met" : "NOT met"}`);
