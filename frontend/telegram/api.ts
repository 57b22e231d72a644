// The Telegram Bot API calls of the page: the token and chat id forms, one API call through the
// host's fetch bridge, and the bot-token test of the settings page.
import { hostFetch } from "../bridge/services";

export const telegramApiBase = "https://api.telegram.org";
/** Every Bot API call is aborted after this long (the long poll's 25 s plus 15). */
export const telegramRequestTimeoutMs = 40_000;
/** The most characters the Bot API takes in one message. */
export const telegramTextLimit = 4096;

/**
 * Test builds only: page storage may point the Bot API calls at a fake on 127.0.0.1 (its origin,
 * "http://127.0.0.1:<port>"). User builds always call `telegramApiBase`.
 */
export const testTelegramApiBaseKey = "tavo.test.telegramApiBase";

function apiBase(): string {
  if (__TAVO_TEST_BUILD__) {
    try {
      const stored = globalThis.localStorage?.getItem(testTelegramApiBaseKey) ?? "";
      if (/^http:\/\/127\.0\.0\.1:\d+$/.test(stored)) return stored;
    } catch {
      // no page storage here: the real endpoint
    }
  }
  return telegramApiBase;
}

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

const tokenShape = /\d{5,}:[A-Za-z0-9_-]{20,}/g;

/**
 * The text with the bot token put out of sight: the given token wherever it stands, and anything
 * shaped like a bot token (a Bot API address carries one), each replaced by "***".
 */
export function hideBotToken(text: string, token?: string | null): string {
  let out = String(text);
  const secret = typeof token === "string" ? token.trim() : "";
  if (secret !== "") out = out.split(secret).join("***");
  return out.replace(tokenShape, "***");
}

/** An error's text ("error" when it has none), with any bot token hidden. */
export function errorText(e: unknown, token?: string | null): string {
  let text = "error";
  if (e instanceof Error) text = e.message || "error";
  else if (typeof e === "string" && e !== "") text = e;
  return hideBotToken(text, token);
}

const isDigit = (code: number) => code >= 0x30 && code <= 0x39;
const integerLiteral = /^-?(?:0|[1-9]\d*)$/;

/**
 * Parses a JSON text as `JSON.parse` does, except that an integer a page number cannot hold
 * exactly (beyond ±(2^53 − 1)) comes as a `bigint`: Telegram's ids may pass 2^53, and a rounded id
 * would name another update or another chat.
 */
export function parseJsonKeepingIntegers(text: string): unknown {
  // Such literals are first written as strings carrying a mark no reply can guess, then the
  // reviver turns them into bigints.
  const mark = `\u0000int:${Math.random().toString(36).slice(2)}:`;
  let out = "";
  let copied = 0;
  let found = false;
  for (let i = 0; i < text.length; ) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      // a string: skipped to its closing quote
      for (i++; i < text.length; i++) {
        const d = text.charCodeAt(i);
        if (d === 0x5c) i++;
        else if (d === 0x22) break;
      }
      i++;
      continue;
    }
    if (c !== 0x2d && !isDigit(c)) {
      i++;
      continue;
    }
    const start = i;
    i++;
    while (i < text.length && isDigit(text.charCodeAt(i))) i++;
    const integerEnd = i;
    let whole = true;
    while (i < text.length && /[.eE+\-0-9]/.test(text[i])) {
      whole = false;
      i++;
    }
    const literal = text.slice(start, integerEnd);
    if (whole && integerLiteral.test(literal) && !Number.isSafeInteger(Number(literal))) {
      out += text.slice(copied, start) + JSON.stringify(mark + literal);
      copied = integerEnd;
      found = true;
    }
  }
  if (!found) return JSON.parse(text);
  return JSON.parse(out + text.slice(copied), (_key, value: unknown) =>
    typeof value === "string" && value.startsWith(mark) ? BigInt(value.slice(mark.length)) : value,
  );
}

/**
 * Calls one Bot API method ("getMe", "getUpdates?offset=..."); gives the reply parsed as JSON
 * whatever its HTTP status, an integer past a page number's exact range as a `bigint`
 * (`parseJsonKeepingIntegers`). A token without the bot-token form never reaches the network.
 * Every failure is thrown as an Error whose text never carries the token.
 */
export async function callTelegramApi(token: string, method: string, body?: object): Promise<unknown> {
  if (!isValidBotToken(token)) throw new Error(telegramTexts.tokenMalformed);
  const url = `${apiBase()}/bot${token.trim()}/${method}`;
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
    return parseJsonKeepingIntegers(await res.text());
  } catch (e) {
    throw new Error(errorText(e, token));
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Cuts a text into the pieces one message can carry, in order: at line breaks where it can (the
 * break between two pieces is dropped), inside a line only when the line alone is too long (never
 * between the two halves of a surrogate pair); a piece of blanks alone is left out. A text within
 * the limit is one piece.
 */
export function splitMessageText(text: string, limit: number = telegramTextLimit): string[] {
  if (text.length <= limit) return [text];
  const pieces: string[] = [];
  let current: string | null = null;
  const flush = () => {
    if (current !== null) pieces.push(current);
    current = null;
  };
  for (let line of text.split("\n")) {
    if (current !== null && current.length + 1 + line.length <= limit) {
      current += "\n" + line;
      continue;
    }
    flush();
    while (line.length > limit) {
      let cut = limit;
      const code = line.charCodeAt(cut - 1);
      if (code >= 0xd800 && code <= 0xdbff) cut--;
      pieces.push(line.slice(0, cut));
      line = line.slice(cut);
    }
    current = line;
  }
  flush();
  // Telegram refuses a message with nothing but blanks: such a piece (blank lines at a cut) is left out.
  return pieces.filter((piece) => piece.trim() !== "");
}

/**
 * Sends a text to a chat, as ordered messages when it is longer than one message may be. Every
 * failure is swallowed and the replies are not read; a piece that could not be sent ends the
 * sending, so the chat never gets a reply with a hole in it.
 */
export async function sendTelegramMessage(token: string, chatId: number, text: string): Promise<void> {
  for (const piece of splitMessageText(String(text))) {
    try {
      await callTelegramApi(token, "sendMessage", { chat_id: chatId, text: piece });
    } catch {
      return;
    }
  }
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
    return { ok: false, message: `Gagal nyambung: ${errorText(e, trimmed)}` };
  }
}
