// The memory slope of every process of the program: runs the test build for a set time (20 minutes
// unless given), samples each process's proportional memory (PSS, from /proc/<pid>/smaps_rollup) once
// a minute (the median of five reads 10 s apart), names the processes (the host, each renderer by the label of the window whose page it
// runs, the engine's helpers by their kind) and prints every process's slope after the warm-up
// (minute 5 unless given), fitted by least squares. Target: at most 0.1 MB a minute for each process.
//
// Meanwhile the fox goes through its life in five-minute rounds: awake (standing and wandering),
// reactions with their bubbles (a new todo, a done one, an overdue one, a chat reply, the daily
// review) and a click, awake again, hidden for 30 s and shown again, then asleep to the round's end.
// With --quiet nothing is touched at all (the fox falls asleep by itself after 90 s).
//
// PSS shares each page of a mapped file (the engine's libraries above all) among every process that
// maps it, other programs on the machine included: a process's PSS moves by megabytes when other
// copies of the engine start or end. Its anonymous and shared-memory part (PSS less the file pages:
// what the program itself allocates) does not, and its slope is printed beside.
//
// The plateau: memory the engine collects by itself rises and falls, and only memory that keeps
// rising is a leak. A run of at least twice the plateau window (30 minutes unless given) also
// prints, for every process, its highest figure in the last window against its highest in the
// window before it (for a 90-minute run: minutes 60-90 against minutes 30-60), PSS and without file
// pages; a process whose last window goes higher than the one before by more than the tolerance
// (1 MB unless given) is marked RISING. The figures are the per-minute ones (each the median of its
// five reads), so a moment when another program's engine starts or ends does not count as a peak.
//
// Needs the test build (its pages let the bench drive them) and a desktop (the test display works):
//   npm run bench:memory-slope -- [--minutes 20] [--warmup 5] [--plateau 30] [--tolerance 1] [--quiet]
// The plateau figure of a 90-minute run: npm run bench:memory-slope -- --minutes 90
// (TAVO_BIN names another build of the program; the test build by default).
import { readFileSync } from "node:fs";
import CDP from "chrome-remote-interface";
import { sleep, startProgram, tree } from "./host-process.mjs";

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  if (i < 0) return fallback;
  const v = Number(process.argv[i + 1]);
  if (!Number.isFinite(v) || v <= 0) throw new Error(`--${name} needs a positive number`);
  return v;
}

const minutes = Math.round(option("minutes", 20));
const warmup = Math.round(option("warmup", 5));
const plateauWindow = Math.round(option("plateau", 30));
const tolerance = option("tolerance", 1);
const quiet = process.argv.includes("--quiet");
const roundSeconds = 300;
const target = 0.1;
/** Reads of each process's memory per minute sample, and the time between them. */
const readsPerMinute = 5;
const readGapMs = 10000;
if (warmup > minutes - 2) throw new Error("the run must last at least two minutes past the warm-up");

/** PSS of a process and its part without file pages, in kB; null when it is gone. */
function memory(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
    return { pss: field("Pss"), own: field("Pss_Anon") + field("Pss_Shmem") };
  } catch {
    return null;
  }
}

/** The arguments of a process (the engine's helpers rewrite theirs into one space-separated line). */
function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split(/[\0 ]/).filter(Boolean);
  } catch {
    return [];
  }
}

async function evaluate(client, expression) {
  const r = await client.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
  if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
  return r.result.value;
}

/**
 * The renderer process of a page: the page stamps a mark into a short trace, and the trace event
 * carries the id of the process that made it.
 */
async function rendererPid(client, mark) {
  const events = [];
  client.Tracing.dataCollected(({ value }) => events.push(...value));
  const complete = new Promise((resolve) => client.Tracing.tracingComplete(resolve));
  await client.Tracing.start({ categories: "devtools.timeline", transferMode: "ReportEvents" });
  await evaluate(client, `console.timeStamp(${JSON.stringify(mark)}), true`);
  await sleep(200);
  await client.Tracing.end();
  await complete;
  return events.find((e) => e.name === "TimeStamp" && e.args?.data?.message === mark)?.pid ?? null;
}

/** Every page of the program by its window label, with a DevTools client on it and its renderer's pid. */
async function pagesByLabel(port) {
  const pages = new Map();
  const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  for (const t of list.filter((t) => t.type === "page")) {
    const client = await CDP({ host: "127.0.0.1", port, target: t.id, local: true });
    try {
      const label = await evaluate(client, "window.__TAVO_WINDOW_LABEL__ ?? null");
      if (typeof label !== "string") throw new Error("not a window of the program");
      const pid = await rendererPid(client, `tavo-bench-renderer-of-${label}`);
      pages.set(label, { client, pid });
    } catch {
      await client.close();
    }
  }
  return pages;
}

