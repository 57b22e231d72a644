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

// Forms about when that the rules do not read. Beside one of them the rules' own reading may be
// contradicted by the text, so the rule result never claims the model threshold, and the form's
// words stay in the title.
//
// Days the rules cannot place: weekday names, also short ("rab jam 10", "kam. sore") and with any
// apostrophe ("jum’at"), and a week ("pekan", "mgg"); a date ("tanggal 5", "tgl 5", "5 juli",
// "10 nopember", "5 jul", "bulan juli", "akhir juli", "juli 2026", "5/7", "5/7/2026", "2026-07-05",
// "15-02", "15-02-26", "31.10.2026"); "depan" after a day, week, month or year word ("minggu
// depan"); the start or end of a week, month or year ("akhir bulan"); a span ahead ("3 hari lagi",
// "dalam sebulan", "dlm 2 hari", "seminggu kemudian", "bulan berikutnya", "H-3"); "weekend";
// holidays ("hari raya", "natal", "tahun baru", "17 agustusan"); the short "bsk"; and past days
// ("kemarin", "tadi", "2 hari yang lalu", "bulan lalu").
const weekdayNames = String.raw`senin|selasa|rabu|kamis|jumat|jum['‘’\`´ʼ′]at|sabtu|minggu|ahad`;
const monthNames = String.raw`januari|februari|pebruari|febuari|pebuari|maret|april|mei|juni|juli|agustus|september|oktober|november|nopember|desember`;
const monthShortNames = String.raw`jan|feb|peb|mar|apr|jun|jul|agu|agt|ags|agus|agst|sep|sept|okt|nov|nop|des`;
const periodWords = String.raw`hari|minggu|pekan|bulan|tahun`;
const periodShort = String.raw`hr|mgg|bln|thn`;
const counts = String.raw`\d+|satu|dua|tiga|empat|lima|enam|tujuh|delapan|sembilan|sepuluh|beberapa`;
// a span of time: "3 hari", "2 mgg", "seminggu"
const span = String.raw`(?:(?:${counts})\s*(?:${periodWords}|${periodShort})|se(?:hari|minggu|pekan|bulan|tahun))`;
// A clock or a day part the rules read, after a short weekday name ("sen jam 10", "kam. sore"); the
// forms they do not read ("rab pukul 9", "sen malem") stand on their own.
const clockOrDayPart = String.raw`jam|pagi|siang|sore|malam`;
// A number after one of these words counts something else: a page, a score, a version, a clock the
// rules read ("halaman 10-12", "skor 3-1", "versi 2.10", "jam 9-11").
const numberNouns = String.raw`jam|versi|rilis|ipk|nilai|skor|halaman|hal|hlm|soal|no|nomor|bab|pasal|ayat`;
// A number standing alone: not part of a longer number, version or range, not after a number noun.
const numberStart = String.raw`(?<![\w.:/-])(?<!\b(?:${numberNouns})\.?\s*)`;
const numberEnd = String.raw`(?![\w-]|[.:/]\d)`;
const dayOfMonth = String.raw`(?:0?[1-9]|[12]\d|3[01])`;
const monthNumber = String.raw`(?:0?[1-9]|1[0-2])`;
const unreadDaySource = [
  String.raw`\b(?:${weekdayNames}|pekan|mgg|weekend|wiken)\b`,
  String.raw`\b(?:sen|sel|rab|kam|jum|sab|min)\b\.?\s*(?:${clockOrDayPart})\b`,
  String.raw`\b(?:tanggal|tgl)\.?\s*\d{1,2}\b`,
  String.raw`\b\d{1,2}\s*(?:${monthNames}|${monthShortNames})\b`,
  String.raw`\b(?:bulan|akhir|awal|pertengahan|tengah)\s+(?:${monthNames})\b`,
  String.raw`\b(?:${monthNames})\s+\d{4}\b`,
  String.raw`\b\d{1,2}/\d{1,2}(?:/\d{2,4})?\b`,
  String.raw`\b\d{4}-\d{1,2}-\d{1,2}\b`,
  // day-month with "-" or "." and a year of two or four digits; with "-" also without a year when
  // the month has two digits ("15-02", not "soal 5-7"); a point without a year is a version or a clock
  String.raw`${numberStart}${dayOfMonth}-${monthNumber}-(?:\d{4}|\d{2})${numberEnd}`,
  String.raw`${numberStart}${dayOfMonth}\.${monthNumber}\.(?:\d{4}|\d{2})${numberEnd}`,
  String.raw`${numberStart}${dayOfMonth}-(?:0[1-9]|1[0-2])${numberEnd}`,
  String.raw`\b(?:${periodWords}|${periodShort})\s+depan\b`,
  String.raw`\b(?:akhir|awal|pertengahan)\s+(?:${periodWords})\b`,
  String.raw`\b${span}\s+(?:lagi|ke\s*depan|kemudian)\b`,
  String.raw`\b(?:${periodWords}|${periodShort})\s+(?:berikutnya|selanjutnya)\b`,
  String.raw`\b(?:dalam|dlm)\s+${span}\b`,
  String.raw`\bh\s*-\s*\d{1,2}\b`,
  String.raw`\bhari\s+(?:raya|natal|kemerdekaan|kartini|guru|ibu|ayah|pahlawan|buruh|valentine|lahir|jadi|libur|h)\b`,
  String.raw`\b(?:natal|(?:tahun|taun|thn)\s+baru|lebaran|idul\s*(?:fitri|adha)|imlek|nyepi|waisak|paskah|ramadh?an|agustusan|17-?an)\b`,
  String.raw`\b(?:bsk|bsok)\b`,
  String.raw`\b(?:kemarin|kemaren|kmrn|tadi)\b`,
  String.raw`\b(?:${span}|${periodWords}|${periodShort}|(?:${counts})\s*(?:jam|menit))\s+(?:yang\s+|yg\s+)?lalu\b`,
].join("|");

