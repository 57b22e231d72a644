// What one misbehaving page cannot do to the program and the other pages: reach another window,
// crash the host with deep arguments, hold up the other windows' statements or the quit, and what
// other accounts on the machine cannot read.
//
// One program serves every test of this file (the last one quits it); each test may assume the fox
// window at its own size (the afterEach below puts it back after a test that grew it).
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { screenSize, startApp, waitFor, type RunningApp } from "./harness";

let app: RunningApp;

beforeAll(async () => {
  app = await startApp();
});

afterAll(async () => {
  await app?.stop();
});

afterEach(async () => {
  if (!app?.alive) return;
  const fox = app.windowInfo("fox");
  if (fox && (fox.width !== 136 || fox.height !== 118)) {
    await app.invoke("main", "set_fox_size", { width: 136, height: 118 });
    await waitFor(() => app.windowInfo("fox")?.height === 118, "the fox window at its own size");
  }
});

const db = "sqlite:tavo.db";

/** CPU time (clock ticks) each thread of the program has used so far, by thread id. */
function threadTicks(pid: number): Map<string, number> {
  const out = new Map<string, number>();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      // utime and stime: the 14th and 15th fields, counted after the parenthesised name
      const fields = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8").replace(/^.*\) /s, "").split(" ");
      out.set(tid, Number(fields[11]) + Number(fields[12]));
    } catch {
      // the thread ended meanwhile
    }
  }
  return out;
}

/** Resolves once one thread of the program has kept a processor busy over most of a look (a query running). */
function busyThread(pid: number): Promise<string> {
  let before = threadTicks(pid);
  let at = Date.now();
  return waitFor(() => {
    const now = threadTicks(pid);
    const spanTicks = ((Date.now() - at) / 1000) * 100;
    at = Date.now();
    const busy = [...now].find(([tid, ticks]) => spanTicks >= 10 && ticks - (before.get(tid) ?? ticks) >= spanTicks * 0.6);
    before = now;
    return busy?.[0] ?? null;
  }, "a thread of the program running the query");
}
const endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c";

describe("a misbehaving page", () => {
  it("works its own window only, and no larger than the desktop", async () => {
    const main = await waitFor(() => app.windowInfo("main"), "the main window");
    const refused = await app.invoke("fox", "window.set_size", { label: "main", width: 30000, height: 30000 });
    expect(refused).toEqual({
      ok: false,
      error: 'window.set_size acts on the calling window only, not on the window "main"',
    });
    expect(await app.invoke("fox", "window.hide", { label: "main" })).toMatchObject({ ok: false });
    expect(await app.invoke("fox", "window.is_visible", { label: "fox" })).toEqual({ ok: true, value: true });

    expect(await app.invoke("fox", "window.set_size", { width: 30000, height: 30000 })).toEqual({ ok: true, value: null });
    const screen = screenSize();
    const fox = await waitFor(() => {
      const i = app.windowInfo("fox");
      return i && i.width > 136 ? i : null;
    }, "the fox window resized");
    expect(fox.width).toBeLessThanOrEqual(screen.width);
    expect(fox.height).toBeLessThanOrEqual(screen.height);
    expect(app.windowInfo("main")).toMatchObject({ mapped: true, width: main.width, height: main.height });
    expect(await app.invoke("main", "set_fox_size", { width: 136, height: 118 })).toEqual({ ok: true, value: null });
    expect(await app.invoke("main", "is_fox_visible")).toEqual({ ok: true, value: true });
  });

  it("cannot end the program with deeply nested arguments", async () => {
    // Straight onto the channel: the page's own JSON.stringify gives up on such a value first.
    const args = `{"event":"x","payload":${"[".repeat(100000)}${"]".repeat(100000)}}`;
    const r = await app.evaluate<{ ok: boolean; error?: unknown }>(
      "fox",
      `window.__tavoChannel.then((b) => new Promise((resolve) => {
         const onAnswer = (id, ok, json) => {
           if (id !== "deep") return;
           b.answer.disconnect(onAnswer);
           resolve({ ok, error: JSON.parse(json) });
         };
         b.answer.connect(onAnswer);
         b.call("deep", "event.emit", ${JSON.stringify(args)});
       }))`,
    );
    expect(r).toEqual({ ok: false, error: "invalid arguments for command event.emit: nested deeper than 256 levels" });
    expect(app.alive).toBe(true);
    expect(await app.invoke("main", "is_fox_visible")).toEqual({ ok: true, value: true });
  });

  it("keeps the user's data folders and database files from other accounts", async () => {
    // Written by the pages' own start (settings, migration) and by this call.
    expect((await app.invoke("main", "sql.execute", { db, query: "CREATE TABLE IF NOT EXISTS probe (x)" })).ok).toBe(true);
    const mode = (p: string) => statSync(p).mode & 0o777;
    const config = join(app.home, "config", "com.tavo-doroz.app");
    expect(mode(config)).toBe(0o700);
    expect(mode(join(app.home, "data", "com.tavo-doroz.app"))).toBe(0o700);
    for (const f of ["tavo.db", "tavo.db-wal", "tavo.db-shm"]) expect(mode(join(config, f)), f).toBe(0o600);
  });

  it("holds up neither the other windows' statements nor the quit with an endless query", async () => {
    const pending = app.invoke("fox", "sql.select", { db, query: endless });
    await new Promise((r) => setTimeout(r, 300));
    const started = Date.now();
    expect(await app.invoke("main", "sql.select", { db, query: "SELECT 1 AS one" })).toEqual({
      ok: true,
      value: [{ one: 1 }],
    });
    expect(Date.now() - started).toBeLessThan(3000);
    pending.catch(() => undefined);
    app.invoke("main", "quit_app").catch(() => undefined);
    expect(await app.waitForExit(5000)).toBe(0);
  });
});
