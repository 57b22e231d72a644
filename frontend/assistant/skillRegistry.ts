// The skill registry: the fixed list of skills the assistant can run, with what the model is told
// about each, the per-skill switches, which skills are offered, when a skill must ask the user
// first, and the safe runner that turns a failing skill into a result text.
import { getSettingsWithoutSecrets, isInternetAllowed } from "../store/settings";
import { errorText } from "./skills/args";
import { deleteFile, editFile, listFiles, readFile, writeFile } from "./skills/files";
import { gitCommitPush, gitStatus } from "./skills/git";
import { learnSkill, listSkills, recallSkill } from "./skills/learned";
import { runShellSkill } from "./skills/shell";
import { completeTodo, queryTodos, updateTodo } from "./skills/todos";
import { arxivSearch, webFetch, webSearch, youtubeTranscript } from "./skills/web";
import type { ChatSource, SkillArgs, SkillContext } from "./types";

export { cutText } from "./text";

export type SkillCategory = "todo" | "web" | "research" | "system" | "meta";

export interface SkillDef {
  /** Lower snake case; the name the model gives, and the key part of the switches. */
  id: string;
  /** Indonesian display name (settings page, confirmation dialog). */
  name: string;
  emoji: string;
  category: SkillCategory;
  /** One line for the model's catalogue and the settings page. */
  brief: string;
  /** The JSON arguments, as the model is told. */
  argsHint: string;
  /** Touches the system or saves data: may need the user's confirmation. */
  danger: boolean;
  /** Offered only while internet access is allowed. */
  needsInternet: boolean;
  defaultEnabled: boolean;
  defaultAuto: boolean;
  run: (args: SkillArgs, context: SkillContext) => Promise<string>;
  /** What the confirmation dialog shows for these arguments; every dangerous skill has one. */
  confirmDetail?: (args: SkillArgs) => string;
}

// Confirmation details read the model's arguments defensively: a value of the wrong type is shown
// as a fixed stand-in.
const textOr = (value: unknown, fallback: string): string => (typeof value === "string" ? value : fallback);
const lengthOf = (value: unknown): number => (typeof value === "string" ? value.length : 0);
const trimmedText = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

function shellDetail(args: SkillArgs): string {
  const command = typeof args.command === "string" ? args.command : JSON.stringify(args);
  const cwd = trimmedText(args.cwd);
  return cwd === "" ? command : `${command}\n\ncwd: ${cwd}`;
}

function commitDetail(args: SkillArgs): string {
  const message = typeof args.message === "string" ? args.message.slice(0, 50) : "?";
  const cwd = trimmedText(args.cwd);
  return `commit "${message}"${args.push === true ? " + push ke GitHub" : " (lokal)"}${cwd === "" ? "" : ` @ ${cwd}`}`;
}

