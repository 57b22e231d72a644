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
  UpdateDownloadEvent,
  UpdateInfo,
} from "./platform";

export type HostCall = (name: string, args: Record<string, unknown>) => Promise<unknown>;
export type HostListen = (event: string, callback: (payload: unknown) => void) => Promise<Unlisten>;

export type HostServices = Pick<
  Platform,
  "sql" | "fetch" | "notifications" | "secrets" | "appVersion" | "restart" | "updater"
>;

/** The reference text that a protected secret leaves in its settings row. */
export const secretReferencePrefix = "keyring:v1:";
/** The event through which the host reports an update download's progress to the calling page. */
export const updaterProgressEvent = "updater://progress";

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

function toUpdateEvent(payload: Record<string, unknown>): UpdateDownloadEvent | null {
  const data = (payload.data ?? {}) as Record<string, unknown>;
  switch (payload.event) {
    case "Started": {
      const len = data.contentLength;
      return { event: "Started", data: typeof len === "number" ? { contentLength: len } : {} };
    }
    case "Progress":
      return { event: "Progress", data: { chunkLength: typeof data.chunkLength === "number" ? data.chunkLength : 0 } };
    case "Finished":
      return { event: "Finished" };
    default:
      return null;
  }
}

let nextRequestId = 1;
let nextUpdateId = 1;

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
    updater: {
      check: async (): Promise<UpdateInfo | null> => {
        const r = await invoke<Record<string, unknown> | null>("updater.check");
        if (!r) return null;
        const info: UpdateInfo = { version: String(r.version), currentVersion: String(r.currentVersion ?? "") };
        if (typeof r.date === "string") info.date = r.date;
        if (typeof r.body === "string") info.body = r.body;
        return info;
      },
      downloadAndInstall: async (onEvent?: (e: UpdateDownloadEvent) => void) => {
        const id = `update-${nextUpdateId++}`;
        let unlisten: Unlisten | null = null;
        if (onEvent && listen) {
          unlisten = await listen(updaterProgressEvent, (payload) => {
            const p = payload as Record<string, unknown> | null;
            if (!p || p.id !== id) return;
            const e = toUpdateEvent(p);
            if (e) onEvent(e);
          });
        }
        try {
          await invoke("updater.download_and_install", { id });
        } finally {
          if (unlisten) await unlisten();
        }
      },
    },
  };
}
