// Git evidence: recent commits of the registered repositories, matched by shared words against the
// titles of the open todos. Each new match is recorded as `local_git_commit` evidence; the guardian
// engine then moves matched todos on (to `probably_done`: git evidence alone never reaches `done`).
import { scanGitRepo as scanHostGitRepo, type GitCommit } from "../bridge/hostCommands";
import { listEnabledRepoSources } from "../store/repoSources";
import {
  addEvidence,
  evidenceWeights,
  listActiveTodos,
  listEvidence,
  type EvidenceEvent,
  type TodoStatus,
} from "../store/todos";
import { applyGuardianResult, runGuardian } from "./guardian";

export type { GitCommit };

/** Words that say nothing about which todo a commit or a window belongs to. */
export const gitStopWords: ReadonlySet<string> = new Set([
  "fix",
  "bug",
  "task",
  "todo",
  "the",
  "a",
  "an",
  "yang",
  "dan",
  "untuk",
  "add",
  "update",
  "wip",
  "chore",
  "refactor",
  "merge",
  "commit",
  "buat",
]);

/** The statuses that can take git evidence (not `probably_done`, not `blocked`). */
export const gitEligibleStatuses: readonly TodoStatus[] = ["planned", "in_progress", "inbox", "stale", "needs_confirmation"];

export function isGitEligible(status: string): boolean {
  return (gitEligibleStatuses as readonly string[]).includes(status);
}

export const defaultGitScanHours = 24;
export const maxGitScanHours = 720;

/**
 * The words of a text: lower-cased, every character other than a-z, 0-9 and white space made a
 * blank, split at white space; words of at least three characters that are not stop words.
 */
export function wordSet(text: string): Set<string> {
  const words = new Set<string>();
  const clean = String(text ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9\s]/g, " ");
  for (const w of clean.split(/\s+/)) {
    if (w.length >= 3 && !gitStopWords.has(w)) words.add(w);
  }
  return words;
}

/**
 * Everyday Indonesian verbs and function words, and a few words for work itself. Almost any todo
 * and any commit message or window title may hold one ("perbaiki", "dengan", "selesai", "halaman"),
 * so sharing one of them says nothing about which todo is meant: they count towards two shared
 * words, but do not carry a match on their own. Only a todo made of nothing else ("Revisi
 * halaman") matches by them, and then only a text that holds every one of its words.
 */
export const commonWords: ReadonlySet<string> = new Set([
  // function words
  "dengan", "dgn", "dari", "pada", "kepada", "dalam", "oleh", "atau", "juga", "sudah", "udah", "sdh",
  "belum", "akan", "bisa", "harus", "karena", "tapi", "tetapi", "agar", "supaya", "sampai", "sebelum",
  "sesudah", "setelah", "tentang", "seperti", "saja", "aja", "masih", "sedang", "lebih", "semua", "sama",
  "bagi", "itu", "ini", "jadi", "kalau", "kalo", "biar", "terus", "tidak", "nggak", "gak", "enggak",
  "bukan", "ada", "lagi", "mau", "utk", "baru",
  // everyday verbs, in their usual and casual forms
  "perbaiki", "memperbaiki", "diperbaiki", "benerin", "selesai", "selesaikan", "menyelesaikan",
  "nyelesaiin", "kelarin", "kerjakan", "mengerjakan", "kerjain", "ngerjain", "bikin", "membuat",
  "dibuat", "tambah", "tambahkan", "menambahkan", "ubah", "mengubah", "diubah", "ganti", "mengganti",
  "hapus", "menghapus", "periksa", "memeriksa", "cek", "lihat", "kirim", "kirimkan", "mengirim",
  "pakai", "pake", "coba", "mencoba", "cari", "mencari", "baca", "membaca", "tulis", "menulis", "isi",
  "mengisi", "siapkan", "menyiapkan", "siapin", "persiapan", "beli", "bayar", "pasang", "lanjut",
  "lanjutkan", "mulai", "urus", "beresin", "rapikan", "revisi", "kumpulin", "kumpulkan", "perbarui",
  // work itself
  "tugas", "kerja", "pekerjaan", "halaman",
]);

/** How the words of a todo meet the words of a commit message or a window. */
export interface WordOverlap {
  /** The words both have. */
  count: number;
  /**
   * Two shared words, or one of six characters or more, not made of common words alone; or, for a
   * todo of two or more words that are all common, every one of them shared.
   */
  matches: boolean;
}

export function wordOverlap(todoWords: ReadonlySet<string>, otherWords: ReadonlySet<string>): WordOverlap {
  let count = 0;
  let telling = 0;
  let long = false;
  for (const w of todoWords) {
    if (!otherWords.has(w)) continue;
    count++;
    if (commonWords.has(w)) continue;
    telling++;
    if (w.length >= 6) long = true;
  }
  // every word of the todo in the text: the rule above already holds unless they are all common
  const all = todoWords.size >= 2 && count === todoWords.size;
  return { count, matches: (telling > 0 && (count >= 2 || long)) || all };
}