// The day part after a clock ("pukul 7 malam") belongs to it.
const dayPartAfter = String.raw`(?:\s+(?:pagi|siang|sore|malam)\b)?`;
// Clock times and times of day the rules cannot read: "pukul", "pkl" and "pk" clocks ("pukul 10.30",
// "Pkl. 13:58"); a clock without "jam" ("15:30", "21.30"; with a point only on a five-minute step, so
// that "python 3.12" stays a number); and day parts the table lacks ("subuh", "dini hari", "malem",
// "tengah malam", "pagi2").
const unreadTimeSource = [
  String.raw`\b(?:pukul|pkl|pk)\.?\s*\d{1,2}(?:[.:]\d{2})?\b(?!\s*(?:${periodWords})\b)${dayPartAfter}`,
  String.raw`${numberStart}(?:[01]?\d|2[0-3]):[0-5]\d${numberEnd}${dayPartAfter}`,
  String.raw`${numberStart}(?:[01]?\d|2[0-3])\.[0-5][05]${numberEnd}${dayPartAfter}`,
  String.raw`\b(?:subuh|shubuh|dini\s+hari|malem|petang|tengah\s+(?:malam|hari)|larut\s+malam|(?:pagi|siang|sore|malam|malem)2)\b`,
].join("|");

const unreadDayPattern = new RegExp(unreadDaySource);
const unreadTimePattern = new RegExp(unreadTimeSource);
// Every unread form of a text as typed, to keep its words in the title.
const unreadFormsPattern = new RegExp(`${unreadDaySource}|${unreadTimeSource}`, "gi");

/** Whether a lower-case text names a day the rules do not read. */
export function hasUnreadDay(lower: string): boolean {
  return unreadDayPattern.test(lower);
}

