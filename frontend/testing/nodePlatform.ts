// A Platform for unit tests that runs in Node: the SQL bridge over real SQLite (better-sqlite3),
// an in-memory event bus shared by every page made from it, a recording notifier, a secret store kept
// in a Map, fetch over Node's own fetch, scripted host commands and a scriptable updater.
//
// The SQL side keeps the host bridge's rules: "sqlite:tavo.db" is the one database URL; `$n` binds
// the n-th value of the list wherever it stands; integers bind as INTEGER, other numbers as REAL,
// booleans as 1/0, null and undefined as NULL; INTEGER and REAL read back as numbers, TEXT as text,
// NULL as null, BLOB as a list of byte values; foreign keys are on; ATTACH and DETACH are refused;
// a transaction left open when the call ends is rolled back and the call fails. Unlike the host,
// one call runs one statement (so a transaction cannot be run here at all).
import Database from "better-sqlite3";
import { spawn, spawnSync } from "node:child_process";
import * as fs from "node:fs";
import { constants as osConstants } from "node:os";
import * as nodePath from "node:path";
import { getSystemErrorMap } from "node:util";
import {
  setPlatform,
  getPlatform,
  type ExecuteResult,
  type FetchInit,
  type FetchResponse,
  type Notifier,
  type Permission,
  type Platform,
  type SecretStore,
  type SqlBridge,
  type SqlRow,
  type SqlValue,
  type Unlisten,
  type UpdateDownloadEvent,
  type UpdateInfo,
  type Updater,
} from "../bridge/platform";
import { windowLabels } from "../bridge/windowLabels";

export const nodeDatabaseUrl = "sqlite:tavo.db";
export const secretReferencePrefix = "keyring:v1:";

// ---------------------------------------------------------------------------------------------
// Shared state of a group of pages: the event bus and the database file.

export interface BusDelivery {
  event: string;
  payload: unknown;
  /** Window label of the sending page, or "host" for events sent with `emitFromHost`. */
  from: string | null;
  /** Window label the event was addressed to, or null for a broadcast. */
  to: string | null;
}

interface Listener {
  page: NodePage;
  event: string;
  callback: (payload: unknown) => void;
}

interface NodePage {
  label: string | null;
}

export interface NodeBus {
  /** Every event sent on this bus, in order. */
  readonly deliveries: BusDelivery[];
  /** The raw database shared by the pages of this bus (opened on first use). */
  database(): Database.Database;
  /** Sends an event as the host does (the tray, the fox window hooks). */
  emitFromHost(event: string, payload?: unknown, toLabel?: string | null): void;
  /** Makes every later emit fail with the given text (null: emits work again). */
  failEmits(message: string | null): void;
  /** Count of live listeners, for checking that pages unsubscribe. */
  listenerCount(event?: string): number;
  close(): void;
  /** @internal */
  _listen(page: NodePage, event: string, callback: (payload: unknown) => void): () => void;
  /** @internal */
  _emit(from: NodePage, event: string, payload: unknown, toLabel: string | null): void;
}

export interface NodeBusOptions {
  /** Database file; default ":memory:" (one private database for the pages of this bus). */
  dbPath?: string;
}

// Events cross a process boundary in the program; a JSON round trip gives listeners the same kind
// of copy here.
function serialise(payload: unknown): unknown {
  if (payload === undefined) return null;
  return JSON.parse(JSON.stringify(payload));
}

export function createNodeBus(opts: NodeBusOptions = {}): NodeBus {
  const listeners = new Set<Listener>();
  const deliveries: BusDelivery[] = [];
  let db: Database.Database | null = null;
  let emitFailure: string | null = null;
  let closed = false;

  const deliver = (from: string | null, event: string, payload: unknown, toLabel: string | null) => {
    const copy = serialise(payload);
    deliveries.push({ event, payload: copy, from, to: toLabel });
    for (const l of [...listeners]) {
      if (l.event !== event) continue;
      if (toLabel !== null && l.page.label !== toLabel) continue;
      try {
        l.callback(serialise(copy));
      } catch (e) {
        console.error(`listener of ${event} failed:`, e);
      }
    }
  };

  return {
    deliveries,
    database() {
      if (closed) throw new Error("database is closed");
      if (!db) {
        db = new Database(opts.dbPath ?? ":memory:");
        db.pragma("foreign_keys = ON");
        db.pragma("busy_timeout = 5000");
      }
      return db;
    },
    emitFromHost(event, payload, toLabel = null) {
      deliver("host", event, payload, toLabel);
    },
    failEmits(message) {
      emitFailure = message;
    },
    listenerCount(event) {
      let n = 0;
      for (const l of listeners) if (event === undefined || l.event === event) n++;
      return n;
    },
    close() {
      closed = true;
      listeners.clear();
      if (db) {
        db.close();
        db = null;
      }
    },
    _listen(page, event, callback) {
      const l: Listener = { page, event, callback };
      listeners.add(l);
      return () => {
        listeners.delete(l);
      };
    },
    _emit(from, event, payload, toLabel) {
      if (emitFailure !== null) throw new Error(emitFailure);
      deliver(from.label, event, payload, toLabel);
    },
  };
}

