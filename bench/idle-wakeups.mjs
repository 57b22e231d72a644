// Where the idle program spends its time: per process and per thread, the CPU (percent of one
// core) and the wake-ups a second (context switches, voluntary and not) over a span (30 s unless
// given), with the fox asleep and with it hidden. The activity poll is left on (it is part of the
// idle program); the figures are an aid to find what wakes, not a target.
// Needs the test build. Run it inside a desktop (the test display works):
//   TAVO_BIN=build/test/tavo-doroz bash scripts/with-display.sh node bench/idle-wakeups.mjs [seconds] [asleep|hidden]...
import { readFileSync, readdirSync } from "node:fs";
import { loadavg } from "node:os";
import { execFileSync } from "node:child_process";
import { processKind, sleep, startProgram, tree } from "./host-process.mjs";

const args = process.argv.slice(2);
const seconds = Number(args.find((a) => /^\d+$/.test(a)) ?? 30);
const modes = args.filter((a) => a === "asleep" || a === "hidden");
if (modes.length === 0) modes.push("asleep", "hidden");
const hz = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

/** Per thread of the tree: ticks and context switches, keyed by "pid/tid". */
function threadSample(root) {
  const out = new Map();
  for (const pid of tree(root)) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const status = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
        const v = Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(status)?.[1] ?? 0);
        const nv = Number(/nonvoluntary_ctxt_switches:\s+(\d+)/.exec(status)?.[1] ?? 0);
        out.set(`${pid}/${tid}`, { pid, tid, name, ticks: Number(f[11]) + Number(f[12]), switches: v + nv });
      } catch {
        /* gone */
      }
    }
  }
  return out;
}

async function evaluate(client, expression) {
  const r = await client.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
  if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
  return r.result.value;
}

async function measure(program, label) {
  const root = program.proc.pid;
  const before = threadSample(root);
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const after = threadSample(root);
  const span = (Date.now() - t0) / 1000;
  const perProcess = new Map();
  const rows = [];
  for (const [key, a] of after) {
    const b = before.get(key) ?? { ticks: 0, switches: 0 };
    const cpu = ((a.ticks - b.ticks) / hz / span) * 100;
    const wakes = (a.switches - b.switches) / span;
    rows.push({ ...a, cpu, wakes });
    const p = perProcess.get(a.pid) ?? { cpu: 0, wakes: 0, kind: processKind(a.pid, root) };
    p.cpu += cpu;
    p.wakes += wakes;
    perProcess.set(a.pid, p);
  }
  const total = [...perProcess.values()].reduce((n, p) => n + p.cpu, 0);
  const totalWakes = [...perProcess.values()].reduce((n, p) => n + p.wakes, 0);
  console.log(`\n${label}: ${total.toFixed(2)} % of one core, ${totalWakes.toFixed(1)} wake-ups/s (load ${loadavg()[0].toFixed(2)})`);
  for (const [pid, p] of [...perProcess].sort((x, y) => y[1].cpu - x[1].cpu)) {
    console.log(`  ${p.kind.padEnd(12)} ${String(pid).padEnd(8)} ${p.cpu.toFixed(2).padStart(6)} %  ${p.wakes.toFixed(1).padStart(7)} /s`);
    for (const r of rows.filter((r) => r.pid === pid && (r.cpu > 0 || r.wakes >= 0.5)).sort((x, y) => y.wakes - x.wakes)) {
      console.log(`      ${r.name.padEnd(24)} ${r.cpu.toFixed(2).padStart(6)} %  ${r.wakes.toFixed(1).padStart(7)} /s`);
    }
  }
}

const program = await startProgram();
try {
  const main = await program.page("main");
  await sleep(15000); // the start's own work (the update check, the first tick) is over
  for (const mode of modes) {
    if (mode === "asleep") {
      await evaluate(main, "window.__tavoTest.invoke('show_fox', { visible: true }).then(() => true)");
      await evaluate(main, `window.__tavoTest.emit("tavo://app-event", { type: "fox_sleep" }).then(() => true)`);
    } else {
      await evaluate(main, "window.__tavoTest.invoke('show_fox', { visible: false }).then(() => true)");
    }
    await sleep(3000);
    await measure(program, mode === "asleep" ? "fox asleep" : "fox hidden");
  }
  await main.close();
} finally {
  await program.stop();
}
