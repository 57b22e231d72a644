// The page's handle to the one local database, "sqlite:tavo.db", reached through the host's SQL bridge.
//
// The first `getDb` of a page loads the database and runs the whole migration (every statement is
// harmless when run again, so there is no schema version); that first outcome, a failure included,
// is kept for the life of the page. Statements use `$1`, `$2`, ...; no operation uses a transaction.
import type { ExecuteResult, SqlBridge, SqlRow, SqlValue } from "../bridge/platform";
import { sqlBridge } from "../bridge/services";

export const databaseUrl = "sqlite:tavo.db";

/** Local time as the database writes it: YYYY-MM-DD HH:MM:SS on the machine's clock. */
export const sqlNow = "datetime('now','localtime')";

export interface Db {
  /** The database's identifier given by the bridge's load. */
  readonly id: string;
  execute(query: string, values?: SqlValue[]): Promise<ExecuteResult>;
  select<T = SqlRow>(query: string, values?: SqlValue[]): Promise<T[]>;
}

/** The default router service on the local machine (the seeded `llm.baseUrl`). */
export const defaultLlmBaseUrl = "http://localhost:20128/v1";

/** The 25 seeded settings, in the order of the settings key table. */
export const settingsSeedRows: ReadonlyArray<readonly [string, string]> = [
  ["app.timezone", "Asia/Jakarta"],
  ["checkin.morning", "08:30"],
  ["checkin.midday", "13:00"],
  ["checkin.evening", "18:30"],
  ["quietHours.start", "22:00"],
  ["quietHours.end", "07:00"],
  ["fox.enabled", "true"],
  ["fox.size", "small"],
  ["fox.gravityMode", "floor"],
  ["fox.appearance", "base"],
  ["fox.x", "0"],
  ["fox.y", "0"],
  ["llm.enabled", "false"],
  ["llm.provider", "lanemux"],
  ["llm.baseUrl", defaultLlmBaseUrl],
  ["llm.apiKey", ""],
  ["llm.model", "auto"],
  ["llm.timeoutMs", "60000"],
  ["llm.maxTokens", "800"],
  ["llm.temperature", "0.2"],
  ["llm.parserMode", "rule_based_with_llm_fallback"],
  ["telegram.enabled", "false"],
  ["telegram.botToken", ""],
  ["telegram.allowedChatId", ""],
  ["activity.mode", "hybrid"],
];

const now = `(${sqlNow})`;

export const schemaStatements: readonly string[] = [
  `CREATE TABLE IF NOT EXISTS todos (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    description TEXT,
    project TEXT,
    status TEXT NOT NULL DEFAULT 'inbox',
    priority INTEGER NOT NULL DEFAULT 3,
    due_at TEXT,
    planned_for TEXT,
    completed_at TEXT,
    source TEXT,
    evidence_type TEXT,
    evidence_ref TEXT,
    confidence REAL NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT ${now},
    updated_at TEXT NOT NULL DEFAULT ${now},
    evidence_mark INTEGER
  )`,
  `CREATE TABLE IF NOT EXISTS evidence_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    todo_id INTEGER NOT NULL,
    type TEXT NOT NULL,
    ref TEXT,
    summary TEXT NOT NULL,
    confidence REAL NOT NULL DEFAULT 0,
    raw_json TEXT,
    created_at TEXT NOT NULL DEFAULT ${now},
    FOREIGN KEY(todo_id) REFERENCES todos(id) ON DELETE CASCADE
  )`,
  `CREATE TABLE IF NOT EXISTS memories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key TEXT,
    value TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT 'work_pattern',
    confidence REAL NOT NULL DEFAULT 0.5,
    source TEXT,
    created_at TEXT NOT NULL DEFAULT ${now},
    updated_at TEXT NOT NULL DEFAULT ${now}
  )`,
  `CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT ${now}
  )`,
  `CREATE TABLE IF NOT EXISTS repo_sources (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    path TEXT NOT NULL,
    provider TEXT NOT NULL DEFAULT 'local_git',
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT ${now},
    updated_at TEXT NOT NULL DEFAULT ${now}
  )`,
  `CREATE TABLE IF NOT EXISTS app_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    type TEXT NOT NULL,
    payload_json TEXT,
    created_at TEXT NOT NULL DEFAULT ${now}
  )`,
  `CREATE TABLE IF NOT EXISTS recurring_todos (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    project TEXT,
    priority INTEGER NOT NULL DEFAULT 3,
    recurrence TEXT NOT NULL,
    recur_time TEXT,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT ${now},
    updated_at TEXT NOT NULL DEFAULT ${now}
  )`,
  `CREATE TABLE IF NOT EXISTS chat_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    channel TEXT NOT NULL,
    chat_key TEXT NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT ${now}
  )`,
  "CREATE INDEX IF NOT EXISTS idx_chat_messages ON chat_messages(channel, chat_key, id)",
  `CREATE TABLE IF NOT EXISTS learned_skills (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    slug TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    description TEXT,
    steps TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'user',
    uses INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT ${now},
    updated_at TEXT NOT NULL DEFAULT ${now}
  )`,
  `CREATE TABLE IF NOT EXISTS once_keys (
    key TEXT PRIMARY KEY,
    created_at TEXT NOT NULL DEFAULT ${now}
  )`,
  // Of each group of memories sharing a key, keep the newest by updated_at, then by id, so that the
  // unique index below can be built.
  `DELETE FROM memories
    WHERE key IS NOT NULL
      AND EXISTS (
        SELECT 1 FROM memories AS newer
         WHERE newer.key = memories.key
           AND (newer.updated_at > memories.updated_at
                OR (newer.updated_at = memories.updated_at AND newer.id > memories.id))
      )`,
  "CREATE UNIQUE INDEX IF NOT EXISTS idx_memories_key ON memories(key) WHERE key IS NOT NULL",
  "CREATE INDEX IF NOT EXISTS idx_todos_status ON todos(status)",
  "CREATE INDEX IF NOT EXISTS idx_todos_due_at ON todos(due_at)",
  "CREATE INDEX IF NOT EXISTS idx_evidence_todo ON evidence_events(todo_id)",
  "CREATE INDEX IF NOT EXISTS idx_app_events_type ON app_events(type)",
];

