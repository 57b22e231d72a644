// Sending a file of the share folder to the Telegram chat: the page checks the two share settings,
// brings the main window forward, asks the user there (ShareConfirmDialog) and waits at most 90 s,
// then lets the host upload the file. Every outcome is told to the chat; nothing here throws.
//
// The pending question lives in this page's memory: at most one, with at most one listener (the
// dialog of the main window).
import { openMain, tgSendFile } from "../bridge/hostCommands";
import { getSettingsWithoutSecrets } from "../store/settings";
import { errorText, sendTelegramMessage } from "./api";

export const shareConfirmTimeoutMs = 90_000;
/**
 * The longest the bot waits for the host's upload: past its own limits (ten minutes for the whole
 * request), so it never gives up on an upload that still goes out, yet always goes on.
 */
export const shareUploadTimeoutMs = 660_000;
/** What the chat hears when the upload did not finish within `shareUploadTimeoutMs`. */
export const uploadTimedOutText = "Gagal kirim ke Telegram. Cek koneksi internet.";

export const shareTexts = {
  off: "Fitur kirim file lagi mati. Nyalain di Settings → Koneksi.",
  noFolder: "Folder share belum diset di Settings → Koneksi.",
  asking: (name: string) => `Minta izin di PC dulu buat kirim "${name}"…`,
  refused: "Dibatalin dari PC. 🙅",
  sent: (uploaded: string) => `✅ Terkirim: ${uploaded}`,
  failed: (message: string) => `Gagal kirim: ${message}`,
} as const;

export interface PendingShare {
  name: string;
  resolve: (send: boolean) => void;
}

let pending: PendingShare | null = null;
let listener: (() => void) | null = null;

function tell(): void {
  try {
    listener?.();
  } catch {
    // a failing listener changes nothing of the request
  }
}

/** Opens the one pending request (an older one is answered no) and waits for its answer. */
export function requestShareConfirm(name: string, timeoutMs: number = shareConfirmTimeoutMs): Promise<boolean> {
  pending?.resolve(false);
  return new Promise<boolean>((settle) => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const request: PendingShare = {
      name,
      resolve: (send) => {
        if (timer !== null) clearTimeout(timer);
        timer = null;
        settle(send);
      },
    };
    pending = request;
    timer = setTimeout(() => {
      timer = null;
      if (pending !== request) return;
      pending = null;
      tell();
      settle(false);
    }, timeoutMs);
    tell();
  });
}

export function getPendingShare(): PendingShare | null {
  return pending;
}

/** Answers the pending request, if there is one. */
export function answerShareConfirm(send: boolean): void {
  const taken = pending;
  pending = null;
  tell();
  taken?.resolve(send);
}

/** Makes `onChange` the one listener of the pending request; gives its removal. */
export function onShareConfirmChange(onChange: () => void): () => void {
  listener = onChange;
  return () => {
    if (listener === onChange) listener = null;
  };
}

/** Handles the file command of the allowed chat: asks on the desktop, then sends or says why not. */
export async function shareFileToTelegram(token: string, chatId: number, name: string): Promise<void> {
  let folder: string;
  try {
    const settings = await getSettingsWithoutSecrets();
    if (settings["telegram.shareEnabled"] !== "true") return sendTelegramMessage(token, chatId, shareTexts.off);
    folder = (settings["telegram.shareFolder"] ?? "").trim();
  } catch (e) {
    return sendTelegramMessage(token, chatId, shareTexts.failed(errorText(e, token)));
  }
  if (folder === "") return sendTelegramMessage(token, chatId, shareTexts.noFolder);

  openMain().catch(() => undefined);
  await sendTelegramMessage(token, chatId, shareTexts.asking(name));
  if (!(await requestShareConfirm(name))) return sendTelegramMessage(token, chatId, shareTexts.refused);

  let outcome: string;
  let timer: ReturnType<typeof setTimeout> | null = null;
  try {
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(uploadTimedOutText)), shareUploadTimeoutMs);
    });
    outcome = shareTexts.sent(await Promise.race([tgSendFile(token, chatId, folder, name), limit]));
  } catch (e) {
    outcome = shareTexts.failed(errorText(e, token));
  } finally {
    if (timer !== null) clearTimeout(timer);
  }
  await sendTelegramMessage(token, chatId, outcome);
}
