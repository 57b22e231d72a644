// The shell services seen from the pages of the real program: the fetch bridge's grants and URL
// scope, notifications reaching the desktop's notification service, secrets kept out of the
// database file, the version query and restart's grant.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type IncomingMessage, type Server } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startApp, waitFor, type RunningApp } from "./harness";

interface Hit {
  method: string;
  url: string;
  headers: IncomingMessage["headers"];
  body: string;
}

let app: RunningApp;
let server: Server;
let base = "";
let port = 0;
const hits: Hit[] = [];
let fake: ChildProcess | null = null;
let recordDir = "";
let recordFile = "";

function startServer(): Promise<void> {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += String(c)));
    req.on("end", () => {
      hits.push({ method: req.method ?? "", url: req.url ?? "", headers: req.headers, body });
      res.writeHead(200, { "Content-Type": "application/json", "X-Served-By": "e2e" });
      res.end(JSON.stringify({ got: body }));
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      const addr = server.address();
      port = typeof addr === "object" && addr ? addr.port : 0;
      base = `http://127.0.0.1:${port}`;
      resolve();
    }),
  );
}

/** How long the set-up waits for another holder of the notification service's name to let it go. */
const nameWaitMs = 20000;

/**
 * Starts the fake notification service and waits until it owns org.freedesktop.Notifications on the
 * session bus. It starts before the program: a notification the program sent first (its check-in of
 * the hour) could otherwise bring up the desktop's own notification service, which would then hold
 * the name. When another process holds the name the fake waits for it; the set-up fails (it never
 * skips the tests) if the name is not free in time, and says who holds it.
 */
function startFakeNotifications(): Promise<void> {
  const exe = join(dirname(process.env.TAVO_BIN ?? "build/test/tavo-doroz"), "fake_notifications");
  if (!existsSync(exe)) throw new Error(`no ${exe}: build the test build first`);
  recordDir = mkdtempSync(join(tmpdir(), "tavo-notifications-"));
  recordFile = join(recordDir, "notifications.jsonl");
  const proc = spawn(exe, [recordFile], { stdio: ["ignore", "pipe", "pipe"] });
  fake = proc;
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(
      () => reject(new Error(`the fake notification service did not get its name within ${nameWaitMs} ms: ${out}`)),
      nameWaitMs,
    );
    proc.stdout?.on("data", (d) => {
      out += String(d);
      if (out.includes("ready")) {
        clearTimeout(timer);
        resolve();
      }
    });
    proc.stderr?.on("data", (d) => (out += String(d)));
    proc.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`fake notification service ended (${code}): ${out}`));
    });
  });
}

/** Ends the fake and waits until it is gone (and its name free for whoever comes next). */
async function stopFakeNotifications(): Promise<void> {
  const proc = fake;
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
  proc.removeAllListeners("exit");
  const gone = new Promise<void>((resolve) => proc.once("exit", () => resolve()));
  proc.kill("SIGTERM");
  await gone;
}

function shownNotifications(): { app: string; summary: string; body: string }[] {
  if (!existsSync(recordFile)) return [];
  return readFileSync(recordFile, "utf8")
    .split("\n")
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l));
}

beforeAll(async () => {
  await startServer();
  await startFakeNotifications();
  app = await startApp();
});

afterAll(async () => {
  await app?.stop();
  await stopFakeNotifications();
  if (recordDir) rmSync(recordDir, { recursive: true, force: true });
  await new Promise<void>((r) => server?.close(() => r()));
});

describe("HTTP fetch bridge", () => {
  it("is refused to the fox page with the exact text, and nothing is sent", async () => {
    const before = hits.length;
    const r = await app.invoke("fox", "http.fetch", { rid: 1, url: `${base}/fox` });
    expect(r).toEqual({ ok: false, error: "Command http.fetch not allowed by ACL" });
    expect(hits.length).toBe(before);
  });

  it("carries the main page's request to a server on 127.0.0.1 and back", async () => {
    const r = await app.invoke("main", "http.fetch", {
      rid: 2,
      url: `${base}/v1/chat/completions`,
      method: "POST",
      headers: { Authorization: "Bearer e2e-key", "Content-Type": "application/json" },
      body: '{"model":"auto"}',
    });
    expect(r.ok).toBe(true);
    const v = (r as { value: { status: number; headers: Record<string, string>; body: string } }).value;
    expect(v.status).toBe(200);
    expect(v.headers["x-served-by"]).toBe("e2e");
    expect(JSON.parse(v.body)).toEqual({ got: '{"model":"auto"}' });
    const hit = hits[hits.length - 1];
    expect(hit.method).toBe("POST");
    expect(hit.url).toBe("/v1/chat/completions");
    expect(hit.headers.authorization).toBe("Bearer e2e-key");
  });

  it("refuses plain http to a host that is not localhost or 127.0.0.1 from every page, without connecting", async () => {
    // [::ffff:127.0.0.1] would reach the test server if the scope let it through.
    const urls = [`http://[::ffff:127.0.0.1]:${port}/x`, `http://192.0.2.10:${port}/x`, `http://localhost@192.0.2.10:${port}/`];
    const before = hits.length;
    for (const label of ["main", "quick_add", "chat"] as const) {
      for (const url of urls) {
        const r = await app.invoke(label, "http.fetch", { url });
        expect(r, `${label} ${url}`).toEqual({ ok: false, error: `url not allowed on the configured scope: ${url}` });
      }
    }
    const fox = await app.invoke("fox", "http.fetch", { url: urls[0] });
    expect(fox).toEqual({ ok: false, error: "Command http.fetch not allowed by ACL" });
    expect(hits.length).toBe(before);
  });
});

