import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installNodePlatform, type NodePlatform } from "../testing/nodePlatform";
import { resetDbForTests } from "../store/db";
import { setSetting } from "../store/settings";
import { addRepoSource, listRepoSources, setRepoSourceEnabled } from "../store/repoSources";
import { addEvidence, createTodo, getTodo, listEvidence, setDorozStatus, startTodo } from "../store/todos";
import {
  commitMatchesTitle,
  normalizeScanHours,
  scanGitEvidence,
  scanGitRepo,
  wordSet,
} from "./gitEvidence";
import type { GitCommitRecord } from "../bridge/hostCommands";

describe("wordSet", () => {
  it.each([
    ["Fix bug: Deploy payment-gateway (v2)!", ["deploy", "payment", "gateway"]],
    ["Skripsi_Bab2.docx - Word WINWORD.EXE", ["skripsi", "bab2", "docx", "word", "winword", "exe"]],
    ["Update todo untuk buat merge", []],
    ["café ngoding   ok\tAPI", ["caf", "ngoding", "api"]],
    ["", []],
  ])("%s", (text, words) => {
    expect([...wordSet(text)].sort()).toEqual([...words].sort());
  });
});

describe("commitMatchesTitle", () => {
  it.each([
    ["fix payment gateway timeout", "Deploy payment gateway", true], // two shared words
    ["listrik", "Bayar listrik", true], // one word of seven characters
    ["api docs", "Fix bug API", false], // one short word; fix and bug are stop words
    ["update figma", "Desain figma", false], // five characters are not enough alone
    ["desain figma baru", "Desain figma", true],
    ["server down lagi", "Restart server", true], // one shared word of exactly six characters decides
    ["deploy route", "Bikin route baru", false], // five characters alone are one short
    ["bayar tagihan kos", "Bayar kos bulan ini", true], // two shared words of five and three characters
    ["bayar dulu", "Bayar kos", false], // one of them alone is not enough
    ["", "Bayar listrik", false],
    // common words count towards two, but never match alone
    ["perbaiki printer lantai 2", "Perbaiki printer kantor", true],
    ["perbaiki login page", "Perbaiki login", true],
    ["perbaiki halaman checkout", "Perbaiki halaman profil", false],
  ])("%s / %s", (message, title, expected) => {
    expect(commitMatchesTitle(message, title)).toBe(expected);
  });

  // One everyday word shared with an unrelated commit used to start a verdict on its own.
  it.each([
    ["perbaiki validasi form checkout", "Perbaiki printer kantor"],
    ["integrasi dengan payment api", "Rapat dengan dosen pembimbing"],
    ["selesai migrasi database", "Selesai baca novel"],
    ["rapikan halaman profil", "Cetak halaman sampul skripsi"],
    ["kumpulin asset landing", "Kumpulin tugas kalkulus"],
    ["revisi typo readme", "Revisi proposal beasiswa"],
  ])("%s does not match %s on one common word", (message, title) => {
    expect(commitMatchesTitle(message, title)).toBe(false);
  });

  // A todo made of common words alone matches a text that holds every one of its words.
  it.each([
    ["Revisi halaman", "Revisi halaman", true],
    ["Bikin halaman baru", "bikin halaman baru", true],
    ["Selesaikan tugas kerja", "Selesaikan tugas kerja", true],
    ["Bikin halaman baru", "chore: bikin halaman baru untuk promo", true],
    ["Revisi halaman", "revisi typo di readme", false], // some
    ["Bikin halaman baru", "bikin halaman", false], // two of three
    ["Selesaikan tugas kerja", "tugas kerja kelompok", false],
    ["Revisi halaman", "deploy staging", false], // none
    ["Revisi", "revisi", false], // one common word is never enough
  ])("all-common %s against %s: %s", (title, message, expected) => {
    expect(commitMatchesTitle(message, title)).toBe(expected);
  });
});

describe("normalizeScanHours", () => {
  it.each([
    [0.4, 1],
    [0, 1],
    [2.5, 3],
    [24, 24],
    [719.6, 720],
    [100000, 720],
    [-5, 1],
    [Number.NaN, 24],
    [Number.POSITIVE_INFINITY, 24],
    ["48", 24],
  ])("%s -> %s", (hours, expected) => {
    expect(normalizeScanHours(hours)).toBe(expected);
  });
});

function commit(hash: string, message: string, branch = "main"): GitCommitRecord {
  return {
    repo_path: "/repo",
    branch,
    commit_hash: hash,
    commit_message: message,
    author_date: "2026-06-29 10:00:00 +0700",
    patch_id: `p-${hash}`,
  };
}

