import { describe, expect, it } from "vitest";
import {
  applyGuardianResult,
  confidenceChanged,
  eveningReview,
  evaluateTodo,
  middayCheck,
  minePatternMemory,
  morningPlanning,
  newGuardianResult,
  rankFocus,
  runGuardian,
  topKeyword,
  type GuardianResult,
} from "./guardian";
import { notifyUser } from "./notify";
import type { NodePlatform } from "../testing/nodePlatform";
import { appEventName, type AppEvent } from "../bridge/events";
import { setSetting } from "../store/settings";
import { toLocalTimeText } from "../store/localTime";
import {
  addEvidence,
  createTodo,
  getTodo,
  markDone,
  patchTodo,
  setDorozStatus,
  type EvidenceEvent,
  type Todo,
  type TodoStatus,
} from "../store/todos";
import { upsertMemory } from "../memory/memories";
import { useNodePlatform } from "../testing/setup";
import { makeTodo } from "../testing/todo";

const hour = 3_600_000;

const todo = makeTodo;

function evidence(confidence: number): EvidenceEvent {
  return { id: 1, todoId: 1, type: "local_git_commit", ref: "abc", summary: "s", confidence, createdAt: "2026-06-29 08:00:00" };
}

describe("evaluateTodo", () => {
  const now = new Date(2026, 5, 29, 10, 0, 0);
  const past = "2026-06-29T09:00:00";
  const future = "2026-06-29T11:00:00";
  const later = "2026-06-29 08:00:01";
  const cases: Array<[string, Partial<Todo>, number[], TodoStatus, number]> = [
    ["done stays done", { status: "done", confidence: 1 }, [], "done", 1],
    ["cancelled stays cancelled even with strong evidence", { status: "cancelled", confidence: 0.2 }, [1], "cancelled", 0.2],
    ["strong evidence finishes it", { status: "in_progress" }, [0.3, 1], "done", 1],
    ["0.85 is enough", {}, [0.85], "done", 0.85],
    ["git evidence with a past due time", { dueAt: past }, [0.55], "probably_done", 0.55],
    ["evidence wins over blocked", { status: "blocked", confidence: 0.4 }, [0.5], "probably_done", 0.5],
    ["blocked stays blocked past its deadline", { status: "blocked", dueAt: past, confidence: 0.4 }, [], "blocked", 0.4],
    ["weak evidence and overdue is stale", { dueAt: past, confidence: 0.75 }, [0.3], "stale", 0.1],
    ["not overdue is unchanged", { dueAt: future, confidence: 0.75 }, [], "planned", 0.75],
    ["unreadable due time is not overdue", { dueAt: "kapan-kapan", confidence: 0.6 }, [], "planned", 0.6],
    // the evidence below was recorded at 08:00:00; a status set a second later was set with it there
    ["evidence older than the user's status leaves it", { status: "in_progress", updatedAt: later, confidence: 0.55 }, [0.55, 1], "in_progress", 0.55],
    ["and keeps the todo from going stale", { status: "blocked", updatedAt: later, dueAt: past, confidence: 0.2 }, [0.55], "blocked", 0.2],
    ["earlier weak evidence does not", { status: "in_progress", updatedAt: later, dueAt: past }, [0.3], "stale", 0.1],
    ["evidence of the same second counts", { status: "in_progress" }, [0.55], "probably_done", 0.55],
    ["every piece counts against the engine's own status", { status: "stale", updatedAt: later, confidence: 0.1 }, [0.55], "probably_done", 0.55],
  ];
  it.each(cases)("%s", (_name, over, confidences, status, confidence) => {
    expect(evaluateTodo(todo(over), confidences.map(evidence), now)).toEqual({ nextStatus: status, confidence });
  });

  it("cleans binary noise from evidence figures at the thresholds", () => {
    expect(evaluateTodo(todo(), [evidence(0.55 + 0.3)], now)).toEqual({ nextStatus: "done", confidence: 0.85 });
    expect(evaluateTodo(todo(), [evidence(0.2 + 0.3)], now).nextStatus).toBe("probably_done");
  });

  it("counts a confidence as changed only beyond 0.01", () => {
    expect(confidenceChanged(0.55, 0.54)).toBe(false);
    expect(confidenceChanged(0.55, 0.56)).toBe(false);
    expect(confidenceChanged(0.55, 0.5)).toBe(true);
    expect(confidenceChanged(0.1, 0.75)).toBe(true);
  });
});

