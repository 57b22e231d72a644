// End-to-end harness: starts the test build of the program (TAVO_BIN) in a fresh home, waits for its
// four pages on the DevTools endpoint, attaches to each and finds its window label through the
// test-build hook window.__tavoTest. Also small helpers around xdotool, wmctrl and xwininfo.
//
// Needs a desktop: the test runner runs these files inside scripts/with-display.sh.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import CDP from "chrome-remote-interface";
import type { Client } from "chrome-remote-interface";

export const LABELS = ["main", "quick_add", "fox", "chat"] as const;
export type Label = (typeof LABELS)[number];
export const TITLES: Record<Label, string> = {
  main: "Tavo Doroz",
  quick_add: "Tavo Quick Add",
  fox: "Tavo Fox",
  chat: "Tavo Chat",
};

export type InvokeOutcome = { ok: true; value: unknown } | { ok: false; error: unknown };

export function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

/** Polls `fn` until it gives a truthy value; fails with `what` after `timeoutMs`. */
export async function waitFor<T>(
  fn: () => T | Promise<T>,
  what: string,
  timeoutMs = 15000,
  stepMs = 100,
): Promise<NonNullable<T>> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v as NonNullable<T>;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ""}`);
    await sleep(stepMs);
  }
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const addr = srv.address();
      const port = typeof addr === "object" && addr ? addr.port : 0;
      srv.close(() => resolve(port));
    });
  });
}

interface Target {
  id: string;
  type: string;
  url: string;
  title: string;
}

export interface StartOptions {
  env?: Record<string, string>;
  /** Run in this home folder (kept when the program stops) instead of a fresh one. */
  home?: string;
}

export class RunningApp {
  readonly clients = new Map<Label, Client>();
  private exit: Promise<number | null>;
  private exited = false;
  output = "";

  constructor(
    readonly proc: ChildProcess,
    readonly port: number,
    readonly home: string,
    private readonly ownHome = true,
  ) {
    this.exit = new Promise((resolve) => {
      proc.on("exit", (code, signal) => {
        this.exited = true;
        resolve(signal ? null : code);
      });
    });
    proc.stdout?.on("data", (d) => (this.output += String(d)));
    proc.stderr?.on("data", (d) => (this.output += String(d)));
  }

  get alive(): boolean {
    return !this.exited;
  }

  client(label: Label): Client {
    const c = this.clients.get(label);
    if (!c) throw new Error(`no page for window ${label}`);
    return c;
  }

  /** Evaluates an expression in a window's page (promises awaited), giving its JSON value. */
  async evaluate<T = unknown>(label: Label, expression: string): Promise<T> {
    const r = await this.client(label).Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) {
      const ex = r.exceptionDetails.exception;
      throw new Error(`evaluate in ${label} failed: ${ex?.description ?? JSON.stringify(ex?.value) ?? r.exceptionDetails.text}`);
    }
    return r.result.value as T;
  }

  /** Calls a command from a window's page through the real channel. */
  invoke(label: Label, command: string, args: Record<string, unknown> = {}): Promise<InvokeOutcome> {
    return this.evaluate<InvokeOutcome>(
      label,
      `window.__tavoTest.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
         .then((value) => ({ ok: true, value: value === undefined ? null : value }),
               (error) => ({ ok: false, error: error instanceof Error ? error.message : error }))`,
    );
  }

  async screenshot(label: Label): Promise<Buffer> {
    const shot = await this.client(label).Page.captureScreenshot({ format: "png" });
    return Buffer.from(shot.data, "base64");
  }

  /**
   * A screenshot of a window's page once what it draws has come to rest: two screenshots taken one
   * after the other are the same (the last frame has landed, nothing still moves in).
   */
  async stillScreenshot(label: Label): Promise<Buffer> {
    let last = await this.screenshot(label);
    return waitFor(async () => {
      const now = await this.screenshot(label);
      const same = now.equals(last);
      last = now;
      return same ? now : null;
    }, `a still frame of ${label}`);
  }

  /** The desktop window of one of this program's windows (found by its title and this process). */
  windowInfo(label: Label): WindowInfo | null {
    return windowInfo(TITLES[label], this.proc.pid);
  }

  /** Asks the window manager to close one of this program's windows, as its close button does. */
  closeWindow(label: Label): void {
    const info = this.windowInfo(label);
    if (!info) throw new Error(`no desktop window for ${label}`);
    execFileSync("wmctrl", ["-i", "-c", info.id]);
  }

  /** Resolves with the exit code once the program has ended (null when a signal ended it). */
  waitForExit(timeoutMs = 15000): Promise<number | null> {
    return Promise.race([
      this.exit,
      sleep(timeoutMs).then(() => {
        throw new Error("the program did not exit");
      }),
    ]);
  }

  /** Ends the program and everything it started (its process group), and removes its home. */
  async stop(): Promise<void> {
    for (const c of this.clients.values()) await c.close().catch(() => {});
    this.clients.clear();
    if (!this.exited && this.proc.pid) {
      try {
        process.kill(-this.proc.pid, "SIGTERM");
      } catch {
        /* already gone */
      }
      const ended = await Promise.race([this.exit.then(() => true), sleep(5000).then(() => false)]);
      if (!ended) {
        try {
          process.kill(-this.proc.pid, "SIGKILL");
        } catch {
          /* already gone */
        }
        await this.exit;
      }
    }
    // A program started anew by this one (a restart) left the group: find it by its home.
    for (const pid of processesWithHome(this.home)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        /* already gone */
      }
    }
    if (this.ownHome) rmSync(this.home, { recursive: true, force: true });
  }
}

/** Processes whose environment names this home folder (the program and anything it started). */
function processesWithHome(home: string): number[] {
  const marker = `XDG_DATA_HOME=${join(home, "data")}\0`;
  const out: number[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, "latin1").includes(marker)) out.push(Number(name));
    } catch {
      /* gone or not ours to read */
    }
  }
  return out;
}

/** A fresh home folder for programs started with `home` (the caller removes it). */
export function makeHome(): string {
  return mkdtempSync(join(tmpdir(), "tavo-e2e-"));
}

/** Starts the program and attaches to its four pages. */
export async function startApp(opts: StartOptions = {}): Promise<RunningApp> {
  const bin = process.env.TAVO_BIN;
  if (!bin) throw new Error("TAVO_BIN is not set (the test build's program)");
  if (!process.env.DISPLAY) throw new Error("no X display: run under scripts/with-display.sh");
  const port = await freePort();
  const home = opts.home ?? mkdtempSync(join(tmpdir(), "tavo-e2e-"));
  const env: Record<string, string> = {
    ...(process.env as Record<string, string>),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
    ...opts.env,
  };
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  const proc = spawn(bin, [], { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  const app = new RunningApp(proc, port, home, !opts.home);
  try {
    const targets = await waitFor(
      async () => {
        if (!app.alive) throw new Error(`the program ended at start:\n${app.output}`);
        const res = await fetch(`http://127.0.0.1:${port}/json/list`);
        const list = (await res.json()) as Target[];
        const pages = list.filter((t) => t.type === "page" && t.url.startsWith("tavo://localhost/"));
        return pages.length >= 4 ? pages : null;
      },
      "the four pages",
      30000,
      200,
    );
    for (const t of targets) {
      const client = await CDP({ host: "127.0.0.1", port, target: t.id, local: true });
      const label = await waitFor(
        async () => {
          const r = await client.Runtime.evaluate({
            expression: "window.__tavoTest ? window.__tavoTest.label : null",
            returnByValue: true,
          });
          return (r.result.value as string | null) ?? null;
        },
        `the label of page ${t.id}`,
        20000,
      );
      if (!(LABELS as readonly string[]).includes(label)) throw new Error(`unexpected window label ${label}`);
      app.clients.set(label as Label, client);
    }
    if (app.clients.size !== 4) throw new Error(`found ${app.clients.size} labelled pages`);
    // The channel is up in every page once a trivial call answers.
    for (const label of LABELS) {
      await waitFor(async () => (await app.invoke(label, "is_fox_visible")).ok, `the channel of ${label}`, 20000);
    }
    return app;
  } catch (e) {
    await app.stop();
    throw e;
  }
}

