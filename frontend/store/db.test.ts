import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createNodeBus, installNodePlatform, type NodePlatform } from "../testing/nodePlatform";
import { getDb, migrateDb, resetDbForTests, schemaStatements, settingsSeedRows } from "./db";
import { addEvidence, getTodo, startTodo } from "./todos";
import type { SqlValue } from "../bridge/platform";
import { getSetting, setSetting } from "./settings";

let cleanups: (() => void)[] = [];
function install(opts: Parameters<typeof installNodePlatform>[0] = {}): NodePlatform {
  resetDbForTests();
  const { platform, cleanup } = installNodePlatform(opts);
  cleanups.push(cleanup);
  return platform;
}
let dir = "";
beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), "tavo-db-"));
});
afterEach(() => {
  for (const c of cleanups.reverse()) c();
  cleanups = [];
  resetDbForTests();
  rmSync(dir, { recursive: true, force: true });
});

function objects(p: NodePlatform, type: "table" | "index"): string[] {
  return (
    p
      .database()
      .prepare("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name")
      .all(type) as { name: string }[]
  ).map((r) => r.name);
}

describe("migration", () => {
  it("a new database ends with 10 tables, 6 indexes and the 25 seeded settings", async () => {
    const p = install();
    await getDb();
    expect(schemaStatements).toHaveLength(17);
    expect(objects(p, "table")).toEqual(
      [
        "todos",
        "evidence_events",
        "memories",
        "settings",
        "repo_sources",
        "app_events",
        "recurring_todos",
        "chat_messages",
        "learned_skills",
        "once_keys",
      ].sort(),
    );
    expect(objects(p, "index")).toEqual(
      [
        "idx_chat_messages",
        "idx_memories_key",
        "idx_todos_status",
        "idx_todos_due_at",
        "idx_evidence_todo",
        "idx_app_events_type",
      ].sort(),
    );
    const rows = p.database().prepare("SELECT key, value, updated_at FROM settings ORDER BY rowid").all() as {
      key: string;
      value: string;
      updated_at: string;
    }[];
    expect(rows.map((r) => [r.key, r.value])).toEqual(settingsSeedRows.map(([k, v]) => [k, v]));
    expect(rows[0].updated_at).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    expect(p.database().pragma("foreign_keys", { simple: true })).toBe(1);
  });

  it("reopening keeps user values and restores a deleted seeded key", async () => {
    const dbPath = join(dir, "tavo.db");
    install({ dbPath });
    await setSetting("checkin.morning", "07:15");
    await setSetting("app.language", "en");
    const db = await getDb();
    await db.execute("DELETE FROM settings WHERE key = $1", ["fox.size"]);
    expect(await getSetting("fox.size")).toBeNull();

    // A second page life over the same file.
    const p2 = install({ dbPath });
    await getDb();
    expect(await getSetting("checkin.morning")).toBe("07:15");
    expect(await getSetting("app.language")).toBe("en");
    expect(await getSetting("fox.size")).toBe("small");
    expect((p2.database().prepare("SELECT count(*) AS n FROM settings").get() as { n: number }).n).toBe(26);
  });

  it("keeps only the newest row of each memory key before the unique index is built", async () => {
    const bus = createNodeBus();
    cleanups.push(() => bus.close());
    const raw = bus.database();
    raw.exec(`CREATE TABLE memories (
      id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, value TEXT NOT NULL,
      category TEXT NOT NULL DEFAULT 'work_pattern', confidence REAL NOT NULL DEFAULT 0.5, source TEXT,
      created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
      updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')))`);
    const ins = raw.prepare("INSERT INTO memories (id, key, value, updated_at) VALUES (?, ?, ?, ?)");
    ins.run(4, "profile:name", "a", "2026-01-01 10:00:00");
    ins.run(9, "profile:name", "b", "2026-01-01 10:00:00");
    ins.run(12, "profile:name", "c", "2026-01-01 09:00:00");
    ins.run(20, null, "free 1", "2026-01-01 09:00:00");
    ins.run(21, null, "free 2", "2026-01-01 09:00:00");
    ins.run(30, "other", "solo", "2025-01-01 00:00:00");

    install({ bus });
    await getDb();
    expect(raw.prepare("SELECT id FROM memories ORDER BY id").all()).toEqual([
      { id: 9 },
      { id: 20 },
      { id: 21 },
      { id: 30 },
    ]);
    expect(() => ins.run(40, "profile:name", "dup", "2026-02-01 00:00:00")).toThrow(/UNIQUE/);
  });
});

