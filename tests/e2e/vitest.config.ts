import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The real program under a private X display (scripts/with-display.sh), driven over the DevTools
// protocol. One program at a time: files run one after another.
export default defineConfig({
  root: fileURLToPath(new URL("../..", import.meta.url)),
  test: {
    include: ["tests/e2e/**/*.test.ts"],
    setupFiles: ["tests/e2e/setup.ts"],
    environment: "node",
    pool: "forks",
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 60000,
    hookTimeout: 90000,
  },
});
