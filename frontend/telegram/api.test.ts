import { afterEach, describe, expect, it, vi } from "vitest";
import { installNodePlatform } from "../testing/nodePlatform";
import { startFakeTelegram } from "../../tests/fakes/telegram-server";
import {
  hideBotToken,
  isValidBotToken,
  isValidChatId,
  normalizeAllowedChatId,
  parseJsonKeepingIntegers,
  sendTelegramMessage,
  splitMessageText,
  testTelegramApiBaseKey,
  testTelegramToken,
} from "./api";

let stop: (() => void) | null = null;
afterEach(() => {
  stop?.();
  stop = null;
  vi.unstubAllGlobals();
});

function withFetch(answer: (url: string) => Promise<Response>) {
  const urls: string[] = [];
  stop = installNodePlatform({
    fetch: (async (url: string) => {
      urls.push(String(url));
      return answer(String(url));
    }) as unknown as typeof fetch,
  }).cleanup;
  return urls;
}

const token = "12345:abcdefghij_KLMNOPQRS-t";

describe("token and chat id forms", () => {
  it.each([
    [token, true],
    [`  ${token}\n`, true],
    ["1234:abcdefghij_KLMNOPQRS-t", false],
    ["12345:abcdefghij_KLMNOPQR", false],
    ["12345:abcdefghij KLMNOPQRS-tu", false],
    ["", false],
  ])("bot token %j: %s", (text, ok) => expect(isValidBotToken(text)).toBe(ok));

  it.each([
    ["42", true],
    [" -100123 ", true],
    ["12a", false],
    ["", false],
    ["--1", false],
  ])("chat id %j: %s", (text, ok) => expect(isValidChatId(text)).toBe(ok));

  it("normalizes the allowed chat id to its trimmed form or nothing", () => {
    expect(normalizeAllowedChatId(" -42 ")).toBe("-42");
    expect(normalizeAllowedChatId("12a")).toBe("");
    expect(normalizeAllowedChatId(null)).toBe("");
  });
});

describe("parseJsonKeepingIntegers", () => {
  it.each([
    ["a safe integer stays a number", '{"id": 9007199254740991}', { id: 9007199254740991 }],
    ["past 2^53 it is exact", '{"id": 9007199254740993}', { id: 9007199254740993n }],
    ["negative, in a list", "[-9007199254740993, -42, 1.5, 1e300, 0]", [-9007199254740993n, -42, 1.5, 1e300, 0]],
    [
      "text that looks like a number is left alone",
      '{"text": "9007199254740993 \\" 12345678901234567890", "n": 12345678901234567890}',
      { text: '9007199254740993 " 12345678901234567890', n: 12345678901234567890n },
    ],
    ["a fraction or exponent is a number", '{"a": 9007199254740993.0, "b": 9007199254740993e0}', { a: 9007199254740992, b: 9007199254740992 }],
  ])("%s", (_name, text, value) => expect(parseJsonKeepingIntegers(text)).toEqual(value));

  it("refuses what is no JSON, as JSON.parse does", () => {
    for (const text of ["", "{", "0099999999999999999", "[1,]"]) expect(() => parseJsonKeepingIntegers(text)).toThrow();
  });
});

describe("testTelegramToken", () => {
  it("asks getMe with the trimmed token and names the bot", async () => {
    const urls = withFetch(async () => new Response(JSON.stringify({ ok: true, result: { username: "tavo_bot" } })));
    expect(await testTelegramToken(`  ${token} `)).toEqual({ ok: true, message: "Connect ke @tavo_bot ✓" });
    expect(urls).toEqual([`https://api.telegram.org/bot${token}/getMe`]);
  });

  it.each([
    ["", "Token masih kosong."],
    ["1234:abc", "Format token Telegram tidak valid."],
  ])("%j is refused without a request", async (text, message) => {
    const urls = withFetch(async () => new Response("{}"));
    expect(await testTelegramToken(text)).toEqual({ ok: false, message });
    expect(urls).toEqual([]);
  });

  it.each([
    ["a refusal", async () => new Response(JSON.stringify({ ok: false, error_code: 401 }), { status: 401 }), "Token ditolak Telegram. Cek lagi."],
    ["ok without a username", async () => new Response(JSON.stringify({ ok: true, result: {} })), "Token ditolak Telegram. Cek lagi."],
    ["a network failure", async () => Promise.reject(new Error("connect ECONNREFUSED")), "Gagal nyambung: connect ECONNREFUSED"],
  ])("%s fails with its text", async (_n, answer, message) => {
    withFetch(answer);
    expect(await testTelegramToken(token)).toEqual({ ok: false, message });
  });
});

