// The git skills against a real repository with a local bare remote; git runs as the host runs it,
// with an argument list and no shell.
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { diskHostCommands, type NodePlatform } from "../../testing/nodePlatform";
import { useNodePlatform } from "../../testing/setup";
import { gitCommitPush, gitStatus } from "./git";

let p: NodePlatform;
useNodePlatform((platform) => {
  p = platform;
  p.script("run_git", diskHostCommands.run_git);
});

const savedEnv = { ...process.env };
let root: string;
let work: string;
let remote: string;

const git = (cwd: string, ...args: string[]) => execFileSync("git", args, { cwd, encoding: "utf8" }).trim();
const gitCalls = () => p.calls.filter((c) => c.command === "run_git").map((c) => c.args.args);

beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), "tavo-git-skill-"));
  // the user's own git configuration stays out of the test
  writeFileSync(join(root, "gitconfig"), "");
  process.env.GIT_CONFIG_GLOBAL = join(root, "gitconfig");
  process.env.GIT_CONFIG_NOSYSTEM = "1";
  // one repository with one pushed commit, copied for every test
  const template = join(root, "template");
  git(root, "init", "-q", "--bare", "-b", "main", join(template, "remote.git"));
  git(root, "init", "-q", "-b", "main", join(template, "work"));
  const w = join(template, "work");
  git(w, "config", "user.name", "Tavo Test");
  git(w, "config", "user.email", "tavo@example.invalid");
  git(w, "remote", "add", "origin", "../remote.git");
  writeFileSync(join(w, "README"), "awal\n");
  git(w, "add", "README");
  git(w, "commit", "-q", "-m", "awal");
  git(w, "push", "-q", "-u", "origin", "main");
});
afterAll(() => {
  process.env = savedEnv;
  rmSync(root, { recursive: true, force: true });
});

beforeEach(() => {
  const dir = mkdtempSync(join(root, "case-"));
  cpSync(join(root, "template"), dir, { recursive: true });
  remote = join(dir, "remote.git");
  work = join(dir, "work");
});

describe("git_status", () => {
  it("shows the branch line and the changes in the short format", async () => {
    writeFileSync(join(work, "README"), "diubah\n");
    writeFileSync(join(work, "baru.txt"), "x");
    expect(await gitStatus({ cwd: ` ${work} ` })).toBe(
      "$ git status --short --branch → exit 0\n## main...origin/main\n M README\n?? baru.txt",
    );
  });

  it("gives git's own complaint outside a repository, and the host's refusal as its error", async () => {
    expect(await gitStatus({ cwd: root })).toMatch(/^\$ git status --short --branch → exit 128\nfatal: not a git repository/);
    expect(await gitStatus({ cwd: join(root, "nowhere") })).toMatch(/^Error git status: Gagal start proses: /);
  });
});

describe("git_commit_push", () => {
  it("stages the given paths literally, commits the message unchanged and pushes to the remote", async () => {
    for (const name of ["[ab].txt", "a.txt", "-rf.txt", "a b.txt"]) writeFileSync(join(work, name), name);
    const message = 'fix: "kutip" $HOME; `whoami` & echo $(id)';
    const text = await gitCommitPush({ cwd: work, message, paths: ["[ab].txt", "", 3, "-rf.txt", "a b.txt"], push: true });

    const steps = text.split("\n\n");
    expect(steps[0]).toBe("$ git add -- [ab].txt -rf.txt a b.txt → exit 0");
    expect(steps[1].split("\n")[0]).toBe(`$ git commit -m ${message} → exit 0`);
    expect(steps[2].split("\n")[0]).toBe("$ git push → exit 0");
    expect(steps.at(-1)).toBe("✅ Commit + push ke GitHub berhasil.");
    expect(git(work, "log", "-1", "--format=%B")).toBe(message);
    expect(git(work, "show", "--name-only", "--format=", "HEAD").split("\n").sort()).toEqual(["-rf.txt", "[ab].txt", "a b.txt"]);
    // a.txt would match "[ab].txt" as a pattern; taken literally it stays out
    expect(git(work, "status", "--short")).toBe("?? a.txt");
    expect(git(remote, "log", "-1", "--format=%B", "main")).toBe(message);
  });

  it("without paths stages every change and commits locally unless asked to push", async () => {
    writeFileSync(join(work, "README"), "diubah\n");
    writeFileSync(join(work, "baru.txt"), "x");
    const text = await gitCommitPush({ cwd: work, message: "  semua  ", push: "true" });
    expect(text.startsWith("$ git add -A → exit 0\n\n$ git commit -m semua → exit 0\n")).toBe(true);
    expect(text.endsWith("\n\n✅ Commit lokal berhasil (belum di-push).")).toBe(true);
    expect(git(work, "status", "--short")).toBe("");
    expect(git(work, "rev-list", "--count", "origin/main..main")).toBe("1");
    expect(gitCalls()).toEqual([["add", "-A"], ["commit", "-m", "semua"]]);
  });

  it("with nothing to commit says so and does not push", async () => {
    const text = await gitCommitPush({ cwd: work, message: "kosong", push: true });
    expect(text).toMatch(/^\$ git add -A → exit 0\n\n\$ git commit -m kosong → exit 1\n[\s\S]*nothing to commit[\s\S]*\n\nℹ️ Gak ada perubahan buat di-commit\.$/);
    expect(gitCalls()).toHaveLength(2);
  });

  it("a path that matches nothing stops at the stage step", async () => {
    writeFileSync(join(work, "ada.txt"), "x");
    const text = await gitCommitPush({ cwd: work, message: "m", paths: ["*.txt"] });
    expect(text).toMatch(/^\$ git add -- \*\.txt → exit 128\nfatal: pathspec '\*\.txt' did not match any files\n\n⚠️ Gagal di tahap stage — dibatalin\.$/);
    expect(git(work, "rev-list", "--count", "HEAD")).toBe("1");
  });

  it("a push that fails keeps the local commit and says so", async () => {
    git(work, "remote", "set-url", "origin", join(root, "missing.git"));
    writeFileSync(join(work, "README"), "lagi\n");
    const text = await gitCommitPush({ cwd: work, message: "lokal aman", push: true });
    expect(text).toMatch(/\n\n\$ git push → exit 128\n[\s\S]*\n\n⚠️ Commit sukses TAPI push gagal\. Cek kredensial git \(token\/SSH\) atau remote-nya\. Commit-nya udah aman di lokal\.$/);
    expect(git(work, "log", "-1", "--format=%s")).toBe("lokal aman");
  });
});
