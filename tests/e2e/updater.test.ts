// The updater for real: a copy of the program in a temp folder checks a local https feed (a
// throwaway certificate and a throwaway minisign key made here), refuses a package whose signature
// does not match, then installs a correctly signed one over its own file and restarts into it.
//
// The newer "release" is a small launcher script that runs another copy of the test build with
// TAVO_TEST_APP_VERSION=0.2.0, so the restarted program really is the new file and reports the new
// version.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import CDP from "chrome-remote-interface";
import type { Client } from "chrome-remote-interface";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startApp, waitFor, type RunningApp } from "./harness";
import { clickAt } from "./input";

const newVersion = "0.2.0";

let tmp: string;
let appDir: string;
let program: string; // the copy the program runs from, which the update replaces
let originalHash: string;
let server: Server;
let baseUrl: string;
const routes = new Map<string, Buffer>();
let feedAsked = 0; // requests for the feed the server has had
let app: RunningApp;
let restarted: Client | null = null;

function sha256(file: string): string {
  return createHash("sha256").update(readFileSync(file)).digest("hex");
}

function signWith(dir: string, data: Buffer): string {
  const file = join(dir, "to-sign");
  writeFileSync(file, data);
  execFileSync("minisign", ["-S", "-s", join(dir, "sec"), "-m", file, "-x", file + ".minisig"], { stdio: "ignore" });
  return readFileSync(file + ".minisig").toString("base64");
}

function publishFeed(version: string, signature: string): void {
  const feed = {
    version,
    notes: "Perbaikan kecil",
    pub_date: "2026-07-01T10:00:00Z",
    platforms: { "linux-x86_64": { url: `${baseUrl}/tavo-doroz-${version}`, signature } },
  };
  routes.set("/latest.json", Buffer.from(JSON.stringify(feed)));
}

/** Runs an expression in the main page of the running program. */
function inMain<T>(expression: string): Promise<T> {
  return app.evaluate<T>("main", expression);
}

/**
 * Asks for a check as the tray's "check now" does, and tells whether the page took it: a check asked
 * while another (the quiet start-up one) still runs is ignored. The page has heard the ask once a
 * listener added after its own hears it; two frames later it shows "Mengecek update..." if it took it.
 */
const askCheck = () =>
  inMain<boolean>(`new Promise((done) => {
    let taken = false;
    const look = () => {
      if ([...document.querySelectorAll(".update-toast")].some((e) => e.textContent === "Mengecek update...")) taken = true;
    };
    const watch = new MutationObserver(look);
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    let off = null;
    window.__tavoTest
      .listen("tavo://app-event", (event) => {
        if (event?.type !== "check_update") return;
        off?.();
        requestAnimationFrame(() => requestAnimationFrame(() => { look(); watch.disconnect(); done(taken); }));
      })
      .then((stop) => {
        off = stop;
        window.__tavoTest.emit("tavo://app-event", { type: "check_update" });
      });
  })`);
const text = (selector: string) =>
  inMain<string | null>(`document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
/** Clicks the dialog's button with this text where it is drawn. */
const click = (label: string) =>
  clickAt(app, "main", `[...document.querySelectorAll(".update-actions button")].find((x) => x.textContent === ${JSON.stringify(label)})`);

/** Processes started from our copies (the restarted program and its engine helpers). */
function processesOf(home: string): number[] {
  const pids: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const env = readFileSync(`/proc/${entry}/environ`, "utf8");
      if (env.split("\0").includes(`XDG_CONFIG_HOME=${join(home, "config")}`)) pids.push(Number(entry));
    } catch {
      // gone or not ours
    }
  }
  return pids;
}

beforeAll(async () => {
  const bin = process.env.TAVO_BIN;
  if (!bin) throw new Error("TAVO_BIN is not set (the test build's program)");
  tmp = mkdtempSync(join(tmpdir(), "tavo-update-e2e-"));
  appDir = join(tmp, "app");
  mkdirSync(appDir);
  mkdirSync(join(tmp, "next"));
  program = join(appDir, "tavo-doroz");
  copyFileSync(bin, program);
  chmodSync(program, 0o755);
  copyFileSync(bin, join(tmp, "next", "tavo-doroz"));
  chmodSync(join(tmp, "next", "tavo-doroz"), 0o755);
  originalHash = sha256(program);

  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
      "-keyout", join(tmp, "tls.key"), "-out", join(tmp, "tls.crt")],
    { stdio: "ignore" },
  );
  execFileSync("minisign", ["-G", "-f", "-W", "-p", join(tmp, "pub"), "-s", join(tmp, "sec")], { stdio: "ignore" });

  server = createServer({ key: readFileSync(join(tmp, "tls.key")), cert: readFileSync(join(tmp, "tls.crt")) }, (req, res) => {
    if (req.url === "/latest.json") feedAsked++;
    const body = routes.get(req.url ?? "");
    if (!body) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length }).end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  baseUrl = `https://127.0.0.1:${(server.address() as AddressInfo).port}`;
  publishFeed("0.1.2", "");

  // startApp runs TAVO_BIN: point it at the copy for this file's program.
  process.env.TAVO_BIN = program;
  try {
    app = await startApp({
      env: {
        TAVO_TEST_UPDATE_ENDPOINT: `${baseUrl}/latest.json`,
        TAVO_TEST_UPDATE_PUBKEY: readFileSync(join(tmp, "pub")).toString("base64"),
        TAVO_TEST_UPDATE_CA: join(tmp, "tls.crt"),
      },
    });
  } finally {
    process.env.TAVO_BIN = bin;
  }
});

