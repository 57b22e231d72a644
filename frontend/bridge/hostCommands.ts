// Typed calls of the host's own commands. This module owns the wire names and the decoding of the
// records the host answers with; page logic calls these functions and never names a host command.
//
// Every function resolves with the decoded result or rejects with the host's error text, except
// where its comment says otherwise.
import { getPlatform } from "./platform";

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return getPlatform().invoke<T>(command, args);
}

const asText = (v: unknown): string => (typeof v === "string" ? v : "");
const asNumber = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const asBool = (v: unknown): boolean => v === true;
const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

/** Sends null for an option that is absent, so the host sees "not given". */
const opt = <T>(v: T | undefined | null): T | null => (v === undefined ? null : v);

// ---- windows, fox and the program -------------------------------------------------------------

export const openMain = (): Promise<void> => call<void>("open_main");
export const openQuickAdd = (): Promise<void> => call<void>("open_quick_add");
export const closeQuickAdd = (): Promise<void> => call<void>("close_quick_add");
export const openChat = (): Promise<void> => call<void>("open_chat");
export const closeChat = (): Promise<void> => call<void>("close_chat");
export const showFox = (visible: boolean): Promise<void> => call<void>("show_fox", { visible });
export const setFoxSize = (width: number, height: number): Promise<void> =>
  call<void>("set_fox_size", { width, height });
export const isFoxVisible = async (): Promise<boolean> => asBool(await call<unknown>("is_fox_visible"));
export const quitApp = (): Promise<void> => call<void>("quit_app");

// ---- active window ------------------------------------------------------------------------------

export interface ActiveWindowInfo {
  process: string;
  title: string;
  idleMs: number;
}

/** Decodes an `active_window` answer; null when it is not a record. */
export function decodeActiveWindow(answer: unknown): ActiveWindowInfo | null {
  if (!isRecord(answer)) return null;
  return { process: asText(answer.process), title: asText(answer.title), idleMs: asNumber(answer.idleMs) };
}

/** The foreground window and the idle time; null when the host's answer is not a record. */
export async function activeWindow(): Promise<ActiveWindowInfo | null> {
  return decodeActiveWindow(await call<unknown>("active_window"));
}

// ---- git ----------------------------------------------------------------------------------------

export interface GitCommit {
  repoPath: string;
  branch: string;
  commitHash: string;
  commitMessage: string;
  authorDate: string;
  /** The change it makes (`git patch-id --stable`); empty when it shows none or it is not known. */
  patchId: string;
}

/** A commit as the host sends it. */
export interface GitCommitRecord {
  repo_path: string;
  branch: string;
  commit_hash: string;
  commit_message: string;
  author_date: string;
  patch_id?: string;
}

/** Decodes a `scan_git_repo` answer; members that are not records are skipped. */
export function decodeGitCommits(answer: unknown): GitCommit[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(isRecord).map((r) => ({
    repoPath: asText(r.repo_path),
    branch: asText(r.branch),
    commitHash: asText(r.commit_hash),
    commitMessage: asText(r.commit_message),
    authorDate: asText(r.author_date),
    patchId: asText(r.patch_id),
  }));
}

/** Commits of the last `sinceHours` hours in the repository at `path`. */
export async function scanGitRepo(path: string, sinceHours: number): Promise<GitCommit[]> {
  return decodeGitCommits(await call<unknown>("scan_git_repo", { path, sinceHours }));
}

// ---- workspace files ----------------------------------------------------------------------------

export interface FsEntry {
  name: string;
  isDir: boolean;
  size: number;
}

export function decodeFsEntries(answer: unknown): FsEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter(isRecord)
    .map((r) => ({ name: asText(r.name), isDir: asBool(r.isDir), size: asNumber(r.size) }));
}

export async function fsList(base: string, rel?: string | null): Promise<FsEntry[]> {
  return decodeFsEntries(await call<unknown>("fs_list", { base, rel: opt(rel) }));
}

