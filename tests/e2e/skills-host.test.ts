// The host commands behind the skills that reach outside, called from a page of the real program:
// the workspace file commands keep to the workspace, and the shell, git and web commands answer
// through the page channel.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startApp, type RunningApp } from "./harness";

let app: RunningApp;
let root = "";
let ws = "";

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), "tavo-e2e-ws-"));
  ws = join(root, "ws");
  mkdirSync(ws);
  // A test-only setting of the program's own, which the commands it starts must not see.
  app = await startApp({ env: { TAVO_TEST_CHILD_PROBE: "1" } });
});

afterAll(async () => {
  await app?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

describe("workspace files from a page", () => {
  it("refuses a write that climbs out of the workspace and writes nothing", async () => {
    const out = await app.invoke("main", "fs_write", { base: ws, rel: "../x", content: "keluar", append: null });
    expect(out).toEqual({ ok: false, error: "Path nggak boleh keluar dari workspace (pakai '..')." });
    expect(readdirSync(root)).toEqual(["ws"]);
    expect(readdirSync(ws)).toEqual([]);
  });

  it("writes and reads a file inside it", async () => {
    const written = await app.invoke("main", "fs_write", { base: ws, rel: "notes/a.txt", content: "héllo", append: null });
    expect(written).toEqual({ ok: true, value: 6 });
    expect(readFileSync(join(ws, "notes", "a.txt"), "utf8")).toBe("héllo");
    expect(await app.invoke("main", "fs_read", { base: ws, rel: "notes/a.txt", maxBytes: null })).toEqual({
      ok: true,
      value: "héllo",
    });
    expect(existsSync(join(root, "x"))).toBe(false);
  });
});

describe("shell, git and web from a page", () => {
  it("runs a shell command and git with an argument list", async () => {
    const shell = await app.invoke("chat", "run_shell", { command: "  echo hi  ", cwd: ws, timeoutMs: 5000 });
    expect(shell).toEqual({ ok: true, value: { code: 0, stdout: "hi\n", stderr: "", timedOut: false } });

    const git = await app.invoke("chat", "run_git", { args: ["--version"], cwd: null });
    expect(git.ok).toBe(true);
    const result = (git as { value: { code: number; stdout: string } }).value;
    expect(result.code).toBe(0);
    expect(result.stdout).toMatch(/^git version /);

    expect(await app.invoke("chat", "run_git", { args: "status" })).toEqual({
      ok: false,
      error: 'invalid args `args` for command `run_git`: invalid type: string "status", expected a sequence',
    });
  });

  it("gives a command the environment the program was started with, not the settings it made for itself", async () => {
    const shell = await app.invoke("chat", "run_shell", { command: "env", cwd: ws, timeoutMs: 5000 });
    expect(shell.ok).toBe(true);
    const lines = (shell as { value: { stdout: string } }).value.stdout.split("\n");
    const value = (name: string) => lines.find((l) => l.startsWith(`${name}=`))?.slice(name.length + 1);
    expect(lines.filter((l) => l.startsWith("TAVO_TEST_"))).toEqual([]);
    // The engine switches as the program was started with them (the harness's), none of its own,
    // and none of the settings it makes for its web engine.
    expect(value("QTWEBENGINE_CHROMIUM_FLAGS")).toBe("--disable-gpu");
    expect(value("QT_QUICK_BACKEND")).toBe(process.env.QT_QUICK_BACKEND);
    expect(value("QT_XCB_GL_INTEGRATION")).toBe(process.env.QT_XCB_GL_INTEGRATION);
    expect(value("XDG_DATA_HOME")).toBe(join(app.home, "data"));
  });

  it("refuses a web fetch of a local address", async () => {
    expect(await app.invoke("chat", "http_get", { url: "http://127.1:9/", maxBytes: null, timeoutMs: null, accept: null })).toEqual({
      ok: false,
      error: "Akses ke IP lokal/private ditolak untuk skill web.",
    });
  });
});
