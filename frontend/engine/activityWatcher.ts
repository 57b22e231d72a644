// The activity watcher: every poll asks the host for the foreground window and the idle time, and
// when the same not-yet-started todo matches that window for three minutes of polls while the user
// is active, the todo moves to `in_progress` with one `app_activity` evidence per program, and
// (when learning is on) the program is remembered as a work habit.
//
// Matching is by shared words first; in `hybrid` mode the model is asked when the words find
// nothing. Whatever a window title says, the watcher can only start a todo of the candidate list.
import { activeWindow, type ActiveWindowInfo } from "../bridge/hostCommands";
import { decimalToNumber } from "../store/decimal";
import { getActivityMode, getLlmSettings, isLearningEnabled } from "../store/settings";
import {
  addEvidence,
  evidenceWeights,
  getTodo,
  listActiveTodos,
  listEvidence,
  setDorozStatus,
  type Todo,
  type TodoStatus,
} from "../store/todos";
import { upsertMemory } from "../memory/memories";
import { wordOverlap, wordSet } from "./gitEvidence";
import { extractJson, llmChat, type LlmMessage } from "./llm";

/** The poll period, and what each matching poll adds to the dwell count. */
export const activityPollMs = 45_000;
/** A longer time without input counts as away. */
export const activityIdleLimitMs = 180_000;
/** The dwell count at which a match is applied. */
export const activityDwellMs = 180_000;
/** How long the same window is not sent to the model again. */
export const activityModelCooldownMs = 120_000;
/** The only statuses the watcher may start. */
export const activityCandidateStatuses: readonly TodoStatus[] = ["inbox", "planned", "stale"];
/** Model answers below this confidence are refused. */
export const activityModelMinConfidence = 0.6;

export type { ActiveWindowInfo };

/** Page memory of the main page: kept while the scheduler stops and starts, lost on reload. */
export interface ActivityWatchState {
  candidateTodoId: number | null;
  dwellMs: number;
  lastModelKey: string;
  lastModelAt: number;
}

const state: ActivityWatchState = { candidateTodoId: null, dwellMs: 0, lastModelKey: "", lastModelAt: 0 };

/** A copy of the watcher's state (tests, diagnostics). */
export function getActivityWatchState(): ActivityWatchState {
  return { ...state };
}

/** Forgets everything, as a page reload does (tests). */
export function resetActivityWatchStateForTests(): void {
  state.candidateTodoId = null;
  state.dwellMs = 0;
  state.lastModelKey = "";
  state.lastModelAt = 0;
}

/** Clears the dwell count; the model cooldown stays. */
export function resetActivityDwell(): void {
  state.candidateTodoId = null;
  state.dwellMs = 0;
}

function isCandidateStatus(status: string): boolean {
  return (activityCandidateStatuses as readonly string[]).includes(status);
}

/**
 * Names programs put at the end of their window titles ("Laporan - Google Chrome", "Draf — Mozilla
 * Firefox"), written as `appNameKey` gives them. Every window of the program carries one, so its
 * words say nothing about what the user works on.
 */
export const appTitleNames: ReadonlySet<string> = new Set([
  "google chrome", "chrome", "chromium", "microsoft edge", "edge", "mozilla firefox", "firefox",
  "firefox developer edition", "firefox nightly", "mozilla firefox private browsing", "opera", "opera gx",
  "brave", "vivaldi", "word", "microsoft word", "excel", "microsoft excel", "powerpoint",
  "microsoft powerpoint", "onenote", "outlook", "microsoft teams", "teams", "visual studio code",
  "visual studio", "notepad", "notepad++", "sublime text", "libreoffice writer", "libreoffice calc",
  "libreoffice impress", "adobe acrobat reader", "adobe acrobat", "acrobat reader", "file explorer",
  "paint", "photos", "zoom", "slack", "discord", "whatsapp", "telegram", "spotify", "obsidian", "notion",
  "figma", "canva", "intellij idea", "pycharm", "android studio", "windows terminal", "command prompt",
  "windows powershell", "powershell",
]);

/** A title piece as the table above writes it: lower case, runs of other characters made one blank. */
export function appNameKey(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9+]+/g, " ")
    .trim();
}

/**
 * Words that stand before a program's own name in its full name: its maker, or what kind of
 * program it is ("Adobe Lumina", "Pembaca Dokumen Lumina" of Lumina.exe).
 */