describe("notifications", () => {
  it("are refused to the chat page and reach the notification service from the main page", async () => {
    const refused = await app.invoke("chat", "notification.show", { title: "Tavo Doroz", body: "dari chat" });
    expect(refused).toEqual({ ok: false, error: "Command notification.show not allowed by ACL" });
    expect(await app.invoke("main", "notification.is_permission_granted")).toEqual({ ok: true, value: true });
    const shown = await app.invoke("main", "notification.show", { title: "Tavo Doroz", body: "Pagi 👋 Belum ada todo." });
    expect(shown).toEqual({ ok: true, value: null });
    // The scheduler's own check-in of the hour may be shown beside it; the chat page's never is.
    const ours = () => shownNotifications().filter((n) => n.body === "Pagi 👋 Belum ada todo.");
    const seen = await waitFor(() => (ours().length > 0 ? ours() : null), "the notification");
    expect(seen).toEqual([{ app: "Tavo Doroz", summary: "Tavo Doroz", body: "Pagi 👋 Belum ada todo." }]);
    expect(shownNotifications().map((n) => n.body)).not.toContain("dari chat");
  });
});

describe("secrets at rest", () => {
  it("keeps a secret written from the main page out of the database file and reads it back plain", async () => {
    const secret = `sk-e2e-${Date.now()}-rahasia`;
    const stored = await app.invoke("main", "secrets.protect", { key: "llm.apiKey", value: secret });
    expect(stored).toEqual({ ok: true, value: "keyring:v1:llm.apiKey" });
    const db = "sqlite:tavo.db";
    const exec = (query: string, values: unknown[] = []) => app.invoke("main", "sql.execute", { db, query, values });
    expect(
      (await exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')))")).ok,
    ).toBe(true);
    expect((await exec("INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)", ["llm.apiKey", "keyring:v1:llm.apiKey"])).ok).toBe(true);

    const folder = join(app.home, "config", "com.tavo-doroz.app");
    const files = ["tavo.db", "tavo.db-wal"].map((f) => join(folder, f)).filter((f) => existsSync(f));
    expect(files.length).toBeGreaterThan(0);
    for (const f of files) expect(readFileSync(f).includes(Buffer.from(secret))).toBe(false);

    const row = await app.invoke("main", "sql.select", { db, query: "SELECT value FROM settings WHERE key = $1", values: ["llm.apiKey"] });
    const text = ((row as { value: { value: string }[] }).value)[0].value;
    expect(await app.invoke("main", "secrets.unprotect", { key: "llm.apiKey", stored: text })).toEqual({ ok: true, value: secret });
    expect(await app.invoke("fox", "secrets.unprotect", { key: "llm.apiKey", stored: text })).toEqual({
      ok: false,
      error: "Command secrets.unprotect not allowed by ACL",
    });
  });
});

describe("record member order", () => {
  it("the page sees active_window's members and a row's columns in their own order", async () => {
    const win = await app.invoke("main", "active_window");
    expect(win.ok).toBe(true);
    expect(Object.keys((win as { value: object }).value)).toEqual(["process", "title", "idleMs"]);
    const rows = await app.invoke("fox", "sql.select", { db: "sqlite:tavo.db", query: "SELECT 3 AS zeta, 1 AS alpha", values: [] });
    expect(rows.ok).toBe(true);
    expect(Object.keys((rows as { value: object[] }).value[0])).toEqual(["zeta", "alpha"]);
  });
});

describe("version and restart", () => {
  it("every page reads the version; only the main page may restart", async () => {
    for (const label of ["main", "quick_add", "fox", "chat"] as const) {
      expect(await app.invoke(label, "app.version")).toEqual({ ok: true, value: "0.1.2" });
    }
    for (const label of ["quick_add", "fox", "chat"] as const) {
      expect(await app.invoke(label, "process.restart")).toEqual({ ok: false, error: "Command process.restart not allowed by ACL" });
    }
  });
});
