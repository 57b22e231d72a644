// The program under measurement: started in a fresh home with the DevTools endpoint open, its
// process tree, and the CPU and memory figures of that tree. Shared by the host benchmarks.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, openSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import CDP from "chrome-remote-interface";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** The pid and every descendant of it. */
export function tree(root) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      /* gone */
    }
  }
  const out = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    out.push(pid);
    stack.push(...(children.get(pid) || []));
  }
  return out;
}

export function pssKb(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]);
    } catch {
      /* gone */
    }
  }
  return total;
}

function ticksOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(f[11]) + Number(f[12]); // utime + stime
  } catch {
    return 0; // gone
  }
}

function cpuTicks(pids) {
  return pids.reduce((n, pid) => n + ticksOf(pid), 0);
}

/** What a process of the tree is: the host, or the engine's process type (renderer, gpu-process, zygote...). */
export function processKind(pid, root) {
  if (pid === root) return "host";
  try {
    const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split(/[\0 ]/);
    const type = args.find((a) => a.startsWith("--type="));
    return type ? type.slice("--type=".length) : "other";
  } catch {
    return "gone";
  }
}

const hz = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

/** CPU of the whole tree of `root` over `seconds`, in percent of one core. */
export async function cpuPercent(root, seconds) {
  const before = cpuTicks(tree(root));
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const ticks = cpuTicks(tree(root)) - before;
  return (ticks / hz / ((Date.now() - t0) / 1000)) * 100;
}

/** CPU of each process of the tree of `root` over `seconds`: { pid, kind, percent } (percent of one core). */
export async function cpuByProcess(root, seconds) {
  const pids = tree(root);
  const before = new Map(pids.map((pid) => [pid, ticksOf(pid)]));
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const span = (Date.now() - t0) / 1000;
  return tree(root).map((pid) => ({
    pid,
    kind: processKind(pid, root),
    percent: ((ticksOf(pid) - (before.get(pid) ?? 0)) / hz / span) * 100,
  }));
}

/**
 * Starts the program (TAVO_BIN, else the test build) in a fresh home, in software compositing
 * (the engine's GPU use off) unless TAVO_BENCH_FLAGS says otherwise.
 */
export function startProgram() {
  const bin = process.env.TAVO_BIN || "build/test/tavo-doroz";
  if (!process.env.DISPLAY) throw new Error("no X display: run under scripts/with-display.sh");
  return freePort().then((port) => {
    const home = mkdtempSync(join(tmpdir(), "tavo-bench-"));
    const env = {
      ...process.env,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu ${process.env.TAVO_BENCH_FLAGS ?? ""}`.trim(),
    };
    if (process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
    const startedAt = Date.now();
    const proc = spawn(bin, [], { env, detached: true, stdio: process.env.TAVO_BENCH_STDERR ? ["ignore", "ignore", openSync(process.env.TAVO_BENCH_STDERR, "w")] : "ignore" });
    return {
      proc,
      port,
      startedAt,
      /** A DevTools client on the page of the window `label`, once that page is up. */
      async page(label) {
        for (let i = 0; i < 300; i++) {
          try {
            const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
            for (const t of list.filter((t) => t.type === "page")) {
              const c = await CDP({ host: "127.0.0.1", port, target: t.id, local: true });
              const r = await c.Runtime.evaluate({ expression: "window.__TAVO_WINDOW_LABEL__", returnByValue: true });
              if (r.result.value === label) return c;
              await c.close();
            }
          } catch {
            /* not up yet */
          }
          await sleep(100);
        }
        throw new Error(`the ${label} page did not appear`);
      },
      async stop() {
        try {
          process.kill(-proc.pid, "SIGTERM");
        } catch {
          /* gone */
        }
        await sleep(1000);
        try {
          process.kill(-proc.pid, "SIGKILL");
        } catch {
          /* gone */
        }
        rmSync(home, { recursive: true, force: true });
      },
    };
  });
}