describe("the token stays out of sight", () => {
  it("a failed token test names the failure without the token", async () => {
    withFetch(async (url) => Promise.reject(new Error(`url not allowed on the configured scope: ${url}`)));
    const result = await testTelegramToken(token);
    expect(result).toEqual({
      ok: false,
      message: "Gagal nyambung: url not allowed on the configured scope: https://api.telegram.org/bot***/getMe",
    });
  });

  it.each([
    [`GET https://api.telegram.org/bot${token}/getMe failed`, token, "GET https://api.telegram.org/bot***/getMe failed"],
    [`bot${token}`, null, "bot***"],
    ["jam 12:30, kode 1234:abc", null, "jam 12:30, kode 1234:abc"],
    ["short:secret", "short:secret", "***"],
  ])("hideBotToken(%j)", (text, secret, hidden) => {
    expect(hideBotToken(text, secret)).toBe(hidden);
  });

  it("the test-build address override takes only a fake on 127.0.0.1", async () => {
    vi.stubGlobal("localStorage", { getItem: () => "http://10.0.0.1:8080" });
    const urls = withFetch(async () => new Response(JSON.stringify({ ok: true, result: { username: "b" } })));
    await testTelegramToken(token);
    expect(urls).toEqual([`https://api.telegram.org/bot${token}/getMe`]);
    expect(testTelegramApiBaseKey).toBe("tavo.test.telegramApiBase");
  });
});

describe("long replies", () => {
  const line = (n: number, width: number) => String(n).padStart(3, "0") + "x".repeat(width - 3);

  it.each([
    ["a text within the limit", "a\nb", 10, ["a\nb"]],
    ["lines packed up to the limit, the break between pieces dropped", "aaaa\nbbbb\ncc", 9, ["aaaa\nbbbb", "cc"]],
    ["a line longer than the limit cut inside", "abcdefghij\nk", 4, ["abcd", "efgh", "ij\nk"]],
    ["never between the halves of a surrogate pair", "abc😀def", 4, ["abc", "😀de", "f"]],
    ["empty lines kept", "aa\n\n\nbb", 4, ["aa\n\n", "bb"]],
    ["no piece of blanks alone", "aaaa\n\n   \n", 4, ["aaaa"]],
  ])("%s", (_name, text, limit, pieces) => {
    expect(splitMessageText(text, limit)).toEqual(pieces);
  });

  it("a 9,000-character reply arrives as three ordered messages", async () => {
    const server = await startFakeTelegram();
    try {
      stop = installNodePlatform().cleanup;
      vi.stubGlobal("localStorage", { getItem: () => server.origin });
      const lines = Array.from({ length: 90 }, (_, i) => line(i, 99));
      const reply = lines.join("\n");
      expect(reply.length).toBe(8999);
      await sendTelegramMessage(token, 42, reply + "!");
      const texts = server.texts(42);
      expect(texts).toHaveLength(3);
      expect(texts.every((t) => t.length <= 4096)).toBe(true);
      expect(texts.join("\n")).toBe(reply + "!");
      expect(texts[0].startsWith("000")).toBe(true);
      expect(texts[2].endsWith("!")).toBe(true);
    } finally {
      await server.close();
    }
  });

  it("a piece that cannot be sent ends the sending: no reply with a hole", async () => {
    const server = await startFakeTelegram();
    try {
      stop = installNodePlatform().cleanup;
      vi.stubGlobal("localStorage", { getItem: () => server.origin });
      server.failSendMessage(1, { status: 200, body: "<html>busy</html>" });
      await sendTelegramMessage(token, 42, Array.from({ length: 90 }, (_, i) => line(i, 99)).join("\n"));
      expect(server.sent()).toHaveLength(1);
    } finally {
      await server.close();
    }
  });
});
