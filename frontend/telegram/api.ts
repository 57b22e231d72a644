// The Telegram Bot API calls of the page: the token and chat id forms, one API call through the
// host's fetch bridge, and the bot-token test of the settings page.
import { hostFetch } from "../bridge/services";

export const telegramApiBase = "https://api.telegram.org";
/** Every Bot API call is aborted after this long (the long poll's 25 s plus 15). */
export const telegramRequestTimeoutMs = 40_000;

export const telegramTexts = {
  tokenEmpty: "Token masih kosong.",
  tokenMalformed: "Format token Telegram tidak valid.",
  tokenRefused: "Token ditolak Telegram. Cek lagi.",
} as const;

const botTokenForm = /^\d{5,}:[A-Za-z0-9_-]{20,}$/;
const chatIdForm = /^-?\d+$/;

export function isValidBotToken(text: string): boolean {
  return typeof text === "string" && botTokenForm.test(text.trim());
}

export function isValidChatId(text: string): boolean {
  return typeof text === "string" && chatIdForm.test(text.trim());
}

/** The trimmed chat id when it has the chat id form, else the empty text. */
export function normalizeAllowedChatId(text: string | null | undefined): string {
  if (typeof text !== "string") return "";
  const trimmed = text.trim();
  return chatIdForm.test(trimmed) ? trimmed : "";
}

export interface TokenCheckResult {
  ok: boolean;
  message: string;
}

/**
 * Calls one Bot API method ("getMe", "getUpdates?offset=..."); gives the reply parsed as JSON
 * whatever its HTTP status. A token without the bot-token form never reaches the network.
 */
export async function callTelegramApi(token: string, method: string, body?: object): Promise<unknown> {
  if (!isValidBotToken(token)) throw new Error(telegramTexts.tokenMalformed);
  const url = `${telegramApiBase}/bot${token.trim()}/${method}`;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), telegramRequestTimeoutMs);
  try {
    const res = await hostFetch(
      url,
      body === undefined
        ? { method: "GET", signal: controller.signal }
        : {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify(body),
            signal: controller.signal,
          },
    );
    return JSON.parse(await res.text());
  } finally {
    clearTimeout(timer);
  }
}

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message || "error";
  if (typeof e === "string" && e !== "") return e;
  return "error";
}

/** Asks Telegram who the bot is; the answer is the settings page's status text. */
export async function testTelegramToken(token: string): Promise<TokenCheckResult> {
  const trimmed = typeof token === "string" ? token.trim() : "";
  if (trimmed === "") return { ok: false, message: telegramTexts.tokenEmpty };
  if (!isValidBotToken(trimmed)) return { ok: false, message: telegramTexts.tokenMalformed };
  try {
    const reply = (await callTelegramApi(trimmed, "getMe")) as {
      ok?: unknown;
      result?: { username?: unknown } | null;
    } | null;
    const username = reply?.result?.username;
    if (reply?.ok === true && typeof username === "string" && username !== "") {
      return { ok: true, message: `Connect ke @${username} ✓` };
    }
    return { ok: false, message: telegramTexts.tokenRefused };
  } catch (e) {
    return { ok: false, message: `Gagal nyambung: ${errorText(e)}` };
  }
}