// ---------------------------------------------------------------------------------------------
// SQL bridge over better-sqlite3.

type BindValue = number | bigint | string | null | Buffer;

function bindValue(v: unknown, n: number): BindValue {
  if (v === null || v === undefined) return null;
  if (typeof v === "boolean") return v ? 1n : 0n;
  if (typeof v === "number") {
    // Whole numbers travel as JSON integers to the host and bind as INTEGER there.
    if (Number.isSafeInteger(v)) return BigInt(v);
    if (!Number.isFinite(v)) return null; // JSON has no infinities: they arrive as null
    return v;
  }
  if (typeof v === "string") return v;
  throw new Error(`unsupported value for parameter $${n}: ${Array.isArray(v) ? "array" : typeof v}`);
}

function readValue(v: unknown): SqlValue | number[] {
  if (v === null || v === undefined) return null;
  if (typeof v === "bigint") return Number(v);
  if (typeof v === "number" || typeof v === "string") return v;
  if (Buffer.isBuffer(v)) return Array.from(v.values());
  return String(v);
}

/** Skips white space and SQL comments; gives the first keyword of a statement, upper case. */
function leadingKeywords(query: string, count: number): string[] {
  const words: string[] = [];
  let i = 0;
  while (i < query.length && words.length < count) {
    const c = query[i];
    if (/\s/.test(c)) {
      i++;
    } else if (query.startsWith("--", i)) {
      const nl = query.indexOf("\n", i);
      i = nl < 0 ? query.length : nl + 1;
    } else if (query.startsWith("/*", i)) {
      const end = query.indexOf("*/", i + 2);
      i = end < 0 ? query.length : end + 2;
    } else {
      const m = /^[A-Za-z_]+/.exec(query.slice(i));
      if (!m) break;
      words.push(m[0].toUpperCase());
      i += m[0].length;
    }
  }
  return words;
}

function refuseAttach(query: string): void {
  const words = leadingKeywords(query, 4).filter((w) => w !== "EXPLAIN" && w !== "QUERY" && w !== "PLAN");
  if (words[0] === "ATTACH" || words[0] === "DETACH") throw new Error("not authorized");
}

function parameterNumbers(query: string): Set<number> {
  // Only the numbers are needed to build the binding object; SQLite itself checks the text.
  const found = new Set<number>();
  const re = /'(?:[^']|'')*'|"(?:[^"]|"")*"|--[^\n]*|\/\*[\s\S]*?\*\/|\$(\d+)\b/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(query))) if (m[1] !== undefined) found.add(Number(m[1]));
  return found;
}

function bindings(query: string, values: unknown): Record<string, BindValue> {
  if (values !== undefined && values !== null && !Array.isArray(values)) throw new Error("values must be a list");
  const list = (values ?? []) as unknown[];
  const out: Record<string, BindValue> = {};
  for (const n of parameterNumbers(query)) {
    if (n < 1 || n > list.length) throw new Error(`missing value for parameter $${n}`);
    out[String(n)] = bindValue(list[n - 1], n);
  }
  return out;
}

function prepare(db: Database.Database, query: string): Database.Statement {
  refuseAttach(query);
  return db.prepare(query);
}

/** The host's text for a call that leaves a transaction open. */
export const openTransactionText = "a transaction must end in the call that began it: it was rolled back";

function runStatement(db: Database.Database, query: string, values: unknown, rows: boolean) {
  const outcome = runOneStatement(db, query, values, rows);
  if (db.inTransaction) {
    db.exec("ROLLBACK");
    throw new Error(openTransactionText);
  }
  return outcome;
}

function runOneStatement(db: Database.Database, query: string, values: unknown, rows: boolean) {
  const stmt = prepare(db, query);
  const args = bindings(query, values);
  const hasParams = Object.keys(args).length > 0;
  if (stmt.reader) {
    const before = (db.prepare("SELECT total_changes() AS c").get() as { c: number }).c;
    const raw = (hasParams ? stmt.all(args) : stmt.all()) as Record<string, unknown>[];
    const after = (db.prepare("SELECT total_changes() AS c").get() as { c: number }).c;
    const last = (db.prepare("SELECT last_insert_rowid() AS id").get() as { id: number }).id;
    const out = rows
      ? raw.map((r) => {
          const row: Record<string, SqlValue | number[]> = {};
          for (const [k, v] of Object.entries(r)) row[k] = readValue(v);
          return row as SqlRow;
        })
      : [];
    return { rows: out, result: { rowsAffected: after - before, lastInsertId: last } };
  }
  const info = hasParams ? stmt.run(args) : stmt.run();
  return {
    rows: [] as SqlRow[],
    result: { rowsAffected: info.changes, lastInsertId: Number(info.lastInsertRowid) },
  };
}

