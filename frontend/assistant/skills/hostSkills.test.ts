// The shell, git and file skills over scripted host commands: what they send the host, and the
// texts they make of its answers and refusals.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { diskHostCommands, type NodePlatform } from "../../testing/nodePlatform";
import { useNodePlatform } from "../../testing/setup";
import { setSetting } from "../../store/settings";
import { deleteFile, editFile, listFiles, noWorkspaceText, readFile, writeFile } from "./files";
import { gitCommitPush, gitStatus } from "./git";
import { runShellSkill } from "./shell";

let p: NodePlatform;
useNodePlatform((platform) => (p = platform));

const refuse = (text: string) => () => {
  throw new Error(text);
};
const sent = (command: string) => p.calls.filter((c) => c.command === command).map((c) => c.args);
const shell = (code: number, stdout = "", stderr = "", timedOut = false) => ({ code, stdout, stderr, timedOut });

describe("run_shell", () => {
  it.each<[Record<string, unknown>, ReturnType<typeof shell>, string]>([
    [{ command: "echo hi" }, shell(0, "hi\n"), "exit code: 0\n--- stdout ---\nhi"],
    [{ command: "x" }, shell(1, "", " boom \n"), "exit code: 1\n--- stderr ---\nboom"],
    [{ command: "x" }, shell(0, "a", "b"), "exit code: 0\n--- stdout ---\na\n--- stderr ---\nb"],
    [{ command: "x" }, shell(0, "  \n"), "exit code: 0\n(tidak ada output)"],
    [{ command: "x" }, shell(-1, "half", "", true), "exit code: -1 (timeout — diproses paksa berhenti)\n--- stdout ---\nhalf"],
  ])("%j answered %j reads %j", async (args, answer, text) => {
    p.script("run_shell", answer);
    expect(await runShellSkill(args)).toBe(text);
  });

  it("sends the trimmed command, the trimmed folder and the model's time limit; refuses an empty command", async () => {
    p.script("run_shell", shell(0));
    await runShellSkill({ command: "  dir  ", cwd: "  C:\\w ", timeout_ms: 1500.5 });
    await runShellSkill({ command: "dir", cwd: "  ", timeout_ms: "9000" });
    expect(sent("run_shell")).toEqual([
      { command: "dir", cwd: "C:\\w", timeoutMs: 1500.5 },
      { command: "dir", cwd: null, timeoutMs: null },
    ]);
    expect(await runShellSkill({ command: "   " })).toBe("Error: 'command' kosong.");
    expect(await runShellSkill({ command: 5 })).toBe("Error: 'command' kosong.");
    expect(sent("run_shell")).toHaveLength(2);
  });

  it("gives the host's refusal as its error text", async () => {
    p.script("run_shell", refuse("Gagal start proses: folder nggak ada"));
    expect(await runShellSkill({ command: "dir" })).toBe("Error jalanin perintah: Gagal start proses: folder nggak ada");
  });
});

