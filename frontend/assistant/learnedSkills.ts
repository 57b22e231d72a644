// Learned skills: named recipes of steps in the `learned_skills` table, taught with /learn or saved
// by the model, read back by the model and listed (and deleted) on the settings page. A skill is
// known by its slug, made from its name.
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

export type LearnedSkillSource = "user" | "tavo";

export const slugMaxLength = 48;

/**
 * The slug of a skill name: lower case, trimmed, every run of characters other than a-z and 0-9
 * one hyphen, no hyphen at either end, at most 48 characters (cut last, so it may end in a hyphen).
 */
export function skillSlug(name: string): string {
  return name
    .toLowerCase()
    .trim()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, slugMaxLength);
}

const columns = "id, slug, name, description, steps, source, uses";

function rowToSkill(r: Record<string, unknown>): LearnedSkill {
  return {
    id: Number(r.id),
    slug: String(r.slug ?? ""),
    name: String(r.name ?? ""),
    description: typeof r.description === "string" ? r.description : null,
    steps: String(r.steps ?? ""),
    source: String(r.source ?? "user"),
    uses: Number(r.uses ?? 0),
  };
}

/** All learned skills, most used first, then most recently updated. */
export async function listLearnedSkills(): Promise<LearnedSkill[]> {
  const db = await getDb();
  const rows = await db.select<Record<string, unknown>>(
    `SELECT ${columns} FROM learned_skills ORDER BY uses DESC, updated_at DESC`,
  );
  return rows.map(rowToSkill);
}

/** The skill whose slug is the slug of the text (a name, a slug or any text giving that slug). */
export async function findLearnedSkill(text: string): Promise<LearnedSkill | null> {
  const db = await getDb();
  const rows = await db.select<Record<string, unknown>>(`SELECT ${columns} FROM learned_skills WHERE slug = $1 LIMIT 1`, [
    skillSlug(text),
  ]);
  return rows.length > 0 ? rowToSkill(rows[0]) : null;
}

export const skillFieldsMissingText = "Nama & langkah skill wajib diisi.";
export const skillNameInvalidText = "Nama skill nggak valid.";

/**
 * Saves a skill under the slug of its name and gives the slug. Saving again under the same slug
 * keeps the row's id, source, uses and creation time and replaces its name, description and steps.
 */
export async function saveLearnedSkill(
  name: string,
  steps: string,
  description?: string | null,
  source: LearnedSkillSource = "user",
): Promise<string> {
  const cleanName = name.trim();
  const cleanSteps = steps.trim();
  if (cleanName === "" || cleanSteps === "") throw new Error(skillFieldsMissingText);
  const slug = skillSlug(cleanName);
  if (slug === "") throw new Error(skillNameInvalidText);
  const cleanDescription = typeof description === "string" && description.trim() !== "" ? description.trim() : null;
  const db = await getDb();
  await db.execute(
    "INSERT INTO learned_skills (slug, name, description, steps, source) VALUES ($1, $2, $3, $4, $5) " +
      "ON CONFLICT(slug) DO UPDATE SET name = excluded.name, description = excluded.description, " +
      "steps = excluded.steps, updated_at = datetime('now','localtime')",
    [slug, cleanName, cleanDescription, cleanSteps, source],
  );
  return slug;
}

export async function deleteLearnedSkill(slug: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM learned_skills WHERE slug = $1", [slug]);
}

export async function countSkillUse(slug: string): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE learned_skills SET uses = uses + 1 WHERE slug = $1", [slug]);
}