describe("rankFocus", () => {
  it("scores, keeps the order of equals and gives five at most", () => {
    const now = new Date(2026, 5, 29, 10, 0, 0);
    const list = [
      todo({ id: 1, title: "plain" }),
      todo({ id: 2, title: "prio2", priority: 2 }),
      todo({ id: 3, title: "stale", status: "stale" }),
      todo({ id: 4, title: "plain2" }),
      todo({ id: 5, title: "probably", status: "probably_done" }),
      todo({ id: 6, title: "overdue", dueAt: "2026-06-29T09:00:00" }),
      todo({ id: 7, title: "blocked", status: "blocked" }),
      todo({ id: 8, title: "urgent", priority: 1 }),
      todo({ id: 9, title: "needs", status: "needs_confirmation" }),
    ];
    expect(rankFocus(list, now).map((t) => t.id)).toEqual([3, 5, 9, 7, 8]);
    expect(rankFocus([list[0], list[3]], now).map((t) => t.id)).toEqual([1, 4]);
    expect(list.map((t) => t.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);
  });
});

describe("topKeyword and minePatternMemory", () => {
  const titled = (...titles: string[]) => titles.map((title, i) => todo({ id: i + 1, title }));

  it("finds the stale keyword first", () => {
    expect(minePatternMemory(titled("Fix login bug", "login page"), titled("Bayar listrik", "bayar air", "Tagihan"))).toEqual({
      key: "pattern:stale_keyword:bayar",
      value: 'Tugas soal "bayar" sering molor / nggak kelar tepat waktu.',
      category: "work_pattern",
      confidence: 0.5,
    });
  });

  it("falls back to the done keyword", () => {
    expect(minePatternMemory(titled("Fix login bug", "login page"), titled("Bayar listrik", "Tagihan air"))).toEqual({
      key: "pattern:done_keyword:login",
      value: 'Kamu konsisten nyelesaiin tugas soal "login".',
      category: "work_pattern",
      confidence: 0.5,
    });
  });

  it("ignores short words and stop words, counts repeats, prefers the earliest among equals", () => {
    expect(topKeyword(titled("fix bug", "fix bug", "review deploy", "review deploy", "ab ab ab"))).toBeNull();
    expect(topKeyword(titled("API! api"))).toBe("api");
    expect(topKeyword(titled("kopi teh", "teh kopi"))).toBe("kopi");
    expect(topKeyword(titled("kopi teh", "teh teh"))).toBe("teh");
    expect(topKeyword([])).toBeNull();
    expect(minePatternMemory([], [])).toBeNull();
  });
});

describe("engine over the store", () => {
  let platform: NodePlatform;
  let cleanup: () => void;
  useNodePlatform(
    (installed, uninstall) => {
      platform = installed;
      cleanup = uninstall;
    },
    { openDatabase: false },
  );

  const appEvents = (): AppEvent[] =>
    platform.bus.deliveries.filter((d) => d.event === appEventName).map((d) => d.payload as AppEvent);
  const clearEvents = () => platform.bus.deliveries.splice(0);
  const at = (offsetMs: number) => toLocalTimeText(new Date(Date.now() + offsetMs));

  it("moves git-evidenced and overdue todos and stays quiet when nothing changed", async () => {
    const git = await createTodo({ title: "Deploy payment", status: "planned", dueAt: at(-2 * hour) });
    await addEvidence({ todoId: git.id, type: "local_git_commit", ref: "abc", summary: "commit", confidence: 0.55 });
    const late = await createTodo({ title: "Bayar listrik", status: "planned", dueAt: at(-hour) });
    await addEvidence({ todoId: late.id, type: "app_activity", ref: "Code.exe", summary: "seen", confidence: 0.3 });
    const blocked = await createTodo({ title: "Nunggu vendor", status: "blocked", dueAt: at(-hour), confidence: 0.2 });
    const calm = await createTodo({ title: "Baca buku", status: "planned", dueAt: at(5 * hour), confidence: 0.75 });
    clearEvents();

    const result = await runGuardian(new Date());
    expect(result.notifications).toEqual([
      { title: "Tavo Doroz", body: '"Deploy payment" kayaknya udah ada progress, tapi belum gue tandain done. Konfirmasi?' },
      { title: "Tavo Doroz", body: '"Bayar listrik" udah lewat deadline & belum ada progress. Masih lanjut?' },
    ]);
    expect(result.foxEvents).toEqual([{ type: "todo_overdue", todoId: late.id }]);
    expect(result.memoriesToWrite).toEqual([]);
    expect(await getTodo(git.id)).toMatchObject({ status: "probably_done", confidence: 0.55 });
    expect(await getTodo(late.id)).toMatchObject({ status: "stale", confidence: 0.1 });
    expect(await getTodo(blocked.id)).toMatchObject({ status: "blocked", confidence: 0.2 });
    expect(await getTodo(calm.id)).toMatchObject({ status: "planned", confidence: 0.75 });
    expect(appEvents()).toEqual([
      { type: "todo_updated", todoId: git.id },
      { type: "todo_updated", todoId: late.id },
    ]);

    clearEvents();
    expect(await runGuardian(new Date())).toEqual(newGuardianResult());
    expect(appEvents()).toEqual([]);
  });

  it("writes a confidence change alone without announcing it in the result", async () => {
    const t = await createTodo({ title: "Refactor", status: "planned" });
    await setDorozStatus(t.id, "probably_done", 0.55);
    await addEvidence({ todoId: t.id, type: "local_git_commit", ref: "a", summary: "s", confidence: 0.55 });
    await addEvidence({ todoId: t.id, type: "x", ref: "b", summary: "s", confidence: 0.7 });
    expect(await runGuardian(new Date())).toEqual(newGuardianResult());
    expect(await getTodo(t.id)).toMatchObject({ status: "probably_done", confidence: 0.7 });
  });

  it("finishes a todo on strong evidence recorded since its status was set, announcing todo_completed twice", async () => {
    const t = await createTodo({ title: "Kirim laporan", status: "planned" });
    await patchTodo(t.id, { status: "in_progress" });
    await addEvidence({ todoId: t.id, type: "manual_confirmation", summary: "confirmed", confidence: 1 });
    clearEvents();
    const result = await runGuardian(new Date());
    expect(result.notifications).toEqual([]);
    expect(result.foxEvents).toEqual([{ type: "todo_completed", todoId: t.id }]);
    expect(await getTodo(t.id)).toMatchObject({ status: "done", confidence: 1 });
    await applyGuardianResult(result, { allowNotify: true });
    expect(appEvents().filter((e) => e.type === "todo_completed")).toHaveLength(2);
  });

  it("morning planning names the count and three titles, or invites a first todo", async () => {
    const empty = await morningPlanning(new Date());
    expect(empty.notifications).toEqual([{ title: "Tavo Doroz", body: "Pagi 👋 Belum ada todo. Mau nambah sekarang?" }]);
    expect(empty.foxEvents).toEqual([{ type: "daily_review_ready" }]);

    for (const [i, title] of ["A", "B", "C", "D", "E", "F", "G"].entries()) {
      await createTodo({ title, priority: i === 6 ? 1 : 3 });
    }
    const overdue = await createTodo({ title: "Telat", status: "planned", dueAt: at(-hour) });
    const result = await morningPlanning(new Date());
    // the engine's own notification (the stale todo) comes after the summary
    expect(result.notifications.map((n) => n.body)).toEqual([
      "Pagi 👋 Fokusin 5 ini dulu: Telat, G, F.",
      '"Telat" udah lewat deadline & belum ada progress. Masih lanjut?',
    ]);
    expect(result.foxEvents).toEqual([{ type: "todo_overdue", todoId: overdue.id }, { type: "daily_review_ready" }]);
  });

  it("midday check counts active, overdue and done today", async () => {
    await createTodo({ title: "A" });
    await createTodo({ title: "B", status: "blocked", dueAt: at(-hour) });
    const done = await createTodo({ title: "C" });
    await markDone(done.id);
    await createTodo({ title: "D", status: "cancelled" });
    const result = await middayCheck(new Date());
    expect(result.notifications[0]).toEqual({ title: "Tavo Doroz", body: "Update siang: 2 aktif · 1 overdue · 1 kelar." });
    expect(result.foxEvents).toEqual([]);
  });

  it("evening review: ready with nothing done, all done when the day is cleared, pattern mined", async () => {
    const none = await eveningReview(new Date());
    expect(none.notifications[0].body).toBe("Review sore: Done 0 · open 0 · blocked 0 · stale 0. Bawa yang mana ke besok?");
    expect(none.foxEvents).toEqual([{ type: "daily_review_ready" }]);

    const a = await createTodo({ title: "Fix login bug" });
    const b = await createTodo({ title: "login page" });
    await markDone(a.id);
    await markDone(b.id);
    const cleared = await eveningReview(new Date());
    expect(cleared.notifications[0].body).toBe("Review sore: Done 2 · open 0 · blocked 0 · stale 0. Bawa yang mana ke besok?");
    expect(cleared.foxEvents).toEqual([{ type: "all_done" }]);
    expect(cleared.memoriesToWrite.map((m) => m.key)).toEqual(["pattern:done_keyword:login"]);

    await createTodo({ title: "Bayar listrik", dueAt: at(-hour) });
    await createTodo({ title: "bayar air", dueAt: at(-hour) });
    await createTodo({ title: "Tunggu", status: "blocked" });
    const open = await eveningReview(new Date());
    expect(open.notifications[0].body).toBe("Review sore: Done 2 · open 3 · blocked 1 · stale 2. Bawa yang mana ke besok?");
    expect(open.foxEvents.at(-1)).toEqual({ type: "daily_review_ready" });
    expect(open.memoriesToWrite.map((m) => m.key)).toEqual(["pattern:stale_keyword:bayar"]);

    await applyGuardianResult(open, { allowNotify: false });
    const rows = platform.database().prepare("SELECT key, value, category, confidence, source FROM memories").all();
    expect(rows).toEqual([
      {
        key: "pattern:stale_keyword:bayar",
        value: 'Tugas soal "bayar" sering molor / nggak kelar tepat waktu.',
        category: "work_pattern",
        confidence: 0.5,
        source: null,
      },
    ]);
  });

  describe("applyGuardianResult", () => {
    const result = (): GuardianResult => ({
      notifications: [
        { title: "Tavo Doroz", body: "satu" },
        { title: "Tavo Doroz", body: "dua" },
      ],
      foxEvents: [
        { type: "todo_overdue", todoId: 4 },
        { type: "todo_completed" },
        { type: "bogus" as "all_done" },
        { type: "all_done" },
      ],
      memoriesToWrite: [{ key: "pattern:done_keyword:kopi", value: "v", category: "work_pattern", confidence: 0.5 }],
    });
    const memoryCount = () => (platform.database().prepare("SELECT COUNT(*) AS n FROM memories").get() as { n: number }).n;

    it("delivers notifications in order, then fox events, then memories", async () => {
      await applyGuardianResult(result(), { allowNotify: true });
      expect(platform.notifications.shown.map((n) => n.body)).toEqual(["satu", "dua"]);
      expect(appEvents()).toEqual([
        { type: "todo_overdue", todoId: 4 },
        { type: "todo_completed", todoId: 0 },
        { type: "all_done" },
      ]);
      expect(memoryCount()).toBe(1);
    });

    it("shows nothing when notifications are not allowed, and writes no memory with learning off", async () => {
      await setSetting("learning.enabled", "false");
      await applyGuardianResult(result(), { allowNotify: false });
      expect(platform.notifications.shown).toEqual([]);
      expect(appEvents()).toHaveLength(3);
      expect(memoryCount()).toBe(0);
    });

    it("goes on with fox events and memories when showing a notification fails", async () => {
      platform.notifications.failShows = "no notification service";
      await expect(applyGuardianResult(result(), { allowNotify: true })).resolves.toBeUndefined();
      expect(appEvents()).toHaveLength(3);
      expect(memoryCount()).toBe(1);
    });
  });

  describe("notifyUser", () => {
    it("respects the switch and asks for permission while it is not granted", async () => {
      await setSetting("notify.enabled", "false");
      await notifyUser("a", "b");
      expect(platform.notifications.shown).toEqual([]);
      expect(platform.notifications.permissionRequests).toBe(0);

      await setSetting("notify.enabled", "true");
      platform.notifications.permission = "denied";
      await notifyUser("a", "b");
      await notifyUser("a", "b");
      expect(platform.notifications.shown).toEqual([]);
      expect(platform.notifications.permissionRequests).toBe(2);

      platform.notifications.permissionOnRequest = "granted";
      await notifyUser("a", "b");
      expect(platform.notifications.shown).toEqual([{ title: "a", body: "b" }]);
    });

    it("never throws, also when the settings cannot be read", async () => {
      platform.notifications.failShows = "boom";
      await expect(notifyUser("a", "b")).resolves.toBeUndefined();
      cleanup();
      await expect(notifyUser("a", "b")).resolves.toBeUndefined();
    });
  });

  describe("upsertMemory", () => {
    const rows = () =>
      platform.database().prepare("SELECT id, key, value, category, confidence, source, created_at FROM memories ORDER BY id").all() as Array<
        Record<string, unknown>
      >;

    it("replaces the fact of a key in place and adds keyless facts", async () => {
      await upsertMemory({ key: "app:code.exe", value: "Sering kerja pakai Code", category: "activity", source: "activity" });
      const [first] = rows();
      platform.database().prepare("UPDATE memories SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'").run();
      await upsertMemory({ key: "app:code.exe", value: "baru", category: "habit", confidence: 0.9 });
      const after = rows();
      expect(after).toHaveLength(1);
      expect(after[0]).toMatchObject({ id: first.id, value: "baru", category: "habit", confidence: 0.9, source: null, created_at: "2020-01-01 00:00:00" });
      const updated = platform.database().prepare("SELECT updated_at FROM memories").get() as { updated_at: string };
      expect(updated.updated_at).not.toBe("2020-01-01 00:00:00");

      await upsertMemory({ value: "bebas" });
      await upsertMemory({ key: "", value: "bebas" });
      await upsertMemory({ key: null, value: "bebas" });
      const all = rows();
      expect(all).toHaveLength(4);
      expect(all.slice(1).every((r) => r.key === null && r.category === "habit" && r.confidence === 0.5)).toBe(true);
    });
  });
});