const appNameWords: ReadonlySet<string> = new Set([
  "microsoft", "adobe", "google", "mozilla", "apple", "jetbrains", "oracle", "gnu",
  "reader", "viewer", "editor", "player", "browser", "document", "pdf", "media", "text", "app",
  "pembaca", "penampil", "pemutar", "penyunting", "peramban", "aplikasi", "dokumen", "teks",
]);

/**
 * Whether the last piece of a title is the name of the program showing it: a name of the table
 * above, the program's file name without its extension, or that name after words of its full name
 * only. A piece that merely ends with the program's name is the user's ("Pemrograman Java" of java).
 */
function namesTheProgram(piece: string, process: string): boolean {
  const key = appNameKey(piece);
  if (key === "") return false;
  if (appTitleNames.has(key)) return true;
  const stem = appNameKey(process.replace(/\.[^.]*$/, ""));
  if (stem.length < 3) return false;
  if (key === stem) return true;
  if (!key.endsWith(` ${stem}`)) return false;
  return key
    .slice(0, -stem.length - 1)
    .split(" ")
    .every((w) => appNameWords.has(w));
}

/**
 * The window title without the program's own name at its end ("Isi formulir - Google Chrome"
 * gives "Isi formulir"; a title that is only the program's name gives ""). Any other title is
 * kept whole.
 */
export function titleWithoutAppName(title: string, process: string): string {
  const text = String(title ?? "");
  let cut = -1;
  let tail = 0;
  for (const m of text.matchAll(/\s+[-\u2013\u2014|]\s+/g)) {
    cut = m.index;
    tail = m.index + m[0].length;
  }
  const piece = cut < 0 ? text : text.slice(tail);
  if (!namesTheProgram(piece, String(process ?? ""))) return text;
  return cut < 0 ? "" : text.slice(0, cut);
}

/**
 * The candidate sharing the most words with the window (two, or one of six characters or more; not
 * common words alone). The program's name at the end of the title does not count.
 */
export function matchWindowByKeywords(win: ActiveWindowInfo, todos: readonly Todo[]): Todo | null {
  const windowWords = wordSet(`${titleWithoutAppName(win.title, win.process)} ${win.process}`);
  if (windowWords.size === 0) return null;
  let best: Todo | null = null;
  let bestCount = 0;
  for (const todo of todos) {
    const { count, matches } = wordOverlap(wordSet(`${todo.title} ${todo.project ?? ""}`), windowWords);
    if (!matches) continue;
    if (count > bestCount) {
      best = todo;
      bestCount = count;
    }
  }
  return best;
}

/**
 * A number from a model's JSON field: numbers stay; a decimal text (blanks around it allowed) reads;
 * null, false and "" are 0, true is 1; anything else (missing, other text, objects) is NaN.
 */
export function modelNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (value === null || value === false || value === "") return 0;
  if (value === true) return 1;
  if (typeof value === "string") return decimalToNumber(value);
  return Number.NaN;
}

export const activitySystemPrompt = [
  "Kamu nentuin todo MANA yang lagi dikerjain user, dari window yang lagi aktif di komputernya.",
  'Balas JSON aja: {"todoId": number | null, "confidence": number 0..1}.',
  "- Pilih todo yang isinya nyambung sama app/judul window (mis. dokumen skripsi -> todo skripsi; file kode/nama project -> todo coding-nya; Figma -> todo desain).",
  "- Kalau gak ada yang nyambung jelas, todoId = null.",
  "- Jangan ngarang; cuma boleh pilih dari daftar.",
].join("\n");

/**
 * The model's pick among the candidates: a todo id, or null. A failed model request gives null;
 * an error reading the settings passes on (it ends the poll like any database error).
 */
