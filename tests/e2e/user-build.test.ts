// The user build (TAVO_USER_BIN, the program `make run` builds) started as `make run` starts it, in a
// fresh home and without test hooks (the engine composites through OpenGL, as on a user's desktop):
// its main window appears; each of its four windows, opened once as a user opens it, shows its page;
// a todo typed into the quick-add window on its first showing is added; and the tray menu's Quit,
// chosen with the pointer, ends it cleanly. Everything is seen and done from outside, with the
// desktop's window tools, real keys and clicks, and screenshots.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import Database from "better-sqlite3";
import { afterAll, describe, expect, it } from "vitest";
import { makeHome, RunningApp, sleep, TITLES, waitFor, windowInfo, type Label, type WindowInfo } from "./harness";

const TRAY_ICON_MAX = 64; // tray icons are small; the program's own windows are not
// A window that shows nothing is one flat colour (the plain widget grey of an empty window, or the
// clear colour of a see-through one): 1 distinct colour in its picture. Each page draws far more,
// the fox's pixel art the fewest (about a dozen).
const DRAWN_MIN_COLOURS = 8;
// The tray menu's entries before "Fox: Show / Hide" (separators are skipped by the arrow keys).
const FOX_TOGGLE_POSITION = 4;
// Time between the keys a hand presses in a menu.
const KEY_PACE_MS = 300;
// The fox's body in its window (desktop size): this far above the window's lower edge.
const FOX_BODY_ABOVE_FLOOR = 30;
// A todo typed into the quick-add window, and the title the todo gets.
const QUICK_TODO = { typed: "beli susu dan roti tawar", title: "Beli susu dan roti tawar" };
const RUN_SCRIPT = fileURLToPath(new URL("../../scripts/run.sh", import.meta.url));

let app: RunningApp | undefined;
afterAll(async () => {
  await app?.stop();
});

function userBin(): string {
  const bin = process.env.TAVO_USER_BIN;
  if (!bin) throw new Error("TAVO_USER_BIN is not set (the user build's program, build/release/tavo-doroz)");
  return bin;
}

function xdo(args: string[]): string {
  return execFileSync("xdotool", args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
}

/** Visible top-level and embedded windows of a process (empty when it has none). */
function visibleWindows(pid: number): string[] {
  try {
    return xdo(["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", ""]).split(/\s+/).filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

function geometry(id: string): { x: number; y: number; width: number; height: number } {
  const out = xdo(["getwindowgeometry", "--shell", id]);
  const num = (key: string) => Number((out.match(new RegExp(`^${key}=(-?\\d+)`, "m")) ?? [])[1]);
  return { x: num("X"), y: num("Y"), width: num("WIDTH"), height: num("HEIGHT") };
}

/** The number of distinct colours in the picture of a window, as the X server holds it. */
function colours(id: string): number {
  return Number(execFileSync("import", ["-window", id, "-format", "%k", "info:"], { encoding: "utf8" }).trim());
}

/** The program's window of this label, once the window manager shows it. */
function shown(label: Label, pid: number): Promise<WindowInfo> {
  return waitFor(() => {
    const w = windowInfo(TITLES[label], pid);
    return w?.mapped ? w : null;
  }, `the ${label} window on screen`);
}

function hidden(label: Label, pid: number): Promise<boolean> {
  return waitFor(() => windowInfo(TITLES[label], pid)?.mapped === false, `the ${label} window hidden`);
}

/** Waits until the window shows its page: more than one flat colour. */
function drawn(label: Label, w: WindowInfo): Promise<number> {
  return waitFor(() => {
    const n = colours(w.id);
    return n >= DRAWN_MIN_COLOURS ? n : null;
  }, `the ${label} page drawn in its window (not one flat colour)`);
}

/** Processes of a process group that have not ended (zombies waiting to be reaped count as ended). */
function liveInGroup(pgid: number): number[] {
  const out: number[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      // pid (comm) state ppid pgrp ...; comm may hold spaces, so read after its closing bracket
      const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(pgrp) === pgid && state !== "Z") out.push(Number(name));
    } catch {
      /* ended meanwhile */
    }
  }
  return out;
}

/** The arguments of a process, one line (empty when it has ended). */
function commandLine(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").replace(/\0/g, " ");
  } catch {
    return "";
  }
}