/** Whether a lower-case text names a clock time or a time of day the rules do not read. */
export function hasUnreadTime(lower: string): boolean {
  return unreadTimePattern.test(lower);
}

/** The stretches [start, end) of a text that hold a form about when the rules do not read. */
function unreadForms(text: string): Array<[number, number]> {
  return [...text.matchAll(unreadFormsPattern)].map((m) => [m.index, m.index + m[0].length]);
}

/**
 * The highest rule confidence of a text that names a day or time the rules do not read: below the
 * model threshold, so that the model decides when it is on.
 */
export const unreadWhenConfidence = 0.7;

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
 * ini", "besok", "lusa") is read whatever else the text says; without one, a text that names a day,
 * a clock time or a time of day the rules cannot read claims no day at all, rather than today at a
 * time the text contradicts.
 */
export function ruleDateTime(
  lower: string,
  now: Date,
  unread: boolean = hasUnreadTime(lower) || hasUnreadDay(lower),
): RuleDateTime {
  let offset = explicitDayOffset(lower);
  let namedToday = offset === 0;
  if (offset === null && unread) {
    return { dueAt: null, plannedFor: null, matched: false };
  }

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
 * with `keepClock` the clock time alone, so that nothing the user said about when is lost. The words
 * of a form about when that the rules do not read ("pukul 10.30", "dini hari", "hari raya") always
 * stay.
 */
export function ruleTitle(
  trimmed: string,
  keepTime = false,
  keepClock = keepTime,
  forms: ReadonlyArray<readonly [number, number]> = unreadForms(trimmed),
): string {
  const inForm = (start: number, end: number) => forms.some(([s, e]) => start < e && end > s);
  // A removed clock becomes blanks of its own length, so that the places of the forms still hold.
  const withoutClock = keepClock
    ? trimmed
    : trimmed.replace(new RegExp(clockSource, "gi"), (clock: string, _h: string, _m: string, at: number) =>
        inForm(at, at + clock.length) ? clock : " ".repeat(clock.length),
      );
  const dropped = (word: string, at: number) =>
    titleStopWords.has(word) && !(keepTime && timeWords.has(word)) && !inForm(at, at + word.length);
  const kept = [...withoutClock.matchAll(/\S+/g)].filter((m) => !dropped(m[0].toLowerCase(), m.index)).map((m) => m[0]);
  let title = kept.join(" ").trim();
  if (title === "") title = trimmed;
  return title.charAt(0).toUpperCase() + title.slice(1);
}

/** The rule parser. Synchronous, never throws. */
export function parseTodoText(text: string, now: Date = new Date()): ParsedTodo {
  const trimmed = typeof text === "string" ? text.trim() : "";
  const lower = trimmed.toLowerCase();
  // A day or time the rules do not read keeps the confidence below the model threshold. With an
  // explicit day word beside it that day is still claimed (without the model it is the user's
  // reminder); otherwise no day is claimed, and the words about when stay in the title. Beside a
  // time the rules do not read, the clock they read stays in the title too.
  const unreadTime = hasUnreadTime(lower);
  const unread = unreadTime || hasUnreadDay(lower);
  const when = ruleDateTime(lower, now, unread);
  const priority = rulePriority(lower);
  const evidenceType = ruleEvidenceType(lower);
  const keepTime = unread && !when.matched;
  const title = ruleTitle(trimmed, keepTime, keepTime || unreadTime, unread ? unreadForms(trimmed) : []);

  // Summed in hundredths so that 0.55 + 0.2 + ... comes out as an exact two-decimal figure.
  let hundredths = 55;
  if (when.matched) hundredths += 20;
  if (evidenceType !== "unknown") hundredths += 10;
  if (priority !== 3) hundredths += 5;
  if (title.split(/\s+/).filter((w) => w !== "").length >= 2) hundredths += 5;
  hundredths = Math.min(hundredths, unread ? Math.round(unreadWhenConfidence * 100) : 95);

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
