import { defineConfig } from "vitest/config";

// Page logic reads local time; the tests are written for the zone the program is made for.
// The zone is fixed whatever the shell has set; files that test another zone set their own.
process.env.TZ = "Asia/Jakarta";

export default defineConfig({
  define: { __TAVO_TEST_BUILD__: "true" },
  test: {
    include: ["frontend/**/*.test.ts", "frontend/**/*.test.tsx"],
    environment: "node",
    pool: "forks",
    setupFiles: ["frontend/testing/waitBounds.ts"],
    // Bounds for a test that would fail, not for one that passes: a loaded machine runs the
    // heaviest cases (thousands of rows through the views) several times slower.
    testTimeout: 60000,
  },
});
