import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// TAVO_TEST_BUILD=1 builds the pages with the test hooks (window.__tavoTest); user builds never carry them.
const testBuild = process.env.TAVO_TEST_BUILD === "1";

export default defineConfig({
  plugins: [react()],
  root: ".",
  publicDir: "public",
  define: {
    __TAVO_TEST_BUILD__: JSON.stringify(testBuild),
  },
  build: {
    // The pages run in the program's Qt WebEngine (Chromium 102): no CSS range media queries, nesting
    // or newer syntax may reach them.
    target: "chrome102",
    cssTarget: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // every asset becomes a file of the host's asset table; nothing is inlined as data: URLs
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  server: { port: 1420, strictPort: true },
});