describe("git skills", () => {
  it("git_status shows the call and git's output", async () => {
    p.script("run_git", shell(0, "## main\n M a.txt\n"));
    expect(await gitStatus({ cwd: " /repo " })).toBe("$ git status --short --branch → exit 0\n## main\n M a.txt");
    expect(sent("run_git")).toEqual([{ args: ["status", "--short", "--branch"], cwd: "/repo" }]);
    p.script("run_git", refuse("Command run_git not found"));
    expect(await gitStatus({})).toBe("Error git status: Command run_git not found");
  });

  it("git_commit_push passes the message and each path as one argument, after --, and pushes when asked", async () => {
    p.script("run_git", shell(0));
    const message = 'fix: "quotes" $HOME; `x`';
    expect(await gitCommitPush({ message, paths: ["-rf.txt", "", 3, "a b.txt"], push: true })).toBe(
      [
        "$ git add -- -rf.txt a b.txt → exit 0",
        `$ git commit -m ${message} → exit 0`,
        "$ git push → exit 0",
        "✅ Commit + push ke GitHub berhasil.",
      ].join("\n\n"),
    );
    expect(sent("run_git").map((a) => a.args)).toEqual([["add", "--", "-rf.txt", "a b.txt"], ["commit", "-m", message], ["push"]]);
  });

  it.each<[string, ReturnType<typeof shell>[], Record<string, unknown>, string]>([
    ["stage fails", [shell(128, "", "fatal: not a git repository")], {}, "⚠️ Gagal di tahap stage — dibatalin."],
    ["nothing to commit", [shell(0), shell(1, "nothing to commit, working tree clean")], { push: true }, "ℹ️ Gak ada perubahan buat di-commit."],
    ["commit fails", [shell(0), shell(1, "", "error: hook")], { push: true }, "⚠️ Gagal commit — dibatalin (push di-skip)."],
    ["local commit", [shell(0), shell(0, "[main 1a2b] m")], { push: "true" }, "✅ Commit lokal berhasil (belum di-push)."],
    [
      "push fails",
      [shell(0), shell(0), shell(0, "", "", true)],
      { push: true },
      "⚠️ Commit sukses TAPI push gagal. Cek kredensial git (token/SSH) atau remote-nya. Commit-nya udah aman di lokal.",
    ],
  ])("%s ends with its closing line and runs no further step", async (_case, answers, args, closing) => {
    const queue = [...answers];
    p.script("run_git", () => queue.shift());
    const text = await gitCommitPush({ message: "m", ...args });
    expect(text.endsWith(`\n\n${closing}`)).toBe(true);
    expect(sent("run_git")).toHaveLength(answers.length);
  });

  it("git_commit_push without a message runs nothing", async () => {
    expect(await gitCommitPush({ message: "  " })).toBe("Error: 'message' (pesan commit) kosong.");
    expect(sent("run_git")).toEqual([]);
  });
});

describe("workspace file skills", () => {
  it("every file skill asks for the workspace first", async () => {
    for (const run of [listFiles, readFile, writeFile, editFile, deleteFile]) {
      expect(await run({ path: "a.txt" })).toBe(noWorkspaceText);
    }
    expect(p.calls).toEqual([]);
  });

  it("lists, reads, writes and deletes inside the trimmed workspace", async () => {
    await setSetting("skill.fileWorkspace", "  /w  ");
    p.script("fs_list", [
      { name: "src", isDir: true, size: 0 },
      { name: "a.txt", isDir: false, size: 12 },
    ]);
    p.script("fs_read", "halo");
    p.script("fs_write", 4);
    p.script("fs_delete", null);
    expect(await listFiles({})).toBe('Isi ".":\n📁 src/\n📄 a.txt (12 B)');
    expect(await readFile({ path: " a.txt " })).toBe("# a.txt\n\nhalo");
    expect(await writeFile({ path: "b.txt", content: "abcd" })).toBe('OK — ditulis ke "b.txt" (4 byte).');
    expect(await writeFile({ path: "b.txt", content: 7, append: true })).toBe('OK — ditambahin ke "b.txt" (4 byte).');
    expect(await deleteFile({ path: "b.txt" })).toBe('OK — "b.txt" dihapus.');
    expect(sent("fs_list")).toEqual([{ base: "/w", rel: null }]);
    expect(sent("fs_read")).toEqual([{ base: "/w", rel: "a.txt", maxBytes: null }]);
    expect(sent("fs_write")).toEqual([
      { base: "/w", rel: "b.txt", content: "abcd", append: false },
      { base: "/w", rel: "b.txt", content: "", append: true },
    ]);
    p.script("fs_list", []);
    expect(await listFiles({ path: "src" })).toBe('(folder "src" kosong)');
  });

  it.each<[string, (args: Record<string, unknown>) => Promise<string>, string, string]>([
    ["list", listFiles, "fs_list", "Error list: "],
    ["read", readFile, "fs_read", "Error baca: "],
    ["write", writeFile, "fs_write", "Error tulis: "],
    ["edit", editFile, "fs_read", "Error edit: "],
    ["delete", deleteFile, "fs_delete", "Error hapus: "],
  ])("%s gives the host's refusal after its own prefix", async (_name, run, command, prefix) => {
    await setSetting("skill.fileWorkspace", "/w");
    p.script(command, refuse("Path nggak boleh keluar dari workspace (pakai '..')."));
    expect(await run({ path: "../x", find: "a" })).toBe(`${prefix}Path nggak boleh keluar dari workspace (pakai '..').`);
  });

  it.each<[Record<string, unknown>, string, string]>([
    [{ find: "$", replace: "$&$1$$" }, "harga $5, diskon $2", "harga $&$1$$5, diskon $2"],
    [{ find: "$", replace: "$&$1$$", all: true }, "harga $5, diskon $2", "harga $&$1$$5, diskon $&$1$$2"],
    [{ find: "aa", replace: "b", all: true }, "aaaaa", "bba"],
    [{ find: "x", replace: "", all: "true" }, "x-x", "-x"],
  ])("edit_file %j inserts the replacement literally", async (args, before, after) => {
    await setSetting("skill.fileWorkspace", "/w");
    p.script("fs_read", before);
    p.script("fs_write", ({ content }: Record<string, unknown>) => new TextEncoder().encode(String(content)).length);
    const text = await editFile({ path: "f.txt", ...args });
    expect(sent("fs_write")).toEqual([{ base: "/w", rel: "f.txt", content: after, append: false }]);
    expect(text).toMatch(/^OK — \d+ bagian diganti di "f\.txt" \(\d+ byte total\)\.$/);
  });

  it("edit_file leaves a file alone when the text is missing, the file is over 2 MB or not UTF-8", async () => {
    await setSetting("skill.fileWorkspace", "/w");
    p.script("fs_write", 0);
    p.script("fs_read", "isi");
    expect(await editFile({ path: "f.txt", find: "x".repeat(100), replace: "y" })).toBe(
      `Teks "${"x".repeat(80)}\n\n…(dipotong, total 100 karakter)" nggak ketemu di "f.txt".`,
    );
    p.script("fs_read", "é".repeat(1_048_577));
    expect(await editFile({ path: "f.txt", find: "é", replace: "e" })).toMatch(/^Error edit: .*2 MB/);
    p.script("fs_read", "a\uFFFDb");
    expect(await editFile({ path: "f.txt", find: "a", replace: "b" })).toMatch(/^Error edit: .*UTF-8/);
    expect(sent("fs_write")).toEqual([]);
    expect(sent("fs_read").map((a) => a.maxBytes)).toEqual([2_097_153, 2_097_153, 2_097_153]);
    expect(await editFile({ path: "f.txt", find: "" })).toBe("Error: 'find' kosong (teks yang mau diganti).");
  });
});

