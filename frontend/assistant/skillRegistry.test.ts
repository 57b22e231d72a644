import { describe, expect, it } from "vitest";
import type { NodePlatform } from "../testing/nodePlatform";
import { setSetting, setSkillFlag } from "../store/settings";
import { useNodePlatform } from "../testing/setup";
import {
  availableSkills,
  cutText,
  findSkill,
  isSkillAuto,
  isSkillEnabled,
  needsConfirmation,
  runSkillSafely,
  skillCatalogue,
  skillFlagValue,
  skillRegistry,
  type SkillDef,
} from "./skillRegistry";

let platform: NodePlatform;
useNodePlatform((p) => {
  platform = p;
});

const skill = (id: string): SkillDef => {
  const found = findSkill(id);
  if (!found) throw new Error(`no skill ${id}`);
  return found;
};

const codePoints = (text: string) => [...text].map((c) => c.codePointAt(0)!.toString(16).toUpperCase());

describe("registry", () => {
  // id, name, emoji code points, category, danger, needsInternet, defaultEnabled, defaultAuto
  const table: [string, string, string[], string, boolean, boolean, boolean, boolean][] = [
    ["query_todos", "Lihat / cari todo", ["1F50D"], "todo", false, false, true, true],
    ["complete_todo", "Tandai todo selesai", ["2705"], "todo", false, false, true, true],
    ["update_todo", "Ubah / reschedule todo", ["270F", "FE0F"], "todo", false, false, true, true],
    ["web_search", "Cari di web", ["1F50E"], "web", false, true, false, true],
    ["web_fetch", "Baca halaman web", ["1F310"], "web", false, true, false, true],
    ["arxiv_search", "Cari paper arXiv", ["1F4DA"], "research", false, true, false, true],
    ["youtube_transcript", "Transcript YouTube", ["1F3AC"], "research", false, true, false, true],
    ["run_shell", "Terminal / Shell", ["1F4BB"], "system", true, false, false, false],
    ["list_files", "Lihat isi folder", ["1F4C2"], "system", true, false, false, false],
    ["read_file", "Baca file", ["1F4C4"], "system", true, false, false, false],
    ["write_file", "Tulis file", ["270D", "FE0F"], "system", true, false, false, false],
    ["edit_file", "Edit file (cari & ganti)", ["1F4DD"], "system", true, false, false, false],
    ["delete_file", "Hapus file", ["1F5D1", "FE0F"], "system", true, false, false, false],
    ["git_status", "Git: lihat status", ["1F500"], "system", false, false, false, true],
    ["git_commit_push", "Git: commit & push", ["2B06", "FE0F"], "system", true, true, false, false],
    ["learn_skill", "Belajar skill baru", ["1F9E9"], "meta", true, false, true, false],
    ["recall_skill", "Panggil skill tersimpan", ["1F5C2", "FE0F"], "meta", false, false, true, true],
    ["list_skills", "Daftar skill mandiri", ["1F4CB"], "meta", false, false, true, true],
  ];

  it("holds the eighteen skills in order with their names, emoji, category and flags", () => {
    expect(
      skillRegistry.map((s) => [
        s.id,
        s.name,
        codePoints(s.emoji),
        s.category,
        s.danger,
        s.needsInternet,
        s.defaultEnabled,
        s.defaultAuto,
      ]),
    ).toEqual(table);
  });

  it("gives every dangerous skill, and only those, a confirmation detail", () => {
    expect(skillRegistry.filter((s) => s.confirmDetail).map((s) => s.id)).toEqual(
      skillRegistry.filter((s) => s.danger).map((s) => s.id),
    );
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["run_shell", { command: "dir" }, "dir"],
    ["run_shell", { command: "ls -la", cwd: "  C:\\repo  " }, "ls -la\n\ncwd: C:\\repo"],
    ["run_shell", { command: "ls", cwd: "   " }, "ls"],
    ["run_shell", { command: 5, cwd: 3 }, '{"command":5,"cwd":3}'],
    ["list_files", {}, "Lihat isi ."],
    ["list_files", { path: "src" }, "Lihat isi src"],
    ["read_file", { path: 7 }, "Baca ?"],
    ["write_file", { path: "a.txt", content: "héllo" }, "Tulis a.txt (5 karakter)"],
    ["write_file", { path: "a.txt", content: "x", append: true }, "Tambah ke a.txt (1 karakter)"],
    ["write_file", { path: "a.txt", content: "x", append: "true" }, "Tulis a.txt (1 karakter)"],
    ["write_file", { content: { not: "text" } }, "Tulis ? (0 karakter)"],
    [
      "edit_file",
      { path: "b.md", find: "a".repeat(45), replace: "b".repeat(41) },
      `Edit b.md: "${"a".repeat(40)}" → "${"b".repeat(40)}"`,
    ],
    ["edit_file", { find: 1 }, 'Edit ?: "" → ""'],
    ["delete_file", { path: "old.log" }, "Hapus old.log"],
    ["git_commit_push", { message: "fix: x" }, 'commit "fix: x" (lokal)'],
    ["git_commit_push", { message: "m".repeat(60), push: true, cwd: " /r " }, `commit "${"m".repeat(50)}" + push ke GitHub @ /r`],
    ["git_commit_push", { message: null, push: "true", cwd: "  " }, 'commit "?" (lokal)'],
    ["learn_skill", { name: "Deploy", steps: "1. build\n2. ship" }, 'Simpan skill "Deploy" (16 karakter langkah)'],
    ["learn_skill", { steps: 3 }, 'Simpan skill "?" (0 karakter langkah)'],
  ])("the detail of %s for %j is %j", (id, args, detail) => {
    expect(skill(id).confirmDetail!(args)).toBe(detail);
  });
});

