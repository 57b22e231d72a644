// The minute scheduler of the main window's page: the three daily reviews at their set times, the
// day's recurring todos, one reminder per todo that has just come due, a git scan every five
// minutes, the activity poll, and the tray's "check now" and "pause nudges".
import type { Unlisten } from "../bridge/platform";
import { hostEvents, listenHostEvent } from "../bridge/events";
import { claimOnceKey, getScheduleSettings } from "../store/settings";
import { activeStatuses, listActiveTodos, listTodos } from "../store/todos";
import { localDateKey, localDateKeyFrom, parseLocalTime } from "../store/localTime";
import { generateRecurringTodos } from "../store/recurring";
import { decimalToNumber } from "../store/decimal";
import { applyGuardianResult, eveningReview, middayCheck, morningPlanning, type GuardianResult } from "./guardian";
import { scanGitEvidence } from "./gitEvidence";
import { activityPollMs, activityTick } from "./activityWatcher";
import { notifyUser } from "./notify";

export const tickPeriodMs = 60_000;
export const gitScanCadenceMs = 300_000;
export const dueReminderWindowMs = 86_400_000;
export const gitScanLookbackHours = 24;
export const defaultPauseMinutes = 60;
export { activityPollMs };

/**
 * Test builds only: page storage may name a shorter tick period (100 ms up to the normal minute), so
 * that an end-to-end test can watch the running program tick without waiting a whole minute. User
 * builds leave this out altogether.
 */
export const testTickPeriodKey = "tavo.test.tickPeriodMs";

function tickPeriod(): number {
  if (__TAVO_TEST_BUILD__) {
    try {
      const stored = Number(globalThis.localStorage?.getItem(testTickPeriodKey) ?? "");
      if (Number.isInteger(stored) && stored >= 100 && stored < tickPeriodMs) return stored;
    } catch {
      // no page storage here: the normal period
    }
  }
  return tickPeriodMs;
}

/** The work the scheduler starts that lives beside it: the git scan and the activity poll. */
export interface SchedulerHooks {
  /** Scans the repositories, runs the engine and applies its result; gives the count of new evidence. */
  scanGitEvidence(hours: number, options: { allowNotify: boolean }): Promise<number>;
  activityTick(): Promise<void>;
}

const hooks: SchedulerHooks = {
  scanGitEvidence: (hours, options) => scanGitEvidence(hours, options),
  activityTick: () => activityTick(),
};

/** Replaces some of the scheduler's hooks (tests, or a page that wires its own). Gives the old ones back. */
export function setSchedulerHooks(replacement: Partial<SchedulerHooks>): SchedulerHooks {
  const previous = { ...hooks };
  Object.assign(hooks, replacement);
  return previous;
}

/**
 * A moment read on two clocks: the wall clock, which the user or the system may set back or
 * forward, and the page's steady clock, which only moves on.
 */
export interface ClockMark {
  wall: number;
  steady: number;
}

/** The page's steady clock in milliseconds (tests may fake it). */
function steadyNow(): number {
  return globalThis.performance.now();
}

export function clockMark(): ClockMark {
  return { wall: Date.now(), steady: steadyNow() };
}

/**
 * Milliseconds since a mark, counted on the steady clock, so that setting the wall clock back
 * neither stops the count nor stretches it. Where the wall clock shows more time passed, that
 * counts: some systems hold the steady clock still while the machine sleeps.
 */
export function elapsedSince(mark: ClockMark): number {
  return Math.max(steadyNow() - mark.steady, Date.now() - mark.wall);
}

interface SchedulerState {
  tickTimer: ReturnType<typeof setInterval> | null;
  activityTimer: ReturnType<typeof setInterval> | null;
  unlisteners: Unlisten[];
  /** The pause: when it was taken and how long it holds nudges back. */
  pause: { since: ClockMark; ms: number } | null;
  /** When the last git scan started; null before the first. */
  lastGitScan: ClockMark | null;
  generation: number;
}

const state: SchedulerState = {
  tickTimer: null,
  activityTimer: null,
  unlisteners: [],
  pause: null,
  lastGitScan: null,
  generation: 0,
};

/** Forgets the page's pause and scan time (tests). */
export function resetSchedulerStateForTests(): void {
  state.pause = null;
  state.lastGitScan = null;
}

