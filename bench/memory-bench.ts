// The memory map of the settings' memory tab. Prints:
//   - the layout time (force layout and web links) for 5 x 14 facts, median and worst of 25 runs;
//   - the CPU of the whole program tree (percent of one core) over a span (30 s unless given) with
//     the dashboard shown (the idle program), the memory tab shown with the drift off and on, and
//     the drift switched on while another settings tab is shown and while the main window is hidden.
// Target: the drift on costs at most 10 % of a core in software compositing; off costs nothing
// above the idle program.
//   bash scripts/with-display.sh node bench/run-ts.mjs bench/memory-bench.ts [seconds]
import { emptyMemoryGroups, memoryCategories } from "../frontend/memory/memories";
import { buildMemoryGraph, layoutMemoryGraph, webLinks } from "../frontend/memory/graph";
import { cpuPercent, sleep, startProgram } from "./host-process.mjs";
import CDP, { type Client } from "chrome-remote-interface";

const perCategory = 14;
// run-ts.mjs passes its own arguments on: the script path, then the span
const seconds = Number(process.argv.slice(2).find((a) => /^\d+$/.test(a)) ?? 30);

function layoutFigures(): void {
  const groups = emptyMemoryGroups();
  let id = 1;
  for (const category of memoryCategories) {
    for (let i = 0; i < perCategory; i++) {
      groups[category].push({
        id: id++,
        key: null,
        value: `fakta ${category} nomor ${i}: sesuatu yang Tavo ingat`,
        category,
        confidence: 0.5 + (i % 5) / 10,
        source: "chat",
        createdAt: "",
        updatedAt: "",
      });
    }
  }
  const model = buildMemoryGraph(groups, (key) => key);
  const times: number[] = [];
  const cpu: number[] = [];
  for (let run = 0; run < 28; run++) {
    const c0 = process.cpuUsage();
    const t0 = performance.now();
    webLinks(model.nodes, layoutMemoryGraph(model.nodes, model.links));
    const used = process.cpuUsage(c0);
    if (run >= 3) {
      // the first runs warm the compiler up
      times.push(performance.now() - t0);
      cpu.push((used.user + used.system) / 1000);
    }
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  // On a busy machine the wall time also counts waits for a core; the CPU time does not.
  console.log(
    `layout + web links, ${model.nodes.length} nodes (5 x ${perCategory} facts): ` +
      `median ${median(times).toFixed(1)} ms, worst ${Math.max(...times).toFixed(1)} ms, ` +
      `median CPU ${median(cpu).toFixed(1)} ms`,
  );
}

async function evaluate<T>(page: Client, expression: string): Promise<T> {
  const r = await page.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
  if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
  return r.result.value as T;
}

async function until(page: Client, expression: string, what: string): Promise<void> {
  for (let i = 0; i < 200; i++) {
    if (await evaluate<boolean>(page, expression).catch(() => false)) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function invoke(page: Client, command: string, args: Record<string, unknown>): Promise<void> {
  const error = await evaluate<string | null>(
    page,
    `window.__tavoTest.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then(() => null, (e) => String(e && e.message ? e.message : e))`,
  );
  if (error !== null) throw new Error(`${command} failed: ${error}`);
}

/**
 * Waits until the program's other windows are at rest (the fox plays for a while after the start),
 * so that the idle figure is the program at rest: until no page but the main one has recalculated
 * styles more than once a second over 5 s, at most `maxSeconds`. Gives the seconds waited.
 */
async function otherWindowsAtRest(port: number, maxSeconds: number): Promise<number> {
  const list = (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()) as Array<{ id: string; type: string }>;
  const others: Client[] = [];
  for (const target of list.filter((t) => t.type === "page")) {
    const c = await CDP({ host: "127.0.0.1", port, target: target.id, local: true });
    if ((await evaluate<string>(c, "String(window.__TAVO_WINDOW_LABEL__)")) === "main") await c.close();
    else others.push(c);
  }
  const recalcs = async () => {
    let total = 0;
    for (const c of others) {
      const { metrics } = await c.Performance.getMetrics();
      total += metrics.find((m) => m.name === "RecalcStyleCount")?.value ?? 0;
    }
    return total;
  };
  const t0 = Date.now();
  try {
    for (const c of others) await c.Performance.enable({});
    let before = await recalcs();
    while (Date.now() - t0 < maxSeconds * 1000) {
      await sleep(5000);
      const now = await recalcs();
      if (now - before <= 5) break;
      before = now;
    }
  } finally {
    for (const c of others) await c.close().catch(() => {});
  }
  return Math.round((Date.now() - t0) / 1000);
}

async function programFigures(): Promise<void> {
  const program = await startProgram();
  try {
    const main = await program.page("main");
    await until(main, "!!window.__tavoTest && document.querySelector('.sidebar') !== null", "the main layout");
    const db = "sqlite:tavo.db";
    await invoke(main, "sql.load", { db });
    // the page creates the tables on its first use of the database
    for (let i = 0; ; i++) {
      const ok = await invoke(main, "sql.select", { db, query: "SELECT 1 FROM memories LIMIT 1", values: [] }).then(
        () => true,
        () => false,
      );
      if (ok) break;
      if (i === 100) throw new Error("the memories table did not appear");
      await sleep(100);
    }
    for (const category of memoryCategories) {
      for (let i = 0; i < perCategory; i++) {
        await invoke(main, "sql.execute", {
          db,
          query: "INSERT INTO memories (key, value, category, confidence, source) VALUES (NULL, $1, $2, $3, 'chat')",
          values: [`fakta ${category} nomor ${i}: sesuatu yang Tavo ingat`, category, 0.5 + (i % 5) / 10],
        });
      }
    }
    const show = async (route: string, animate: boolean) => {
      await evaluate(main, `(localStorage.setItem('tavo.memgraph.animate', '${animate}'), location.hash = '#/', true)`);
      await sleep(300);
      await evaluate(main, `(location.hash = ${JSON.stringify("#" + route)}, true)`);
      if (route.includes("memory")) {
        await until(main, `document.querySelectorAll('svg.memgraph .memgraph-fact-node').length === ${5 * perCategory}`, "the memory map");
      }
      await sleep(3000); // let the page settle
    };
    const measure = async (what: string) => {
      const cpu = await cpuPercent(program.proc.pid, seconds);
      console.log(`CPU over ${seconds} s, ${what}: ${cpu.toFixed(2)} % of one core`);
      return cpu;
    };

    await sleep(5000); // let the four pages settle after start
    console.log(`the other windows came to rest after ${await otherWindowsAtRest(program.port, 180)} s more`);
    await show("/", false);
    const idle = await measure("dashboard shown (idle program)");
    await show("/settings?tab=memory", false);
    const off = await measure("memory tab, drift off");
    await show("/settings?tab=memory", true);
    // each batch of position writes on the map is one redraw
    await evaluate(
      main,
      `(window.__redraws = 0, new MutationObserver(() => window.__redraws++).observe(document.querySelector('svg.memgraph'), { attributes: true, subtree: true }), true)`,
    );
    const on = await measure("memory tab, drift on");
    console.log(`redraws of the map with the drift on: ${((await evaluate<number>(main, "window.__redraws")) / seconds).toFixed(1)} a second`);
    // the switch stays on, but the map is not shown: its frames must be gone
    await show("/settings?tab=general", true);
    const otherTab = await measure("drift switched on, another settings tab shown");
    await show("/settings?tab=memory", true);
    await invoke(main, "window.hide", {});
    await until(main, "document.visibilityState === 'hidden'", "the hidden page");
    await sleep(1000);
    const hidden = await measure("memory tab, drift on, main window hidden");
    console.log(
      `above idle: drift off ${(off - idle).toFixed(2)}, drift on ${(on - idle).toFixed(2)}, ` +
        `other tab ${(otherTab - idle).toFixed(2)}, hidden ${(hidden - idle).toFixed(2)} (% of one core)`,
    );
    await main.close();
  } finally {
    await program.stop();
  }
}

export async function main(): Promise<void> {
  layoutFigures();
  await programFigures();
}
