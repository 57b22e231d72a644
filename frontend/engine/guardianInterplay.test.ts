// The engine, the activity watcher, the git scan and the user's own actions running together over
// one database, with the page's clock faked (the database keeps its own clock for the times it
// writes).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appEventName, type AppEvent } from "../bridge/events";
import type { ActiveWindowInfo, GitCommitRecord } from "../bridge/hostCommands";
import type { SqlValue } from "../bridge/platform";
import type { NodePlatform } from "../testing/nodePlatform";
import { useNodePlatform } from "../testing/setup";
import { toLocalTimeText } from "../store/localTime";
import { addRepoSource } from "../store/repoSources";
import { setSetting } from "../store/settings";
import {
  addEvidence,
  blockTodo,
  createTodo,
  deleteTodo,
  getTodo,
  listEvidence,
  markDone,
  patchTodo,
  planTodo,
  setTodoStatus,
  snoozeTodo,
  startTodo,
  type TodoStatus,
} from "../store/todos";
import { activityTick, resetActivityWatchStateForTests } from "./activityWatcher";
import { scanGitEvidence } from "./gitEvidence";
import { applyGuardianResult, runGuardian } from "./guardian";

let platform: NodePlatform;
useNodePlatform((p) => (platform = p));

const second = 1000;
const minute = 60 * second;

let window: ActiveWindowInfo;
let commits: GitCommitRecord[];

beforeEach(async () => {
  resetActivityWatchStateForTests();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2026, 5, 29, 10, 0, 0)); // Monday 29 June 2026, 10:00
  window = { title: "", process: "", idleMs: 0 };
  commits = [];
  platform.script("active_window", () => window);
  platform.script("scan_git_repo", () => commits);
  await setSetting("activity.mode", "local");
  await addRepoSource("skripsi", "/repo");
});
afterEach(() => {
  vi.useRealTimers();
});

const at = (offsetMs: number) => toLocalTimeText(new Date(Date.now() + offsetMs));
const advance = (ms: number) => vi.setSystemTime(Date.now() + ms);
const status = async (id: number) => (await getTodo(id))?.status;
const shown = (tail: string) => platform.notifications.shown.filter((n) => n.body.endsWith(tail)).length;
const staleNags = () => shown("udah lewat deadline & belum ada progress. Masih lanjut?");
const confirmNags = () => shown("kayaknya udah ada progress, tapi belum gue tandain done. Konfirmasi?");
const appEvents = (): AppEvent[] =>
  platform.bus.deliveries.filter((d) => d.event === appEventName).map((d) => d.payload as AppEvent);
/** The scheduled scan: git evidence, then the engine with its result delivered. */
const scan = () => scanGitEvidence(24, { allowNotify: true });
const engine = async () => applyGuardianResult(await runGuardian(new Date()), { allowNotify: true });
/** Moves the evidence recorded so far back in the database's own time. */
const ageEvidence = (minutes: number) =>
  platform
    .database()
    .prepare(`UPDATE evidence_events SET created_at = datetime(created_at, '-${minutes} minutes')`)
    .run();

const working: ActiveWindowInfo = { title: "Skripsi_Bab2.docx - Word", process: "WINWORD.EXE", idleMs: 1000 };
const elsewhere: ActiveWindowInfo = { title: "YouTube - Chrome", process: "chrome.exe", idleMs: 1000 };

/**
 * The page's background work for a span of time: an activity poll every 45 seconds and the
 * scheduled scan every five minutes (the first at once), with the window `windowAt` gives for each
 * moment. Gives the todo's status after each scan.
 */
async function live(todoId: number, minutes: number, windowAt: (elapsedMs: number) => ActiveWindowInfo) {
  const seen: Array<TodoStatus | undefined> = [];
  for (let t = 0; t <= minutes * minute; t += 15 * second) {
    if (t > 0) advance(15 * second);
    if (t > 0 && t % (45 * second) === 0) {
      window = windowAt(t);
      await activityTick();
    }
    if (t % (5 * minute) === 0) {
      await scan();
      seen.push(await status(todoId));
    }
  }
  return seen;
}

