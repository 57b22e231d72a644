// The local git repositories the user registered for git evidence: rows of `repo_sources`.
// Nothing here looks at the folder; the scan finds out whether it is a repository.
import type { SqlRow, SqlValue } from "../bridge/platform";
import { getDb } from "./db";

export interface RepoSource {
  id: number;
  name: string;
  /** The folder as the user typed it. */
  path: string;
  /** Always "local_git". */
  provider: string;
  enabled: boolean;
  createdAt: string;
  updatedAt: string;
}

const text = (v: SqlValue | undefined): string => (v === null || v === undefined ? "" : String(v));

export function rowToRepoSource(r: SqlRow): RepoSource {
  return {
    id: typeof r.id === "number" ? r.id : Number(r.id ?? 0),
    name: text(r.name),
    path: text(r.path),
    provider: text(r.provider) || "local_git",
    enabled: Number(r.enabled) === 1 || r.enabled === "true",
    createdAt: text(r.created_at),
    updatedAt: text(r.updated_at),
  };
}

export async function listRepoSources(): Promise<RepoSource[]> {
  const db = await getDb();
  const rows = await db.select("SELECT * FROM repo_sources ORDER BY created_at ASC", []);
  return rows.map(rowToRepoSource);
}

export async function listEnabledRepoSources(): Promise<RepoSource[]> {
  return (await listRepoSources()).filter((s) => s.enabled);
}

/** Registers a folder; an empty name takes the path. The same path may be added twice. */
export async function addRepoSource(name: string, path: string): Promise<void> {
  const db = await getDb();
  await db.execute("INSERT INTO repo_sources (name, path, provider, enabled) VALUES ($1, $2, 'local_git', 1)", [
    name === "" ? path : name,
    path,
  ]);
}

export async function setRepoSourceEnabled(id: number, enabled: boolean): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE repo_sources SET enabled = $1, updated_at = datetime('now','localtime') WHERE id = $2", [
    enabled ? 1 : 0,
    id,
  ]);
}

export async function deleteRepoSource(id: number): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM repo_sources WHERE id = $1", [id]);
}

export const RepoSourceRepository = {
  listRepoSources,
  listEnabledRepoSources,
  addRepoSource,
  setRepoSourceEnabled,
  deleteRepoSource,
} as const;