function createSqlBridge(bus: NodeBus, log: SqlLogEntry[]): SqlBridge {
  const loaded = new Set<string>();
  const open = (db: string) => {
    if (db !== nodeDatabaseUrl || !loaded.has(db)) throw new Error(`database ${db} not loaded`);
    return bus.database();
  };
  return {
    async load(url) {
      if (url !== nodeDatabaseUrl) throw new Error(`unknown database ${url}`);
      bus.database();
      loaded.add(url);
      return url;
    },
    async execute(db, query, values) {
      log.push({ kind: "execute", query, values: values ?? [] });
      return runStatement(open(db), query, values, false).result as ExecuteResult;
    },
    async select<T = SqlRow>(db: string, query: string, values?: SqlValue[]) {
      log.push({ kind: "select", query, values: values ?? [] });
      return runStatement(open(db), query, values, true).rows as T[];
    },
    async close(db) {
      if (db === undefined) {
        const had = loaded.size > 0;
        loaded.clear();
        return had;
      }
      return loaded.delete(db);
    },
  };
}

// ---------------------------------------------------------------------------------------------
// The page.

export interface SqlLogEntry {
  kind: "execute" | "select";
  query: string;
  values: SqlValue[];
}

export interface InvokeCall {
  command: string;
  args: Record<string, unknown>;
}

/** A scripted answer: a value (resolved as is), or a function of the arguments (may throw or be async). */
export type CommandAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export interface ShownNotification {
  title: string;
  body: string;
}

export interface NodePlatformOptions {
  /** Shares events and the database with other pages made with the same bus. */
  bus?: NodeBus;
  /** Database file for a new private bus (ignored when `bus` is given); default ":memory:". */
  dbPath?: string;
  /** The window label this page reports; default the main window's. */
  windowLabel?: string | null;
  /** Scripted answers of host commands by name; a command without an answer is rejected as unknown. */
  commands?: Record<string, CommandAnswer>;
  /** Whether notification permission is granted at the start; default "granted". */
  notificationPermission?: Permission;
  /** What a permission request answers (and then keeps); default: the permission as it stands. */
  permissionOnRequest?: Permission;
  /** Stands in for Node's fetch. */
  fetch?: typeof globalThis.fetch;
  appVersion?: string;
}

export interface NodeNotifier extends Notifier {
  permission: Permission;
  permissionOnRequest: Permission | null;
  readonly shown: ShownNotification[];
  readonly permissionRequests: number;
  /** Makes every later show fail with this text (null: shows work again). */
  failShows: string | null;
}

export interface NodeSecretStore extends SecretStore {
  /** The protected values, by setting key. */
  readonly vault: Map<string, string>;
  /** Makes protect and unprotect fail with this text (null: they work). */
  failWith: string | null;
}

export interface NodeUpdater extends Updater {
  /** What the next `check` gives (a function may throw). */
  nextCheck: UpdateInfo | null | (() => UpdateInfo | null | Promise<UpdateInfo | null>);
  /** The events `downloadAndInstall` reports, or a function that runs in its place. */
  install: UpdateDownloadEvent[] | ((onEvent?: (e: UpdateDownloadEvent) => void) => Promise<void>);
  checks: number;
  installs: number;
}

export interface NodePlatform extends Platform {
  readonly bus: NodeBus;
  readonly calls: InvokeCall[];
  readonly sqlLog: SqlLogEntry[];
  readonly notifications: NodeNotifier;
  readonly secrets: NodeSecretStore;
  readonly updater: NodeUpdater;
  readonly restarts: number;
  /** Sets or replaces the scripted answer of a host command. */
  script(command: string, answer: CommandAnswer): void;
  /** The raw database, for tests that look at the tables. */
  database(): Database.Database;
  /** Ends this page: its listeners go away; a private bus is closed with its database. */
  close(): void;
}

function toHeaders(h: Headers): Record<string, string> {
  const out: Record<string, string> = {};
  h.forEach((value, key) => {
    out[key.toLowerCase()] = value;
  });
  return out;
}