describe("git evidence", () => {
  let platform: NodePlatform;
  let cleanup: () => void;
  // Commits by repository path, as the host would answer them.
  let repos: Record<string, GitCommitRecord[] | string>;

  beforeEach(() => {
    resetDbForTests();
    repos = {};
    ({ platform, cleanup } = installNodePlatform({
      commands: {
        scan_git_repo: (args: Record<string, unknown>) => {
          const found = repos[String(args.path)];
          if (found === undefined) throw new Error(`path nggak ketemu: ${String(args.path)}`);
          if (typeof found === "string") throw new Error(found);
          return found;
        },
      },
    }));
  });
  afterEach(() => cleanup());

  it("scanGitRepo sends whole hours and maps the records; failures give no commits", async () => {
    repos["/repo"] = [commit("abc123", "fix payment gateway timeout")];
    expect(await scanGitRepo("/repo", 0.4)).toEqual([
      {
        repoPath: "/repo",
        branch: "main",
        commitHash: "abc123",
        commitMessage: "fix payment gateway timeout",
        authorDate: "2026-06-29 10:00:00 +0700",
        patchId: "p-abc123",
      },
    ]);
    expect(platform.calls.at(-1)).toEqual({ command: "scan_git_repo", args: { path: "/repo", sinceHours: 1 } });
    await scanGitRepo("/repo");
    expect(platform.calls.at(-1)?.args).toEqual({ path: "/repo", sinceHours: 24 });

    repos["/bukan"] = "bukan repo git: /bukan";
    expect(await scanGitRepo("/bukan", 24)).toEqual([]);
    expect(await scanGitRepo("/hilang", 24)).toEqual([]);
    repos["/aneh"] = { not: "a list" } as unknown as GitCommitRecord[];
    expect(await scanGitRepo("/aneh", 24)).toEqual([]);
  });

  it("moves a planned todo to probably_done on a matching commit, once per commit", async () => {
    const todo = await createTodo({ title: "Deploy payment gateway", status: "planned" });
    const other = await createTodo({ title: "Bayar listrik", status: "planned" });
    await addRepoSource("toko", "/repo");
    repos["/repo"] = [commit("c2", "fix payment gateway timeout"), commit("c1", "docs: readme")];

    expect(await scanGitEvidence(24, { allowNotify: true })).toBe(1);
    const after = await getTodo(todo.id);
    expect(after?.status).toBe("probably_done");
    expect(after?.confidence).toBe(0.55);
    const rows = await listEvidence(todo.id);
    expect(rows.map((e) => [e.type, e.ref, e.summary, e.confidence])).toEqual([
      ["local_git_commit", "c2", 'Commit "fix payment gateway timeout" di toko (main)', 0.55],
    ]);
    expect((await getTodo(other.id))?.status).toBe("planned");
    expect(platform.notifications.shown.map((n) => n.body)).toEqual([
      '"Deploy payment gateway" kayaknya udah ada progress, tapi belum gue tandain done. Konfirmasi?',
    ]);

    // The same commit at the next scan adds nothing, even for a todo that could take it again.
    await setDorozStatus(todo.id, "planned", 0);
    expect(await scanGitEvidence(24)).toBe(0);
    expect(await listEvidence(todo.id)).toHaveLength(1);
  });

  /**
   * Records `first` as evidence for a todo, lets the user turn the verdict down (start), then scans
   * `next`: gives the evidence rows that scan added, after checking the todo's status and nags.
   * `kept` rewrites the record stored with the first evidence (as an older version kept it).
   */
  async function scanAfterTurnedDown(
    first: GitCommitRecord,
    next: GitCommitRecord,
    kept?: (record: Record<string, unknown>) => Record<string, unknown>,
  ): Promise<number> {
    const todo = await createTodo({ title: "Revisi skripsi bab 2", status: "planned" });
    await addRepoSource("skripsi", "/repo");
    await addRepoSource("fork", "/fork");
    repos = { "/repo": [first] };
    expect(await scanGitEvidence(24, { allowNotify: true })).toBe(1);
    const stored = (await listEvidence(todo.id))[0];
    expect(JSON.parse(stored.rawJson!)).toEqual(first);
    if (kept) {
      platform.database().prepare("UPDATE evidence_events SET raw_json = ? WHERE id = ?").run(JSON.stringify(kept(first as never)), stored.id);
    }
    await startTodo(todo.id);

    repos = { [next.repo_path]: [next] };
    const added = await scanGitEvidence(24, { allowNotify: true });
    expect(await listEvidence(todo.id)).toHaveLength(1 + added);
    expect((await getTodo(todo.id))?.status).toBe(added === 0 ? "in_progress" : "probably_done");
    expect(platform.notifications.shown).toHaveLength(1 + added);
    return added;
  }

  const first = commit("c1", "revisi skripsi bab 1 dan 2");

  // A rebase, an amend or a cherry-pick gives the same commit a new hash: it keeps its change and
  // author date, and is the evidence already recorded. A commit with another change, author date or
  // repository is new.
  it.each<[string, Partial<GitCommitRecord>, number]>([
    ["rebased (a new hash): nothing new", { commit_hash: "c1-rebased" }, 0],
    ["amended on another branch: nothing new", { commit_hash: "c1-amended", branch: "fitur" }, 0],
    ["reworded by an amend: nothing new", { commit_hash: "c1-reworded", commit_message: "skripsi bab 1 dan 2 direvisi" }, 0],
    ["with the same subject written later: new", { commit_hash: "c9", author_date: "2026-06-29 11:30:00 +0700" }, 1],
    ["with another subject: new", { commit_hash: "c9", commit_message: "skripsi bab 2 revisi dosen", patch_id: "p-c9" }, 1],
    ["with the same subject in the same second but another change: new", { commit_hash: "c9", patch_id: "p-c9" }, 1],
    ["with the same subject, date and change in another repository: new", { commit_hash: "c9", repo_path: "/fork" }, 1],
  ])("a commit %s, after the user turned the verdict down", async (_name, change, added) => {
    expect(await scanAfterTurnedDown(first, { ...first, ...change })).toBe(added);
  });

  // Evidence kept before commits carried their change, and a commit that shows no change: the
  // repository, subject and author date tell a rewrite.
  const withoutPatch = ({ patch_id: _, ...rest }: Record<string, unknown>) => rest;
  it.each<[string, ((r: Record<string, unknown>) => Record<string, unknown>) | undefined, Partial<GitCommitRecord>, number]>([
    ["kept without its change, then rebased: nothing new", withoutPatch, { commit_hash: "c1-rebased" }, 0],
    ["kept without its change, then another subject: new", withoutPatch, { commit_hash: "c9", commit_message: "skripsi bab 2 revisi dosen", patch_id: "p-c9" }, 1],
    ["a later commit without a change, same subject and date: nothing new", undefined, { commit_hash: "c9", patch_id: "" }, 0],
    ["a later commit without a change, another subject: new", undefined, { commit_hash: "c9", patch_id: "", commit_message: "skripsi bab 2 revisi dosen" }, 1],
  ])("evidence %s", async (_name, kept, change, added) => {
    expect(await scanAfterTurnedDown(first, { ...first, ...change }, kept)).toBe(added);
  });

  it("keeps git evidence from probably_done and blocked todos; clones add one row per todo", async () => {
    const blocked = await createTodo({ title: "Deploy payment gateway", status: "blocked" });
    const open = await createTodo({ title: "Payment gateway deploy script", status: "inbox" });
    const maybe = await createTodo({ title: "Gateway payment docs", status: "planned" });
    await setDorozStatus(maybe.id, "probably_done", 0.5);
    await addRepoSource("a", "/clone-a");
    await addRepoSource("b", "/clone-b");
    repos["/clone-a"] = [commit("same", "deploy payment gateway")];
    repos["/clone-b"] = [commit("same", "deploy payment gateway", "dev")];

    expect(await scanGitEvidence(24)).toBe(1);
    expect(await listEvidence(blocked.id)).toEqual([]);
    expect(await listEvidence(maybe.id)).toEqual([]);
    const rows = await listEvidence(open.id);
    expect(rows).toHaveLength(1);
    expect(rows[0].summary).toBe('Commit "deploy payment gateway" di a (main)');
    expect(platform.notifications.shown).toEqual([]); // allowNotify defaults to false
  });

  it("goes on past a failing repository and skips disabled ones", async () => {
    const todo = await createTodo({ title: "Bayar listrik", status: "planned" });
    await addRepoSource("rusak", "/rusak");
    await addRepoSource("mati", "/mati");
    await addRepoSource("", "/rumah");
    const [, mati] = await listRepoSources();
    await setRepoSourceEnabled(mati.id, false);
    repos["/rusak"] = "fatal: your current branch 'main' does not have any commits yet";
    repos["/mati"] = [commit("m1", "listrik mati")];
    repos["/rumah"] = [commit("r1", "bayar listrik bulan juni", "")];

    expect(await scanGitEvidence(24)).toBe(1);
    const scanned = platform.calls.filter((c) => c.command === "scan_git_repo").map((c) => c.args.path);
    expect(scanned).toEqual(["/rusak", "/rumah"]);
    expect((await listEvidence(todo.id))[0].summary).toBe('Commit "bayar listrik bulan juni" di /rumah ()');
  });

  it("runs the guardian engine even without repositories", async () => {
    const todo = await createTodo({ title: "Sesuatu", status: "planned" });
    await addEvidence({ todoId: todo.id, type: "local_git_commit", ref: "x", summary: "s", confidence: 0.55 });
    expect(await scanGitEvidence()).toBe(0);
    expect((await getTodo(todo.id))?.status).toBe("probably_done");
    expect(platform.calls.filter((c) => c.command === "scan_git_repo")).toEqual([]);
  });

  it("passes a database failure on to the caller", async () => {
    await setSetting("activity.mode", "local"); // opens the database
    platform.database().exec("DROP TABLE repo_sources");
    await expect(scanGitEvidence()).rejects.toThrow();
  });
});
