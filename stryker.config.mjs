// Mutation run over the page logic: `npm run mutation` (long; not part of `make test`).
// Each surviving mutant is printed with its place and change; the run is incremental, so a second
// run only tests the mutants of code or tests changed since the last one (reports/ keeps the state).
// `npm run mutation -- --mutate "frontend/engine/parser.ts"` limits a run to some files.
/** @type {import('@stryker-mutator/api/core').PartialStrykerOptions} */
export default {
  testRunner: "vitest",
  vitest: { configFile: "vitest.mutation.config.ts" },
  coverageAnalysis: "perTest",
  incremental: true,
  incrementalFile: "reports/stryker-incremental.json",
  mutate: [
    "frontend/{engine,store,memory,assistant,telegram,fox,bridge}/**/*.{ts,tsx}",
    "!frontend/**/*.test.{ts,tsx}",
    "!frontend/**/*.d.ts",
  ],
  reporters: ["clear-text", "progress", "html"],
  htmlReporter: { fileName: "reports/mutation/index.html" },
  clearTextReporter: { allowColor: false, reportTests: false, reportMutants: true, reportScoreTable: true },
  // The sandbox copies the project: leave out the builds.
  ignorePatterns: ["build", "dist", "dist-test", "reports"],
  tempDirName: ".stryker-tmp",
  cleanTempDir: "always",
  concurrency: 4,
  timeoutMS: 20000,
};
