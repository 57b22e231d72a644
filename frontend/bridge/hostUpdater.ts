// The updater member of the host platform: the host's updater.* commands (src/shell/updater.h).
// hostServices.ts returns createHostUpdater(...) as the platform's `updater`.
//
// updater.check answers the update record or null. updater.download_and_install downloads, verifies
// and installs the update found by the last check; while it runs the host sends "updater://progress"
// events ({id, event, data}) to this window, tagged with the id the page chose for the call.
import type { Unlisten, UpdateDownloadEvent, UpdateInfo, Updater } from "./platform";

export type UpdaterCall = (name: string, args: Record<string, unknown>) => Promise<unknown>;
export type UpdaterListen = (event: string, callback: (payload: unknown) => void) => Promise<Unlisten>;

/** The event through which the host reports an update download's progress to the calling page. */
export const updaterProgressEvent = "updater://progress";

/** Turns a progress payload of the host into a download event; null for anything else. */
export function toUpdateEvent(payload: Record<string, unknown>): UpdateDownloadEvent | null {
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

let nextUpdateId = 1;

/**
 * The updater over `call` (one host command; resolves with its JSON value or rejects with an Error
 * carrying the host's text). `listen` carries the progress events; without it a download still
 * works but reports none.
 */
export function createHostUpdater(call: UpdaterCall, listen?: UpdaterListen): Updater {
  return {
    check: async (): Promise<UpdateInfo | null> => {
      const r = (await call("updater.check", {})) as Record<string, unknown> | null;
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
        await call("updater.download_and_install", { id });
      } finally {
        // The install's outcome stands: a listener that cannot be removed changes nothing about it.
        if (unlisten) await unlisten().catch((e) => console.error("[updater] progress listener not removed:", e));
      }
    },
  };
}
