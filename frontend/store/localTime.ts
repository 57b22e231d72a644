// Local time texts: a date and time of the machine's clock without a zone, in the database form
// "YYYY-MM-DD HH:MM:SS" or the parser form "YYYY-MM-DDTHH:MM:SS"; seconds may be missing. Every
// reader accepts both forms; in the pages they are compared as instants.

const localTimePattern = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/;
const looseTimePattern = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{1,2}):(\d{2})(?::(\d{2}))?$/;

const pad2 = (n: number) => String(n).padStart(2, "0");

function daysInMonth(year: number, month: number): number {
  return new Date(year, month, 0).getDate();
}

/** The instant of a local time text in either form, or null for an empty, missing or other text. */
export function parseLocalTime(text: string | null | undefined): Date | null {
  if (typeof text !== "string" || text === "") return null;
  const m = localTimePattern.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute] = [1, 2, 3, 4, 5].map((i) => Number(m[i]));
  const second = m[6] === undefined ? 0 : Number(m[6]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  if (hour > 23 || minute > 59 || second > 59) return null;
  const d = new Date(year, month - 1, day, hour, minute, second, 0);
  // Years below 100 would be taken as 19xx by the constructor.
  if (year < 100) d.setFullYear(year);
  return d;
}

/**
 * The parser form of a date and time written by a person or a model, or null. Blanks around the
 * text are ignored; the hour may have one digit and the seconds may be missing; the moment must
 * exist on the local clock (no 30 February, no time inside a daylight-saving gap).
 */
export function normalizeLocalTime(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const t = value.trim();
  if (t === "") return null;
  const m = looseTimePattern.exec(t);
  if (!m) return null;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  const hour = Number(m[4]);
  const minute = Number(m[5]);
  const second = m[6] === undefined ? 0 : Number(m[6]);
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return null;
  const d = new Date(year, month - 1, day, hour, minute, second, 0);
  if (year < 100) d.setFullYear(year);
  if (
    d.getFullYear() !== year ||
    d.getMonth() !== month - 1 ||
    d.getDate() !== day ||
    d.getHours() !== hour ||
    d.getMinutes() !== minute ||
    d.getSeconds() !== second
  ) {
    return null;
  }
  return `${m[1]}-${m[2]}-${m[3]}T${pad2(hour)}:${pad2(minute)}:${pad2(second)}`;
}

/** True when the text reads as an instant strictly before now; false when it does not read. */
export function isOverdue(text: string | null | undefined, now: Date = new Date()): boolean {
  const t = parseLocalTime(text);
  return t !== null && t.getTime() < now.getTime();
}

/** True when the text reads and falls on the same local calendar day as the instant. */
export function isSameLocalDay(text: string | null | undefined, day: Date = new Date()): boolean {
  const t = parseLocalTime(text);
  return (
    t !== null &&
    t.getFullYear() === day.getFullYear() &&
    t.getMonth() === day.getMonth() &&
    t.getDate() === day.getDate()
  );
}

/** The local date of an instant as YYYY-MM-DD (the day key of once-keys). */
export function localDateKey(d: Date = new Date()): string {
  return `${String(d.getFullYear()).padStart(4, "0")}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/**
 * The local date `days` days after the instant's own (before it when negative), as YYYY-MM-DD. The
 * day is counted at its noon, so a shift of the clocks around midnight cannot skip or repeat a date.
 */
export function localDateKeyFrom(now: Date, days: number): string {
  return localDateKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, 12, 0, 0, 0));
}

/** The parser form of an instant's local date and time: YYYY-MM-DDTHH:MM:SS. */
export function toLocalTimeText(d: Date): string {
  return `${localDateKey(d)}T${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

/** The database form of an instant's local date and time: YYYY-MM-DD HH:MM:SS. */
export function toDbLocalTimeText(d: Date): string {
  return `${localDateKey(d)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

/** The parser form of a local day at a given hour and minute (seconds 00). */
export function localDayAt(day: Date, hour: number, minute: number): string {
  return `${localDateKey(day)}T${pad2(hour)}:${pad2(minute)}:00`;
}

/**
 * The name of the machine's own time zone, the zone every local time text is read in (for example
 * "Asia/Jakarta"). When the platform names none, the zone's offset from UTC at that instant, as
 * "UTC+07:00".
 */
export function localZoneName(at: Date = new Date()): string {
  let name: string | undefined;
  try {
    name = new Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    name = undefined;
  }
  if (typeof name === "string" && name !== "" && name !== "Etc/Unknown") return name;
  const east = -at.getTimezoneOffset();
  const sign = east < 0 ? "-" : "+";
  const abs = Math.abs(east);
  return `UTC${sign}${pad2(Math.floor(abs / 60))}:${pad2(abs % 60)}`;
}

function localMidnight(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), 0, 0, 0, 0).getTime();
}

// One formatter for every label. It is fixed to UTC and given the wall-clock fields of the local
// time (read in the zone the clock is in now), so a later change of the machine's zone still shows
// the local date and time, as a formatter made for each call would.
let shortDateFormatter: Intl.DateTimeFormat | null = null;

function shortDateForm(d: Date): string {
  shortDateFormatter ??= new Intl.DateTimeFormat("id-ID", {
    weekday: "short",
    day: "numeric",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
    timeZone: "UTC",
  });
  const wall = new Date(0);
  // setUTCFullYear keeps years below 100 as they are
  wall.setUTCFullYear(d.getFullYear(), d.getMonth(), d.getDate());
  wall.setUTCHours(d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds());
  return shortDateFormatter.format(wall);
}

/**
 * A short Indonesian label of a due time seen from now: "hari ini 09:00", "besok 09:00",
 * "kemarin 09:00", else the short date form; null when the text does not read.
 */
export function relativeDueLabel(text: string | null | undefined, now: Date = new Date()): string | null {
  const t = parseLocalTime(text);
  if (!t) return null;
  const days = Math.round((localMidnight(t) - localMidnight(now)) / 86_400_000);
  // the hour and minute as written: a time inside a daylight-saving gap reads as a later instant
  const clock = text!.slice(11, 16);
  if (days === 0) return `hari ini ${clock}`;
  if (days === 1) return `besok ${clock}`;
  if (days === -1) return `kemarin ${clock}`;
  return shortDateForm(t);
}
