import { afterEach, describe, expect, it } from "vitest";
import {
  createNodeBus,
  createNodePlatform,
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