/** Milliseconds of the pause still to run (0 when there is none). */
function pauseLeft(): number {
  return state.pause === null ? 0 : Math.max(0, state.pause.ms - elapsedSince(state.pause.since));
}

/** When the pause ends on the wall clock as it reads now, in milliseconds; 0 when there is no pause. */
export function getPausedUntil(): number {
  const left = pauseLeft();
  return left > 0 ? Date.now() + left : 0;
}

/** "HH:MM" into minutes after midnight; a missing or non-numeric part counts as 0. */
export function clockMinutes(text: string): number {
  const parts = String(text ?? "").split(":");
  const read = (part: string | undefined) => {
    if (part === undefined || part.trim() === "") return 0;
    const n = decimalToNumber(part);
    return Number.isFinite(n) ? n : 0;
  };
  return read(parts[0]) * 60 + read(parts[1]);
}

export function minuteOfDay(now: Date): number {
  return now.getHours() * 60 + now.getMinutes();
}

/** Whether an instant falls in the quiet hours; the start minute is inside, the end minute outside. */
export function inQuietHours(now: Date, start: string, end: string): boolean {
  const s = clockMinutes(start);
  const e = clockMinutes(end);
  const m = minuteOfDay(now);
  if (s === e) return false;
  if (s < e) return s <= m && m < e;
  return m >= s || m < e;
}

/** False while a pause runs, otherwise whether the instant lies outside the quiet hours. */
export function nudgesAllowed(now: Date, start: string, end: string): boolean {
  if (pauseLeft() > 0) return false;
  return !inQuietHours(now, start, end);
}

export type CheckinKind = "morning" | "midday" | "evening";

const checkins: Record<CheckinKind, { key: string; run: (now: Date) => Promise<GuardianResult> }> = {
  morning: { key: "morning_planning", run: morningPlanning },
  midday: { key: "midday_check", run: middayCheck },
  evening: { key: "evening_review", run: eveningReview },
};

/** Runs one daily review at most once a day, and only while nudges are allowed. */
export async function runCheckin(kind: CheckinKind, now: Date, allowed: boolean): Promise<void> {
  if (!allowed) return;
  const checkin = checkins[kind];
  if (!(await claimOnceKey(`${checkin.key}:${localDateKey(now)}`))) return;
  const result = await checkin.run(now);
  await applyGuardianResult(result, { allowNotify: true });
}

export function dueReminderBody(title: string): string {
  return `Udah ngerjain "${title}" belum? Kalau udah, tandai di Tavo ya \u2713`;
}

/** One reminder per todo and due time, at the first allowed moment within 24 hours after it. */
export async function sendDueReminders(now: Date, allowed: boolean): Promise<void> {
  if (!allowed) return;
  // Every minute: only the active todos due around the last day are read (from two days before
  // today up to tomorrow, more than the window can reach whatever the clock's shifts), not all.
  const dueDays = { from: localDateKeyFrom(now, -2), to: localDateKeyFrom(now, 2) };
  for (const todo of await listTodos({ statuses: activeStatuses, dueDays })) {
    if (!todo.dueAt) continue;
    const due = parseLocalTime(todo.dueAt);
    if (!due) continue;
    const late = now.getTime() - due.getTime();
    if (late < 0 || late > dueReminderWindowMs) continue;
    if (await claimOnceKey(`due_reminder:${todo.id}:${todo.dueAt}`)) {
      await notifyUser("Tavo 🦊", dueReminderBody(todo.title));
    }
  }
}

/** One minute's work; each step waits for the one before, and an error ends the tick. */
export async function schedulerTick(): Promise<void> {
  const now = new Date();
  const s = await getScheduleSettings();
  const allowed = nudgesAllowed(now, s.quietHoursStart, s.quietHoursEnd);
  const minute = minuteOfDay(now);
  if (minute >= clockMinutes(s.morning)) await runCheckin("morning", now, allowed);
  if (minute >= clockMinutes(s.midday)) await runCheckin("midday", now, allowed);
  if (minute >= clockMinutes(s.evening)) await runCheckin("evening", now, allowed);
  await generateRecurringTodos(now);
  await sendDueReminders(now, allowed);
  if (state.lastGitScan === null || elapsedSince(state.lastGitScan) >= gitScanCadenceMs) {
    // Set before the scan starts, so an overlapping tick does not start a second one.
    state.lastGitScan = clockMark();
    await hooks.scanGitEvidence(gitScanLookbackHours, { allowNotify: allowed });
  }
}

