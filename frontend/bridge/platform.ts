// The one seam through which the pages reach the host: commands, events, the SQL bridge, the HTTP
// fetch bridge, notifications, secrets at rest, the app version, restart and the updater.
//
// In the program the seam is the host channel (hostPlatform.ts); in unit tests a Node adapter over
// real SQLite and Node's fetch stands in for it (frontend/testing/nodePlatform.ts). Only the bridge
// modules use the installed platform; page logic calls them (hostCommands.ts, windowOps.ts,
// services.ts, events.ts) and never talks to the host by any other road.

/** A value bound to a `$n` parameter or read back from a column. */
export type SqlValue = number | string | null;
/** One row of a select: column name to value (INTEGER and REAL as numbers, TEXT as text, NULL as null). */
export type SqlRow = Record<string, SqlValue>;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface SqlBridge {
  /** Opens the database URL ("sqlite:tavo.db") and gives back its identifier (the same URL). */
  load(url: string): Promise<string>;
  execute(db: string, query: string, values?: SqlValue[]): Promise<ExecuteResult>;
  select<T = SqlRow>(db: string, query: string, values?: SqlValue[]): Promise<T[]>;
  close(db?: string): Promise<boolean>;
}

export interface FetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

/** The part of a fetch response that page logic uses. */
export interface FetchResponse {
  status: number;
  ok: boolean;
  headers: Record<string, string>;
  text(): Promise<string>;
}

export type Permission = "granted" | "denied" | "default";

export interface Notifier {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<Permission>;
  show(title: string, body: string): Promise<void>;
}

export interface SecretStore {
  /** Protects a secret value; gives the text to keep in the settings row (a reference, never the secret). */
  protect(key: string, value: string): Promise<string>;
  /** Gives the plain value of a stored text; a text that is not a protected reference comes back as it stands. */
  unprotect(key: string, stored: string): Promise<string>;
  /** Whether a stored text is a protected reference made by `protect`. */
  isProtected(stored: string): boolean;
}

export type UpdateDownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

export interface Updater {
  /** Reads the feed; null when the running version is current. */
  check(): Promise<UpdateInfo | null>;
  /** Downloads, verifies and installs the update found by the last check. */
  downloadAndInstall(onEvent?: (e: UpdateDownloadEvent) => void): Promise<void>;
}

export type Unlisten = () => Promise<void>;

export interface Platform {
  /** The label of the window this page runs in, or null when it cannot be read. */
  windowLabel(): string | null;
  /** Calls one of the host's own commands; resolves with its JSON value or rejects with its error text. */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /**
   * Runs a command whose answer nobody waits for: nothing comes back, a failure included. It reaches
   * the host in order with the calls made before and after it.
   */
  send(command: string, args?: Record<string, unknown>): void;
  /** Sends an event to every page of every window, the sender's included. */
  emit(event: string, payload?: unknown): Promise<void>;
  /** Sends an event to the pages of one window. */
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  /** Listens to an event from any page or the host; the callback gets the payload alone. */
  listen<T = unknown>(event: string, callback: (payload: T) => void): Promise<Unlisten>;
  sql: SqlBridge;
  fetch(url: string, init?: FetchInit): Promise<FetchResponse>;
  notifications: Notifier;
  secrets: SecretStore;
  appVersion(): Promise<string>;
  restart(): Promise<void>;
  updater: Updater;
}

let current: Platform | null = null;
let factory: (() => Platform) | null = null;

/** Installs the platform this page uses (the host channel in the program, an adapter in tests). */
export function setPlatform(p: Platform | null): void {
  current = p;
}

/** Lets the entry name how the platform is made, without making it before the first use. */
export function setPlatformFactory(f: (() => Platform) | null): void {
  factory = f;
}

export function getPlatform(): Platform {
  if (!current && factory) current = factory();
  if (!current) throw new Error("No host platform installed");
  return current;
}
