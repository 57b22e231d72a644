import { defineConfig } from "vitest/config";

export default defineConfig({
  define: { __TAVO_TEST_BUILD__: "true" },
  test: {
    include: ["frontend/**/*.test.ts", "frontend/**/*.test.tsx"],
    environment: "node",
    pool: "forks",
    testTimeout: 20000,
  },
});