afterAll(async () => {
  if (restarted) {
    await restarted.close().catch(() => undefined);
  }
  const home = app?.home;
  await app?.stop();
  if (home) {
    for (const pid of processesOf(home)) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {
        // already ended
      }
    }
  }
  server?.close();
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

describe("updater against a local feed", () => {
  it("an up-to-date feed shows the toast", async () => {
    expect((await app.invoke("main", "app.version")).ok).toBe(true);
    // The quiet start-up check goes first (shown later, an update it finds would replace what a test
    // shows); a check asked while it still runs is ignored: ask until one is taken.
    await waitFor(() => feedAsked > 0, "the quiet start-up check", 20000);
    await waitFor(askCheck, "a check taken", 20000);
    await waitFor(async () => (await text(".update-toast")) === "Kamu sudah pakai versi terbaru", "the up-to-date toast");
    expect(await text(".update-modal")).toBeNull();
  });

  it("an unreachable feed shows the error toast and offers nothing", async () => {
    routes.delete("/latest.json");
    await waitFor(askCheck, "a check taken", 20000);
    await waitFor(async () => ((await text(".update-toast-error")) ?? "").startsWith("Gagal cek update: "), "the error toast");
    expect(await text(".update-toast-error")).toBe("Gagal cek update: Gagal membaca feed update: server menjawab HTTP 404");
    expect(await text(".update-modal")).toBeNull();
  });

  it("only the main window may use the updater", async () => {
    for (const label of ["quick_add", "fox", "chat"] as const) {
      for (const command of ["updater.check", "updater.download", "updater.install", "updater.download_and_install"]) {
        expect(await app.invoke(label, command)).toEqual({ ok: false, error: `Command ${command} not allowed by ACL` });
      }
    }
  });

  it("a package with a broken signature is refused and the program file stays as it was", async () => {
    const launcher = Buffer.from(
      "#!/bin/sh\n" +
        "# the next release of this test: the same program, reporting another version\n" +
        "sleep 1\n" +
        `TAVO_TEST_APP_VERSION=${newVersion} exec '${join(tmp, "next", "tavo-doroz")}' "$@"\n`,
    );
    const signature = signWith(tmp, launcher);
    publishFeed(newVersion, signature);
    // The package on the server differs from the one that was signed.
    routes.set(`/tavo-doroz-${newVersion}`, Buffer.concat([launcher, Buffer.from("rm -rf \"$HOME\"\n")]));

    await waitFor(askCheck, "a check taken", 20000);
    await waitFor(() => text(".update-modal"), "the update dialog");
    expect(await text(".update-version")).toBe(`Versi v${newVersion} siap dipasang - sekarang v0.1.2`);
    await click("Update sekarang");
    const error = await waitFor(() => text(".update-error"), "the install error", 30000);
    expect(error).toMatch(/^Gagal update: Update ditolak: tanda tangan update tidak cocok/);
    expect(app.alive).toBe(true);
    expect(sha256(program)).toBe(originalHash);
    expect(readdirSync(appDir)).toEqual(["tavo-doroz"]);

    // Keep the genuine package for the next step.
    routes.set(`/tavo-doroz-${newVersion}`, launcher);
  });

  it("a newer correctly signed package installs and the program comes back reporting the new version", async () => {
    const launcher = routes.get(`/tavo-doroz-${newVersion}`)!;
    await click("Coba lagi");
    expect(await app.waitForExit(60000)).toBe(0);
    expect(readFileSync(program).equals(launcher)).toBe(true);
    expect(readdirSync(appDir)).toEqual(["tavo-doroz"]);

    // The restarted program opens its pages on the same DevTools port.
    const page = await waitFor(
      async () => {
        const res = await fetch(`http://127.0.0.1:${app.port}/json/list`, { signal: AbortSignal.timeout(3000) });
        const list = (await res.json()) as { id: string; type: string; url: string }[];
        return list.find((t) => t.type === "page" && t.url.startsWith("tavo://localhost/")) ?? null;
      },
      "a page of the restarted program",
      60000,
      300,
    );
    const client = await CDP({ host: "127.0.0.1", port: app.port, target: page.id, local: true });
    restarted = client;
    const version = await waitFor(
      async () => {
        const r = await client.Runtime.evaluate({
          expression: `window.__tavoTest ? window.__tavoTest.invoke("app.version") : null`,
          awaitPromise: true,
          returnByValue: true,
        });
        return (r.result.value as string | null) ?? null;
      },
      "the version of the restarted program",
      30000,
    );
    expect(version).toBe(newVersion);
    expect(existsSync(program)).toBe(true);
  }, 180000);
});
