import { describe, expect, it } from "vitest";
import type { NodePlatform } from "../testing/nodePlatform";
import { useNodePlatform } from "../testing/setup";
import * as host from "./hostCommands";

let platform: NodePlatform;
useNodePlatform((p) => (platform = p), { openDatabase: false });

/** The page's platform, answering the given host commands. */
function page(commands: Record<string, unknown>): NodePlatform {
  for (const [command, answer] of Object.entries(commands)) platform.script(command, answer);
  return platform;
}

const commit = {
  repo_path: "/home/u/app",
  branch: "main",
  commit_hash: "abc123",
  commit_message: "Deploy payment gateway",
  author_date: "2025-01-02T03:04:05+07:00",
  patch_id: "0c42004835a7b7cb7d296b87d249880141145120",
};
const decodedCommit = {
  repoPath: "/home/u/app",
  branch: "main",
  commitHash: "abc123",
  commitMessage: "Deploy payment gateway",
  authorDate: "2025-01-02T03:04:05+07:00",
  patchId: "0c42004835a7b7cb7d296b87d249880141145120",
};

describe("host commands", () => {
  it.each([
    ["openMain", () => host.openMain(), "open_main", {}, null, null],
    ["openQuickAdd", () => host.openQuickAdd(), "open_quick_add", {}, null, null],
    ["closeQuickAdd", () => host.closeQuickAdd(), "close_quick_add", {}, null, null],
    ["openChat", () => host.openChat(), "open_chat", {}, null, null],
    ["closeChat", () => host.closeChat(), "close_chat", {}, null, null],
    ["showFox", () => host.showFox(false), "show_fox", { visible: false }, null, null],
    ["setFoxSize", () => host.setFoxSize(100.5, 118), "set_fox_size", { width: 100.5, height: 118 }, null, null],
    ["isFoxVisible", () => host.isFoxVisible(), "is_fox_visible", {}, true, true],
    ["quitApp", () => host.quitApp(), "quit_app", {}, null, null],
    [
      "activeWindow",
      () => host.activeWindow(),
      "active_window",
      {},
      { process: "code.exe", title: "app.ts", idleMs: 1500 },
      { process: "code.exe", title: "app.ts", idleMs: 1500 },
    ],
    ["scanGitRepo", () => host.scanGitRepo("/home/u/app", 24), "scan_git_repo", { path: "/home/u/app", sinceHours: 24 }, [commit], [decodedCommit]],
    ["fsList", () => host.fsList("notes"), "fs_list", { base: "notes", rel: null }, [{ name: "a.md", isDir: false, size: 3 }], [{ name: "a.md", isDir: false, size: 3 }]],
    ["fsRead", () => host.fsRead("notes", "a.md", 10), "fs_read", { base: "notes", rel: "a.md", maxBytes: 10 }, "abc", "abc"],
    ["fsWrite", () => host.fsWrite("notes", "a.md", "x", true), "fs_write", { base: "notes", rel: "a.md", content: "x", append: true }, 1, 1],
    ["fsDelete", () => host.fsDelete("notes", "a.md"), "fs_delete", { base: "notes", rel: "a.md" }, null, null],
    [
      "httpGet",
      () => host.httpGet("https://example.org/", { accept: "text/html" }),
      "http_get",
      { url: "https://example.org/", maxBytes: null, timeoutMs: null, accept: "text/html" },
      { status: 200, contentType: "text/html", finalUrl: "https://example.org/", body: "<p>", truncated: false },
      { status: 200, contentType: "text/html", finalUrl: "https://example.org/", body: "<p>", truncated: false },
    ],
    [
      "runShell",
      () => host.runShell("ls", "/tmp"),
      "run_shell",
      { command: "ls", cwd: "/tmp", timeoutMs: null },
      { code: 0, stdout: "a\n", stderr: "", timedOut: false },
      { code: 0, stdout: "a\n", stderr: "", timedOut: false },
    ],
    [
      "runGit",
      () => host.runGit(["add", "--", "a b.txt"], "/repo"),
      "run_git",
      { args: ["add", "--", "a b.txt"], cwd: "/repo" },
      { code: 1, stdout: "", stderr: "fatal", timedOut: false },
      { code: 1, stdout: "", stderr: "fatal", timedOut: false },
    ],
    ["tgSendFile", () => host.tgSendFile("t0k", -100123, "share", "a.pdf"), "tg_send_file", { token: "t0k", chatId: -100123, folder: "share", name: "a.pdf" }, "a.pdf", "a.pdf"],
  ] as const)("%s sends its command with its arguments and decodes the answer", async (_name, run, command, args, answer, expected) => {
    const p = page({ [command]: answer });
    await expect(run()).resolves.toEqual(expected);
    expect(p.calls).toEqual([{ command, args }]);
  });

  it("sends the largest exact chat ids as they are, and refuses one a JSON number would round", async () => {
    const p = page({ tg_send_file: "a.pdf" });
    await host.tgSendFile("t0k", -9_007_199_254_740_991, "share", "a.pdf");
    expect(p.calls[0].args.chatId).toBe(-9_007_199_254_740_991);
    for (const unsafe of [2 ** 53, -(2 ** 60), 1.5, Number.NaN]) {
      await expect(host.tgSendFile("t0k", unsafe, "share", "a.pdf")).rejects.toThrow(host.chatIdUnsafeText);
    }
    expect(p.calls).toHaveLength(1);
  });

  it("passes the host's refusal to the caller unchanged", async () => {
    const text = "invalid args `visible` for command `show_fox`: invalid type: null, expected a boolean";
    page({
      show_fox: () => {
        throw text;
      },
    });
    await expect(host.showFox(null as unknown as boolean)).rejects.toBe(text);
  });
});

describe("host record decoding", () => {
  it.each([
    ["active window", host.decodeActiveWindow, { process: "a", title: "b", idleMs: 5 }, { process: "a", title: "b", idleMs: 5 }],
    ["active window with missing and wrong members", host.decodeActiveWindow, { title: 3, idleMs: NaN }, { process: "", title: "", idleMs: 0 }],
    ["active window null", host.decodeActiveWindow, null, null],
    ["active window list", host.decodeActiveWindow, [], null],
    ["git commits skip what is no record", host.decodeGitCommits, [commit, null, "x", [1]], [decodedCommit]],
    ["git commit with missing members", host.decodeGitCommits, [{ branch: 1 }], [{ repoPath: "", branch: "", commitHash: "", commitMessage: "", authorDate: "", patchId: "" }]],
    ["git commits not a list", host.decodeGitCommits, { not: "a list" }, []],
    ["fs entries", host.decodeFsEntries, [{ name: "d", isDir: true, size: 0 }, 7], [{ name: "d", isDir: true, size: 0 }]],
    ["fs entry with wrong members", host.decodeFsEntries, [{ name: "d", isDir: "yes", size: "9" }], [{ name: "d", isDir: false, size: 0 }]],
    ["fs entries not a list", host.decodeFsEntries, "d", []],
    ["http result not a record", host.decodeHttpGetResult, "oops", { status: 0, contentType: "", finalUrl: "", body: "", truncated: false }],
    ["shell result with wrong members", host.decodeShellResult, { code: "1", stdout: null, timedOut: 1 }, { code: 0, stdout: "", stderr: "", timedOut: false }],
  ] as const)("%s", (_name, decode, answer, expected) => {
    expect((decode as (a: unknown) => unknown)(answer)).toEqual(expected);
  });

  it("gives false for a fox visibility answer that is not true", async () => {
    page({ is_fox_visible: "yes" });
    await expect(host.isFoxVisible()).resolves.toBe(false);
  });
});
