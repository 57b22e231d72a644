// Start-up, memory and idle figures of the host. Prints:
//   - time from process start to the main page's first paint,
//   - total memory (PSS) of the whole process tree with the four windows idle,
//   - idle CPU of the whole tree over 60 s (percent of one core).
// Run inside a desktop (the test display works):
//   TAVO_BIN=build/test/tavo-doroz bash scripts/with-display.sh node bench/host-bench.mjs [idle seconds]
import { cpuPercent, pssKb, sleep, startProgram, tree } from "./host-process.mjs";

const idleSeconds = Number(process.argv[2] || 60);
const program = await startProgram();

try {
  const main = await program.page("main");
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
  console.log(`first paint of the main page: ${paint === null ? "not seen" : `${Math.round(paint - program.startedAt)} ms after start`}`);

  await sleep(5000); // let the four pages settle
  const pids = tree(program.proc.pid);
  console.log(`processes: ${pids.length}`);
  console.log(`memory (PSS, whole tree, four windows idle): ${(pssKb(pids) / 1024).toFixed(1)} MB`);

  const cpu = await cpuPercent(program.proc.pid, idleSeconds);
  console.log(`idle CPU over ${idleSeconds} s: ${cpu.toFixed(2)} % of one core`);
} finally {
  await program.stop();
}
