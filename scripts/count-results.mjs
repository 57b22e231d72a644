// Adds up the results of every test runner in a folder and prints "N passed, N failed".
// Vitest writes JSON reports, ctest a JUnit file; a step that broke before it could run leaves a *.failed marker.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

/** The counts of the reports in `dir`, with one line for each report. */
export function countResults(dir) {
  let passed = 0;
  let failed = 0;
  const lines = [];
  for (const name of readdirSync(dir).sort()) {
    const text = readFileSync(join(dir, name), "utf8");
    if (name.endsWith(".json")) {
      const r = JSON.parse(text);
      const p = r.numPassedTests ?? 0;
      const f = r.numFailedTests ?? 0;
      // A test file that failed with no failed test of its own (it did not load, or a set-up hook
      // failed and its tests were skipped) counts as a failure, and so does a file that ran none of
      // its tests: a fake that could not be started must not pass as nothing to report.
      const brokenFiles = (r.testResults ?? []).filter((t) => {
        const tests = t.assertionResults ?? [];
        const ran = tests.filter((a) => a.status === "passed" || a.status === "failed");
        return (t.status === "failed" && !ran.some((a) => a.status === "failed")) || ran.length === 0;
      });
      passed += p;
      failed += f + brokenFiles.length;
      lines.push(`${name}: ${p} passed, ${f + brokenFiles.length} failed`);
      for (const t of brokenFiles) lines.push(`  ${t.name}: ${t.status === "failed" ? "failed before its tests ran" : "ran none of its tests"}`);
    } else if (name.endsWith(".xml")) {
      const tests = [...text.matchAll(/<testcase\b[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g)];
      let p = 0;
      let f = 0;
      for (const t of tests) {
        const body = t[2] ?? "";
        const status = /^<testcase\b[^>]*\bstatus="([^"]*)"/.exec(t[0])?.[1];
        // a skipped or disabled test is in neither count; one that should have run and did not failed
        if (/<failure|<error/.test(body)) f++;
        else if (/<skipped/.test(body) || status === "disabled") continue;
        else if (status === "notrun") f++;
        else p++;
      }
      passed += p;
      failed += f;
      lines.push(`${name}: ${p} passed, ${f} failed`);
    } else if (name.endsWith(".failed")) {
      failed += 1;
      lines.push(`${name.replace(/\.failed$/, "")}: did not complete`);
    }
  }
  return { passed, failed, lines };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { passed, failed, lines } = countResults(process.argv[2]);
  for (const l of lines) console.log(`  ${l}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed > 0 ? 1 : 0);
}
