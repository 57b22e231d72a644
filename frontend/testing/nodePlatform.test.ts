import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import * as fs from "node:fs";
import * as os from "node:os";
import * as nodePath from "node:path";
import {
  createNodeBus,
  createNodePlatform,
  diskHostCommands,
  installNodePlatform,
  openTransactionText,
  type NodePlatform,
} from "./nodePlatform";
import { getPlatform } from "../bridge/platform";

const url = "sqlite:tavo.db";
let open: NodePlatform[] = [];
function page(opts: Parameters<typeof createNodePlatform>[0] = {}): NodePlatform {
  const p = createNodePlatform(opts);
  open.push(p);
  return p;
}
afterEach(() => {
  for (const p of open) p.close();
  open = [];
});

describe("SQL bridge of the Node platform", () => {
  it("binds $n to the n-th value wherever it stands", async () => {
    const p = page();
    const db = await p.sql.load(url);
    expect(db).toBe(url);
    await p.sql.execute(db, "CREATE TABLE t (a TEXT, b TEXT, c TEXT)");
    await p.sql.execute(db, "INSERT INTO t (a, b, c) VALUES ($2, $1, $2)", ["first", "second"]);
    expect(await p.sql.select(db, "SELECT a, b, c FROM t WHERE b = $1", ["first"])).toEqual([
      { a: "second", b: "first", c: "second" },
    ]);
    await expect(p.sql.select(db, "SELECT $1, $3", ["x", "y"])).rejects.toThrow("missing value for parameter $3");
  });

  it("maps values: whole numbers as INTEGER, others as REAL, booleans as 1/0, NULL as null", async () => {
    const p = page();
    const db = await p.sql.load(url);
    const rows = await p.sql.select(
      db,
      "SELECT $1 AS i, typeof($1) AS ti, $2 AS r, typeof($2) AS tr, $3 AS s, $4 AS n, typeof($5) AS tb, $5 AS b, x'0102' AS blob",
      [7, 0.25, "text", null, true as unknown as number],
    );
    expect(rows).toEqual([{ i: 7, ti: "integer", r: 0.25, tr: "real", s: "text", n: null, tb: "integer", b: 1, blob: [1, 2] }]);
    // A whole number concatenated into a text keeps its integer form, as it does over the host's JSON.
    expect(await p.sql.select(db, "SELECT '+' || $1 || ' day' AS d", [2])).toEqual([{ d: "+2 day" }]);
  });

  it("reports rows changed and the last insert id; enforces foreign keys; refuses ATTACH", async () => {
    const p = page();
    const db = await p.sql.load(url);
    await p.sql.execute(db, "CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    await p.sql.execute(db, "CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER NOT NULL REFERENCES parent(id))");
    expect(await p.sql.execute(db, "INSERT INTO parent (id) VALUES (5)")).toEqual({ rowsAffected: 1, lastInsertId: 5 });
    expect((await p.sql.execute(db, "CREATE TABLE other (x)")).rowsAffected).toBe(0);
    await expect(p.sql.execute(db, "INSERT INTO child (pid) VALUES (99)")).rejects.toThrow(/FOREIGN KEY/);
    await expect(p.sql.execute(db, "  /* x */ attach database ':memory:' AS evil")).rejects.toThrow("not authorized");
    await expect(p.sql.select("sqlite:other.db", "SELECT 1")).rejects.toThrow();
    await expect(p.sql.load("sqlite:other.db")).rejects.toThrow();
  });

  it("rolls back a transaction that outlives its call, as the host does", async () => {
    const bus = createNodeBus();
    const main = page({ bus });
    const fox = page({ bus });
    const db = await main.sql.load(url);
    await fox.sql.load(url);
    await main.sql.execute(db, "CREATE TABLE t (x TEXT)");
    await expect(fox.sql.execute(db, "BEGIN IMMEDIATE")).rejects.toThrow(openTransactionText);
    await main.sql.execute(db, "INSERT INTO t VALUES ('main')");
    await expect(fox.sql.execute(db, "ROLLBACK")).rejects.toThrow("no transaction is active");
    expect(await main.sql.select(db, "SELECT x FROM t")).toEqual([{ x: "main" }]);
    bus.close();
  });
});