describe("a database made before the evidence mark", () => {
  it("gets the column once, also when two pages open it at the same time; old rows keep no mark", async () => {
    const bus = createNodeBus();
    cleanups.push(() => bus.close());
    const raw = bus.database();
    raw.exec(`CREATE TABLE todos (
      id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, description TEXT, project TEXT,
      status TEXT NOT NULL DEFAULT 'inbox', priority INTEGER NOT NULL DEFAULT 3, due_at TEXT, planned_for TEXT,
      completed_at TEXT, source TEXT, evidence_type TEXT, evidence_ref TEXT, confidence REAL NOT NULL DEFAULT 0,
      created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
      updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')))`);
    raw.prepare("INSERT INTO todos (title, status) VALUES ('lama', 'planned')").run();

    const handles = ["main", "quick_add"].map((label) => {
      const page = install({ bus, windowLabel: label });
      return {
        id: "sqlite:tavo.db",
        execute: (q: string, v?: SqlValue[]) => page.sql.execute("sqlite:tavo.db", q, v),
        select: <T,>(q: string, v?: SqlValue[]) => page.sql.select<T>("sqlite:tavo.db", q, v),
        load: () => page.sql.load("sqlite:tavo.db"),
      };
    });
    for (const h of handles) await h.load();
    await Promise.all(handles.map((h) => migrateDb(h)));
    const columns = (raw.prepare("SELECT name FROM pragma_table_info('todos')").all() as { name: string }[]).map((c) => c.name);
    expect(columns.filter((c) => c === "evidence_mark")).toHaveLength(1);

    const old = await getTodo(1);
    expect(old).toMatchObject({ title: "lama", evidenceMark: null });
    await addEvidence({ todoId: 1, type: "app_activity", summary: "s", confidence: 0.3 });
    await startTodo(1);
    expect((await getTodo(1))?.evidenceMark).toBe(1);
  });
});

describe("getDb", () => {
  it("two early calls share one load and one migration", async () => {
    const p = install();
    let loads = 0;
    const load = p.sql.load.bind(p.sql);
    p.sql.load = async (u) => {
      loads++;
      await new Promise((r) => setTimeout(r, 10));
      return load(u);
    };
    const [a, b] = await Promise.all([getDb(), getDb()]);
    expect(a).toBe(b);
    expect(await getDb()).toBe(a);
    expect(loads).toBe(1);
    expect(p.sqlLog.filter((e) => e.query === "PRAGMA foreign_keys = ON")).toHaveLength(1);
  });

  it("a failing load is kept for the page's life: later calls and repositories fail without a new load", async () => {
    const p = install();
    let loads = 0;
    p.sql.load = async () => {
      loads++;
      throw new Error("unable to open database file");
    };
    await expect(getDb()).rejects.toThrow("unable to open database file");
    await expect(getDb()).rejects.toThrow("unable to open database file");
    await expect(getSetting("fox.size")).rejects.toThrow("unable to open database file");
    expect(loads).toBe(1);
  });

  it("a failing migration statement fails the open with the bridge's text", async () => {
    const p = install();
    const execute = p.sql.execute.bind(p.sql);
    p.sql.execute = async (db, q, v) => {
      if (q.includes("idx_todos_status")) throw new Error("disk I/O error");
      return execute(db, q, v);
    };
    await expect(getDb()).rejects.toThrow("disk I/O error");
    // Statements before the failing one stay applied.
    expect(objects(p, "table")).toContain("once_keys");
    expect(objects(p, "index")).not.toContain("idx_todos_due_at");
  });
});