export function createNodePlatform(opts: NodePlatformOptions = {}): NodePlatform {
  const ownBus = !opts.bus;
  const bus = opts.bus ?? createNodeBus({ dbPath: opts.dbPath });
  const page: NodePage = { label: opts.windowLabel === undefined ? windowLabels.main : opts.windowLabel };
  const unsubscribers = new Set<() => void>();
  const calls: InvokeCall[] = [];
  const sqlLog: SqlLogEntry[] = [];
  const commands = new Map<string, CommandAnswer>(Object.entries(opts.commands ?? {}));
  const fetchImpl = opts.fetch ?? globalThis.fetch;
  let restarts = 0;

  let permissionRequests = 0;
  const notifier: NodeNotifier = {
    permission: opts.notificationPermission ?? "granted",
    permissionOnRequest: opts.permissionOnRequest ?? null,
    shown: [],
    get permissionRequests() {
      return permissionRequests;
    },
    failShows: null,
    async isPermissionGranted() {
      return notifier.permission === "granted";
    },
    async requestPermission() {
      permissionRequests++;
      if (notifier.permissionOnRequest !== null) notifier.permission = notifier.permissionOnRequest;
      return notifier.permission;
    },
    async show(title, body) {
      if (notifier.failShows !== null) throw new Error(notifier.failShows);
      notifier.shown.push({ title, body });
    },
  };

  const vault = new Map<string, string>();
  const secrets: NodeSecretStore = {
    vault,
    failWith: null,
    async protect(key, value) {
      // As on the host, clearing never fails: an empty value is kept as it stands.
      if (value === "") {
        if (secrets.failWith === null) vault.delete(key);
        return "";
      }
      if (secrets.failWith !== null) throw new Error(secrets.failWith);
      vault.set(key, value);
      return secretReferencePrefix + key;
    },
    async unprotect(_key, stored) {
      if (!secrets.isProtected(stored)) return stored;
      if (secrets.failWith !== null) throw new Error(secrets.failWith);
      const name = stored.slice(secretReferencePrefix.length);
      const value = vault.get(name);
      if (value === undefined) throw new Error(`secret ${name} not found`);
      return value;
    },
    isProtected(stored) {
      return typeof stored === "string" && stored.startsWith(secretReferencePrefix);
    },
  };

  const updater: NodeUpdater = {
    nextCheck: null,
    install: [],
    checks: 0,
    installs: 0,
    async check() {
      updater.checks++;
      const next = updater.nextCheck;
      return typeof next === "function" ? await next() : next;
    },
    async downloadAndInstall(onEvent) {
      updater.installs++;
      if (typeof updater.install === "function") return updater.install(onEvent);
      for (const e of updater.install) onEvent?.(e);
    },
  };

  const platform: NodePlatform = {
    bus,
    calls,
    sqlLog,
    notifications: notifier,
    secrets,
    updater,
    get restarts() {
      return restarts;
    },
    windowLabel() {
      return page.label;
    },
    async invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push({ command, args: serialise(args) as Record<string, unknown> });
      if (!commands.has(command)) throw new Error(`Command ${command} not found`);
      const answer = commands.get(command);
      const value = typeof answer === "function" ? await (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
      return serialise(value) as T;
    },
    send(command: string, args: Record<string, unknown> = {}): void {
      platform.invoke(command, args).catch(() => undefined);
    },
    async emit(event, payload) {
      bus._emit(page, event, payload, null);
    },
    async emitTo(label, event, payload) {
      bus._emit(page, event, payload, label);
    },
    async listen<T = unknown>(event: string, callback: (payload: T) => void): Promise<Unlisten> {
      const off = bus._listen(page, event, callback as (p: unknown) => void);
      unsubscribers.add(off);
      return async () => {
        off();
        unsubscribers.delete(off);
      };
    },
    sql: createSqlBridge(bus, sqlLog),
    async fetch(url: string, init: FetchInit = {}): Promise<FetchResponse> {
      const res = await fetchImpl(url, {
        method: init.method ?? "GET",
        headers: init.headers,
        body: init.body,
        signal: init.signal,
      });
      let bodyText: Promise<string> | null = null;
      return {
        status: res.status,
        ok: res.ok,
        headers: toHeaders(res.headers),
        text() {
          bodyText ??= res.text();
          return bodyText;
        },
      };
    },
    async appVersion() {
      return opts.appVersion ?? "0.1.2";
    },
    async restart() {
      restarts++;
    },
    script(command, answer) {
      commands.set(command, answer);
    },
    database() {
      return bus.database();
    },
    close() {
      for (const off of unsubscribers) off();
      unsubscribers.clear();
      if (ownBus) bus.close();
    },
  };
  return platform;
}

/**
 * Installs a fresh Node platform as the page's platform (for a test). `cleanup` uninstalls it and
 * closes it; it may be called more than once.
 */
export function installNodePlatform(opts: NodePlatformOptions = {}): { platform: NodePlatform; cleanup: () => void } {
  const platform = createNodePlatform(opts);
  setPlatform(platform);
  let done = false;
  const cleanup = () => {
    if (done) return;
    done = true;
    try {
      if (getPlatform() === platform) setPlatform(null);
    } catch {
      // no platform installed any more
    }
    platform.close();
  };
  return { platform, cleanup };
}