describe("pages sharing one bus", () => {
  it("share the database and hear each other's broadcasts; emitTo reaches one window", async () => {
    const bus = createNodeBus();
    const main = page({ bus, windowLabel: "main" });
    const fox = page({ bus, windowLabel: "fox" });
    const heard: string[] = [];
    await main.listen<{ n: number }>("ev", (p) => heard.push(`main:${p.n}`));
    const unlisten = await fox.listen<{ n: number }>("ev", (p) => heard.push(`fox:${p.n}`));

    await fox.emit("ev", { n: 1 });
    await main.emitTo("fox", "ev", { n: 2 });
    bus.emitFromHost("ev", { n: 3 }, "main");
    await unlisten();
    await main.emit("ev", { n: 4 });
    expect(heard).toEqual(["main:1", "fox:1", "fox:2", "main:3", "main:4"]);

    await main.sql.load(url);
    await fox.sql.load(url);
    await main.sql.execute(url, "CREATE TABLE shared (v TEXT)");
    await main.sql.execute(url, "INSERT INTO shared VALUES ($1)", ["hello"]);
    expect(await fox.sql.select(url, "SELECT v FROM shared")).toEqual([{ v: "hello" }]);
    bus.close();
  });

  it("a failing bus makes emit reject", async () => {
    const p = page();
    p.bus.failEmits("bus down");
    await expect(p.emit("ev", {})).rejects.toThrow("bus down");
  });
});

describe("other services", () => {
  it("protects secrets as references and reads them back", async () => {
    const p = page();
    const ref = await p.secrets.protect("llm.apiKey", "sk-1");
    expect(ref).toBe("keyring:v1:llm.apiKey");
    expect(p.secrets.isProtected(ref)).toBe(true);
    expect(await p.secrets.unprotect("llm.apiKey", ref)).toBe("sk-1");
    expect(await p.secrets.unprotect("llm.apiKey", "plain")).toBe("plain");
    expect(await p.secrets.protect("llm.apiKey", "")).toBe("");
  });

  it("records host command calls and answers with their script", async () => {
    const p = page({ commands: { get_active_window: { title: "x" } } });
    p.script("fail_me", () => {
      throw new Error("Perintah kosong.");
    });
    expect(await p.invoke("get_active_window", { a: 1 })).toEqual({ title: "x" });
    await expect(p.invoke("fail_me")).rejects.toThrow("Perintah kosong.");
    await expect(p.invoke("nope")).rejects.toThrow("Command nope not found");
    expect(p.calls.map((c) => c.command)).toEqual(["get_active_window", "fail_me", "nope"]);
  });

  it("notifier keeps its permission and records what it shows", async () => {
    const p = page({ notificationPermission: "default", permissionOnRequest: "granted" });
    expect(await p.notifications.isPermissionGranted()).toBe(false);
    expect(await p.notifications.requestPermission()).toBe("granted");
    await p.notifications.show("T", "B");
    expect(p.notifications.shown).toEqual([{ title: "T", body: "B" }]);
    expect(await p.appVersion()).toBe("0.1.2");
  });

  it("installNodePlatform installs and cleanup uninstalls", () => {
    const { platform, cleanup } = installNodePlatform();
    expect(getPlatform()).toBe(platform);
    cleanup();
    expect(() => getPlatform()).toThrow("No host platform installed");
  });
});