export const skillRegistry: readonly SkillDef[] = [
  {
    id: "query_todos",
    name: "Lihat / cari todo",
    emoji: "🔍",
    category: "todo",
    brief: "Lihat & filter todo user (per status/proyek/overdue). Hasilnya pakai #id buat dipanggil skill lain.",
    argsHint: '{ "status"?: string (status-id | "active" | "all"), "project"?: string, "overdue"?: boolean, "limit"?: number (1-50) }',
    danger: false,
    needsInternet: false,
    defaultEnabled: true,
    defaultAuto: true,
    run: queryTodos,
  },
  {
    id: "complete_todo",
    name: "Tandai todo selesai",
    emoji: "✅",
    category: "todo",
    brief: "Tandai sebuah todo sebagai selesai (done). Pilih lewat 'id' atau 'title'.",
    argsHint: '{ "id"?: number, "title"?: string }',
    danger: false,
    needsInternet: false,
    defaultEnabled: true,
    defaultAuto: true,
    run: completeTodo,
  },
  {
    id: "update_todo",
    name: "Ubah / reschedule todo",
    emoji: "✏️",
    category: "todo",
    brief: "Ubah todo: prioritas, deadline, jadwal, judul, proyek, atau status (bukan 'done' — pakai complete_todo).",
    argsHint:
      '{ "id"?: number, "title"?: string, "new_title"?: string, "priority"?: 1|2|3, "due_at"?: string|null, ' +
      '"planned_for"?: string|null, "project"?: string|null, "status"?: "inbox"|"planned"|"in_progress"|"blocked"|"cancelled" }',
    danger: false,
    needsInternet: false,
    defaultEnabled: true,
    defaultAuto: true,
    run: updateTodo,
  },
  {
    id: "web_search",
    name: "Cari di web",
    emoji: "🔎",
    category: "web",
    brief: "Cari di internet (DuckDuckGo) dan dapat daftar judul + link + ringkasan.",
    argsHint: '{ "query": string, "limit"?: number (1-10) }',
    danger: false,
    needsInternet: true,
    defaultEnabled: false,
    defaultAuto: true,
    run: webSearch,
  },
  {
    id: "web_fetch",
    name: "Baca halaman web",
    emoji: "🌐",
    category: "web",
    brief: "Buka satu URL dan baca isinya sebagai Markdown bersih (Defuddle).",
    argsHint: '{ "url": string }',
    danger: false,
    needsInternet: true,
    defaultEnabled: false,
    defaultAuto: true,
    run: webFetch,
  },
  {
    id: "arxiv_search",
    name: "Cari paper arXiv",
    emoji: "📚",
    category: "research",
    brief: "Cari paper akademik di arXiv (judul, penulis, abstrak, link).",
    argsHint: '{ "query": string, "limit"?: number (1-10) }',
    danger: false,
    needsInternet: true,
    defaultEnabled: false,
    defaultAuto: true,
    run: arxivSearch,
  },
  {
    id: "youtube_transcript",
    name: "Transcript YouTube",
    emoji: "🎬",
    category: "research",
    brief: "Ambil transcript/caption sebuah video YouTube (hemat token).",
    argsHint: '{ "url": string, "lang"?: string (mis. "en","id") }',
    danger: false,
    needsInternet: true,
    defaultEnabled: false,
    defaultAuto: true,
    run: youtubeTranscript,
  },
  {
    id: "run_shell",
    name: "Terminal / Shell",
    emoji: "💻",
    category: "system",
    brief: "Jalanin satu perintah shell (PowerShell di Windows / sh di lainnya) dan baca outputnya.",
    argsHint: '{ "command": string, "cwd"?: string, "timeout_ms"?: number }',
    danger: true,
    needsInternet: false,
    defaultEnabled: false,
    defaultAuto: false,
    run: runShellSkill,
    confirmDetail: shellDetail,
  },
  {
    id: "list_files",
    name: "Lihat isi folder",
    emoji: "📂",
    category: "system",
    brief: "Lihat daftar file/folder di dalam folder workspace.",
    argsHint: '{ "path"?: string (relatif ke workspace, default root) }',
    danger: true,
    needsInternet: false,
    defaultEnabled: false,
    defaultAuto: false,
    run: listFiles,
    confirmDetail: (args) => `Lihat isi ${textOr(args.path, ".")}`,
  },
  {
    id: "read_file",
    name: "Baca file",
    emoji: "📄",
    category: "system",
    brief: "Baca isi sebuah file teks di dalam folder workspace.",
    argsHint: '{ "path": string }',
    danger: true,
    needsInternet: false,
    defaultEnabled: false,
    defaultAuto: false,
    run: readFile,
    confirmDetail: (args) => `Baca ${textOr(args.path, "?")}`,
  },
  {
    id: "write_file",
    name: "Tulis file",
    emoji: "✍️",
    category: "system",
    brief: "Tulis/overwrite (atau append) sebuah file teks di folder workspace.",
    argsHint: '{ "path": string, "content": string, "append"?: boolean }',
    danger: true,
    needsInternet: false,
    defaultEnabled: false,
    defaultAuto: false,
    run: writeFile,
    confirmDetail: (args) =>
      `${args.append === true ? "Tambah ke" : "Tulis"} ${textOr(args.path, "?")} (${lengthOf(args.content)} karakter)`,
  },
  {
    id: "edit_file",
    name: "Edit file (cari & ganti)",
    emoji: "📝",
    category: "system",
    brief: "Ganti teks di dalam file: cari sebuah string lalu ganti.",
    argsHint: '{ "path": string, "find": string, "replace": string, "all"?: boolean }',
    danger: true,
    needsInternet: false,
    defaultEnabled: false,
    defaultAuto: false,
    run: editFile,
    confirmDetail: (args) =>
      `Edit ${textOr(args.path, "?")}: "${textOr(args.find, "").slice(0, 40)}" → "${textOr(args.replace, "").slice(0, 40)}"`,
  },
  {
    id: "delete_file",
    name: "Hapus file",
    emoji: "🗑️",
    category: "system",
    brief: "Hapus sebuah file (atau folder kosong) di dalam folder workspace.",
    argsHint: '{ "path": string }',
    danger: true,
    needsInternet: false,
    defaultEnabled: false,
    defaultAuto: false,
    run: deleteFile,
    confirmDetail: (args) => `Hapus ${textOr(args.path, "?")}`,
  },
  {
    id: "git_status",
    name: "Git: lihat status",
    emoji: "🔀",
    category: "system",
    brief: "Lihat branch + perubahan (git status) di sebuah repo. Read-only, buat ngecek sebelum commit.",
    argsHint: '{ "cwd"?: string (folder repo) }',
    danger: false,
    needsInternet: false,
    defaultEnabled: false,
    defaultAuto: true,
    run: gitStatus,
  },
  {
    id: "git_commit_push",
    name: "Git: commit & push",
    emoji: "⬆️",
    category: "system",
    brief: "Stage → commit → (opsional) push ke GitHub. Jalan di editor manapun. Push butuh kredensial git di mesin.",
    argsHint: '{ "message": string, "paths"?: string[], "push"?: boolean, "cwd"?: string }',
    danger: true,
    needsInternet: true,
    defaultEnabled: false,
    defaultAuto: false,
    run: gitCommitPush,
    confirmDetail: commitDetail,
  },
  {
    id: "learn_skill",
    name: "Belajar skill baru",
    emoji: "🧩",
    category: "meta",
    brief: "Simpan resep/skill baru (nama + langkah) biar bisa dipanggil lagi nanti.",
    argsHint: '{ "name": string, "steps": string, "description"?: string }',
    danger: true,
    needsInternet: false,
    defaultEnabled: true,
    defaultAuto: false,
    run: learnSkill,
    confirmDetail: (args) => `Simpan skill "${textOr(args.name, "?")}" (${lengthOf(args.steps)} karakter langkah)`,
  },
  {
    id: "recall_skill",
    name: "Panggil skill tersimpan",
    emoji: "🗂️",
    category: "meta",
    brief: "Ambil langkah-langkah dari skill yang udah disimpan sebelumnya.",
    argsHint: '{ "slug": string }',
    danger: false,
    needsInternet: false,
    defaultEnabled: true,
    defaultAuto: true,
    run: recallSkill,
  },
  {
    id: "list_skills",
    name: "Daftar skill mandiri",
    emoji: "📋",
    category: "meta",
    brief: "Lihat semua skill mandiri yang udah disimpan.",
    argsHint: "{}",
    danger: false,
    needsInternet: false,
    defaultEnabled: true,
    defaultAuto: true,
    run: () => listSkills(),
  },
];

