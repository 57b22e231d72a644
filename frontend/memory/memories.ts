// The memory of facts about the user: rows of the `memories` table. Facts with a key are updated
// in place; facts without one accumulate. Key namespaces in use: "chat:{category}:{key}" (the fact
// learner), "qa:{question}" (the answer cache), "profile:{field}" (the memory page's profile
// fields), "app:{process}" (the activity watcher), "pattern:..." (the guardian engine).
import { getDb } from "../store/db";
import { memorySectionHeadings } from "../assistant/prompts";

/** The categories, in display order. */
export const memoryCategories = ["identity", "habit", "activity", "preference", "knowledge"] as const;
export type MemoryCategory = (typeof memoryCategories)[number];

/** The categories that go into the agent's prompt; `knowledge` holds the answer cache. */
export const promptCategories = ["identity", "habit", "activity", "preference"] as const satisfies readonly MemoryCategory[];

/** The engine's "work_pattern" (the column's default) and any unknown category read as habits. */
export function normalizeMemoryCategory(category: unknown): MemoryCategory {
  return (memoryCategories as readonly unknown[]).includes(category) ? (category as MemoryCategory) : "habit";
}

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

export async function deleteMemory(id: number): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM memories WHERE id = $1", [id]);
}

/** One row of `memories` as the logic sees it. */
export interface MemoryRecord {
  id: number;
  key: string | null;
  value: string;
  /** As stored; readers map it with `normalizeMemoryCategory`. */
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

/** Every memory, most recently updated first (the newer row first within one second). */
export async function listMemories(): Promise<MemoryRecord[]> {
  const db = await getDb();
  const rows = await db.select<Record<string, unknown>>("SELECT * FROM memories ORDER BY updated_at DESC, id DESC");
  return rows.map(toMemoryRecord);
}

export type MemoryGroups = Record<MemoryCategory, MemoryRecord[]>;

/** The five categories, each with no memory. */
export function emptyMemoryGroups(): MemoryGroups {
  return Object.fromEntries(memoryCategories.map((c) => [c, [] as MemoryRecord[]])) as MemoryGroups;
}

/** Every memory under its category (all five present), each list in `listMemories` order. */
export async function groupMemories(): Promise<MemoryGroups> {
  const groups = emptyMemoryGroups();
  for (const record of await listMemories()) groups[normalizeMemoryCategory(record.category)].push(record);
  return groups;
}

/**
 * The memory block of the agent's prompt: the first `n` facts of each prompt category under its
 * heading, sections apart by an empty line; empty when there is no fact.
 */
export async function memorySummary(n = 5): Promise<string> {
  const groups = await groupMemories();
  const sections: string[] = [];
  for (const category of promptCategories) {
    const facts = groups[category].slice(0, n);
    if (facts.length === 0) continue;
    sections.push(`${memorySectionHeadings[category]}:\n${facts.map((f) => `- ${f.value}`).join("\n")}`);
  }
  return sections.join("\n\n");
}