describe("the host's file commands on this machine", () => {
  // ws/b.txt, ws/a/b.txt, ws/fifo; ws/in-link -> ws/b.txt, ws/out-link -> outside/secret.txt,
  // ws/out-dir -> outside/, ws/dangling-out -> outside/missing.txt, ws/dangling-in -> ws/missing.txt,
  // ws/dangling-dir -> outside/missing-dir
  let root = "";
  let ws = "";
  let outside = "";
  beforeEach(() => {
    root = fs.mkdtempSync(nodePath.join(os.tmpdir(), "tavo-ws-"));
    ws = nodePath.join(root, "ws");
    outside = nodePath.join(root, "outside");
    fs.mkdirSync(nodePath.join(ws, "a"), { recursive: true });
    fs.mkdirSync(outside);
    fs.writeFileSync(nodePath.join(ws, "b.txt"), "top");
    fs.writeFileSync(nodePath.join(ws, "a", "b.txt"), "inner");
    fs.writeFileSync(nodePath.join(outside, "secret.txt"), "secret");
    fs.symlinkSync(nodePath.join(ws, "b.txt"), nodePath.join(ws, "in-link"));
    fs.symlinkSync(nodePath.join(outside, "secret.txt"), nodePath.join(ws, "out-link"));
    fs.symlinkSync(outside, nodePath.join(ws, "out-dir"));
    fs.symlinkSync(nodePath.join(outside, "missing.txt"), nodePath.join(ws, "dangling-out"));
    fs.symlinkSync("missing.txt", nodePath.join(ws, "dangling-in"));
    fs.symlinkSync(nodePath.join(outside, "missing-dir"), nodePath.join(ws, "dangling-dir"));
    execFileSync("mkfifo", [nodePath.join(ws, "fifo")]);
  });
  afterEach(() => fs.rmSync(root, { recursive: true, force: true }));

  const run = async (command: string, args: Record<string, unknown>): Promise<unknown> =>
    diskHostCommands[command]({ base: ws, ...args });
  const refusal = async (command: string, args: Record<string, unknown>): Promise<string> => {
    try {
      await run(command, args);
    } catch (e) {
      return (e as Error).message;
    }
    throw new Error(`${command} ${JSON.stringify(args)} was not refused`);
  };
  const outsideText = "Di luar folder workspace — ditolak.";
  const climbs = "Path nggak boleh keluar dari workspace (pakai '..').";

  it("reads only regular files whose path stays inside, never waiting on a FIFO", async () => {
    for (const [rel, text] of [
      ["a/./b.txt", "inner"],
      ["a\\b.txt", "inner"],
      ["in-link", "top"],
    ]) {
      expect(await run("fs_read", { rel }), rel).toBe(text);
    }
    for (const [rel, error] of [
      ["a/../b.txt", climbs],
      ["C:b.txt", climbs],
      ["C:\\x\\b.txt", "Path harus relatif ke folder workspace."],
      [" ", "Path file kosong."],
      ["missing.txt", "File nggak ketemu."],
      ["out-link", outsideText],
      ["out-dir/secret.txt", outsideText],
      ["dangling-out", outsideText],
      ["dangling-in", "File nggak ketemu."],
      ["a", "Itu bukan file."],
      ["fifo", "Itu bukan file."],
    ]) {
      expect(await refusal("fs_read", { rel }), rel).toBe(error);
    }
  });

  it("writes nothing outside through links, and refuses what is no regular file", async () => {
    for (const [rel, error] of [
      ["out-link", outsideText],
      ["out-dir/new/x.txt", outsideText],
      ["dangling-out", outsideText],
      ["dangling-dir/new/x.txt", outsideText],
      ["dangling-in", "Itu bukan file."],
      ["a", "Itu bukan file."],
      ["fifo", "Itu bukan file."],
      [".", outsideText],
    ]) {
      for (const append of [false, true]) expect(await refusal("fs_write", { rel, content: "pwned", append }), rel).toBe(error);
    }
    expect(fs.readdirSync(outside)).toEqual(["secret.txt"]);
    expect(fs.readFileSync(nodePath.join(outside, "secret.txt"), "utf8")).toBe("secret");
    expect(fs.existsSync(nodePath.join(ws, "missing.txt"))).toBe(false);

    expect(await run("fs_write", { rel: "in-link", content: "new top" })).toBe(7);
    expect(fs.readFileSync(nodePath.join(ws, "b.txt"), "utf8")).toBe("new top");
    expect(fs.lstatSync(nodePath.join(ws, "in-link")).isSymbolicLink()).toBe(true);
  });

  it("replaces a file by a new one in its place, keeping its mode and leaving no temporary file", async () => {
    const file = nodePath.join(ws, "a", "b.txt");
    fs.chmodSync(file, 0o640);
    const inodeBefore = fs.statSync(file).ino;
    expect(await run("fs_write", { rel: "a/b.txt", content: "héllo" })).toBe(6);
    expect(fs.readFileSync(file, "utf8")).toBe("héllo");
    expect(fs.statSync(file).ino).not.toBe(inodeBefore);
    expect(fs.statSync(file).mode & 0o7777).toBe(0o640);
    expect(await run("fs_write", { rel: "a/b.txt", content: "!", append: true })).toBe(1);
    expect(fs.readFileSync(file, "utf8")).toBe("héllo!");
    expect(fs.readdirSync(nodePath.join(ws, "a"))).toEqual(["b.txt"]);
  });

  it("deletes a link as the link, never its target", async () => {
    for (const rel of ["out-link", "out-dir", "dangling-out", "in-link"]) {
      expect(await run("fs_delete", { rel }), rel).toBeNull();
      expect(fs.existsSync(nodePath.join(ws, rel)) || fs.readdirSync(ws).includes(rel), rel).toBe(false);
    }
    expect(fs.readFileSync(nodePath.join(outside, "secret.txt"), "utf8")).toBe("secret");
    expect(fs.readFileSync(nodePath.join(ws, "b.txt"), "utf8")).toBe("top");
    expect(await refusal("fs_delete", { rel: "." })).toBe("Nggak boleh hapus folder workspace-nya sendiri.");
    expect(await refusal("fs_delete", { rel: "a" })).toMatch(/^Gagal hapus folder \(harus kosong\): /);
  });

  it("lists a link to a folder as no folder", async () => {
    const entries = (await run("fs_list", {})) as { name: string; isDir: boolean }[];
    expect(entries.map((e) => `${e.name}:${e.isDir}`).slice(0, 3)).toEqual(["a:true", "b.txt:false", "dangling-dir:false"]);
    expect(entries.find((e) => e.name === "out-dir")?.isDir).toBe(false);
  });
});