describe("edit_file on real files", () => {
  let dir: string;
  beforeEach(async () => {
    dir = mkdtempSync(join(tmpdir(), "tavo-edit-"));
    await setSetting("skill.fileWorkspace", dir);
    for (const command of ["fs_read", "fs_write"]) p.script(command, diskHostCommands[command]);
  });
  afterEach(() => rmSync(dir, { recursive: true, force: true }));

  const limit = 2_097_152;
  it.each<[string, Buffer, boolean]>([
    ["a file of exactly 2 MB is edited", Buffer.from("a".repeat(limit - 3) + "xyz"), true],
    ["one byte more is left alone", Buffer.from("a".repeat(limit - 2) + "xyz"), false],
    ["a character cut by the read limit is left alone", Buffer.concat([Buffer.from("xyz" + "a".repeat(limit - 4)), Buffer.from("é")]), false],
    ["bytes that are not UTF-8 are left alone", Buffer.from([0x78, 0x79, 0x7a, 0x20, 0x63, 0x61, 0x66, 0xe9]), false],
  ])("%s", async (_case, bytes, edited) => {
    writeFileSync(join(dir, "f.txt"), bytes);
    const text = await editFile({ path: "f.txt", find: "xyz", replace: "XYZ" });
    if (edited) {
      expect(text).toBe(`OK — 1 bagian diganti di "f.txt" (${limit} byte total).`);
      expect(readFileSync(join(dir, "f.txt"), "utf8").endsWith("aXYZ")).toBe(true);
    } else {
      expect(text).toMatch(/^Error edit: /);
      expect(readFileSync(join(dir, "f.txt")).equals(bytes)).toBe(true);
    }
  });
});