describe("working on an overdue todo", () => {
  it.each([
    // name, due in minutes from now, the window over time, stale nags, status after each scan
    [
      "the watcher starts it just after the deadline: it stays in progress, no nag",
      2,
      () => working,
      0,
      ["planned", "in_progress", "in_progress", "in_progress", "in_progress", "in_progress", "in_progress", "in_progress"],
    ],
    [
      "it went stale before the user came back: one nag, then it stays in progress",
      -60,
      () => working,
      1,
      ["stale", "in_progress", "in_progress", "in_progress", "in_progress", "in_progress", "in_progress", "in_progress"],
    ],
    [
      "the user comes back late: still one nag for the whole spell",
      -60,
      (t: number) => (t < 12 * minute ? elsewhere : working),
      1,
      ["stale", "stale", "stale", "in_progress", "in_progress", "in_progress", "in_progress", "in_progress"],
    ],
    ["nobody works on it: stale with one nag", -60, () => elsewhere, 1, Array(8).fill("stale")],
  ])("%s", async (_name, dueInMinutes, windowAt, nags, statuses) => {
    const todo = await createTodo({ title: "Revisi skripsi bab 2", status: "planned", dueAt: at(dueInMinutes * minute) });
    expect(await live(todo.id, 35, windowAt)).toEqual(statuses);
    expect(staleNags()).toBe(nags);
    expect(appEvents().filter((e) => e.type === "todo_overdue")).toHaveLength(nags);
  });

  it("pressing start on a stale todo is not undone, and a new due time is a new spell", async () => {
    const todo = await createTodo({ title: "Bayar listrik", status: "planned", dueAt: at(-60 * minute) });
    await scan();
    expect([await status(todo.id), staleNags()]).toEqual(["stale", 1]);
    await startTodo(todo.id);
    advance(5 * minute);
    await scan();
    expect([await status(todo.id), staleNags()]).toEqual(["in_progress", 1]);

    await snoozeTodo(todo.id, 1); // due tomorrow 09:00
    advance(24 * 60 * minute);
    await scan();
    expect([await status(todo.id), staleNags()]).toEqual(["stale", 2]);
  });
});

describe("a status the user set by hand", () => {
  type Setup = (id: number) => Promise<void>;
  const gitCommit: Setup = (id) =>
    addEvidence({ todoId: id, type: "local_git_commit", ref: "c1", summary: "Commit", confidence: 0.55 }).then(engine);
  const confirmed: Setup = (id) => markDone(id);
  const newCommit: Setup = (id) =>
    addEvidence({ todoId: id, type: "local_git_commit", ref: "c2", summary: "Commit", confidence: 0.55 });
  // a commit recorded while the todo waits in the inbox, before the engine has run
  const commitInInbox: Setup = (id) =>
    setTodoStatus(id, "inbox").then(() =>
      addEvidence({ todoId: id, type: "local_git_commit", ref: "c1", summary: "Commit", confidence: 0.55 }),
    );
  const plan: Setup = (id) => planTodo(id, "2026-06-30T09:00:00");

  it.each<[string, Setup, Setup, number | null, Setup | null, TodoStatus]>([
    // name, evidence and the engine's verdict, the user's action, due in minutes, evidence after the action, status
    ["start after probably done", gitCommit, startTodo, null, null, "in_progress"],
    ["block after probably done", gitCommit, blockTodo, null, null, "blocked"],
    ["start an overdue probably-done todo: no stale", gitCommit, startTodo, -60, null, "in_progress"],
    ["moved back from done", confirmed, (id) => patchTodo(id, { status: "in_progress" }).then(() => {}), null, null, "in_progress"],
    ["start, then a new commit", gitCommit, startTodo, null, newCommit, "probably_done"],
    ["block, then new evidence", gitCommit, blockTodo, null, newCommit, "probably_done"],
    ["plan an inbox todo after a commit was recorded", commitInInbox, plan, null, null, "planned"],
  ])("%s", async (_name, evidence, action, dueInMinutes, later, expected) => {
    const todo = await createTodo({
      title: "Revisi skripsi bab 2",
      status: "planned",
      dueAt: dueInMinutes === null ? null : at(dueInMinutes * minute),
    });
    await evidence(todo.id);
    const confirmsBefore = confirmNags();
    ageEvidence(10); // recorded ten minutes before the user's action
    await action(todo.id);
    if (later) await later(todo.id);
    const eventsBefore = appEvents().length;
    await engine();
    advance(5 * minute);
    await engine();
    expect(await status(todo.id)).toBe(expected);
    expect(staleNags()).toBe(0);
    expect(confirmNags() - confirmsBefore).toBe(expected === "probably_done" ? 1 : 0);
    if (!later) expect(appEvents().slice(eventsBefore)).toEqual([]);
  });

  // Times are whole seconds: of a user's change and a piece of evidence recorded in the same second,
  // the one that came later decides.
  it.each<[string, Setup, "evidence first" | "user first", TodoStatus]>([
    ["start just after a commit was recorded", startTodo, "evidence first", "in_progress"],
    ["block just after a commit was recorded", blockTodo, "evidence first", "blocked"],
    ["a commit recorded just after start", startTodo, "user first", "probably_done"],
  ])("%s, in the same second", async (_name, action, order, expected) => {
    const todo = await createTodo({ title: "Revisi skripsi bab 2", status: "planned" });
    const commit = () => addEvidence({ todoId: todo.id, type: "local_git_commit", ref: "c1", summary: "Commit", confidence: 0.55 });
    if (order === "evidence first") {
      await commit();
      await action(todo.id);
    } else {
      await action(todo.id);
      await commit();
    }
    platform
      .database()
      .prepare("UPDATE evidence_events SET created_at = (SELECT updated_at FROM todos WHERE id = ?) WHERE todo_id = ?")
      .run(todo.id, todo.id);
    await engine();
    expect(await status(todo.id)).toBe(expected);
    expect(confirmNags()).toBe(expected === "probably_done" ? 1 : 0);
  });

  it("a commit the scan already recorded does not bring probably done back after start", async () => {
    const todo = await createTodo({ title: "Revisi skripsi bab 2", status: "planned" });
    const commit = (hash: string, message: string): GitCommitRecord => ({
      repo_path: "/repo",
      branch: "main",
      commit_hash: hash,
      commit_message: message,
      author_date: "2026-06-29 08:00:00 +0700",
    });
    commits = [commit("c1", "revisi skripsi bab 1 dan 2")]; // made before the todo existed
    await scan();
    expect([await status(todo.id), confirmNags()]).toEqual(["probably_done", 1]);
    ageEvidence(10);
    await startTodo(todo.id);
    for (let i = 0; i < 3; i++) {
      advance(5 * minute);
      await scan();
    }
    expect([await status(todo.id), confirmNags()]).toEqual(["in_progress", 1]);
    commits = [commit("c2", "skripsi bab 2 revisi dosen"), ...commits];
    await scan();
    expect([await status(todo.id), confirmNags()]).toEqual(["probably_done", 2]);
  });
});