// ---- desktop helpers -------------------------------------------------------------------------

export interface WindowInfo {
  id: string;
  mapped: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
}

function run(cmd: string, args: string[]): string | null {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return null;
  }
}

/**
 * xwininfo of the program's top-level window with exactly this title (of the process `pid` when
 * given), or null when there is none.
 * Qt's hidden 1x1 client-leader window carries the application name as its title too; it is told
 * apart by having no WM_CLASS.
 */
export function windowInfo(title: string, pid?: number): WindowInfo | null {
  const pattern = "^" + title.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&") + "$";
  const args = pid ? ["search", "--all", "--pid", String(pid), "--name", pattern] : ["search", "--name", pattern];
  const ids = (run("xdotool", args) ?? "").split(/\s+/).filter(Boolean);
  for (const id of ids) {
    const cls = run("xprop", ["-id", id, "WM_CLASS"]) ?? "";
    if (!/"tavo-doroz"/.test(cls)) continue;
    const out = run("xwininfo", ["-id", id]);
    if (!out) continue;
    const num = (re: RegExp) => Number((out.match(re) ?? [])[1] ?? NaN);
    return {
      id,
      mapped: /Map State: IsViewable/.test(out),
      x: num(/Absolute upper-left X:\s+(-?\d+)/),
      y: num(/Absolute upper-left Y:\s+(-?\d+)/),
      width: num(/Width:\s+(\d+)/),
      height: num(/Height:\s+(\d+)/),
    };
  }
  return null;
}

