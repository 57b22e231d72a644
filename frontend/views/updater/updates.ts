// Looking for an update and installing it, over the platform's updater.
import type { UpdateInfo } from "../../bridge/platform";
import { checkForAppUpdate, downloadAndInstallUpdate, restartApp } from "../../bridge/services";
import { isInternetAllowed } from "../../store/settings";

export type { UpdateInfo };

export interface UpdateProgress {
  /** Bytes received so far. */
  downloaded: number;
  /** The package's length in bytes, or null when the server gives none. */
  total: number | null;
}

export const internetOffText = "Akses internet sedang dimatikan di Skill & Izin.";

/**
 * Asks the updater for an update. A quiet check (`silent` is anything but false) never fails: it
 * gives null instead. A loud one passes its failure on.
 */
export async function checkForUpdate(opts: { silent?: boolean } = {}): Promise<UpdateInfo | null> {
  const silent = opts.silent !== false;
  try {
    if (!(await isInternetAllowed())) {
      if (!silent) throw new Error(internetOffText);
      return null;
    }
    const update = await checkForAppUpdate();
    return update ?? null;
  } catch (e) {
    console.error("[updater] check failed:", e);
    if (!silent) throw e;
    return null;
  }
}

/**
 * Downloads and installs `update`, reporting the running byte count, then restarts the program.
 * A failure of either step passes to the caller.
 */
export async function installUpdate(
  _update: UpdateInfo,
  onProgress: (progress: UpdateProgress) => void,
): Promise<void> {
  let downloaded = 0;
  let total: number | null = null;
  await downloadAndInstallUpdate((e) => {
    switch (e.event) {
      case "Started":
        total = e.data.contentLength ?? null;
        onProgress({ downloaded: 0, total });
        break;
      case "Progress":
        downloaded += e.data.chunkLength;
        onProgress({ downloaded, total });
        break;
      case "Finished":
        onProgress({ downloaded, total });
        break;
    }
  });
  await restartApp();
}

/** The message of a failure as the dialogs show it. */
export function errorText(e: unknown): string {
  if (e && typeof e === "object" && "message" in e) {
    const message = (e as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  if (typeof e === "string" && e !== "") return e;
  return "error";
}