// ---------------------------------------------------------------------------------------------
// Test support: the host's process and workspace-file commands on this machine, for tests that
// want real processes and files behind the skills (`p.script(name, diskHostCommands[name])`).
// They keep the host's arguments, results, limits, refusal texts and workspace containment, and
// its way with links: paths are resolved with their links followed and must stay inside; a write
// through a link inside goes to its target; deleting a link removes the link; a link that leads
// nowhere is refused; only regular files are read or written; a replaced file is written to a
// temporary file beside it that then takes its place. Processes run with Node's child_process
// (`sh -c` for run_shell), files with node:fs. System errors read as the host's do ("Permission
// denied").

const outputCap = 204_800;
const cutNote = "\n...(output dipotong)";
/** After the program has ended, how long a descendant that still holds its pipes is listened to. */
const drainGraceMs = 1_000;

/** The system's description of an error, worded as the host gives it. */
function systemText(e: unknown): string {
  const errno = (e as NodeJS.ErrnoException | null)?.errno;
  const known = typeof errno === "number" ? getSystemErrorMap().get(errno) : undefined;
  if (known) return known[1].charAt(0).toUpperCase() + known[1].slice(1);
  return e instanceof Error ? e.message : String(e);
}

const errorCode = (e: unknown): string | undefined => (e as NodeJS.ErrnoException | null)?.code;

function capturedText(stream: NodeJS.ReadableStream | null): () => string {
  const kept: Buffer[] = [];
  let size = 0;
  let cut = false;
  stream?.on("data", (block: Buffer) => {
    const room = outputCap - size;
    if (block.length > room) cut = true;
    if (room > 0) {
      const part = block.subarray(0, room);
      kept.push(part);
      size += part.length;
    }
  });
  return () => Buffer.concat(kept).toString("utf8") + (cut ? cutNote : "");
}

/** ASCII white space trimmed from both ends, as the host trims. */
const trimAscii = (text: string): string => text.replace(/^[ \t\n\r\v\f]+|[ \t\n\r\v\f]+$/g, "");

/**
 * Runs a program with an argument list in its own process group; the group is killed at the time
 * limit. A descendant that keeps the pipes open after the program ended is listened to for a second
 * at most (never past the limit).
 */
function runCapped(
  program: string,
  args: string[],
  cwd: unknown,
  timeoutMs: unknown,
  env: NodeJS.ProcessEnv = process.env,
): Promise<Record<string, unknown>> {
  const limit = timeoutMs === null || timeoutMs === undefined ? 30_000 : Math.min(300_000, Math.max(1_000, Number(timeoutMs)));
  const dir = typeof cwd === "string" && trimAscii(cwd) !== "" ? trimAscii(cwd) : undefined;
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const child = spawn(program, args, { cwd: dir, env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    const stdout = capturedText(child.stdout);
    const stderr = capturedText(child.stderr);
    let timedOut = false;
    let drain: NodeJS.Timeout | undefined;
    const timer = setTimeout(() => {
      timedOut = true;
      try {
        process.kill(-child.pid!, "SIGKILL");
      } catch {
        // already gone
      }
    }, limit);
    child.on("error", (e) => {
      clearTimeout(timer);
      reject(new Error(`Gagal start proses: ${systemText(e)}`));
    });
    child.on("exit", () => {
      const left = Math.max(0, limit - (Date.now() - started));
      drain = setTimeout(() => {
        child.stdout?.destroy();
        child.stderr?.destroy();
      }, timedOut ? 250 : Math.min(drainGraceMs, left));
    });
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      clearTimeout(drain);
      resolve({ code: code ?? (signal ? 128 + (osConstants.signals[signal] ?? 0) : -1), stdout: stdout(), stderr: stderr(), timedOut });
    });
  });
}

const workspaceTexts = {
  notSet: "Folder workspace belum diset (Settings → Skill & Izin).",
  notFound: "Folder workspace nggak ketemu.",
  notFolder: "Workspace bukan folder.",
  emptyPath: "Path file kosong.",
  absolute: "Path harus relatif ke folder workspace.",
  escapes: "Path nggak boleh keluar dari workspace (pakai '..').",
  outside: "Di luar folder workspace — ditolak.",
  notFile: "Itu bukan file.",
  invalidPath: "Path file nggak valid.",
};

const fail = (text: string): never => {
  throw new Error(text);
};

function resolveWorkspace(base: unknown): string {
  const text = typeof base === "string" ? base : "";
  if (trimAscii(text) === "") fail(workspaceTexts.notSet);
  let real = "";
  try {
    real = fs.realpathSync(text);
  } catch {
    fail(workspaceTexts.notFound);
  }
  if (!fs.statSync(real).isDirectory()) fail(workspaceTexts.notFolder);
  return real;
}

/** The plain names of a path relative to the workspace ("/" and "\" both separate them), or the refusal. */
function relativeNames(rel: string): string[] {
  if (/^[A-Za-z]:[\\/]/.test(rel) || /^[\\/]{2}/.test(rel)) fail(workspaceTexts.absolute);
  if (/^[A-Za-z]:/.test(rel) || /^[\\/]/.test(rel)) fail(workspaceTexts.escapes);
  const names: string[] = [];
  for (const part of rel.split(/[\\/]/)) {
    if (part === "..") fail(workspaceTexts.escapes);
    if (part !== "" && part !== ".") names.push(part);
  }
  return names;
}