describe("a user action between a read and its write", () => {
  /** Runs `action` once, right after the first select that `match` picks, before its rows are used. */
  function interleave(match: (query: string) => boolean, action: () => Promise<unknown>, done: () => void) {
    const select = platform.sql.select;
    platform.sql.select = (async (db: string, query: string, values?: SqlValue[]) => {
      const rows = await select(db, query, values);
      if (match(query)) {
        platform.sql.select = select;
        await action();
        done();
      }
      return rows;
    }) as typeof select;
  }
  const evidenceRead = (q: string) => q.startsWith("SELECT * FROM evidence_events WHERE todo_id");
  const todoRead = (q: string) => q === "SELECT * FROM todos WHERE id = $1";

  it.each<[string, "engine" | "watcher", TodoStatus, number | null, (id: number) => Promise<unknown>, TodoStatus | null]>([
    // name, who reads and writes, status before, due in minutes, the user's action, status after
    ["Done during the engine's stale verdict", "engine", "planned", -60, markDone, "done"],
    ["Done during the engine's probably-done verdict", "engine", "in_progress", null, markDone, "done"],
    ["block during the engine's probably-done verdict", "engine", "planned", null, blockTodo, "blocked"],
    ["delete during the engine's run", "engine", "planned", -60, deleteTodo, null],
    ["Done during the watcher's start", "watcher", "stale", -60, markDone, "done"],
    ["start during the watcher's start", "watcher", "planned", null, startTodo, "in_progress"],
  ])("%s", async (_name, who, before, dueInMinutes, action, after) => {
    const todo = await createTodo({
      title: "Revisi skripsi bab 2",
      status: before,
      dueAt: dueInMinutes === null ? null : at(dueInMinutes * minute),
    });
    if (who === "engine" && dueInMinutes === null) {
      await addEvidence({ todoId: todo.id, type: "local_git_commit", ref: "c1", summary: "Commit", confidence: 0.55 });
    }
    window = working;
    if (who === "watcher") for (let i = 0; i < 3; i++) await activityTick();
    let afterUser = -1;
    interleave(
      who === "engine" ? evidenceRead : todoRead,
      () => action(todo.id),
      () => (afterUser = appEvents().length),
    );
    const result = who === "engine" ? await runGuardian(new Date()) : (await activityTick(), null);

    const row = await getTodo(todo.id);
    expect(row?.status ?? null).toBe(after);
    if (after === "done") expect(row?.completedAt).not.toBeNull();
    if (result) expect(result).toEqual({ notifications: [], foxEvents: [], memoriesToWrite: [] });
    // nothing was announced for the todo after the user's own write
    expect(afterUser).toBeGreaterThan(0);
    expect(appEvents().slice(afterUser)).toEqual([]);
    if (row) expect((await listEvidence(todo.id)).some((e) => e.type === "app_activity")).toBe(false);
  });
});
