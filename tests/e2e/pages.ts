// One running program for a test file that drives the pages of the main window: its own data
// folder, kept over restarts so that a second run sees what the first stored, and the small
// helpers those tests share (page expressions, reads from the database, routes).
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll } from "vitest";
import { startApp, waitFor, type RunningApp } from "./harness";

/** Where the page tests write their screenshots. */
export const screens = join(process.cwd(), "build", "screens");

export interface PagesApp {
  /** The program now running (a new one after `restart`). */
  readonly app: RunningApp;
  /** Evaluates an expression in the main window. */
  main<T = unknown>(expression: string): Promise<T>;
  /** Reads rows from the program's database through the main window's channel. */
  sql<T>(query: string, values?: unknown[]): Promise<T>;
  /** Runs one statement on the program's database through the main window's channel. */
  execute(query: string, values?: unknown[]): Promise<void>;
  /** Shows a route of the main window and waits until it is shown. */
  go(route: string): Promise<void>;
  /** Stops the program and starts it again over the same data folder. */
  restart(): Promise<void>;
}

/**
 * Starts the program before the calling file's tests, once its main layout is shown, and stops it
 * and removes its data folder (named with `dataPrefix`) after them. `extraEnv` is asked for at
 * each start (so it may name fakes started by an earlier hook).
 */
export function usePagesApp(dataPrefix: string, extraEnv: () => Record<string, string> = () => ({})): PagesApp {
  const data = mkdtempSync(join(tmpdir(), dataPrefix));
  const folders = { XDG_CONFIG_HOME: join(data, "config"), XDG_DATA_HOME: join(data, "data") };
  const env = () => ({ ...extraEnv(), ...folders });
  let app: RunningApp | undefined;

  const current = (): RunningApp => {
    if (!app) throw new Error("the program is not running");
    return app;
  };
  const main = <T = unknown>(expression: string): Promise<T> => current().evaluate<T>("main", expression);

  beforeAll(async () => {
    mkdirSync(screens, { recursive: true });
    app = await startApp({ env: env() });
    await waitFor(() => main<boolean>("document.querySelector('.sidebar .nav-item') !== null"), "the main layout");
  });

  afterAll(async () => {
    await app?.stop();
    rmSync(data, { recursive: true, force: true });
  });

  const onDatabase = async (command: "sql.select" | "sql.execute", query: string, values: unknown[]): Promise<unknown> => {
    const db = "sqlite:tavo.db";
    const load = await current().invoke("main", "sql.load", { db });
    if (!load.ok) throw new Error(`sql.load failed: ${String(load.error)}`);
    const r = await current().invoke("main", command, { db, query, values });
    if (!r.ok) throw new Error(`${command} failed: ${String(r.error)}`);
    return r.value;
  };

  return {
    get app() {
      return current();
    },
    main,
    async sql<T>(query: string, values: unknown[] = []): Promise<T> {
      return (await onDatabase("sql.select", query, values)) as T;
    },
    async execute(query: string, values: unknown[] = []): Promise<void> {
      await onDatabase("sql.execute", query, values);
    },
    async go(route: string): Promise<void> {
      await main(`(location.hash = ${JSON.stringify("#" + route)}, true)`);
      await waitFor(async () => (await main<string>("location.hash")) === "#" + route, `route ${route}`);
    },
    async restart(): Promise<void> {
      await current().stop();
      app = await startApp({ env: env() });
    },
  };
}
