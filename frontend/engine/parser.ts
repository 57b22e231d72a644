// Todo text parser: one line of casual Indonesian ("besok jam 9 deploy payment urgent") into a
// ParsedTodo. A rule parser that works offline and instantly, and a model parse through the gateway;
// the setting llm.parserMode decides which runs first.
import { getLlmSettings } from "../store/settings";
import { localZoneName, normalizeLocalTime } from "../store/localTime";
import { decimalToNumber } from "../store/decimal";
import { evidenceTypes, type EvidenceType, type NewTodo } from "../store/todos";
import { extractJson, llmChat, type LlmMessage } from "./llm";

export interface ParsedTodo {
  title: string;
  description: string | null;
  project: string | null;
  status: "inbox" | "planned";
  priority: number;
  dueAt: string | null;
  plannedFor: string | null;
  evidenceType: EvidenceType;
  confidence: number;
}

/** The fields of a new todo made from a parse, with where it came from. */
export function todoFromParse(parsed: ParsedTodo, source: string): NewTodo {
  return {
    title: parsed.title,
    description: parsed.description,
    project: parsed.project,
    status: parsed.status,
    priority: parsed.priority,
    dueAt: parsed.dueAt,
    plannedFor: parsed.plannedFor,
    evidenceType: parsed.evidenceType,
    confidence: parsed.confidence,
    source,
  };
}

export const dayPartHours: ReadonlyArray<readonly [string, number]> = [
  ["pagi", 9],
  ["siang", 12],
  ["sore", 17],
  ["malam", 20],
];

export const titleStopWords: ReadonlySet<string> = new Set([
  "hari", "ini", "besok", "lusa", "nanti", "pagi", "siang", "sore", "malam",
  "deadline", "urgent", "penting", "asap", "dong", "ya", "yaa",
]);

/** Words naming a day or a time of day: kept in the title when the rules leave the day unread. */
export const timeWords: ReadonlySet<string> = new Set(["hari", "ini", "besok", "lusa", "pagi", "siang", "sore", "malam"]);

// Days the rules cannot place: weekday names and a week ("pekan"); a date ("tanggal 5", "tgl 5",
// "5 juli", "5 jul", "bulan juli", "akhir juli", "juli 2026", "5/7", "5/7/2026", "2026-07-05");
// "depan" after a day, week, month or year word ("minggu depan", "bulan depan"); the start or end of
// a week, month or year ("akhir bulan"); and a span ahead ("3 hari lagi", "seminggu lagi", "dalam 2
// hari", "H-3").
const weekdayNames = String.raw`senin|selasa|rabu|kamis|jumat|jum'at|sabtu|minggu|ahad`;
const monthNames = String.raw`januari|februari|maret|april|mei|juni|juli|agustus|september|oktober|november|desember`;
const monthShortNames = String.raw`jan|feb|mar|apr|jun|jul|agu|agt|ags|agus|sep|sept|okt|nov|des`;
const periodWords = String.raw`hari|minggu|pekan|bulan|tahun`;
const counts = String.raw`\d+|satu|dua|tiga|empat|lima|enam|tujuh|delapan|sembilan|sepuluh|beberapa`;
const unreadDayPattern = new RegExp(
  [
    String.raw`\b(?:${weekdayNames}|pekan)\b`,
    String.raw`\b(?:tanggal|tgl)\.?\s*\d{1,2}\b`,
    String.raw`\b\d{1,2}\s*(?:${monthNames}|${monthShortNames})\b`,
    String.raw`\b(?:bulan|akhir|awal|pertengahan|tengah)\s+(?:${monthNames})\b`,
    String.raw`\b(?:${monthNames})\s+\d{4}\b`,
    String.raw`\b\d{1,2}/\d{1,2}(?:/\d{2,4})?\b`,
    String.raw`\b\d{4}-\d{1,2}-\d{1,2}\b`,
    String.raw`\b\d{1,2}-\d{1,2}-\d{4}\b`,
    String.raw`\b(?:${periodWords})\s+depan\b`,
    String.raw`\b(?:akhir|awal|pertengahan)\s+(?:${periodWords})\b`,
    String.raw`\b(?:${counts})\s*(?:${periodWords})\s+(?:lagi|ke\s*depan)\b`,
    String.raw`\b(?:sehari|seminggu|sepekan|sebulan|setahun)\s+lagi\b`,
    String.raw`\bdalam\s+(?:${counts})\s*(?:${periodWords})\b`,
    String.raw`\bh\s*-\s*\d{1,2}\b`,
  ].join("|"),
);

