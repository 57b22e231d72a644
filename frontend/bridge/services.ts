// The shell's services as page logic reaches them: the SQL bridge, the HTTP fetch bridge,
// notifications, secrets at rest, the app version, restart and the updater. Each goes to the
// platform installed for this page (the host channel in the program, the Node adapter in tests).
//
// Page logic outside the bridge uses these, never the platform itself: it has no way to name a
// host command.
import {
  getPlatform,
  type FetchInit,
  type FetchResponse,
  type Notifier,
  type SecretStore,
  type SqlBridge,
  type UpdateDownloadEvent,
  type UpdateInfo,
} from "./platform";

/** The SQL bridge of this page's platform (one object per installed platform). */
export const sqlBridge = (): SqlBridge => getPlatform().sql;

/** A fetch through the host's HTTP bridge. */
export const hostFetch = (url: string, init?: FetchInit): Promise<FetchResponse> => getPlatform().fetch(url, init);

export const notifier = (): Notifier => getPlatform().notifications;

export const secretStore = (): SecretStore => getPlatform().secrets;

export const appVersion = (): Promise<string> => getPlatform().appVersion();

export const restartApp = (): Promise<void> => getPlatform().restart();

/** Reads the update feed; null when the running version is current. */
export const checkForAppUpdate = (): Promise<UpdateInfo | null> => getPlatform().updater.check();

/** Downloads, verifies and installs the update found by the last check. */
export const downloadAndInstallUpdate = (onEvent?: (e: UpdateDownloadEvent) => void): Promise<void> =>
  getPlatform().updater.downloadAndInstall(onEvent);