function processName(pid, root, rendererLabels) {
  if (pid === root) return "host";
  const args = commandLine(pid);
  const type = args.find((a) => a.startsWith("--type="))?.slice(7);
  if (type === "renderer") {
    const label = rendererLabels.get(pid);
    return label ? `renderer: ${label}` : `renderer (no window, pid ${pid})`;
  }
  if (type === "zygote") return args.includes("--no-zygote-sandbox") ? "zygote (no sandbox)" : "zygote";
  if (type) return `${type} (pid ${pid})`;
  return `${(args[0] ?? "?").split("/").pop()} (pid ${pid})`;
}

/** The middle value (the mean of the two middle ones for an even count). */
function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const mid = Math.floor(v.length / 2);
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

/** Slope of y over x by least squares. */
function slope(points) {
  const n = points.length;
  const mx = points.reduce((s, p) => s + p.x, 0) / n;
  const my = points.reduce((s, p) => s + p.y, 0) / n;
  let num = 0;
  let den = 0;
  for (const p of points) {
    num += (p.x - mx) * (p.y - my);
    den += (p.x - mx) ** 2;
  }
  return den ? num / den : 0;
}

/**
 * Each process's highest figure in the last plateau window against its highest in the window
 * before; printed when the run is long enough for both.
 */
function printPlateau(samples) {
  const w = plateauWindow;
  if (minutes < 2 * w) {
    console.log(`(no plateau figure: the run is shorter than two windows of ${w} minutes)`);
    return;
  }
  const lastFrom = minutes - w;
  const earlierFrom = minutes - 2 * w;
  const highest = (list, from, to, key) => {
    const inside = list.filter((s) => s.minute > from && s.minute <= to);
    return inside.length ? Math.max(...inside.map((s) => s[key])) / 1024 : null;
  };
  const mb = (v) => (v === null ? "-" : v.toFixed(1)).padStart(8);
  const diff = (a, b) => (a === null || b === null ? "       -" : `${b - a >= 0 ? "+" : ""}${(b - a).toFixed(1)}`.padStart(8));
  console.log("");
  console.log(
    `plateau: highest in minutes ${lastFrom}-${minutes} against highest in minutes ${earlierFrom}-${lastFrom}, MB (RISING: higher by more than ${tolerance} MB):`,
  );
  console.log(
    `${"process".padEnd(30)} ${"PSS before".padStart(10)} ${"PSS last".padStart(8)} ${"change".padStart(8)}   ${"own before".padStart(10)} ${"own last".padStart(8)} ${"change".padStart(8)}`,
  );
  const rising = [];
  for (const [name, list] of [...samples].sort(([a], [b]) => a.localeCompare(b))) {
    const pssBefore = highest(list, earlierFrom, lastFrom, "pss");
    const pssLast = highest(list, lastFrom, minutes, "pss");
    const ownBefore = highest(list, earlierFrom, lastFrom, "own");
    const ownLast = highest(list, lastFrom, minutes, "own");
    const up = (a, b) => a !== null && b !== null && b - a > tolerance;
    const marks = [up(pssBefore, pssLast) ? "PSS" : "", up(ownBefore, ownLast) ? "without file pages" : ""].filter(Boolean);
    if (marks.length) rising.push(`${name} (${marks.join(", ")})`);
    console.log(
      `${name.padEnd(30)} ${mb(pssBefore).padStart(10)} ${mb(pssLast)} ${diff(pssBefore, pssLast)}   ${mb(ownBefore).padStart(10)} ${mb(ownLast)} ${diff(ownBefore, ownLast)}${marks.length ? `  RISING (${marks.join(", ")})` : ""}`,
    );
  }
  console.log("");
  console.log(
    rising.length
      ? `plateau: not reached by ${rising.join("; ")}`
      : `plateau: every process's highest in the last ${w} minutes is within ${tolerance} MB of its highest in the ${w} minutes before`,
  );
}

const program = await startProgram();
const log = (text) => console.log(`[${((Date.now() - program.startedAt) / 60000).toFixed(1).padStart(5)} min] ${text}`);

/** The fox's rounds; runs until `stopped()`. */
async function driveFox(main, fox, t0, stopped) {
  const emit = (event) =>
    evaluate(main, `window.__tavoTest.emit("tavo://app-event", ${JSON.stringify(event)}).then(() => true)`);
  const showFox = (visible) => evaluate(main, `window.__tavoTest.invoke("show_fox", { visible: ${visible} }).then(() => true)`);
  const pose = () => evaluate(fox, "document.querySelector('.fox-root')?.className.split(' ')[2] ?? null");
  async function click() {
    const box = await evaluate(
      fox,
      "(() => { const r = document.querySelector('.fox-root').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height * 0.6 }; })()",
    );
    for (const type of ["mousePressed", "mouseReleased"]) {
      await fox.Input.dispatchMouseEvent({ type, x: box.x, y: box.y, button: "left", buttons: type === "mousePressed" ? 1 : 0, clickCount: 1 });
    }
  }
  const round = [
    [0, "awake", () => emit({ type: "fox_wake" })],
    [60, "a new todo", () => emit({ type: "todo_created" })],
    [66, "a todo done", () => emit({ type: "todo_completed" })],
    [74, "a todo overdue", () => emit({ type: "todo_overdue" })],
    [82, "a chat reply", () => emit({ type: "chat_assistant_reply", message: "Siap, besok jam 9 gue ingetin ya. Jangan lupa minum air juga." })],
    [92, "the daily review", () => emit({ type: "daily_review_ready" })],
    [100, "a click on the fox", click],
    [150, "hidden", () => showFox(false)],
    [180, "shown again", () => showFox(true)],
    [190, "asleep", () => emit({ type: "fox_sleep" })],
  ];
  for (let n = 0; ; n++) {
    for (const [at, what, act] of round) {
      const due = t0 + (n * roundSeconds + at) * 1000;
      while (Date.now() < due) {
        if (stopped()) return;
        await sleep(Math.min(1000, due - Date.now()));
      }
      if (stopped()) return;
      try {
        await act();
        log(`fox: ${what} (pose ${await pose()})`);
      } catch (e) {
        log(`fox: ${what} failed: ${e.message}`);
      }
    }
  }
}