export async function askLlmForActiveTodo(title: string, process: string, todos: readonly Todo[]): Promise<number | null> {
  const settings = await getLlmSettings();
  if (!settings.enabled || settings.provider === "none" || todos.length === 0) return null;
  const list = todos
    .slice(0, 20)
    .map((t) => `#${t.id}: ${t.title}${t.project ? ` (${t.project})` : ""}`)
    .join("\n");
  const messages: LlmMessage[] = [
    { role: "system", content: activitySystemPrompt },
    {
      role: "user",
      content: ["Window aktif:", `- app: ${process || "?"}`, `- judul: ${title || "?"}`, "", "Todo aktif:", list].join("\n"),
    },
  ];
  let content: string;
  try {
    const reply = await llmChat({ messages, responseFormat: "json", temperature: 0.1, maxTokens: 120 });
    content = reply?.content ?? "";
  } catch {
    return null;
  }
  if (!content) return null;
  const parsed = extractJson(content);
  const fields = typeof parsed === "object" && parsed !== null ? (parsed as Record<string, unknown>) : {};
  const id = modelNumber(fields.todoId);
  const confidence = modelNumber(fields.confidence);
  if (!Number.isFinite(id)) return null;
  // Only a todo of the list the watcher offered: a window title cannot steer it elsewhere.
  if (!todos.some((t) => t.id === id)) return null;
  if (Number.isFinite(confidence) && confidence < activityModelMinConfidence) return null;
  return id;
}

/** The model's match, at most once per window every two minutes. */
export async function matchWindowByLlm(win: ActiveWindowInfo, todos: readonly Todo[]): Promise<Todo | null> {
  const key = `${win.process}::${win.title}`;
  const now = Date.now();
  if (key === state.lastModelKey && now - state.lastModelAt < activityModelCooldownMs) return null;
  state.lastModelKey = key;
  state.lastModelAt = now;
  const id = await askLlmForActiveTodo(win.title, win.process, todos);
  if (id === null || id === 0) return null;
  return todos.find((t) => t.id === id) ?? null;
}

export function activityEvidenceSummary(win: ActiveWindowInfo): string {
  const label = win.title || win.process || "app kamu";
  return `Keliatan lagi dikerjain \u2014 fokus di "${label}" beberapa menit.`;
}

/** Starts the todo on the window's evidence, records that evidence once per program, learns the program. */
export async function applyActivityMatch(todo: Todo, win: ActiveWindowInfo): Promise<void> {
  const current = await getTodo(todo.id);
  if (!current || !isCandidateStatus(current.status)) return;
  // Only from the status just read: a change the user made meanwhile stands, and nothing more is written.
  if (!(await setDorozStatus(current.id, "in_progress", Math.max(current.confidence, 0.5), current.status))) return;

  const ref = win.process === "" ? null : win.process;
  const evidence = await listEvidence(current.id);
  if (!evidence.some((e) => e.type === "app_activity" && e.ref === ref)) {
    await addEvidence({
      todoId: current.id,
      type: "app_activity",
      ref,
      summary: activityEvidenceSummary(win),
      confidence: evidenceWeights.app_activity,
    });
  }

  if (win.process !== "" && (await isLearningEnabled())) {
    await upsertMemory({
      key: `app:${win.process.toLowerCase()}`,
      value: `Sering kerja pakai ${win.process.replace(/\.exe$/i, "")}`,
      category: "activity",
      confidence: 0.5,
      source: "activity",
    });
  }
}

/** One poll. Never throws; an error ends the poll, keeping what it had already changed. */
export async function activityTick(): Promise<void> {
  try {
    const mode = await getActivityMode();
    if (mode === "off") {
      resetActivityDwell();
      return;
    }
    let win: ActiveWindowInfo | null;
    try {
      win = await activeWindow();
    } catch {
      return; // a failed probe neither resets nor advances the count
    }
    if (!win || (win.title === "" && win.process === "")) {
      resetActivityDwell();
      return;
    }
    if (win.idleMs > activityIdleLimitMs) {
      resetActivityDwell();
      return;
    }
    const candidates = (await listActiveTodos()).filter((t) => isCandidateStatus(t.status));
    if (candidates.length === 0) {
      resetActivityDwell();
      return;
    }
    let match = matchWindowByKeywords(win, candidates);
    if (!match && mode === "hybrid") match = await matchWindowByLlm(win, candidates);
    if (!match) {
      resetActivityDwell();
      return;
    }
    if (match.id === state.candidateTodoId) {
      state.dwellMs += activityPollMs;
    } else {
      state.candidateTodoId = match.id;
      state.dwellMs = activityPollMs;
    }
    if (state.dwellMs >= activityDwellMs) {
      await applyActivityMatch(match, win);
      state.dwellMs = 0;
    }
  } catch {
    // the next poll runs normally
  }
}

export const ActivityWatcher = {
  activityTick,
  matchWindowByKeywords,
  matchWindowByLlm,
  askLlmForActiveTodo,
  applyActivityMatch,
  resetActivityDwell,
} as const;
