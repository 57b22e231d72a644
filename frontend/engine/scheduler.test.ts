import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  activityPollMs,
  checkNow,
  clockMinutes,
  getPausedUntil,
  inQuietHours,
  resetSchedulerStateForTests,
  schedulerIdle,
  schedulerTick,
  sendDueReminders,
  setSchedulerHooks,
  startScheduler,
  testTickPeriodKey,
  tickPeriodMs,
  type SchedulerHooks,
} from "./scheduler";
import { installNodePlatform, type NodePlatform } from "../testing/nodePlatform";
import { hostEvents } from "../bridge/events";
import { resetDbForTests } from "../store/db";
import { setSetting } from "../store/settings";
import { createTodo, snoozeTodo } from "../store/todos";
import { addRecurringTodo } from "../store/recurring";
import { addRepoSource } from "../store/repoSources";
import { appEventName } from "../bridge/events";

const minute = 60_000;
// Monday 29 June 2026 in local time (the test runner sets TZ=Asia/Jakarta).
const day = (h: number, m = 0, d = 29) => new Date(2026, 5, d, h, m, 0);

describe("clock helpers", () => {
  it.each([
    ["08:30", 510],
    ["8", 480],
    ["7:5", 425],
    ["", 0],
    ["ab:cd", 0],
    ["13:xx", 780],
    ["24:00", 1440],
  ])("clockMinutes(%j) is %i", (text, expected) => {
    expect(clockMinutes(text)).toBe(expected);
  });

  it.each([
    [21, 59, "22:00", "07:00", false],
    [22, 0, "22:00", "07:00", true],
    [6, 59, "22:00", "07:00", true],
    [7, 0, "22:00", "07:00", false],
    [23, 0, "22:00", "22:00", false],
    [12, 0, "09:00", "17:00", true],
    [17, 0, "09:00", "17:00", false],
    [8, 59, "09:00", "17:00", false],
  ])("%i:%i in quiet hours %s-%s: %s", (h, m, start, end, quiet) => {
    expect(inQuietHours(day(h, m), start, end)).toBe(quiet);
  });
});

