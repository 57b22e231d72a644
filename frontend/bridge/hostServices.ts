// The shell's services for the page (SQL bridge, fetch, notifications, secrets, version, restart,
// updater) over the host channel's call. The host's commands and their arguments are listed in
// src/shell/services.h (and src/shell/updater.h for the updater).
//
// A failure of the host arrives as its error text; it is thrown here as an Error with that text as
// its message, as the Node adapter's SQLite errors are.
import type {
  ExecuteResult,
  FetchInit,
  FetchResponse,
  Permission,
  Platform,
  SqlRow,
  SqlValue,
  Unlisten,
} from "./platform";
import { createHostUpdater } from "./hostUpdater";

export type HostCall = (name: string, args: Record<string, unknown>) => Promise<unknown>;
export type HostListen = (event: string, callback: (payload: unknown) => void) => Promise<Unlisten>;

export type HostServices = Pick<
  Platform,
  "sql" | "fetch" | "notifications" | "secrets" | "appVersion" | "restart" | "updater"
>;

/** The reference text that a protected secret leaves in its settings row. */
export const secretReferencePrefix = "keyring:v1:";
export { updaterProgressEvent } from "./hostUpdater";

interface HostFetchAnswer {
  status: number;
  url?: string;
  headers?: Record<string, string>;
  body?: string;
}

function asError(e: unknown): unknown {
  if (typeof e === "string") return new Error(e);
  return e;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("This operation was aborted", "AbortError");
}

// Request ids start at a random place in each page load: the host keys running requests by window
// and id, and a request of this window's previous page (before a reload) may still be running.
let nextRequestId = Math.floor(Math.random() * 2 ** 31) * 2 ** 20 + 1;

/**
 * The services over `call` (one host command, resolving with its JSON value or rejecting with its
 * error text). `listen` carries the updater's progress events; without it a download still works
 * but reports no progress.
 */
export function createHostServices(call: HostCall, listen?: HostListen): HostServices {
  const invoke = async <T>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
    try {
      return (await call(name, args)) as T;
    } catch (e) {
      throw asError(e);
    }
  };

  const fetch = async (url: string, init: FetchInit = {}): Promise<FetchResponse> => {
    const signal = init.signal;
    if (signal?.aborted) throw abortReason(signal);
    const rid = nextRequestId++;
    const request = invoke<HostFetchAnswer>("http.fetch", {
      rid,
      url,
      method: init.method ?? "GET",
      headers: init.headers ?? {},
      body: init.body ?? null,
    });
    let onAbort: (() => void) | null = null;
    const aborted = new Promise<never>((_, reject) => {
      onAbort = () => {
        // The host ends the transfer; the page does not wait for that.
        call("http.fetch_cancel", { rid }).catch(() => undefined);
        reject(abortReason(signal!));
      };
      signal?.addEventListener("abort", onAbort, { once: true });
    });
    let answer: HostFetchAnswer;
    try {
      answer = await (signal ? Promise.race([request, aborted]) : request);
    } finally {
      if (onAbort) signal?.removeEventListener("abort", onAbort);
    }
    request.catch(() => undefined);  // a late failure after an abort is nobody's concern
    const body = answer.body ?? "";
    return {
      status: answer.status,
      ok: answer.status >= 200 && answer.status <= 299,
      headers: answer.headers ?? {},
      text: async () => {
        // As with a browser's fetch, an abort before the body is read fails the read.
        if (signal?.aborted) throw abortReason(signal);
        return body;
      },
    };
  };

  const isProtected = (stored: string): boolean =>
    typeof stored === "string" && stored.startsWith(secretReferencePrefix);

  return {
    sql: {
      load: (url: string) => invoke<string>("sql.load", { db: url }),
      execute: (db: string, query: string, values: SqlValue[] = []) =>
        invoke<ExecuteResult>("sql.execute", { db, query, values }),
      select: <T = SqlRow>(db: string, query: string, values: SqlValue[] = []) =>
        invoke<T[]>("sql.select", { db, query, values }),
      close: (db?: string) => invoke<boolean>("sql.close", db === undefined ? {} : { db }),
    },
    fetch,
    notifications: {
      isPermissionGranted: async () => (await invoke<boolean>("notification.is_permission_granted")) === true,
      requestPermission: () => invoke<Permission>("notification.request_permission"),
      show: async (title: string, body: string) => {
        await invoke("notification.show", { title, body });
      },
    },
    secrets: {
      protect: (key: string, value: string) => invoke<string>("secrets.protect", { key, value }),
      // A text that is not a reference needs no trip to the host (and no grant).
      unprotect: async (key: string, stored: string) =>
        isProtected(stored) ? invoke<string>("secrets.unprotect", { key, stored }) : stored,
      isProtected,
    },
    appVersion: () => invoke<string>("app.version"),
    restart: async () => {
      await invoke("process.restart");
    },
    updater: createHostUpdater(invoke, listen),
  };
}