/** The registry entry of an id, or undefined. */
export function findSkill(id: string): SkillDef | undefined {
  return skillRegistry.find((s) => s.id === id);
}

/** A switch: the default while it is not stored; on when stored as "true" or "1"; else off. */
export function skillFlagValue(settings: Record<string, string>, key: string, fallback: boolean): boolean {
  if (!Object.prototype.hasOwnProperty.call(settings, key)) return fallback;
  const value = settings[key];
  return value === "true" || value === "1";
}

export function isSkillEnabled(skill: SkillDef, settings: Record<string, string>): boolean {
  return skillFlagValue(settings, `skill.${skill.id}.enabled`, skill.defaultEnabled);
}

export function isSkillAuto(skill: SkillDef, settings: Record<string, string>): boolean {
  return skillFlagValue(settings, `skill.${skill.id}.auto`, skill.defaultAuto);
}

/**
 * Whether the user must allow this run: never for a skill without the danger mark; always for a
 * dangerous skill asked for from Telegram; otherwise unless the skill is set to run at once.
 */
export function needsConfirmation(skill: SkillDef, source: ChatSource, settings: Record<string, string>): boolean {
  if (!skill.danger) return false;
  if (source === "telegram") return true;
  return !isSkillAuto(skill, settings);
}

/** The skills switched on, less those that need the internet while it is not allowed; in order. */
export async function availableSkills(): Promise<SkillDef[]> {
  const settings = await getSettingsWithoutSecrets();
  const internet = await isInternetAllowed();
  return skillRegistry.filter((s) => isSkillEnabled(s, settings) && (internet || !s.needsInternet));
}

/** The model's catalogue: one line per skill. */
export function skillCatalogue(skills: readonly SkillDef[]): string {
  return skills.map((s) => `- ${s.id} — ${s.brief} args: ${s.argsHint}`).join("\n");
}

/** The skill's result text; a skill that fails gives its error as the text. Never throws. */
export async function runSkillSafely(skill: SkillDef, args: SkillArgs, context: SkillContext): Promise<string> {
  try {
    return await skill.run(args, context);
  } catch (e) {
    return `Error skill "${skill.id}": ${errorText(e)}`;
  }
}