export async function fsRead(base: string, rel: string, maxBytes?: number | null): Promise<string> {
  return asText(await call<unknown>("fs_read", { base, rel, maxBytes: opt(maxBytes) }));
}

/** Writes (or appends) a text; gives the number of bytes written. */
export async function fsWrite(base: string, rel: string, content: string, append?: boolean | null): Promise<number> {
  return asNumber(await call<unknown>("fs_write", { base, rel, content, append: opt(append) }));
}

export const fsDelete = (base: string, rel: string): Promise<void> => call<void>("fs_delete", { base, rel });

// ---- guarded web fetch --------------------------------------------------------------------------

export interface HttpGetOptions {
  maxBytes?: number | null;
  timeoutMs?: number | null;
  accept?: string | null;
}

export interface HttpGetResult {
  status: number;
  contentType: string;
  finalUrl: string;
  body: string;
  truncated: boolean;
}

export function decodeHttpGetResult(answer: unknown): HttpGetResult {
  const r = isRecord(answer) ? answer : {};
  return {
    status: asNumber(r.status),
    contentType: asText(r.contentType),
    finalUrl: asText(r.finalUrl),
    body: asText(r.body),
    truncated: asBool(r.truncated),
  };
}

export async function httpGet(url: string, options: HttpGetOptions = {}): Promise<HttpGetResult> {
  const answer = await call<unknown>("http_get", {
    url,
    maxBytes: opt(options.maxBytes),
    timeoutMs: opt(options.timeoutMs),
    accept: opt(options.accept),
  });
  return decodeHttpGetResult(answer);
}

// ---- shell --------------------------------------------------------------------------------------

export interface ShellResult {
  code: number;
  stdout: string;
  stderr: string;
  timedOut: boolean;
}

export function decodeShellResult(answer: unknown): ShellResult {
  const r = isRecord(answer) ? answer : {};
  return { code: asNumber(r.code), stdout: asText(r.stdout), stderr: asText(r.stderr), timedOut: asBool(r.timedOut) };
}

export async function runShell(command: string, cwd?: string | null, timeoutMs?: number | null): Promise<ShellResult> {
  return decodeShellResult(await call<unknown>("run_shell", { command, cwd: opt(cwd), timeoutMs: opt(timeoutMs) }));
}

/**
 * Runs git once with an argument list (each element one argument, no shell in between), treated as
 * `run_shell` treats its process: no console window, the 30 s limit with the tree kill, the output
 * caps. The host puts `-c core.fsmonitor=false --literal-pathspecs` before the arguments, so git
 * runs no program named by the repository for its file monitor and takes every path literally;
 * a run other than `add`, `commit` and `push` is read-only and runs no hook, filter or diff
 * program of the repository at all.
 * A git that fails still resolves (its exit code and output); only a git that cannot be started
 * rejects ("Gagal start proses: ...", for instance with a working folder that does not exist).
 */
export async function runGit(args: readonly string[], cwd?: string | null): Promise<ShellResult> {
  return decodeShellResult(await call<unknown>("run_git", { args: [...args], cwd: opt(cwd) }));
}

// ---- Telegram upload ----------------------------------------------------------------------------

/** The refusal of a chat id that no JSON number can carry exactly. */
export const chatIdUnsafeText = "Chat ID nggak valid.";

/**
 * Uploads one file of the share folder to a chat; gives the uploaded file's name.
 *
 * The chat id travels as a JSON number in the call's text and the host reads it as a signed 64-bit
 * integer. A page number is exact only up to 2^53: a larger one would be written rounded (and the
 * file sent to another chat), so only safe integers are sent; anything else is refused here.
 */
export async function tgSendFile(token: string, chatId: number, folder: string, name: string): Promise<string> {
  if (!Number.isSafeInteger(chatId)) throw new Error(chatIdUnsafeText);
  return asText(await call<unknown>("tg_send_file", { token, chatId, folder, name }));
}
