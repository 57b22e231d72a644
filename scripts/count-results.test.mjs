// Run with: node --test scripts/count-results.test.mjs
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { countResults } from "./count-results.mjs";

// A Vitest JSON report of these files, with the totals Vitest gives (a test not run is pending).
function vitestReport(files) {
  const all = files.flatMap((f) => f.tests);
  const count = (status) => all.filter((s) => status.includes(s)).length;
  return {
    numTotalTests: all.length,
    numPassedTests: count(["passed"]),
    numFailedTests: count(["failed"]),
    numPendingTests: count(["skipped", "pending"]),
    numTodoTests: count(["todo"]),
    success: files.every((f) => f.status === "passed"),
    testResults: files.map((f) => ({
      name: f.name,
      status: f.status,
      message: f.message ?? "",
      assertionResults: f.tests.map((status, i) => ({ title: `test ${i + 1}`, fullName: `test ${i + 1}`, status, failureMessages: [] })),
    })),
  };
}

function counted(files) {
  const dir = mkdtempSync(join(tmpdir(), "count-results-"));
  try {
    writeFileSync(join(dir, "e2e.json"), JSON.stringify(vitestReport(files)));
    const { passed, failed } = countResults(dir);
    return { passed, failed };
  } finally {
    rmSync(dir, { recursive: true });
  }
}

const ok = { name: "ok.test.ts", status: "passed", tests: ["passed", "passed"] };

for (const [what, file, expected] of [
  [
    "a file whose set-up failed (its tests skipped) counts as a failure",
    { name: "services.test.ts", status: "failed", message: "fake notification service ended (2)", tests: Array(7).fill("skipped") },
    { passed: 2, failed: 1 },
  ],
  ["a file that ran none of its tests counts as a failure", { name: "idle.test.ts", status: "passed", tests: ["skipped", "skipped"] }, { passed: 2, failed: 1 }],
  ["a file that did not load counts as a failure", { name: "broken.test.ts", status: "failed", message: "SyntaxError", tests: [] }, { passed: 2, failed: 1 }],
  ["a failing test counts once", { name: "red.test.ts", status: "failed", tests: ["passed", "failed", "skipped"] }, { passed: 3, failed: 1 }],
  ["a test skipped beside tests that ran is in neither count", { name: "some.test.ts", status: "passed", tests: ["passed", "skipped"] }, { passed: 3, failed: 0 }],
]) {
  test(what, () => {
    assert.deepEqual(counted([ok, file]), expected);
  });
}