/** Two shared words, or one shared word of six characters or more; common words alone only all of them. */
export function commitMatchesTitle(message: string, title: string): boolean {
  return wordOverlap(wordSet(title), wordSet(message)).matches;
}

/** Hours as the scan takes them: rounded (halves up), 24 when not a finite number, then 1..720. */
export function normalizeScanHours(hours: unknown): number {
  const h = typeof hours === "number" && Number.isFinite(hours) ? Math.round(hours) : defaultGitScanHours;
  return Math.min(maxGitScanHours, Math.max(1, h));
}

/** Recent commits of one repository folder; any failure (the host's error texts included) gives none. */
export async function scanGitRepo(path: string, hours: number = defaultGitScanHours): Promise<GitCommit[]> {
  try {
    return await scanHostGitRepo(path, normalizeScanHours(hours));
  } catch {
    return [];
  }
}

export function gitEvidenceSummary(commit: GitCommit, repoName: string): string {
  return `Commit "${commit.commitMessage}" di ${repoName} (${commit.branch})`;
}

/** The commit as the host described it, kept with its evidence: it tells the commit apart from others. */
export function gitEvidenceRecord(commit: GitCommit): string {
  return JSON.stringify({
    repo_path: commit.repoPath,
    branch: commit.branch,
    commit_hash: commit.commitHash,
    commit_message: commit.commitMessage,
    author_date: commit.authorDate,
    patch_id: commit.patchId,
  });
}

/**
 * Whether an evidence row already records this commit: the same hash, or a rewrite of the
 * recorded commit. A rebase, an amend or a cherry-pick gives a commit a new hash but keeps its
 * change (its patch id) and its author date in the same repository, so a verdict the user turned
 * down does not come back as new evidence; another commit with the same subject and date (two
 * "wip" commits in one second) changes something else and is new. Where either side has no patch
 * id (evidence kept before commits carried one, a commit without a change), the same repository,
 * subject and author date tell a rewrite.
 */
export function recordsCommit(e: EvidenceEvent, commit: GitCommit): boolean {
  if (e.type !== "local_git_commit") return false;
  if (e.ref === commit.commitHash) return true;
  if (typeof e.rawJson !== "string") return false;
  let recorded: unknown;
  try {
    recorded = JSON.parse(e.rawJson);
  } catch {
    return false;
  }
  if (typeof recorded !== "object" || recorded === null) return false;
  const r = recorded as Record<string, unknown>;
  if (r.repo_path !== commit.repoPath || r.author_date !== commit.authorDate) return false;
  const recordedPatch = typeof r.patch_id === "string" ? r.patch_id : "";
  if (recordedPatch !== "" && commit.patchId !== "") return recordedPatch === commit.patchId;
  return r.commit_message === commit.commitMessage;
}

export interface ScanGitEvidenceOptions {
  allowNotify?: boolean;
}

/**
 * Scans every enabled repository, records evidence for each new commit-todo match, then runs the
 * guardian engine and applies its result (also when nothing was found). Gives the count of evidence
 * rows added. A failure of one repository counts as no commits; a database or engine error passes on.
 * The words of each todo are taken once per scan, those of each commit once.
 */
export async function scanGitEvidence(
  hours: number = defaultGitScanHours,
  options: ScanGitEvidenceOptions = {},
): Promise<number> {
  const repos = await listEnabledRepoSources();
  const todos = (await listActiveTodos())
    .filter((todo) => isGitEligible(todo.status))
    .map((todo) => ({ todo, words: wordSet(todo.title) }));
  let added = 0;
  for (const repo of repos) {
    const commits = await scanGitRepo(repo.path, hours);
    for (const commit of commits) {
      const words = wordSet(commit.commitMessage);
      for (const { todo, words: titleWords } of todos) {
        if (!wordOverlap(titleWords, words).matches) continue;
        const evidence = await listEvidence(todo.id);
        if (evidence.some((e) => recordsCommit(e, commit))) continue;
        await addEvidence({
          todoId: todo.id,
          type: "local_git_commit",
          ref: commit.commitHash,
          summary: gitEvidenceSummary(commit, repo.name),
          confidence: evidenceWeights.local_git_commit,
          rawJson: gitEvidenceRecord(commit),
        });
        added++;
      }
    }
  }
  await applyGuardianResult(await runGuardian(new Date()), { allowNotify: options.allowNotify === true });
  return added;
}

export const GitEvidence = { scanGitRepo, wordSet, commitMatchesTitle, scanGitEvidence } as const;