describe("scheduler", () => {
  let platform: NodePlatform;
  let cleanup: () => void;
  let previousHooks: SchedulerHooks;
  let scans: Array<{ hours: number; allowNotify: boolean }>;
  let scanFinds: number;
  let activityPolls: number;
  let stop: (() => void) | null;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
    vi.setSystemTime(day(10));
    resetDbForTests();
    resetSchedulerStateForTests();
    ({ platform, cleanup } = installNodePlatform());
    scans = [];
    scanFinds = 0;
    activityPolls = 0;
    stop = null;
    previousHooks = setSchedulerHooks({
      scanGitEvidence: async (hours, options) => {
        scans.push({ hours, allowNotify: options.allowNotify });
        return scanFinds;
      },
      activityTick: async () => {
        activityPolls++;
      },
    });
  });

  afterEach(async () => {
    stop?.();
    await schedulerIdle();
    setSchedulerHooks(previousHooks);
    cleanup();
    vi.useRealTimers();
  });

  const shown = () => platform.notifications.shown.map((n) => n.body);
  const onceKeys = () =>
    (platform.database().prepare("SELECT key FROM once_keys ORDER BY key").all() as Array<{ key: string }>).map((r) => r.key);
  const tickAt = async (at: Date) => {
    vi.setSystemTime(at);
    await schedulerTick();
  };

  it("a late start runs the three reviews once, in order, and scans at once", async () => {
    vi.setSystemTime(day(20));
    stop = startScheduler();
    await schedulerIdle();
    expect(shown()).toEqual([
      "Pagi 👋 Belum ada todo. Mau nambah sekarang?",
      "Update siang: 0 aktif · 0 overdue · 0 kelar.",
      "Review sore: Done 0 · open 0 · blocked 0 · stale 0. Bawa yang mana ke besok?",
    ]);
    expect(onceKeys()).toEqual(["evening_review:2026-06-29", "midday_check:2026-06-29", "morning_planning:2026-06-29"]);
    expect(scans).toEqual([{ hours: 24, allowNotify: true }]);

    await vi.advanceTimersByTimeAsync(tickPeriodMs);
    await schedulerIdle();
    expect(shown()).toHaveLength(3);
    expect(scans).toHaveLength(1);
  });

  it("ticks every minute, scans every five, polls activity every 45 seconds from 45 seconds on", async () => {
    vi.setSystemTime(day(3)); // quiet: nothing to show
    stop = startScheduler();
    await schedulerIdle();
    expect(activityPolls).toBe(0);
    expect(scans).toEqual([{ hours: 24, allowNotify: false }]);
    await vi.advanceTimersByTimeAsync(activityPollMs);
    await schedulerIdle();
    expect(activityPolls).toBe(1);
    await vi.advanceTimersByTimeAsync(5 * minute - activityPollMs);
    await schedulerIdle();
    expect(scans).toHaveLength(2);
    expect(activityPolls).toBe(6);
    stop();
    stop = null;
    await vi.advanceTimersByTimeAsync(10 * minute);
    await schedulerIdle();
    expect(scans).toHaveLength(2);
    expect(activityPolls).toBe(6);
  });

  it("quiet hours hold reviews and reminders, while recurring todos and silent scans go on", async () => {
    await createTodo({ title: "Setor laporan", dueAt: "2026-06-29T22:15:00" });
    await createTodo({ title: "Kelewat", dueAt: "2026-06-29T05:59:00" });
    await createTodo({ title: "Nanti", dueAt: "2026-07-01T09:00:00" });
    await addRecurringTodo({ title: "Minum obat", recurrence: "daily" });

    await tickAt(day(22, 30));
    expect(shown()).toEqual([]);
    expect(onceKeys().filter((k) => !k.startsWith("recur_gen"))).toEqual([]);
    expect(onceKeys().some((k) => k.startsWith("recur_gen:") && k.endsWith(":2026-06-29"))).toBe(true);
    expect(scans).toEqual([{ hours: 24, allowNotify: false }]);

    await tickAt(day(7, 0, 30));
    // due 8h45 ago: reminded; due 25 hours ago: never; due later: not yet
    expect(shown()).toEqual(['Udah ngerjain "Setor laporan" belum? Kalau udah, tandai di Tavo ya \u2713']);
    expect(platform.notifications.shown[0].title).toBe("Tavo 🦊");
  });

  it("a morning review held by quiet hours runs at the first allowed tick", async () => {
    await setSetting("quietHours.end", "09:00");
    await tickAt(day(8, 45));
    expect(shown()).toEqual([]);
    await tickAt(day(9, 0));
    expect(shown()).toEqual(["Pagi 👋 Belum ada todo. Mau nambah sekarang?"]);
  });

  it("reminds once per due time, and again after a snooze", async () => {
    const t = await createTodo({ title: "Bayar listrik", dueAt: "2026-06-29T09:30:00" });
    await tickAt(day(9, 0)); // not due yet
    expect(shown()).toEqual(["Pagi 👋 Fokusin 1 ini dulu: Bayar listrik."]);
    await tickAt(day(9, 31));
    await tickAt(day(9, 32));
    const reminders = () => shown().filter((b) => b.startsWith("Udah ngerjain"));
    expect(reminders()).toEqual(['Udah ngerjain "Bayar listrik" belum? Kalau udah, tandai di Tavo ya ✓']);
    expect(onceKeys()).toContain(`due_reminder:${t.id}:2026-06-29T09:30:00`);

    await snoozeTodo(t.id, 1);
    await tickAt(day(9, 31, 30));
    expect(reminders()).toHaveLength(2);
    expect(onceKeys()).toContain(`due_reminder:${t.id}:2026-06-30 09:30:00`);
  });

  it("reminds of exactly the active todos due within the last 24 hours, whatever the text's form, reading only those", async () => {
    const cases: Array<[string, string | null, string, boolean]> = [
      // title, due, status, reminded at 10:00 on 29 June
      ["just due", "2026-06-29T09:59:00", "planned", true],
      ["due now", "2026-06-29 10:00:00", "in_progress", true],
      ["no seconds", "2026-06-29T08:00", "inbox", true],
      ["yesterday, within the day", "2026-06-28 10:00:00", "stale", true],
      ["yesterday, a minute too early", "2026-06-28 09:59:00", "planned", false],
      ["later today", "2026-06-29 10:01:00", "planned", false],
      ["tomorrow", "2026-06-30 09:00:00", "planned", false],
      ["last week", "2026-06-22 10:00:00", "blocked", false],
      ["unreadable", "2026-06-29 9:30", "planned", false],
      ["no due time", null, "planned", false],
      ["done", "2026-06-29 09:00:00", "done", false],
      ["cancelled", "2026-06-29 09:00:00", "cancelled", false],
      ["to check", "2026-06-29 09:00:00", "probably_done", true],
    ];
    for (const [title, due, status] of cases) {
      const t = await createTodo({ title });
      platform.database().prepare("UPDATE todos SET due_at = ?, status = ? WHERE id = ?").run(due, status, t.id);
    }
    // many more that are not due around now
    const insert = platform.database().prepare("INSERT INTO todos (title, status, due_at) VALUES ('later', 'planned', ?)");
    for (let i = 0; i < 50; i++) insert.run(`2026-07-${String(10 + (i % 20)).padStart(2, "0")} 09:00:00`);
    const from = platform.sqlLog.length;
    await sendDueReminders(day(10), true);
    const reminded = shown().map((b) => /"(.*)"/.exec(b)?.[1]);
    expect(reminded.sort()).toEqual(cases.filter((c) => c[3]).map((c) => c[0]).sort());
    const read = platform.sqlLog.slice(from).filter((e) => e.kind === "select" && /FROM todos/.test(e.query));
    expect(read).toHaveLength(1);
    const bound = Object.fromEntries(read[0].values.map((v, i) => [String(i + 1), v]));
    const rows = platform.database().prepare(read[0].query).all(bound);
    expect(rows.length).toBeLessThan(cases.length);
  });

  it("a failing notification service loses no later step of the tick", async () => {
    await createTodo({ title: "A", dueAt: "2026-06-29T09:30:00" });
    await createTodo({ title: "B", dueAt: "2026-06-29T09:40:00" });
    platform.notifications.failShows = "no notification daemon";
    await tickAt(day(9, 45));
    expect(onceKeys().filter((k) => k.startsWith("due_reminder"))).toHaveLength(2);
    expect(scans).toHaveLength(1);
  });

  it("two overlapping ticks run the morning review once and start one scan", async () => {
    vi.setSystemTime(day(8, 31));
    await Promise.all([schedulerTick(), schedulerTick()]);
    expect(shown()).toEqual(["Pagi 👋 Belum ada todo. Mau nambah sekarang?"]);
    expect(scans).toHaveLength(1);
  });

  it("a pause replaces the one before and holds the evening review", async () => {
    vi.setSystemTime(day(18, 0));
    stop = startScheduler();
    await schedulerIdle();
    expect(shown()).toHaveLength(2); // morning and midday
    platform.notifications.shown.length = 0;

    platform.bus.emitFromHost(hostEvents.pauseNudges);
    await schedulerIdle();
    expect(getPausedUntil()).toBe(day(19, 0).getTime());
    expect(shown()).toEqual(["Oke, nudges gue pause 60 menit."]);

    vi.setSystemTime(day(18, 10));
    platform.bus.emitFromHost(hostEvents.pauseNudges, 60);
    await schedulerIdle();
    expect(getPausedUntil()).toBe(day(19, 10).getTime());

    await tickAt(day(18, 30));
    await tickAt(day(19, 5));
    expect(shown().filter((b) => b.startsWith("Review sore"))).toEqual([]);
    expect(scans.length).toBeGreaterThan(1);
    expect(scans.slice(1).every((s) => !s.allowNotify)).toBe(true);
    await tickAt(day(19, 10));
    expect(shown().filter((b) => b.startsWith("Review sore"))).toHaveLength(1);
  });

  it.each([
    [0, 60],
    [15, 15],
    [-5, 60],
    ["30", 60],
  ])("a pause payload of %j pauses %i minutes", async (payload, minutes) => {
    stop = startScheduler();
    await schedulerIdle();
    platform.bus.emitFromHost(hostEvents.pauseNudges, payload);
    await schedulerIdle();
    expect(getPausedUntil()).toBe(day(10).getTime() + minutes * minute);
    expect(shown().at(-1)).toBe(`Oke, nudges gue pause ${minutes} menit.`);
  });

  // The wall clock may be set back (a correction, a wrong zone fixed) or jump on (the machine slept):
  // the scan interval and the pause are measured on the page's steady clock.
  describe("clock changes", () => {
    it("the clock set back after a scan: scans go on every five minutes", async () => {
      vi.setSystemTime(day(10));
      stop = startScheduler();
      await schedulerIdle();
      expect(scans).toHaveLength(1);
      vi.setSystemTime(day(8, 1)); // the steady clock does not move with it
      for (let i = 0; i < 30; i++) {
        await vi.advanceTimersByTimeAsync(tickPeriodMs);
        await schedulerIdle();
      }
      expect(scans).toHaveLength(7);
    });

    it("the clock set back during a pause: the pause still lasts its hour", async () => {
      vi.setSystemTime(day(18, 0));
      stop = startScheduler();
      await schedulerIdle();
      platform.bus.emitFromHost(hostEvents.pauseNudges);
      await schedulerIdle();
      vi.setSystemTime(day(15, 1));
      expect(getPausedUntil()).toBe(day(16, 1).getTime());
      await createTodo({ title: "Jemput adik", dueAt: "2026-06-29T15:30:00" });
      const reminded = () => shown().some((b) => b.startsWith('Udah ngerjain "Jemput adik"'));
      await vi.advanceTimersByTimeAsync(59 * minute);
      await schedulerIdle();
      expect(reminded()).toBe(false); // 16:00, still paused
      await vi.advanceTimersByTimeAsync(2 * minute);
      await schedulerIdle();
      expect(reminded()).toBe(true); // 16:02: the hour is over
      expect(getPausedUntil()).toBe(0);
    });

    it("the machine sleeps through a pause (the wall clock moves on alone): the pause is over on waking", async () => {
      vi.setSystemTime(day(18, 0));
      stop = startScheduler();
      await schedulerIdle();
      platform.bus.emitFromHost(hostEvents.pauseNudges, 30);
      await schedulerIdle();
      vi.setSystemTime(day(19, 0));
      expect(getPausedUntil()).toBe(0);
      await tickAt(day(19, 0));
      expect(shown().filter((b) => b.startsWith("Review sore"))).toHaveLength(1);
    });
  });

  it("check now scans with notifications even in quiet hours and sums up", async () => {
    await createTodo({ title: "A" });
    await createTodo({ title: "B" });
    vi.setSystemTime(day(23, 0));
    scanFinds = 2;
    await checkNow();
    expect(scans).toEqual([{ hours: 24, allowNotify: true }]);
    expect(platform.notifications.shown.at(-1)).toEqual({ title: "Tavo Doroz", body: "2 todo aktif. 2 bukti baru dari git." });

    // the next scheduled scan waits five minutes from the check
    await tickAt(day(23, 4));
    expect(scans).toHaveLength(1);
    await tickAt(day(23, 5));
    expect(scans).toHaveLength(2);

    scanFinds = 0;
    stop = startScheduler();
    await schedulerIdle();
    platform.bus.emitFromHost(hostEvents.checkNow);
    await schedulerIdle();
    expect(shown().at(-1)).toBe("2 todo aktif. Semua kelihatan aman. 🦊");
  });

  it("starting again replaces the earlier start, whose stop then does nothing", async () => {
    const first = startScheduler();
    await schedulerIdle();
    const second = startScheduler();
    await schedulerIdle();
    expect(platform.bus.listenerCount(hostEvents.checkNow)).toBe(1);
    expect(platform.bus.listenerCount(hostEvents.pauseNudges)).toBe(1);
    first();
    await schedulerIdle();
    expect(platform.bus.listenerCount(hostEvents.checkNow)).toBe(1);
    second();
    await schedulerIdle();
    expect(platform.bus.listenerCount()).toBe(0);
    const polls = activityPolls;
    await vi.advanceTimersByTimeAsync(5 * minute);
    expect(activityPolls).toBe(polls);
  });

  it.each([
    ["1000", true],
    [null, false],
    ["50", false],
    ["2500.5", false],
    ["abc", false],
    ["60000", false],
  ])("a stored test tick period of %j ticks within 31 seconds: %s", async (stored, reminded) => {
    const storage = new Map<string, string>(stored === null ? [] : [[testTickPeriodKey, stored]]);
    vi.stubGlobal("localStorage", { getItem: (k: string) => storage.get(k) ?? null });
    try {
      await createTodo({ title: "Sebentar lagi", dueAt: "2026-06-29T10:00:30" });
      stop = startScheduler();
      await schedulerIdle();
      const wasReminded = () => shown().some((b) => b.startsWith('Udah ngerjain "Sebentar lagi"'));
      expect(wasReminded()).toBe(false); // the first tick comes before the todo is due
      await vi.advanceTimersByTimeAsync(31_000);
      await schedulerIdle();
      expect(wasReminded()).toBe(reminded);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("a listener remover that throws is contained, whether the stop comes before or after registration", async () => {
    const removed: string[] = [];
    const throwingRemover = (event: string) => () => {
      removed.push(event);
      throw new Error("channel gone");
    };
    platform.listen = (async (event: string) => throwingRemover(event)) as typeof platform.listen;
    const early = startScheduler();
    early(); // before the registrations complete: their removers run as they arrive
    await schedulerIdle();
    const late = startScheduler();
    await schedulerIdle();
    await Promise.resolve();
    late();
    await vi.advanceTimersByTimeAsync(0);
    expect(removed.sort()).toEqual([hostEvents.checkNow, hostEvents.checkNow, hostEvents.pauseNudges, hostEvents.pauseNudges]);
  });

  it("a failing step ends the tick without escaping the timer", async () => {
    setSchedulerHooks({
      scanGitEvidence: async () => {
        throw new Error("database is locked");
      },
    });
    stop = startScheduler();
    await schedulerIdle();
    await expect(schedulerTick()).resolves.toBeUndefined(); // within five minutes: no scan, no error
    await vi.advanceTimersByTimeAsync(5 * minute);
    await schedulerIdle();
  });

  describe("with the real git scan", () => {
    beforeEach(async () => {
      setSchedulerHooks(previousHooks);
      await addRepoSource("shop", "/repos/shop");
      platform.script("scan_git_repo", () => [
        {
          repo_path: "/repos/shop",
          branch: "main",
          commit_hash: "abc123",
          commit_message: "fix payment gateway timeout",
          author_date: "2026-06-29 09:00:00 +0700",
        },
      ]);
    });

    it("a scheduled scan in quiet hours records evidence and moves the todo silently", async () => {
      const t = await createTodo({ title: "Deploy payment gateway", status: "planned", dueAt: "2026-06-29T21:00:00" });
      await tickAt(day(23, 0));
      const row = platform.database().prepare("SELECT status, confidence FROM todos WHERE id = ?").get(t.id);
      expect(row).toEqual({ status: "probably_done", confidence: 0.55 });
      expect(platform.notifications.shown).toEqual([]);
      expect(platform.calls.filter((c) => c.command === "scan_git_repo")).toEqual([
        { command: "scan_git_repo", args: { path: "/repos/shop", sinceHours: 24 } },
      ]);
    });

    it("check now shows the engine's notification and the summary with the count of new evidence", async () => {
      await createTodo({ title: "Deploy payment gateway", status: "planned" });
      await createTodo({ title: "Beli susu" });
      vi.setSystemTime(day(23, 0));
      await checkNow();
      expect(shown()).toEqual([
        '"Deploy payment gateway" kayaknya udah ada progress, tapi belum gue tandain done. Konfirmasi?',
        "2 todo aktif. 1 bukti baru dari git.",
      ]);
      await checkNow(); // the same commit adds nothing the second time
      expect(shown().at(-1)).toBe("2 todo aktif. Semua kelihatan aman. 🦊");
      expect(platform.bus.deliveries.some((d) => d.event === appEventName)).toBe(true);
    });
  });
});
