// The model's side of the learned skills: save a recipe, read one back, list them all.
import { countSkillUse, findLearnedSkill, listLearnedSkills, saveLearnedSkill } from "../learnedSkills";
import type { SkillArgs } from "../types";
import { errorText } from "./args";

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** `learn_skill`: saves the recipe with the source "tavo". */
export async function learnSkill(args: SkillArgs): Promise<string> {
  const name = text(args.name);
  const steps = text(args.steps);
  const description = typeof args.description === "string" ? args.description : null;
  try {
    const slug = await saveLearnedSkill(name, steps, description, "tavo");
    return `Skill "${name}" (${slug}) udah disimpan. Panggil lagi pakai recall_skill { "slug": "${slug}" }.`;
  } catch (e) {
    return `Error nyimpen skill: ${errorText(e)}`;
  }
}

/** `recall_skill`: the steps of a saved skill, found by slug or by name; counts the use. */
export async function recallSkill(args: SkillArgs): Promise<string> {
  let wanted = "";
  if (typeof args.slug === "string") {
    wanted = args.slug;
  } else if (Object.prototype.hasOwnProperty.call(args, "name")) {
    if (typeof args.name !== "string") throw new Error("'name' harus berupa teks.");
    wanted = args.name;
  }
  if (wanted === "") return "Error: kasih 'slug' atau 'name' skill-nya.";
  const skill = await findLearnedSkill(wanted);
  if (!skill) return `Skill "${wanted}" belum ada. Lihat daftarnya pakai list_skills.`;
  await countSkillUse(skill.slug);
  const head = `Skill "${skill.name}"${skill.description ? ` — ${skill.description}` : ""}`;
  return `${head}\nLangkah:\n${skill.steps}`;
}

/** `list_skills`: every saved skill, one line each. */
export async function listSkills(): Promise<string> {
  const skills = await listLearnedSkills();
  if (skills.length === 0) return "Belum ada skill mandiri. Ajarin pakai: /learn <nama>: <langkah-langkah>.";
  return skills
    .map((s) => `- ${s.slug}: ${s.name}${s.description ? ` — ${s.description}` : ""} (dipakai ${s.uses}x)`)
    .join("\n");
}