describe("user build", () => {
  it("carries no test hooks", () => {
    const hook = "test.tray_menu"; // a command only test builds register
    expect(readFileSync(userBin()).includes(hook)).toBe(false);
    // The same look finds the hook in the test build, so the check above can fail.
    if (process.env.TAVO_BIN) expect(readFileSync(process.env.TAVO_BIN).includes(hook)).toBe(true);
  });

  it("starts as make run starts it, shows each of its four windows with its page when a user opens it, adds a todo typed into the quick-add window, and Quit in the tray menu ends it cleanly", async () => {
    if (!process.env.DISPLAY) throw new Error("no X display: run under scripts/with-display.sh");
    const home = makeHome();
    const env: Record<string, string> = {
      ...(process.env as Record<string, string>),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
    };
    // The engine's own flags, as a user's desktop gives them (no --disable-gpu from the caller).
    delete env.QTWEBENGINE_CHROMIUM_FLAGS;
    // scripts/run.sh sets the engine switches `make run` uses, then becomes the program itself.
    const proc = spawn("bash", [RUN_SCRIPT, userBin()], { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
    app = new RunningApp(proc, 0, home);
    const pid = proc.pid!;
    const started = app;

    const main = await waitFor(
      () => {
        if (!started.alive) throw new Error(`the program ended at start:\n${started.output}`);
        const w = windowInfo(TITLES.main, pid);
        return w?.mapped ? w : null;
      },
      "the main window on screen at start",
      40000,
      200,
    );
    expect(main.width).toBeGreaterThan(200);
    expect(main.height).toBeGreaterThan(200);
    expect(execFileSync("wmctrl", ["-l"], { encoding: "utf8" })).toMatch(/ Tavo Doroz$/m);
    // The engine's pages get none of the script engine's testing hooks (the renderers carry the
    // engine's script switches on their command lines).
    const lines = liveInGroup(pid).map(commandLine);
    expect(lines.some((l) => l.includes("--type=renderer"))).toBe(true);
    expect(lines.filter((l) => /expose[-_]gc/.test(l))).toEqual([]);
    await drawn("main", main);

    // Quick add, hidden since the start: Ctrl+Shift+Space shows it, with its form.
    xdo(["key", "--clearmodifiers", "ctrl+shift+space"]);
    const quick = await shown("quick_add", pid);
    await drawn("quick_add", quick);
    // What is typed into it at once is all there: Enter adds the todo (read from the database at the
    // end) and hides the window.
    await waitFor(() => xdo(["getactivewindow"]).trim() === quick.id, "the quick-add window focused");
    xdo(["type", "--delay", "20", QUICK_TODO.typed]);
    xdo(["key", "Return"]);
    await hidden("quick_add", pid);

    // The tray icon: the program's small window embedded in the panel's tray.
    const titled = new Set(
      (Object.values(TITLES) as string[]).map((t) => windowInfo(t, pid)?.id).filter((id): id is string => !!id),
    );
    const icon = await waitFor(
      () => {
        for (const id of visibleWindows(pid)) {
          if (titled.has(id)) continue;
          const g = geometry(id);
          if (g.width > 0 && g.width <= TRAY_ICON_MAX && g.height <= TRAY_ICON_MAX) return { id, ...g };
        }
        return null;
      },
      "the tray icon",
    );
    const iconX = String(icon.x + Math.floor(icon.width / 2));
    const iconY = String(icon.y + Math.floor(icon.height / 2));

    // A right click on the icon opens the tray menu: a new popup window of the program.
    const trayMenu = async () => {
      const before = new Set(visibleWindows(pid));
      xdo(["mousemove", iconX, iconY, "click", "3"]);
      return waitFor(
        () => {
          const id = visibleWindows(pid).find((w) => !before.has(w));
          return id ? { id, ...geometry(id) } : null;
        },
        "the tray menu",
      );
    };

    // The main window, closed as its close button closes it (it hides), comes back with its page
    // on a left click on the icon.
    execFileSync("wmctrl", ["-i", "-c", main.id]);
    await hidden("main", pid);
    xdo(["mousemove", iconX, iconY, "click", "1"]);
    await drawn("main", await shown("main", pid));

    // The fox, through the tray menu's "Fox: Show / Hide": hidden, then shown again with its page.
    const toggleFox = async () => {
      await trayMenu();
      // Keys at a hand's pace: when Return follows the arrows at a machine's pace (12 ms apart), the
      // menu takes the pick, but the icon answers no right click for a moment after it.
      xdo(["key", "--delay", String(KEY_PACE_MS), ...Array<string>(FOX_TOGGLE_POSITION).fill("Down"), "Return"]);
    };
    await toggleFox();
    await hidden("fox", pid);
    await toggleFox();
    const fox = await shown("fox", pid);
    await drawn("fox", fox);

    // The chat window, hidden since the start: a double click on the fox where it stands now opens
    // it, with its page; the window manager's close hides it again.
    const at = windowInfo(TITLES.fox, pid) ?? fox;
    xdo([
      "mousemove", String(at.x + Math.floor(at.width / 2)), String(at.y + at.height - FOX_BODY_ABOVE_FLOOR),
      "click", "--repeat", "2", "--delay", "80", "1",
    ]);
    const chat = await shown("chat", pid);
    await drawn("chat", chat);
    execFileSync("wmctrl", ["-i", "-c", chat.id]);
    await hidden("chat", pid);

    // Quit is the tray menu's last entry: point at it, then click.
    const menu = await trayMenu();
    xdo(["mousemove", String(menu.x + Math.floor(menu.width / 2)), String(menu.y + menu.height - 14)]);
    await sleep(300);
    xdo(["click", "1"]);

    expect(await app.waitForExit(20000)).toBe(0);
    // The web engine's helper processes end with it.
    await waitFor(() => liveInGroup(pid).length === 0, "the program's helper processes to end", 10000);

    // The todo typed into the quick-add window, every word of it.
    const db = new Database(join(home, "config", "com.tavo-doroz.app", "tavo.db"), { readonly: true });
    try {
      expect(db.prepare("SELECT title, source FROM todos").all()).toEqual([
        { title: QUICK_TODO.title, source: "quick_add" },
      ]);
    } finally {
      db.close();
    }
  }, 150000);
});