describe("switches", () => {
  it.each<[Record<string, string>, boolean]>([
    [{}, true],
    [{ k: "true" }, true],
    [{ k: "1" }, true],
    [{ k: "false" }, false],
    [{ k: "yes" }, false],
    [{ k: "" }, false],
    [{ k: "TRUE" }, false],
  ])("%j with the default on reads %s", (map, on) => {
    expect(skillFlagValue(map, "k", true)).toBe(on);
  });

  it("reads each skill's own keys with the skill's defaults", () => {
    const settings = { "skill.web_search.enabled": "true", "skill.run_shell.auto": "1" };
    expect(isSkillEnabled(skill("web_search"), settings)).toBe(true);
    expect(isSkillEnabled(skill("web_fetch"), settings)).toBe(false);
    expect(isSkillAuto(skill("run_shell"), settings)).toBe(true);
    expect(isSkillAuto(skill("write_file"), settings)).toBe(false);
  });

  it.each<[string, "app" | "telegram", Record<string, string>, boolean]>([
    ["git_status", "telegram", {}, false],
    ["query_todos", "app", {}, false],
    ["learn_skill", "app", {}, true],
    ["learn_skill", "app", { "skill.learn_skill.auto": "true" }, false],
    ["learn_skill", "telegram", { "skill.learn_skill.auto": "true" }, true],
    ["run_shell", "app", { "skill.run_shell.auto": "1" }, false],
    ["run_shell", "telegram", { "skill.run_shell.auto": "1" }, true],
    ["git_commit_push", "app", {}, true],
  ])("%s from %s with %j needs confirmation: %s", (id, source, settings, expected) => {
    expect(needsConfirmation(skill(id), source, settings)).toBe(expected);
  });
});

