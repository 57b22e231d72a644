// Runs a TypeScript bench script through Vite's module runner (the same transform as the pages),
// then calls its exported `main`.
//   node bench/run-ts.mjs bench/views-bench.ts
import { resolve } from "node:path";
import { createServer, createServerModuleRunner } from "vite";

// React's production build, as in the program (its development checks cost several times more).
process.env.NODE_ENV ??= "production";

const entry = process.argv[2];
if (!entry) {
  console.error("usage: node bench/run-ts.mjs <script.ts>");
  process.exit(2);
}
const server = await createServer({
  configFile: false,
  logLevel: "warn",
  appType: "custom",
  server: { middlewareMode: true, hmr: false, ws: false, watch: null },
  define: { __TAVO_TEST_BUILD__: "false" },
});
const runner = createServerModuleRunner(server.environments.ssr, { hmr: false });
try {
  const mod = await runner.import(resolve(entry));
  if (typeof mod.main === "function") await mod.main();
} finally {
  await runner.close();
  await server.close();
}