/** Size of the root window (the screen). */
export function screenSize(): { width: number; height: number } {
  const out = execFileSync("xwininfo", ["-root"], { encoding: "utf8" });
  return {
    width: Number((out.match(/Width:\s+(\d+)/) ?? [])[1]),
    height: Number((out.match(/Height:\s+(\d+)/) ?? [])[1]),
  };
}

export function xdotoolKey(keys: string): void {
  execFileSync("xdotool", ["key", "--clearmodifiers", keys]);
}

/** Asks the window manager to close the window with this title, as its close button does. */
export function wmctrlClose(title: string): void {
  execFileSync("wmctrl", ["-c", title]);
}

export function wmctrlList(): string {
  return execFileSync("wmctrl", ["-l"], { encoding: "utf8" });
}

// ---- leaving the desktop as a test found it -------------------------------------------------------

/** Top-level windows shown now (children of the root window; menus among them). */
function shownTopLevels(): string[] {
  return (run("xdotool", ["search", "--onlyvisible", "--maxdepth", "1", "--name", ".*"]) ?? "").split(/\s+/).filter(Boolean);
}

/**
 * The menus open on the desktop now: the window manager's own (its root menu) and any program's popup
 * menu. Each holds the pointer while it is open, so a click meant for a window reaches the menu.
 */
export function openDesktopMenus(): string[] {
  return shownTopLevels().filter((id) => {
    const props = run("xprop", ["-id", id, "WM_CLASS", "_NET_WM_WINDOW_TYPE"]) ?? "";
    return /"icemenu"/.test(props) || /_NET_WM_WINDOW_TYPE_(POPUP|DROPDOWN)_MENU/.test(props);
  });
}

/**
 * The top-level window that holds the window `id` (decimal): the window manager's frame around a
 * program's window, or the window itself when nothing frames it.
 */
export function topLevelWindow(id: string): string {
  let current = Number(id);
  for (;;) {
    const out = execFileSync("xwininfo", ["-id", String(current), "-tree"], { encoding: "utf8" });
    const root = parseInt((out.match(/Root window id: (0x[0-9a-f]+)/) ?? [])[1] ?? "", 16);
    const parent = parseInt((out.match(/Parent window id: (0x[0-9a-f]+)/) ?? [])[1] ?? "", 16);
    if (!parent || parent === root) return String(current);
    current = parent;
  }
}

/**
 * Where the pointer is and the window it is in (decimal; a program's window or the frame around it):
 * the window a click there reaches, as the desktop decides it (a window that lets the pointer
 * through where it draws nothing is not it there).
 */
export function pointerWindow(): { x: number; y: number; window: string } {
  const out = execFileSync("xdotool", ["getmouselocation", "--shell"], { encoding: "utf8" });
  const value = (key: string) => (out.match(new RegExp(`^${key}=(\\S+)`, "m")) ?? [])[1] ?? "";
  return { x: Number(value("X")), y: Number(value("Y")), window: value("WINDOW") };
}

/**
 * Moves the pointer to `x`, `y` and returns once it is there. (xdotool's own wait for the move
 * would wait out its timeout when the pointer is there already.)
 */
export function movePointer(x: number, y: number): void {
  const now = pointerWindow();
  if (now.x !== x || now.y !== y) execFileSync("xdotool", ["mousemove", "--sync", String(x), String(y)]);
}

/** Where the pointer rests between tests: the top-left corner of the screen. */
export const pointerRest = { x: 5, y: 5 } as const;

/**
 * Leaves the desktop as a test found it, whether the test passed or not: no mouse button held (a
 * release of a button that is up does nothing), no desktop menu open (Escape closes each: it goes to
 * the menu that holds the pointer), and the pointer at rest, away from the windows. Fails when a menu
 * stays open.
 */
export async function tidyDesktop(): Promise<void> {
  execFileSync("xdotool", ["mouseup", "1", "mouseup", "2", "mouseup", "3"]);
  for (let i = 0; i < 5 && openDesktopMenus().length > 0; i++) {
    execFileSync("xdotool", ["key", "Escape"]);
    await waitFor(() => openDesktopMenus().length === 0, "the desktop menu closed", 1000, 50).catch(() => undefined);
  }
  const left = openDesktopMenus();
  if (left.length > 0) throw new Error(`a desktop menu stays open (windows ${left.join(", ")})`);
  movePointer(pointerRest.x, pointerRest.y);
}
