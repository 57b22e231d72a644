import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

// TAVO_TEST_BUILD=1 builds the pages with the test hooks (window.__tavoTest); user builds never carry them.
const testBuild = process.env.TAVO_TEST_BUILD === "1";

const foxArt = fileURLToPath(new URL("./assets/fox", import.meta.url));
const foxOutfits = ["base", "wizard", "firefighter", "police", "glasses"];

/** The fox's frames as the pages ask for them: "assets/fox/<outfit>/<name>.png" to the file's path. */
function foxFrameFiles(): Map<string, string> {
  const files = new Map<string, string>();
  for (const outfit of foxOutfits) {
    const dir = join(foxArt, outfit);
    if (!existsSync(dir)) continue;
    for (const name of readdirSync(dir).sort()) {
      if (/^[a-z0-9-]+\.png$/.test(name)) files.set(`assets/fox/${outfit}/${name}`, join(dir, name));
    }
  }
  return files;
}

/** Serves the fox's frames (assets/fox) under /assets/fox/ and puts them into the built pages unchanged. */
function foxFrames(): Plugin {
  return {
    name: "tavo-fox-frames",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const file = foxFrameFiles().get((req.url ?? "").replace(/^\//, "").split("?")[0]);
        if (!file) return next();
        res.setHeader("Content-Type", "image/png");
        res.end(readFileSync(file));
      });
    },
    generateBundle() {
      for (const [fileName, file] of foxFrameFiles()) {
        this.emitFile({ type: "asset", fileName, source: readFileSync(file) });
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), foxFrames()],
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
