// The learned skills the settings page lists and deletes: named recipes of steps in the
// `learned_skills` table.
import { getDb } from "../store/db";

export interface LearnedSkill {
  id: number;
  slug: string;
  name: string;
  description: string | null;
  steps: string;
  source: string;
  uses: number;
}

/** All learned skills, most used first, then most recently updated. */
export async function listLearnedSkills(): Promise<LearnedSkill[]> {
  const db = await getDb();
  const rows = await db.select<Record<string, unknown>>(
    "SELECT id, slug, name, description, steps, source, uses FROM learned_skills ORDER BY uses DESC, updated_at DESC",
  );
  return rows.map((r) => ({
    id: Number(r.id),
    slug: String(r.slug ?? ""),
    name: String(r.name ?? ""),
    description: typeof r.description === "string" ? r.description : null,
    steps: String(r.steps ?? ""),
    source: String(r.source ?? "user"),
    uses: Number(r.uses ?? 0),
  }));
}

export async function deleteLearnedSkill(slug: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM learned_skills WHERE slug = $1", [slug]);
}
