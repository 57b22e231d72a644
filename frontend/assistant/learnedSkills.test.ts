import { describe, expect, it } from "vitest";
import { getDb } from "../store/db";
import { useNodePlatform } from "../testing/setup";
import { findLearnedSkill, listLearnedSkills, saveLearnedSkill, skillSlug } from "./learnedSkills";
import { findSkill, runSkillSafely } from "./skillRegistry";
import { learnSkill, listSkills, recallSkill } from "./skills/learned";

useNodePlatform();

describe("skillSlug", () => {
  it.each([
    ["Deploy ke Staging!", "deploy-ke-staging"],
    ["  deploy ke staging  ", "deploy-ke-staging"],
    ["--Rapat__Mingguan--", "rapat-mingguan"],
    ["Café ñoño 2", "caf-o-o-2"],
    ["🚀🚀", ""],
    ["éàü", ""],
    ["a".repeat(60), "a".repeat(48)],
    [`${"a".repeat(47)} b`, `${"a".repeat(47)}-`],
  ])("%j gives %j", (name, slug) => {
    expect(skillSlug(name)).toBe(slug);
  });
});

async function row(slug: string) {
  const db = await getDb();
  return (await db.select("SELECT * FROM learned_skills WHERE slug = $1", [slug]))[0];
}

describe("the learned-skill store", () => {
  it("saves trimmed fields, and a save under the same slug keeps id, source, uses and creation time", async () => {
    expect(await saveLearnedSkill(" Deploy ke Staging! ", "  1. build\n2. ship  ", " rilis ", "tavo")).toBe("deploy-ke-staging");
    const first = await row("deploy-ke-staging");
    expect(first).toMatchObject({ name: "Deploy ke Staging!", description: "rilis", steps: "1. build\n2. ship", source: "tavo", uses: 0 });
    const db = await getDb();
    await db.execute("UPDATE learned_skills SET uses = 4, created_at = '2026-01-01 00:00:00'");

    expect(await saveLearnedSkill("deploy ke staging", "1. test\n2. ship", "  ")).toBe("deploy-ke-staging");
    const second = await row("deploy-ke-staging");
    expect(second).toMatchObject({
      id: first.id,
      name: "deploy ke staging",
      description: null,
      steps: "1. test\n2. ship",
      source: "tavo",
      uses: 4,
      created_at: "2026-01-01 00:00:00",
    });
    expect(await listLearnedSkills()).toHaveLength(1);
  });

  it.each([
    ["  ", "x", "Nama & langkah skill wajib diisi."],
    ["Rapat", " \n ", "Nama & langkah skill wajib diisi."],
    ["🚀", "x", "Nama skill nggak valid."],
  ])("refuses the name %j with steps %j", async (name, steps, text) => {
    await expect(saveLearnedSkill(name, steps)).rejects.toThrow(text);
    expect(await listLearnedSkills()).toEqual([]);
  });

  it("finds a skill by any text with the same slug", async () => {
    await saveLearnedSkill("Rapat Mingguan", "catat");
    expect((await findLearnedSkill("RAPAT  mingguan!"))?.slug).toBe("rapat-mingguan");
    expect(await findLearnedSkill("rapat")).toBeNull();
  });
});

describe("learn_skill, recall_skill, list_skills", () => {
  it("learn_skill saves with the source tavo and names the slug; a failure becomes its error text", async () => {
    expect(await learnSkill({ name: " Kopi Pagi ", steps: "seduh", description: 3 })).toBe(
      'Skill " Kopi Pagi " (kopi-pagi) udah disimpan. Panggil lagi pakai recall_skill { "slug": "kopi-pagi" }.',
    );
    expect(await row("kopi-pagi")).toMatchObject({ source: "tavo", description: null });
    expect(await learnSkill({ name: 5, steps: "x" })).toBe("Error nyimpen skill: Nama & langkah skill wajib diisi.");
  });

  it("recall_skill reads a skill by slug or display name and counts each use, which moves it up the list", async () => {
    await saveLearnedSkill("Deploy", "1. build\n2. ship", "rilis ke staging");
    await saveLearnedSkill("Rapat", "catat notulen");
    expect(await recallSkill({ name: "Rapat" })).toBe('Skill "Rapat"\nLangkah:\ncatat notulen');
    expect(await recallSkill({ slug: "deploy" })).toBe('Skill "Deploy" — rilis ke staging\nLangkah:\n1. build\n2. ship');
    expect(await recallSkill({ slug: "rapat", name: "Deploy" })).toBe('Skill "Rapat"\nLangkah:\ncatat notulen');
    expect(await listSkills()).toBe("- rapat: Rapat (dipakai 2x)\n- deploy: Deploy — rilis ke staging (dipakai 1x)");
  });

  it.each<[Record<string, unknown>, string]>([
    [{}, "Error: kasih 'slug' atau 'name' skill-nya."],
    [{ slug: "", name: "Rapat" }, "Error: kasih 'slug' atau 'name' skill-nya."],
    [{ slug: 7 }, "Error: kasih 'slug' atau 'name' skill-nya."],
    [{ slug: "mandi" }, 'Skill "mandi" belum ada. Lihat daftarnya pakai list_skills.'],
    [{ name: 42 }, "Error skill \"recall_skill\": 'name' harus berupa teks."],
  ])("recall_skill with %j answers %j", async (args, text) => {
    await saveLearnedSkill("Rapat", "catat notulen");
    expect(await runSkillSafely(findSkill("recall_skill")!, args, { source: "app" })).toBe(text);
    expect((await row("rapat")).uses).toBe(0);
  });

  it("list_skills without skills tells how to teach one", async () => {
    expect(await listSkills()).toBe("Belum ada skill mandiri. Ajarin pakai: /learn <nama>: <langkah-langkah>.");
  });
});