let pages = new Map();
try {
  await program.page("fox");
  await program.page("main");
  pages = await pagesByLabel(program.port);
  for (const label of ["main", "fox"]) {
    if (!pages.has(label)) throw new Error(`the ${label} page was not found`);
  }
  const rendererLabels = new Map([...pages].filter(([, p]) => p.pid).map(([label, p]) => [p.pid, label]));
  log(`renderers: ${[...pages].map(([label, p]) => `${label} ${p.pid ?? "?"}`).join(", ")}`);

  const t0 = Date.now();
  let done = false;
  const driving = quiet ? Promise.resolve() : driveFox(pages.get("main").client, pages.get("fox").client, t0, () => done);

  /** name -> samples [{ minute, pss, own }] */
  const samples = new Map();
  for (let minute = 0; minute <= minutes; minute++) {
    // Each minute's figure is the median of a few reads 10 s apart, so that a moment when another
    // program's copy of the engine starts or ends weighs no more than one read.
    const reads = new Map();
    for (let k = 0; k < readsPerMinute; k++) {
      const due = t0 + minute * 60000 + (k - readsPerMinute + 1) * readGapMs;
      if (Date.now() < due) await sleep(due - Date.now());
      for (const pid of tree(program.proc.pid)) {
        const m = memory(pid);
        if (!m || m.pss === 0) continue;
        const name = processName(pid, program.proc.pid, rendererLabels);
        if (!reads.has(name)) reads.set(name, []);
        reads.get(name).push(m);
      }
    }
    const row = [];
    for (const [name, list] of reads) {
      const m = { pss: median(list.map((r) => r.pss)), own: median(list.map((r) => r.own)) };
      if (!samples.has(name)) samples.set(name, []);
      samples.get(name).push({ minute, ...m });
      row.push(`${name} ${(m.pss / 1024).toFixed(1)} (${(m.own / 1024).toFixed(1)})`);
    }
    log(`PSS (without file pages), MB: ${row.join(" | ")}`);
  }
  done = true;
  await driving;

  console.log("");
  console.log(`slopes after minute ${warmup}, least squares over the samples from minute ${warmup} to ${minutes} (target at most ${target} MB/min each):`);
  console.log(
    `${"process".padEnd(30)} ${"min 0".padStart(8)} ${`min ${warmup}`.padStart(8)} ${`min ${minutes}`.padStart(8)}  ${"PSS slope".padStart(14)}  ${"without files".padStart(14)}`,
  );
  let worst = -Infinity;
  let worstOwn = -Infinity;
  for (const [name, list] of [...samples].sort(([a], [b]) => a.localeCompare(b))) {
    const after = list.filter((s) => s.minute >= warmup);
    const mb = (kb) => (kb / 1024).toFixed(1).padStart(8);
    const at = (minute) => list.find((s) => s.minute === minute);
    if (after.length < 3) {
      console.log(`${name.padEnd(30)} (too few samples after the warm-up: ${after.length})`);
      continue;
    }
    const pssSlope = slope(after.map((s) => ({ x: s.minute, y: s.pss / 1024 })));
    const ownSlope = slope(after.map((s) => ({ x: s.minute, y: s.own / 1024 })));
    worst = Math.max(worst, pssSlope);
    worstOwn = Math.max(worstOwn, ownSlope);
    console.log(
      `${name.padEnd(30)} ${at(0) ? mb(at(0).pss) : "       -"} ${at(warmup) ? mb(at(warmup).pss) : "       -"} ${at(minutes) ? mb(at(minutes).pss) : "       -"}  ${pssSlope.toFixed(3).padStart(8)} MB/min  ${ownSlope.toFixed(3).padStart(8)} MB/min${pssSlope > target || ownSlope > target ? "  OVER" : ""}`,
    );
  }
  console.log("");
  console.log(`steepest PSS slope: ${worst.toFixed(3)} MB/min, without file pages: ${worstOwn.toFixed(3)} MB/min (target at most ${target})`);
  printPlateau(samples);
} finally {
  for (const p of pages.values()) await p.client.close().catch(() => undefined);
  await program.stop();
}
