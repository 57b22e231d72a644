// CPU of the whole program tree (percent of one core) with the fox hidden (the baseline, measured
// before and after), standing still, asleep and walking, each over the same span (30 s unless
// given). The activity watcher is switched off for the run.
// Needs the test build (its pages let the bench drive them, and page storage may hold the fox's
// wandering: "off" for a fox that stands, "busy" for one that walks all the time). Run it inside
// a desktop (the test display works):
//   TAVO_BIN=build/test/tavo-doroz bash scripts/with-display.sh node bench/fox-cpu.mjs [seconds]
import { cpuPercent, sleep, startProgram } from "./host-process.mjs";

const seconds = Number(process.argv[2] || 30);
const wanderKey = "tavo.test.foxWander";

const program = await startProgram();

async function evaluate(client, expression) {
  const r = await client.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
  if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
  return r.result.value;
}

async function until(what, fn, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch {
      /* not yet */
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const foxPose = (fox) => evaluate(fox, "document.querySelector('.fox-root')?.className.split(' ')[2] ?? null");
const foxAt = (fox) => evaluate(fox, "window.__tavoTest.invoke('window.outer_position', {})");

/** Reloads the fox page with its wandering set to `mode`, and waits until it stands at its place. */
async function restartFox(fox, mode) {
  await evaluate(fox, `localStorage.setItem(${JSON.stringify(wanderKey)}, ${JSON.stringify(mode)}); location.reload(); true`);
  await sleep(500);
  await until("the fox page back", () => evaluate(fox, "!!window.__tavoTest && !!document.querySelector('.fox-root')"));
}

async function measure(name, check) {
  const percent = await cpuPercent(program.proc.pid, seconds);
  const note = check ? await check() : "";
  console.log(`${name.padEnd(24)} ${percent.toFixed(2).padStart(6)} % of one core${note ? `  (${note})` : ""}`);
  return percent;
}

try {
  const main = await program.page("main");
  const fox = await program.page("fox");
  await until("the fox drawn", () => foxPose(fox));
  // The activity watcher's poll (every 45 s) would land in some spans and not in others: it is
  // switched off, so that the spans differ by the fox alone.
  // (Asked until it takes: the page's channel may not answer yet when its label can first be read,
  // and the table is there once the page's own first open has made it.)
  await until("the activity watcher switched off", () =>
    evaluate(
      main,
      `window.__tavoTest.invoke("sql.load", { db: "sqlite:tavo.db" }).then(() => window.__tavoTest.invoke("sql.execute",
         { db: "sqlite:tavo.db", query: "UPDATE settings SET value = 'off' WHERE key = 'activity.mode'", values: [] }))
         .then((r) => r.rowsAffected === 1)`,
    ),
  );
  // the start's own work (the update check, the first scheduler tick) is over after some seconds
  await sleep(10000);

  const hidden = async () => {
    await evaluate(main, "window.__tavoTest.invoke('show_fox', { visible: false }).then(() => true)");
    await sleep(3000);
    return measure("fox hidden (baseline)", async () =>
      `window visible: ${await evaluate(main, "window.__tavoTest.invoke('is_fox_visible', {})")}`);
  };
  const firstBase = await hidden();

  await restartFox(fox, "off");
  await evaluate(main, "window.__tavoTest.invoke('show_fox', { visible: true }).then(() => true)");
  await until("the fox standing", async () => (await foxPose(fox)) === "fox-idle");
  await sleep(2000);
  const at = await foxAt(fox);
  const standing = await measure("fox standing idle", async () => {
    const now = await foxAt(fox);
    return `pose ${await foxPose(fox)}, moved ${Math.abs(now.x - at.x)} px`;
  });

  await evaluate(main, `window.__tavoTest.emit("tavo://app-event", { type: "fox_sleep" }).then(() => true)`);
  await until("the fox asleep", async () => (await foxPose(fox)) === "fox-sleep");
  await sleep(2000);
  const asleep = await measure("fox asleep", async () => `pose ${await foxPose(fox)}`);

  await restartFox(fox, "busy");
  await until("the fox walking", async () => /walk/.test(await foxPose(fox)));
  await sleep(2000);
  const from = await foxAt(fox);
  let walked = 0;
  let last = from.x;
  const watch = setInterval(async () => {
    try {
      const now = await foxAt(fox);
      walked += Math.abs(now.x - last);
      last = now.x;
    } catch {
      /* a late answer */
    }
  }, 1000);
  const walking = await measure("fox walking", async () => `walked about ${walked} px`);
  clearInterval(watch);

  // the baseline again, the lower of the two counts (the desktop's other work adds to either)
  const base = Math.min(firstBase, await hidden());

  console.log("");
  console.log(`standing: ${(standing - base).toFixed(2)} % above the baseline (target at most 1.5)`);
  console.log(`asleep:   ${(asleep - base).toFixed(2)} % above the baseline (target at most 0.5)`);
  console.log(`walking:  ${walking.toFixed(2)} % in total (target at most 12)`);
  await main.close();
  await fox.close();
} finally {
  await program.stop();
}
