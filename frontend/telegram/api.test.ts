import { afterEach, describe, expect, it } from "vitest";
import { installNodePlatform } from "../testing/nodePlatform";
import { isValidBotToken, isValidChatId, normalizeAllowedChatId, testTelegramToken } from "./api";

let stop: (() => void) | null = null;
afterEach(() => {
  stop?.();
  stop = null;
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
