// The memory of facts about the user: rows of the `memories` table.
import { getDb } from "../store/db";

export type MemoryCategory = "identity" | "habit" | "activity" | "preference" | "knowledge";

export interface MemoryInput {
  /** Stable identity of the fact; a write with a key replaces the fact with that key. */
  key?: string | null;
  value: string;
  /** Stored as given; the engine's pattern memories use "work_pattern". Default "habit". */
  category?: string;
  confidence?: number;
  source?: string | null;
}

const upsertByKeySql =
  "INSERT INTO memories (key, value, category, confidence, source) VALUES ($1, $2, $3, $4, $5) " +
  "ON CONFLICT(key) WHERE key IS NOT NULL DO UPDATE SET value = excluded.value, category = excluded.category, " +
  "confidence = excluded.confidence, source = excluded.source, updated_at = datetime('now','localtime')";

const insertSql = "INSERT INTO memories (key, value, category, confidence, source) VALUES ($1, $2, $3, $4, $5)";

/** Writes a fact: with a non-empty key it replaces the fact of that key, otherwise it adds a row. */
export async function upsertMemory(input: MemoryInput): Promise<void> {
  const db = await getDb();
  const key = typeof input.key === "string" && input.key !== "" ? input.key : null;
  const values = [key, input.value, input.category ?? "habit", input.confidence ?? 0.5, input.source ?? null];
  await db.execute(key === null ? insertSql : upsertByKeySql, values);
}

/** One row of `memories` as the logic sees it. */
export interface MemoryRecord {
  id: number;
  key: string | null;
  value: string;
  /** As stored; readers map it to a `MemoryCategory`. */
  category: string;
  confidence: number;
  source: string | null;
  createdAt: string;
  updatedAt: string;
}

function textOrNull(v: unknown): string | null {
  return v === null || v === undefined ? null : String(v);
}

export function toMemoryRecord(row: Record<string, unknown>): MemoryRecord {
  return {
    id: Number(row.id),
    key: textOrNull(row.key),
    value: String(row.value ?? ""),
    category: String(row.category ?? "habit"),
    confidence: Number(row.confidence ?? 0),
    source: textOrNull(row.source),
    createdAt: String(row.created_at ?? ""),
    updatedAt: String(row.updated_at ?? ""),
  };
}

/** Every memory, most recently updated first. */
export async function listMemories(): Promise<MemoryRecord[]> {
  const db = await getDb();
  const rows = await db.select<Record<string, unknown>>("SELECT * FROM memories ORDER BY updated_at DESC");
  return rows.map(toMemoryRecord);
}