const joinNames = (root: string, names: readonly string[]) => (names.length === 0 ? root : nodePath.join(root, ...names));

function liesWithin(workspace: string, path: string): boolean {
  const prefix = workspace.endsWith(nodePath.sep) ? workspace : workspace + nodePath.sep;
  return path === workspace || path.startsWith(prefix);
}

function lexists(path: string): boolean {
  try {
    fs.lstatSync(path);
    return true;
  } catch {
    return false;
  }
}

/** A path with its existing part resolved (links followed) and the rest appended. */
function weaklyResolved(path: string): string {
  let existing = path;
  const rest: string[] = [];
  for (;;) {
    try {
      return nodePath.join(fs.realpathSync(existing), ...rest);
    } catch {
      const up = nodePath.dirname(existing);
      if (up === existing) return path;
      rest.unshift(nodePath.basename(existing));
      existing = up;
    }
  }
}

/** Where a link that leads nowhere would lead, following further such links; null when unreadable. */
function danglingLinkTarget(link: string): string | null {
  for (let hops = 0; hops < 40; hops++) {
    let target: string;
    try {
      target = fs.readlinkSync(link);
    } catch {
      return null;
    }
    const next = weaklyResolved(nodePath.resolve(nodePath.dirname(link), target));
    let isLink = false;
    try {
      isLink = fs.lstatSync(next).isSymbolicLink();
    } catch {
      // nothing there: the end of the chain
    }
    if (!isLink) return next;
    link = next;
  }
  return null;
}

/** Resolves an existing path with its links followed; it must lie inside the workspace. */
function existingInside(workspace: string, path: string, label: string): string {
  let real: string;
  try {
    real = fs.realpathSync(path);
  } catch {
    if (isLink(path)) {
      const target = danglingLinkTarget(path);
      if (target === null || !liesWithin(workspace, target)) fail(workspaceTexts.outside);
    }
    return fail(`${label} nggak ketemu.`);
  }
  if (!liesWithin(workspace, real)) fail(workspaceTexts.outside);
  return real;
}

function isLink(path: string): boolean {
  try {
    return fs.lstatSync(path).isSymbolicLink();
  } catch {
    return false;
  }
}

/** A text at most `max` bytes long in UTF-8, cut before a character that does not fit. */
function utf8Prefix(text: string, max: number): string {
  let out = "";
  for (const ch of text) {
    if (Buffer.byteLength(out + ch, "utf8") > max) break;
    out += ch;
  }
  return out;
}

/** Replaces a file by way of a new file beside it that takes its place; a failed write keeps the old content. */
function replaceFile(path: string, bytes: Buffer, keepMode: number | null): void {
  const folder = nodePath.dirname(path);
  const name = nodePath.basename(path);
  let temp = "";
  let fd = -1;
  for (let attempt = 0; attempt < 8 && fd < 0; attempt++) {
    temp = nodePath.join(folder, `.${utf8Prefix(name, 40)}.tavo-${Math.random().toString(36).slice(2, 12).padEnd(10, "0")}`);
    try {
      fd = fs.openSync(temp, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | fs.constants.O_NOFOLLOW, 0o666);
    } catch (e) {
      if (errorCode(e) !== "EEXIST") fail(`Gagal nulis file: ${systemText(e)}`);
    }
  }
  if (fd < 0) fail("Gagal nulis file: File exists");
  try {
    if (keepMode !== null) fs.fchmodSync(fd, keepMode);
    fs.writeSync(fd, bytes);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = -1;
    fs.renameSync(temp, path);
  } catch (e) {
    if (fd >= 0) fs.closeSync(fd);
    fs.rmSync(temp, { force: true });
    fail(`Gagal nulis file: ${systemText(e)}`);
  }
}

/** Writes a regular file (or adds to its end); anything else that stands there is left alone. */
function writeRegularFile(path: string, bytes: Buffer, append: boolean): void {
  let keepMode: number | null = null;
  try {
    const stat = fs.lstatSync(path);
    if (!stat.isFile()) fail(workspaceTexts.notFile);
    keepMode = stat.mode & 0o7777;
  } catch (e) {
    if (!(e instanceof Error) || errorCode(e) === undefined) throw e;
    if (errorCode(e) !== "ENOENT") fail(`Gagal baca file: ${systemText(e)}`);
  }
  const { O_WRONLY, O_APPEND, O_CREAT, O_NOFOLLOW, O_NONBLOCK } = fs.constants;
  if (!append) {
    if (keepMode !== null) {
      // the file must take a write: a read-only file is not replaced
      try {
        fs.closeSync(fs.openSync(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK));
      } catch (e) {
        fail(`Gagal nulis file: ${systemText(e)}`);
      }
    }
    replaceFile(path, bytes, keepMode);
    return;
  }
  let fd = -1;
  try {
    fd = fs.openSync(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0o666);
  } catch (e) {
    fail(errorCode(e) === "ELOOP" ? workspaceTexts.notFile : `Gagal buka file: ${systemText(e)}`);
  }
  try {
    if (!fs.fstatSync(fd).isFile()) fail(workspaceTexts.notFile);
    fs.writeSync(fd, bytes);
  } catch (e) {
    if (errorCode(e) === undefined) throw e;
    fail(`Gagal nulis file: ${systemText(e)}`);
  } finally {
    fs.closeSync(fd);
  }
}