describe("availableSkills", () => {
  const ids = async () => (await availableSkills()).map((s) => s.id);

  it("offers the todo and learned-skill skills while no switch is stored", async () => {
    expect(await ids()).toEqual(["query_todos", "complete_todo", "update_todo", "learn_skill", "recall_skill", "list_skills"]);
  });

  it("follows the stored switches in registry order, and keeps internet skills out while the internet is off", async () => {
    await setSkillFlag("skill.git_commit_push.enabled", true);
    await setSkillFlag("skill.web_search.enabled", "1");
    await setSkillFlag("skill.git_status.enabled", "true");
    await setSkillFlag("skill.query_todos.enabled", "yes");
    await setSkillFlag("skill.list_skills.enabled", "");
    expect(await ids()).toEqual([
      "complete_todo",
      "update_todo",
      "web_search",
      "git_status",
      "git_commit_push",
      "learn_skill",
      "recall_skill",
    ]);
    await setSetting("privacy.allowInternet", "false");
    expect(await ids()).toEqual(["complete_todo", "update_todo", "git_status", "learn_skill", "recall_skill"]);
  });

  it("reads the switches without a trip to the keyring, which a locked keyring would answer with a prompt", async () => {
    await setSetting("telegram.botToken", "123456:ABCdefGhIJKlmnoPQRstuVWxyz0123456789");
    await setSetting("llm.apiKey", "sk-kept");
    await setSkillFlag("skill.git_status.enabled", true);
    const read: string[] = [];
    const unprotect = platform.secrets.unprotect.bind(platform.secrets);
    platform.secrets.unprotect = async (key, stored) => {
      read.push(key);
      return unprotect(key, stored);
    };
    expect(await ids()).toContain("git_status");
    expect(read).toEqual([]);
  });
});

describe("skillCatalogue", () => {
  it("writes one line per skill with its brief and argument hint", () => {
    expect(skillCatalogue([skill("complete_todo"), skill("list_skills")])).toBe(
      "- complete_todo — Tandai sebuah todo sebagai selesai (done). Pilih lewat 'id' atau 'title'. args: { \"id\"?: number, \"title\"?: string }\n" +
        "- list_skills — Lihat semua skill mandiri yang udah disimpan. args: {}",
    );
    expect(skillCatalogue([])).toBe("");
  });

  it("tells the model the arguments of update_todo as they are", () => {
    expect(skillCatalogue([skill("update_todo")])).toBe(
      "- update_todo — Ubah todo: prioritas, deadline, jadwal, judul, proyek, atau status (bukan 'done' — pakai complete_todo). " +
        'args: { "id"?: number, "title"?: string, "new_title"?: string, "priority"?: 1|2|3, "due_at"?: string|null, ' +
        '"planned_for"?: string|null, "project"?: string|null, "status"?: "inbox"|"planned"|"in_progress"|"blocked"|"cancelled" }',
    );
  });
});

describe("cutText", () => {
  it.each<[string, number, string]>([
    ["abc", 3, "abc"],
    ["abcd", 3, "abc\n\n…(dipotong, total 4 karakter)"],
    ["", 0, ""],
    ["a", 0, "\n\n…(dipotong, total 1 karakter)"],
    // an emoji outside the basic plane counts as two
    ["🦊🦊", 4, "🦊🦊"],
    ["🦊🦊x", 4, "🦊🦊\n\n…(dipotong, total 5 karakter)"],
  ])("cuts %j to %i as %j", (text, n, expected) => {
    expect(cutText(text, n)).toBe(expected);
  });
});

describe("runSkillSafely", () => {
  const failing = (thrown: unknown): SkillDef => ({
    ...skill("query_todos"),
    id: "boom",
    run: async () => {
      throw thrown;
    },
  });

  it.each<[unknown, string]>([
    [new Error("disk full"), 'Error skill "boom": disk full'],
    ["plain text", 'Error skill "boom": plain text'],
    [42, 'Error skill "boom": 42'],
    [null, 'Error skill "boom": null'],
  ])("turns a thrown %j into its result text", async (thrown, text) => {
    expect(await runSkillSafely(failing(thrown), {}, { source: "app" })).toBe(text);
  });

  it("passes the skill's own result through and gives the host's refusal of a web fetch as the error", async () => {
    expect(await runSkillSafely(skill("list_skills"), {}, { source: "telegram" })).toBe(
      "Belum ada skill mandiri. Ajarin pakai: /learn <nama>: <langkah-langkah>.",
    );
    platform.script("http_get", () => {
      throw new Error("Perintah ini belum tersedia di versi ini.");
    });
    expect(await runSkillSafely(skill("web_fetch"), { url: "https://example.com" }, { source: "app" })).toBe(
      'Error skill "web_fetch": Perintah ini belum tersedia di versi ini.',
    );
  });
});