/** Whether a lower-case text names a day the rules do not read. */
export function hasUnreadDay(lower: string): boolean {
  return unreadDayPattern.test(lower);
}

/**
 * The highest rule confidence of a text that names a day the rules do not read: below the model
 * threshold, so that the model decides when it is on.
 */
export const unreadDayConfidence = 0.7;

export const urgentWords = ["urgent", "penting", "asap"] as const;
export const importantWords = ["deploy", "prod", "production", "payment", "auth", "deadline"] as const;
export const parseConfidenceThreshold = 0.75;

// "jam", optional blanks, one or two digits, optionally "." or ":" and exactly two digits.
const clockSource = String.raw`\bjam\s*(\d{1,2})(?:[.:](\d{2}))?\b`;

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

/** Writes a local date and clock time in the parser's form YYYY-MM-DDTHH:MM:00. */
export function formatParserTime(date: Date, hour: number, minute: number): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}T${pad2(hour)}:${pad2(minute)}:00`;
}

/** The local calendar day of `now` moved by `offset` days (at noon, clear of any clock change). */
function shiftedDay(now: Date, offset: number): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset, 12, 0, 0, 0);
}

export interface RuleDateTime {
  dueAt: string | null;
  plannedFor: string | null;
  matched: boolean;
}

/** The day offset of an explicit day word ("hari ini", "besok", "lusa"), the first in that order; or null. */
function explicitDayOffset(lower: string): number | null {
  if (/\bhari ini\b/.test(lower)) return 0;
  if (/\bbesok\b/.test(lower)) return 1;
  if (/\blusa\b/.test(lower)) return 2;
  return null;
}

/**
 * Reads the day word, day part and clock time of a lower-case text. An explicit day word ("hari
 * ini", "besok", "lusa") is read whatever else the text says; without one, a text that names a day
 * the rules cannot place claims no day at all, rather than today.
 */
export function ruleDateTime(lower: string, now: Date): RuleDateTime {
  let offset = explicitDayOffset(lower);
  let namedToday = offset === 0;
  if (offset === null && hasUnreadDay(lower)) return { dueAt: null, plannedFor: null, matched: false };

  let dayPart: string | null = null;
  let dayPartHour = 9;
  for (const [word, hour] of dayPartHours) {
    if (new RegExp(`\\b${word}\\b`).test(lower)) {
      dayPart = word;
      dayPartHour = hour;
      break;
    }
  }

  let hour: number | null = null;
  let minute = 0;
  const clock = new RegExp(clockSource).exec(lower);
  if (clock) {
    const h = Number(clock[1]);
    const m = clock[2] === undefined ? 0 : Number(clock[2]);
    if (h <= 23 && m <= 59) {
      hour = h;
      minute = m;
    }
  }

  if (hour !== null) {
    switch (dayPart) {
      case "pagi":
        if (hour === 12) hour = 0;
        break;
      case "siang":
        if (hour >= 1 && hour <= 6) hour += 12;
        break;
      case "sore":
        if (hour < 12) hour += 12;
        break;
      case "malam":
        if (hour < 12) hour += 12;
        if (hour === 12) hour = 0;
        break;
      default:
        if (hour <= 7) hour += 12;
    }
  } else if (dayPart !== null) {
    hour = dayPartHour;
    minute = 0;
  }

  if (offset === null && (hour !== null || dayPart !== null)) {
    offset = 0;
    namedToday = true;
  }
  if (offset === null) return { dueAt: null, plannedFor: null, matched: false };

  const dueAt = formatParserTime(shiftedDay(now, offset), hour ?? 9, hour === null ? 0 : minute);
  const plannedFor = namedToday ? formatParserTime(shiftedDay(now, 0), 9, 0) : null;
  return { dueAt, plannedFor, matched: true };
}

/** 1 for an urgent word, 2 for an important word, anywhere in the text (also inside longer words); else 3. */
export function rulePriority(lower: string): number {
  if (urgentWords.some((w) => lower.includes(w))) return 1;
  if (importantWords.some((w) => lower.includes(w))) return 2;
  return 3;
}

export function ruleEvidenceType(lower: string): EvidenceType {
  if (lower.includes("deploy")) return "deployment_success";
  if (lower.includes("review") && lower.includes("pr")) return "github_pr_opened";
  if (/\b(fix|benerin|bug|fixing|perbaiki)\b/.test(lower)) return "local_git_commit";
  if (/\b(cek|check|verifikasi)\b/.test(lower)) return "manual_confirmation";
  return "unknown";
}

/**
 * A short title: the typed text without clock times and filler words, first letter capitalised.
 * With `keepTime` (the date was left unread) the clock time and the day and time-of-day words stay,
 * so that nothing the user said about when is lost.
 */
export function ruleTitle(trimmed: string, keepTime = false): string {
  const withoutClock = keepTime ? trimmed : trimmed.replace(new RegExp(clockSource, "gi"), " ");
  const dropped = (word: string) => titleStopWords.has(word) && !(keepTime && timeWords.has(word));
  const kept = withoutClock.split(/\s+/).filter((piece) => piece !== "" && !dropped(piece.toLowerCase()));
  let title = kept.join(" ").trim();
  if (title === "") title = trimmed;
  return title.charAt(0).toUpperCase() + title.slice(1);
}

/** The rule parser. Synchronous, never throws. */
export function parseTodoText(text: string, now: Date = new Date()): ParsedTodo {
  const trimmed = typeof text === "string" ? text.trim() : "";
  const lower = trimmed.toLowerCase();
  // A day the rules do not read keeps the confidence below the model threshold. With an explicit
  // day word beside it that day is still claimed (without the model it is the user's reminder);
  // otherwise no day is claimed, and the words about when stay in the title.
  const unreadDay = hasUnreadDay(lower);
  const when = ruleDateTime(lower, now);
  const priority = rulePriority(lower);
  const evidenceType = ruleEvidenceType(lower);
  const title = ruleTitle(trimmed, unreadDay && !when.matched);

  // Summed in hundredths so that 0.55 + 0.2 + ... comes out as an exact two-decimal figure.
  let hundredths = 55;
  if (when.matched) hundredths += 20;
  if (evidenceType !== "unknown") hundredths += 10;
  if (priority !== 3) hundredths += 5;
  if (title.split(/\s+/).filter((w) => w !== "").length >= 2) hundredths += 5;
  hundredths = Math.min(hundredths, unreadDay ? Math.round(unreadDayConfidence * 100) : 95);

  return {
    title,
    description: null,
    project: null,
    status: when.dueAt || when.plannedFor ? "planned" : "inbox",
    priority,
    dueAt: when.dueAt,
    plannedFor: when.plannedFor,
    evidenceType,
    confidence: hundredths / 100,
  };
}

/** A JSON value converted to a number the way JSON values convert; texts by the shared decimal rule. */
function jsonToNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string") return value.trim() === "" ? 0 : decimalToNumber(value);
  if (value === null || value === false) return 0;
  if (value === true) return 1;
  return Number.NaN;
}

export function toEvidenceType(value: unknown): EvidenceType {
  return typeof value === "string" && (evidenceTypes as readonly string[]).includes(value)
    ? (value as EvidenceType)
    : "unknown";
}

/** Turns any JSON value (from the model) into a ParsedTodo, or null when it has no usable title. */
export function normalizeParsedTodo(raw: unknown): ParsedTodo | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const obj = raw as Record<string, unknown>;
  if (typeof obj.title !== "string" || obj.title.trim() === "") return null;

  const dueAt = normalizeLocalTime(obj.due_at);
  const plannedFor = normalizeLocalTime(obj.planned_for);

  const p = jsonToNumber(obj.priority);
  const priority = Number.isNaN(p) ? 3 : Math.min(3, Math.max(1, Math.floor(p + 0.5)));

  let confidence = jsonToNumber(obj.confidence);
  if (confidence === 0 || Number.isNaN(confidence)) confidence = 0.6;
  confidence = Math.min(1, Math.max(0, confidence));

  return {
    title: obj.title.trim(),
    description: typeof obj.description === "string" ? obj.description : null,
    project: typeof obj.project === "string" ? obj.project : null,
    status: dueAt || plannedFor ? "planned" : "inbox",
    priority,
    dueAt,
    plannedFor,
    evidenceType: toEvidenceType(obj.evidence_type),
    confidence,
  };
}

const parseSystemLines = (zone: string): string[] => [
  "You are Tavo, a local-first desktop productivity assistant.",
  "",
  "Your task:",
  "Parse casual Indonesian todo text into strict JSON.",
  "",
  "Rules:",
  "- Return JSON only.",
  "- Do not include markdown.",
  "- Do not invent details.",
  "- If date/time is unclear, use null.",
  `- Use ${zone} timezone.`,
  '- Output dates as local ISO without timezone: "YYYY-MM-DDTHH:MM:SS".',
  "- Keep title short and action-oriented.",
  "- Infer priority carefully (1 = highest, 3 = normal).",
  "- Infer evidence_type based on task type.",
  "- Never mark a task as done during parsing.",
  "",
  "Allowed status:",
  "- inbox",
  "- planned",
  "",
  "Allowed evidence_type:",
  "- manual_confirmation",
  "- local_git_commit",
  "- local_git_branch",
  "- github_pr_opened",
  "- github_pr_merged",
  "- github_issue_closed",
  "- ci_success",
  "- deployment_success",
  "- unknown",
  "",
  "JSON schema:",
  "{",
  '  "title": string,',
  '  "description": string | null,',
  '  "project": string | null,',
  '  "status": "inbox" | "planned",',
  '  "priority": number,',
  '  "due_at": string | null,',
  '  "planned_for": string | null,',
  '  "evidence_type": string,',
  '  "confidence": number',
  "}",
];

/** The two messages of the model parse; the rules name the machine's own zone, as the rule parser reads it. */
export function buildParsePrompt(text: string, instant: string): LlmMessage[] {
  return [
    { role: "system", content: parseSystemLines(localZoneName()).join("\n") },
    { role: "user", content: `Current time: ${instant}\nUser input: ${text}`.trim() },
  ];
}

/** The model parse: a ParsedTodo, or null for every failure (no model, error, unusable reply). */
export async function parseTodoWithLlm(text: string, now: Date = new Date()): Promise<ParsedTodo | null> {
  try {
    const reply = await llmChat({
      messages: buildParsePrompt(text, now.toISOString()),
      responseFormat: "json",
      temperature: 0.1,
      maxTokens: 500,
    });
    if (!reply || !reply.content) return null;
    return normalizeParsedTodo(extractJson(reply.content));
  } catch {
    return null;
  }
}

/** Parses by the setting llm.parserMode; never fails (every model failure gives the rule result). */
export async function parseTodoByMode(text: string, now: Date = new Date()): Promise<ParsedTodo> {
  const rule = parseTodoText(text, now);
  try {
    const llm = await getLlmSettings();
    if (!llm.enabled || llm.provider === "none" || llm.parserMode === "rule_based_only") return rule;
    if (llm.parserMode === "rule_based_with_llm_fallback" && rule.confidence >= parseConfidenceThreshold) {
      return rule;
    }
    return (await parseTodoWithLlm(text, now)) ?? rule;
  } catch {
    return rule;
  }
}