/** Runs a tick; its failure waits for the next tick. */
export async function safeTick(): Promise<void> {
  try {
    await schedulerTick();
  } catch (err) {
    console.warn("Scheduler tick failed:", err);
  }
}

// Work started by the timers and the tray listeners, so that a caller can wait until it is over.
const inFlight = new Set<Promise<unknown>>();

function track(work: Promise<unknown>): void {
  const settled = work.then(
    () => undefined,
    () => undefined,
  );
  inFlight.add(settled);
  void settled.then(() => inFlight.delete(settled));
}

/** Resolves once every tick, poll, check and pause started by the scheduler so far has finished. */
export async function schedulerIdle(): Promise<void> {
  while (inFlight.size > 0) await Promise.all([...inFlight]);
}

/** The immediate progress check: a git scan with the engine, then a summary notification. */
export async function checkNow(): Promise<void> {
  state.lastGitScan = clockMark();
  const found = await hooks.scanGitEvidence(gitScanLookbackHours, { allowNotify: true });
  const active = await listActiveTodos();
  const k = typeof found === "number" && Number.isFinite(found) ? found : 0;
  const tail = k >= 1 ? ` ${k} bukti baru dari git.` : " Semua kelihatan aman. 🦊";
  await notifyUser("Tavo Doroz", `${active.length} todo aktif.${tail}`);
}

/** Minutes of a pause request: a positive number, else the default hour. */
function pauseMinutes(payload: unknown): number {
  return typeof payload === "number" && Number.isFinite(payload) && payload > 0 ? payload : defaultPauseMinutes;
}

export async function pauseNudges(payload: unknown): Promise<void> {
  const minutes = pauseMinutes(payload);
  state.pause = { since: clockMark(), ms: minutes * 60_000 };
  await notifyUser("Tavo Doroz", `Oke, nudges gue pause ${minutes} menit.`);
}

function removeListeners(): void {
  const removers = state.unlisteners;
  state.unlisteners = [];
  for (const remove of removers) {
    Promise.resolve()
      .then(remove)
      .catch(() => undefined);
  }
}

function runActivityTick(): void {
  track(
    Promise.resolve()
      .then(() => hooks.activityTick())
      .catch((err) => console.warn("Activity poll failed:", err)),
  );
}

function runTick(): void {
  track(safeTick());
}

/** Starts the tick, the activity poll and the tray listeners; gives the function that stops them. */
export function startScheduler(): () => void {
  const mine = ++state.generation;

  if (state.tickTimer !== null) {
    clearInterval(state.tickTimer);
    state.tickTimer = null;
    removeListeners();
  }
  runTick();
  state.tickTimer = setInterval(runTick, tickPeriod());

  if (state.activityTimer !== null) clearInterval(state.activityTimer);
  state.activityTimer = setInterval(runActivityTick, activityPollMs);

  const register = (event: string, callback: (payload: unknown) => void) => {
    let pending: Promise<Unlisten>;
    try {
      pending = listenHostEvent(event, callback);
    } catch (err) {
      console.warn(`Could not listen to ${event}:`, err);
      return;
    }
    pending.then(
      (remove) => {
        if (state.generation === mine) state.unlisteners.push(remove);
        else Promise.resolve().then(remove).catch(() => undefined);
      },
      (err) => console.warn(`Could not listen to ${event}:`, err),
    );
  };
  register(hostEvents.pauseNudges, (payload) => {
    track(pauseNudges(payload).catch((err) => console.warn("Pause failed:", err)));
  });
  register(hostEvents.checkNow, () => {
    track(checkNow().catch((err) => console.warn("Check failed:", err)));
  });

  return () => {
    if (state.generation !== mine) return;
    state.generation++;
    if (state.tickTimer !== null) clearInterval(state.tickTimer);
    if (state.activityTimer !== null) clearInterval(state.activityTimer);
    state.tickTimer = null;
    state.activityTimer = null;
    removeListeners();
  };
}
