// Start-up, memory and idle figures of the host. Prints:
//   - time from process start to the main page's first paint,
//   - total memory (PSS) of the whole process tree with the four windows idle,
//   - idle CPU of the whole tree over 60 s (percent of one core).
// Run inside a desktop (the test display works):
//   TAVO_BIN=build/test/tavo-doroz bash scripts/with-display.sh node bench/host-bench.mjs [idle seconds]
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import CDP from "chrome-remote-interface";

const bin = process.env.TAVO_BIN || "build/test/tavo-doroz";
const idleSeconds = Number(process.argv[2] || 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function tree(root) {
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

function pssKb(pids) {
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

function cpuTicks(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      total += Number(f[11]) + Number(f[12]); // utime + stime
    } catch {
      /* gone */
    }
  }
  return total;
}

const port = await freePort();
const home = mkdtempSync(join(tmpdir(), "tavo-bench-"));
const env = {
  ...process.env,
  XDG_CONFIG_HOME: join(home, "config"),
  XDG_DATA_HOME: join(home, "data"),
  QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu ${process.env.TAVO_BENCH_FLAGS ?? ""}`.trim(),
};
if (process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
const started = Date.now();
const proc = spawn(bin, [], { env, detached: true, stdio: "ignore" });

try {
  let main = null;
  for (let i = 0; i < 300 && !main; i++) {
    await sleep(100);
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      for (const t of list.filter((t) => t.type === "page")) {
        const c = await CDP({ host: "127.0.0.1", port, target: t.id, local: true });
        const r = await c.Runtime.evaluate({ expression: "window.__TAVO_WINDOW_LABEL__", returnByValue: true });
        if (r.result.value === "main") main = c;
        else await c.close();
        if (main) break;
      }
    } catch {
      /* not up yet */
    }
  }
  if (!main) throw new Error("the main page did not appear");
  let paint = null;
  for (let i = 0; i < 100 && paint === null; i++) {
    const r = await main.Runtime.evaluate({
      expression: `(() => { const p = performance.getEntriesByName("first-paint")[0] || performance.getEntriesByName("first-contentful-paint")[0];
                           return p ? performance.timeOrigin + p.startTime : null; })()`,
      returnByValue: true,
    });
    paint = r.result.value;
    if (paint === null) await sleep(100);
  }
  await main.close();
  console.log(`first paint of the main page: ${paint === null ? "not seen" : `${Math.round(paint - started)} ms after start`}`);

  await sleep(5000); // let the four pages settle
  const pids = tree(proc.pid);
  console.log(`processes: ${pids.length}`);
  console.log(`memory (PSS, whole tree, four windows idle): ${(pssKb(pids) / 1024).toFixed(1)} MB`);

  const hz = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
  const before = cpuTicks(tree(proc.pid));
  const t0 = Date.now();
  await sleep(idleSeconds * 1000);
  const ticks = cpuTicks(tree(proc.pid)) - before;
  const seconds = (Date.now() - t0) / 1000;
  console.log(`idle CPU over ${seconds.toFixed(0)} s: ${((ticks / hz / seconds) * 100).toFixed(2)} % of one core`);
} finally {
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
}
