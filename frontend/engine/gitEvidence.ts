// Git evidence: recent commits of the registered repositories, matched by shared words against the
// titles of the open todos. Each new match is recorded as `local_git_commit` evidence; the guardian
// engine then moves matched todos on (to `probably_done`: git evidence alone never reaches `done`).
import { scanGitRepo as scanHostGitRepo, type GitCommit } from "../bridge/hostCommands";
import { listEnabledRepoSources } from "../store/repoSources";
import { addEvidence, evidenceWeights, listActiveTodos, listEvidence, type TodoStatus } from "../store/todos";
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

/** Two shared words, or one shared word of six characters or more. */
export function commitMatchesTitle(message: string, title: string): boolean {
  const messageWords = wordSet(message);
  let shared = 0;
  for (const w of wordSet(title)) {
    if (!messageWords.has(w)) continue;
    if (w.length >= 6) return true;
    shared++;
  }
  return shared >= 2;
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

export interface ScanGitEvidenceOptions {
  allowNotify?: boolean;
}

/**
 * Scans every enabled repository, records evidence for each new commit-todo match, then runs the
 * guardian engine and applies its result (also when nothing was found). Gives the count of evidence
 * rows added. A failure of one repository counts as no commits; a database or engine error passes on.
 */
export async function scanGitEvidence(
  hours: number = defaultGitScanHours,
  options: ScanGitEvidenceOptions = {},
): Promise<number> {
  const repos = await listEnabledRepoSources();
  const todos = await listActiveTodos();
  let added = 0;
  for (const repo of repos) {
    const commits = await scanGitRepo(repo.path, hours);
    for (const commit of commits) {
      for (const todo of todos) {
        if (!isGitEligible(todo.status) || !commitMatchesTitle(commit.commitMessage, todo.title)) continue;
        const evidence = await listEvidence(todo.id);
        if (evidence.some((e) => e.type === "local_git_commit" && e.ref === commit.commitHash)) continue;
        await addEvidence({
          todoId: todo.id,
          type: "local_git_commit",
          ref: commit.commitHash,
          summary: gitEvidenceSummary(commit, repo.name),
          confidence: evidenceWeights.local_git_commit,
        });
        added++;
      }
    }
  }
  await applyGuardianResult(await runGuardian(new Date()), { allowNotify: options.allowNotify === true });
  return added;
}

export const GitEvidence = { scanGitRepo, wordSet, commitMatchesTitle, scanGitEvidence } as const;