/** Makes the missing folders below an existing folder, one after the other, each a real folder. */
function makeFolders(from: string, names: readonly string[]): void {
  let path = from;
  for (const name of names) {
    path = nodePath.join(path, name);
    try {
      fs.mkdirSync(path);
    } catch (e) {
      if (errorCode(e) !== "EEXIST") fail(`Gagal bikin folder: ${systemText(e)}`);
    }
    let stat: fs.Stats;
    try {
      stat = fs.lstatSync(path);
    } catch (e) {
      return fail(`Gagal bikin folder: ${systemText(e)}`);
    }
    if (!stat.isDirectory()) fail("Gagal bikin folder: Not a directory");
  }
}

function pathArg(rel: unknown): string {
  const text = typeof rel === "string" ? rel : "";
  if (trimAscii(text) === "") fail(workspaceTexts.emptyPath);
  return text;
}

const gitReadOnlyOptions = [
  "-c",
  "core.hooksPath=/dev/null",
  "--no-optional-locks",
  "-c",
  "status.submoduleSummary=false",
  "-c",
  "log.showSignature=false",
  "-c",
  "diff.external=",
];

/** The environment that switches off every filter and diff driver the configuration keys name. */
function gitDriverOverrides(keys: string): Record<string, string> {
  const settings: Array<[string, string]> = [];
  const seen = new Set<string>();
  for (const key of keys.split(/[\0\n]/)) {
    const first = key.indexOf(".");
    const last = key.lastIndexOf(".");
    if (first < 0 || last <= first + 1) continue;
    const section = key.slice(0, first);
    const driver = `${section}.${key.slice(first + 1, last)}.`;
    if ((section !== "filter" && section !== "diff") || seen.has(driver)) continue;
    seen.add(driver);
    if (section === "filter") {
      settings.push([`${driver}clean`, ""], [`${driver}smudge`, ""], [`${driver}process`, ""], [`${driver}required`, "false"]);
    } else {
      settings.push([`${driver}command`, ""], [`${driver}textconv`, ""]);
    }
  }
  const env: Record<string, string> = { GIT_CONFIG_COUNT: String(settings.length) };
  settings.forEach(([key, value], i) => {
    env[`GIT_CONFIG_KEY_${i}`] = key;
    env[`GIT_CONFIG_VALUE_${i}`] = value;
  });
  return env;
}