function sqlText(s: string): string {
  return `'${s.replace(/'/g, "''")}'`;
}

/** Fills the seeded settings that are missing; existing rows keep their values. */
export const settingsSeed =
  "INSERT OR IGNORE INTO settings (key, value) VALUES\n" +
  settingsSeedRows.map(([k, v]) => `  (${sqlText(k)}, ${sqlText(v)})`).join(",\n");

/** Columns that came after their table: a database made before them gets them added. */
export const addedColumns: ReadonlyArray<readonly [table: string, column: string, type: string]> = [
  // the newest evidence id at a todo's last write (todos.ts)
  ["todos", "evidence_mark", "INTEGER"],
];

async function addMissingColumn(db: Db, table: string, column: string, type: string): Promise<void> {
  const present = async () =>
    (await db.select("SELECT 1 AS present FROM pragma_table_info($1) WHERE name = $2", [table, column])).length > 0;
  if (await present()) return;
  try {
    await db.execute(`ALTER TABLE ${table} ADD COLUMN ${column} ${type}`);
  } catch (e) {
    // every page migrates when it opens: another page may have added it just now
    if (!(await present())) throw e;
  }
}

/** Runs the whole migration on a new handle, one statement at a time. */
export async function migrateDb(db: Db): Promise<void> {
  await db.execute("PRAGMA foreign_keys = ON");
  for (const statement of schemaStatements) await db.execute(statement);
  for (const [table, column, type] of addedColumns) await addMissingColumn(db, table, column, type);
  await db.execute(settingsSeed);
}

function makeHandle(sql: SqlBridge, id: string): Db {
  return {
    id,
    execute: (query, values = []) => sql.execute(id, query, values),
    select: <T = SqlRow>(query: string, values: SqlValue[] = []) => sql.select<T>(id, query, values),
  };
}

// One open per page. The page is the installed platform's SQL bridge: in the program it never
// changes; unit tests install a fresh platform per test, which starts a fresh open.
let opened: { sql: SqlBridge; outcome: Promise<Db> } | null = null;

/** The page's database handle, loaded and migrated on the first call; later calls share that outcome. */
export function getDb(): Promise<Db> {
  let sql: SqlBridge;
  try {
    sql = sqlBridge();
  } catch (e) {
    return Promise.reject(e);
  }
  if (opened && opened.sql === sql) return opened.outcome;
  const outcome = (async () => {
    const id = await sql.load(databaseUrl);
    const db = makeHandle(sql, id);
    await migrateDb(db);
    return db;
  })();
  // A failure is kept as the outcome; callers that never await it must not raise an unhandled rejection.
  outcome.catch(() => {});
  opened = { sql, outcome };
  return outcome;
}

/** Forgets the page's open (tests only: the next `getDb` opens anew). */
export function resetDbForTests(): void {
  opened = null;
}
