// The user build (TAVO_USER_BIN, the program `make run` builds) started as `make run` starts it, in a
// fresh home and without test hooks: its main window appears, and the tray menu's Quit, chosen with
// the pointer, ends it cleanly. Everything is seen from outside, with the desktop's window tools.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import { makeHome, RunningApp, sleep, TITLES, waitFor, windowInfo } from "./harness";

const TRAY_ICON_MAX = 64; // tray icons are small; the program's own windows are not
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

  it("starts as make run starts it, shows its main window, and Quit in the tray menu ends it cleanly", async () => {
    if (!process.env.DISPLAY) throw new Error("no X display: run under scripts/with-display.sh");
    const home = makeHome();
    const env: Record<string, string> = {
      ...(process.env as Record<string, string>),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
    };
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
      "the main window on screen",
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

    // A right click on the icon opens the tray menu: a new popup window of the program.
    const before = new Set(visibleWindows(pid));
    xdo(["mousemove", String(icon.x + Math.floor(icon.width / 2)), String(icon.y + Math.floor(icon.height / 2)), "click", "3"]);
    const menu = await waitFor(
      () => {
        const id = visibleWindows(pid).find((w) => !before.has(w));
        return id ? { id, ...geometry(id) } : null;
      },
      "the tray menu",
    );
    // Quit is its last entry: point at it, then click.
    xdo(["mousemove", String(menu.x + Math.floor(menu.width / 2)), String(menu.y + menu.height - 14)]);
    await sleep(300);
    xdo(["click", "1"]);

    expect(await app.waitForExit(20000)).toBe(0);
    // The web engine's helper processes end with it.
    await waitFor(() => liveInGroup(pid).length === 0, "the program's helper processes to end", 10000);
  }, 90000);
});