export const diskHostCommands: Record<string, (args: Record<string, unknown>) => unknown> = {
  run_shell: async ({ command, cwd, timeoutMs }) => {
    const text = typeof command === "string" ? trimAscii(command) : "";
    if (text === "") throw new Error("Perintah kosong.");
    return runCapped("sh", ["-c", text], cwd, timeoutMs);
  },
  // as the host does: no file-system monitor program, every path literal, never a credential prompt;
  // and a run other than stage, commit and push runs nothing the repository names
  run_git: async ({ args, cwd }) => {
    const given = (args as unknown[]).map(String);
    const env: NodeJS.ProcessEnv = { ...process.env, GIT_TERMINAL_PROMPT: "0" };
    const options = ["-c", "core.fsmonitor=false", "--literal-pathspecs"];
    if (!["add", "commit", "push"].includes(given[0] ?? "")) {
      options.push(...gitReadOnlyOptions);
      const dir = typeof cwd === "string" && trimAscii(cwd) !== "" ? trimAscii(cwd) : undefined;
      const found = spawnSync("git", [...options, "config", "--null", "--name-only", "--get-regexp", "^(filter|diff)\\."], {
        cwd: dir,
        env,
        encoding: "utf8",
      });
      if (found.error) throw new Error(`Gagal start proses: ${systemText(found.error)}`);
      if (found.status !== 0 && found.status !== 1) {
        return { code: found.status ?? -1, stdout: found.stdout, stderr: found.stderr, timedOut: false };
      }
      Object.assign(env, gitDriverOverrides(found.stdout));
      if (given[0] === "status") given.splice(1, 0, "--ignore-submodules=dirty");
    }
    return runCapped("git", [...options, ...given], cwd, null, env);
  },
  fs_list: ({ base, rel }) => {
    const workspace = resolveWorkspace(base);
    const names = relativeNames(typeof rel === "string" ? rel : "");
    const folder = existingInside(workspace, joinNames(workspace, names), "Folder");
    let found: string[] = [];
    try {
      found = fs.readdirSync(folder);
    } catch (e) {
      fail(`Gagal baca folder: ${systemText(e)}`);
    }
    const entries = found.map((name) => {
      let stat: fs.Stats;
      try {
        stat = fs.lstatSync(nodePath.join(folder, name));
      } catch (e) {
        // removed since the listing named it: no longer part of the folder
        if (errorCode(e) === "ENOENT") return null;
        return fail(`Gagal baca isi folder: ${systemText(e)}`);
      }
      // a link to a folder is no folder; the size is the entry's own, as the listing gives it
      return { name, isDir: stat.isDirectory(), size: stat.size };
    }).filter((entry) => entry !== null);
    const key = (name: string) => Buffer.from(name.toLowerCase(), "utf8");
    return entries.sort((a, b) => Number(b.isDir) - Number(a.isDir) || Buffer.compare(key(a.name), key(b.name)));
  },
  fs_read: ({ base, rel, maxBytes }) => {
    const workspace = resolveWorkspace(base);
    const names = relativeNames(pathArg(rel));
    const file = existingInside(workspace, joinNames(workspace, names), "File");
    const limit = maxBytes === null || maxBytes === undefined ? 2_097_152 : Math.min(Number(maxBytes), 5_242_880);
    let fd = -1;
    try {
      // never waits on a FIFO; it is refused just after
      fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
    } catch (e) {
      fail(errorCode(e) === "ELOOP" ? workspaceTexts.notFile : `Gagal buka file: ${systemText(e)}`);
    }
    try {
      if (!fs.fstatSync(fd).isFile()) fail(workspaceTexts.notFile);
      const buffer = Buffer.alloc(limit);
      let n = 0;
      while (n < limit) {
        const got = fs.readSync(fd, buffer, n, limit - n, null);
        if (got === 0) break;
        n += got;
      }
      return buffer.subarray(0, n).toString("utf8");
    } catch (e) {
      if (errorCode(e) === undefined) throw e;
      return fail(`Gagal baca file: ${systemText(e)}`);
    } finally {
      fs.closeSync(fd);
    }
  },
  fs_write: ({ base, rel, content, append }) => {
    const workspace = resolveWorkspace(base);
    const relText = pathArg(rel);
    const bytes = Buffer.from(String(content), "utf8");
    if (bytes.length > 2_097_152) fail("Konten terlalu besar untuk sekali tulis (maks 2 MB).");
    const target = joinNames(workspace, relativeNames(relText));

    // The nearest folder above the target that exists (a link counts, even one that leads
    // nowhere) must lie inside; only then are the missing folders made below it.
    const folder = nodePath.dirname(target);
    if (folder === target) fail(workspaceTexts.invalidPath);
    let existing = folder;
    const missing: string[] = [];
    while (!lexists(existing)) {
      const up = nodePath.dirname(existing);
      if (up === existing) fail(workspaceTexts.invalidPath);
      missing.unshift(nodePath.basename(existing));
      existing = up;
    }
    const existingReal = existingInside(workspace, existing, "Folder induk");
    if (missing.length > 0) makeFolders(existingReal, missing);
    const parent = existingInside(workspace, folder, "Folder induk");

    let destination = nodePath.join(parent, nodePath.basename(target));
    if (lexists(target)) {
      try {
        destination = existingInside(workspace, target, "File");
      } catch (e) {
        // a link that leads nowhere inside the workspace is no file to write through
        fail(errorText(e) === workspaceTexts.outside ? workspaceTexts.outside : workspaceTexts.notFile);
      }
    }
    writeRegularFile(destination, bytes, append === true);
    return bytes.length;
  },
  fs_delete: ({ base, rel }) => {
    const workspace = resolveWorkspace(base);
    const names = relativeNames(pathArg(rel));
    if (names.length === 0) fail("Nggak boleh hapus folder workspace-nya sendiri.");
    // The folder that holds the entry is resolved; the entry itself is not followed, so deleting
    // a link removes the link and never what it points to.
    const parent = existingInside(workspace, joinNames(workspace, names.slice(0, -1)), "File");
    const entry = nodePath.join(parent, names[names.length - 1]);
    let stat: fs.Stats;
    try {
      stat = fs.lstatSync(entry);
    } catch (e) {
      return fail(errorCode(e) === "ENOENT" ? "File nggak ketemu." : `Gagal baca: ${systemText(e)}`);
    }
    if (stat.isDirectory()) {
      try {
        fs.rmdirSync(entry);
      } catch (e) {
        fail(`Gagal hapus folder (harus kosong): ${systemText(e)}`);
      }
    } else {
      try {
        fs.unlinkSync(entry);
      } catch (e) {
        fail(`Gagal hapus file: ${systemText(e)}`);
      }
    }
    return null;
  },
};

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));
