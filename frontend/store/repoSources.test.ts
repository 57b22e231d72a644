import { describe, expect, it } from "vitest";
import type { NodePlatform } from "../testing/nodePlatform";
import { useNodePlatform } from "../testing/setup";
import {
  addRepoSource,
  deleteRepoSource,
  listEnabledRepoSources,
  listRepoSources,
  setRepoSourceEnabled,
} from "./repoSources";

describe("RepoSourceRepository", () => {
  let platform: NodePlatform;
  useNodePlatform((installed) => (platform = installed), { openDatabase: false });

  it("adds folders as typed, the path standing in for an empty name, duplicates allowed", async () => {
    await addRepoSource("Tavo", "C:\\kode\\tavo");
    await addRepoSource("", "/home/u/skripsi");
    await addRepoSource("lagi", "C:\\kode\\tavo");
    const all = await listRepoSources();
    expect(all.map((s) => [s.name, s.path, s.provider, s.enabled])).toEqual([
      ["Tavo", "C:\\kode\\tavo", "local_git", true],
      ["/home/u/skripsi", "/home/u/skripsi", "local_git", true],
      ["lagi", "C:\\kode\\tavo", "local_git", true],
    ]);
    expect(all[0].createdAt).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    expect(new Set(all.map((s) => s.id)).size).toBe(3);
  });

  it("lists in order of creation and keeps only enabled ones for the scan", async () => {
    await addRepoSource("a", "/a");
    await addRepoSource("b", "/b");
    await addRepoSource("c", "/c");
    const db = platform.database();
    // Creation times decide the order, not the ids.
    db.prepare("UPDATE repo_sources SET created_at = '2020-01-01 00:00:00' WHERE name = 'c'").run();
    const [c, a, b] = await listRepoSources();
    expect([c.name, a.name, b.name]).toEqual(["c", "a", "b"]);

    await setRepoSourceEnabled(a.id, false);
    expect((await listEnabledRepoSources()).map((s) => s.name)).toEqual(["c", "b"]);
    expect(db.prepare("SELECT enabled FROM repo_sources WHERE id = ?").get(a.id)).toEqual({ enabled: 0 });
    await setRepoSourceEnabled(a.id, true);
    expect((await listEnabledRepoSources()).map((s) => s.name)).toEqual(["c", "a", "b"]);

    await deleteRepoSource(b.id);
    expect((await listRepoSources()).map((s) => s.name)).toEqual(["c", "a"]);
  });

  it("binds names and paths as values", async () => {
    const hostile = "x'); DROP TABLE repo_sources; --";
    await addRepoSource(hostile, hostile);
    const [s] = await listRepoSources();
    expect(s.name).toBe(hostile);
    expect(s.path).toBe(hostile);
  });
});
