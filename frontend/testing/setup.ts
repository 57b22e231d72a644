import { afterEach, beforeEach } from "vitest";
import { installNodePlatform, type NodePlatform, type NodePlatformOptions } from "./nodePlatform";
import { getDb, resetDbForTests } from "../store/db";

type InstalledPlatform = { platform: NodePlatform; cleanup: () => void };

/** Installs a fresh Node platform; the next database open starts on its empty database. */
function freshNodePlatform(opts: NodePlatformOptions = {}): InstalledPlatform {
  resetDbForTests();
  return installNodePlatform(opts);
}

/** Installs a fresh Node platform and opens its database (migrated, settings seeded). */
export async function startNodePlatform(opts: NodePlatformOptions = {}): Promise<InstalledPlatform> {
  const installed = freshNodePlatform(opts);
  await getDb();
  return installed;
}

/**
 * Gives every test of the calling file (or describe block) a fresh Node platform over an empty
 * database, and removes it after the test. `onInstall` receives the platform of the test about
 * to run and its cleanup, for a test that removes it early (cleaning up twice is harmless). The
 * database is opened before the test unless `openDatabase` is false.
 *
 * Call it before registering other afterEach hooks: those then run first (hooks unwind in reverse).
 */
export function useNodePlatform(
  onInstall?: (platform: NodePlatform, cleanup: () => void) => void,
  { openDatabase = true }: { openDatabase?: boolean } = {},
): void {
  let cleanup: (() => void) | null = null;
  beforeEach(async () => {
    const installed = freshNodePlatform();
    cleanup = installed.cleanup;
    onInstall?.(installed.platform, installed.cleanup);
    if (openDatabase) await getDb();
  });
  afterEach(() => {
    cleanup?.();
    cleanup = null;
  });
}
