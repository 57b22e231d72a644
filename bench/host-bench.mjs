// Start-up, memory and idle figures of the host. Prints:
//   - time from process start to the main page's first paint, in this run and as the median (with
//     the lowest and highest) over a few more starts, since one start varies by 100 ms and more,
//   - total memory (PSS) of the whole process tree with the four windows idle (5 s after the first
//     paint; with its private pages alone, which other programs mapping the same libraries do not
//     change), in this run and over the same starts,
//   - idle CPU of the whole tree over the first 60 s after the pages settled (the fox awake and
//     wandering), and over 30 s once the fox has fallen asleep (no sooner than 110 s after start),
//     each with its share per process;
//   - the machine's load average before and after, since other work on the machine adds to the
//     figures.
// Run inside a desktop (the test display works):
//   TAVO_BIN=build/test/tavo-doroz bash scripts/with-display.sh node bench/host-bench.mjs [awake s] [asleep s] [further starts]
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { cpuByProcess, processKind, pssKb, sleep, startProgram, tree } from "./host-process.mjs";

const awakeSeconds = Number(process.argv[2] || 60);
const asleepSeconds = Number(process.argv[3] || 30);
const asleepNotBeforeMs = 110_000;
// further starts for the first paint and the memory alone
const paintStarts = Number(process.argv[4] || 4);

const load = () =>
  loadavg()
    .map((n) => n.toFixed(2))
    .join(", ");

function report(label, seconds, figures) {
  const total = figures.reduce((n, p) => n + p.percent, 0);
  console.log(`idle CPU, ${label}, over ${seconds} s: ${total.toFixed(2)} % of one core`);
  for (const p of figures.filter((f) => f.percent > 0).sort((a, b) => b.percent - a.percent)) {
    console.log(`    ${p.kind.padEnd(10)} pid ${String(p.pid).padEnd(8)} ${p.percent.toFixed(2)} %`);
  }
}

async function foxPose(program) {
  const fox = await program.page("fox");
  try {
    const r = await fox.Runtime.evaluate({
      expression: "document.querySelector('.fox-root')?.className.split(' ')[2] ?? null",
      returnByValue: true,
    });
    return r.result.value;
  } finally {
    await fox.close();
  }
}

/**
 * Memory of the tree that is its own alone (the private pages): unlike PSS it does not fall when
 * other programs on the machine map the same engine libraries.
 */
function privateKb(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      for (const m of text.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB/gm)) total += Number(m[1]);
    } catch {
      /* gone */
    }
  }
  return total;
}

/** Milliseconds from the program's start to the main page's first paint, or null if none is seen. */
async function firstPaint(program) {
  const main = await program.page("main");
  try {
    for (let i = 0; i < 100; i++) {
      const r = await main.Runtime.evaluate({
        expression: `(() => { const p = performance.getEntriesByName("first-paint")[0] || performance.getEntriesByName("first-contentful-paint")[0];
                             return p ? performance.timeOrigin + p.startTime : null; })()`,
        returnByValue: true,
      });
      if (r.result.value !== null) return Math.round(r.result.value - program.startedAt);
      await sleep(100);
    }
    return null;
  } finally {
    await main.close();
  }
}

console.log(`load average at start: ${load()}`);
const paints = [];
const memories = [];
for (let i = 0; i < paintStarts; i++) {
  const p = await startProgram();
  try {
    const ms = await firstPaint(p);
    if (ms !== null) paints.push(ms);
    await sleep(5000);
    memories.push(pssKb(tree(p.proc.pid)) / 1024);
  } finally {
    await p.stop();
  }
}
const program = await startProgram();

try {
  const paint = await firstPaint(program);
  console.log(`first paint of the main page: ${paint === null ? "not seen" : `${paint} ms after start`}`);
  if (paint !== null) paints.push(paint);
  if (paints.length > 1) {
    paints.sort((a, b) => a - b);
    console.log(`    over ${paints.length} starts: median ${paints[paints.length >> 1]} ms, lowest ${paints[0]} ms, highest ${paints[paints.length - 1]} ms`);
  }

  await sleep(5000); // let the four pages settle
  const pids = tree(program.proc.pid);
  console.log(`processes: ${pids.length}`);
  const memory = pssKb(pids) / 1024;
  console.log(`memory (PSS, whole tree, four windows idle): ${memory.toFixed(1)} MB (private pages alone ${(privateKb(pids) / 1024).toFixed(1)} MB)`);
  memories.push(memory);
  if (memories.length > 1) {
    memories.sort((a, b) => a - b);
    const mb = (n) => `${n.toFixed(1)} MB`;
    console.log(`    over ${memories.length} starts: median ${mb(memories[memories.length >> 1])}, lowest ${mb(memories[0])}, highest ${mb(memories[memories.length - 1])}`);
  }
  for (const pid of pids) {
    const kb = pssKb([pid]);
    if (kb > 0) console.log(`    ${processKind(pid, program.proc.pid).padEnd(10)} pid ${String(pid).padEnd(8)} ${(kb / 1024).toFixed(1)} MB`);
  }

  report("the fox awake and wandering", awakeSeconds, await cpuByProcess(program.proc.pid, awakeSeconds));

  let pose = null;
  for (let i = 0; i < 120 && pose !== "fox-sleep"; i++) {
    pose = await foxPose(program).catch(() => null);
    if (pose !== "fox-sleep") await sleep(1000);
  }
  const wait = program.startedAt + asleepNotBeforeMs - Date.now();
  if (wait > 0) await sleep(wait);
  const started = Math.round((Date.now() - program.startedAt) / 1000);
  const asleep = await cpuByProcess(program.proc.pid, asleepSeconds);
  report(`the fox ${pose === "fox-sleep" ? "asleep" : `NOT asleep (${pose})`}, from ${started} s after start`, asleepSeconds, asleep);
} finally {
  await program.stop();
  console.log(`load average at end: ${load()}`);
}
