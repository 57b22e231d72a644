import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  checkBaseUrl,
  createLlmClient,
  errorSnippet,
  extractJson,
  isLoopbackUrl,
  listLlmModels,
  llmChat,
  llmTexts,
  needsInternet,
  parseCompletionBody,
  testLlmConnection,
} from "./llm";
import { installNodePlatform, type NodePlatform } from "../testing/nodePlatform";
import { resetDbForTests } from "../store/db";
import { getLlmSettings, setSetting } from "../store/settings";
import type { LlmSettings } from "../store/settings";
import { chatReply, errorReply, startModelServer, streamReply, type FakeModelServer } from "../../tests/fakes/model-server";

describe("checkBaseUrl", () => {
  const ok: Array<[string, boolean, string]> = [
    ["http://localhost:20128/v1", false, "http://localhost:20128/v1"],
    ["http://localhost:20128/v1/", false, "http://localhost:20128/v1"],
    ["http://localhost:20128/v1///", false, "http://localhost:20128/v1"],
    ["http://localhost:20128", false, "http://localhost:20128"],
    ["http://localhost:20128/", false, "http://localhost:20128"],
    ["HTTP://LOCALHOST:20128/V1", false, "http://localhost:20128/V1"],
    ["http://[::1]:9999/v1", false, "http://[::1]:9999/v1"],
    ["http://localhost.:8080/v1", false, "http://localhost.:8080/v1"],
    ["http://127.0.0.1:80/v1", false, "http://127.0.0.1/v1"],
    ["https://api.example.com/v1", true, "https://api.example.com/v1"],
    ["https://api.example.com:443/", true, "https://api.example.com"],
    ["http://127.0.0.1:1234/v1", true, "http://127.0.0.1:1234/v1"],
    ["http://localhost:1234/v1?", false, "http://localhost:1234/v1"],
  ];
  it.each(ok)("%s (remote %s) gives %s", (url, remote, expected) => {
    expect(checkBaseUrl(url, remote)).toBe(expected);
  });

  const refused: Array<[string, boolean, string]> = [
    ["localhost:20128/v1", false, llmTexts.urlScheme], // "localhost:" reads as a scheme
    ["http://", false, llmTexts.urlNotAbsolute],
    ["", true, llmTexts.urlNotAbsolute],
    ["/v1", true, llmTexts.urlNotAbsolute],
    ["ftp://localhost/v1", false, llmTexts.urlScheme],
    ["file:///etc/passwd", true, llmTexts.urlScheme],
    ["https://api.example.com/v1", false, llmTexts.urlNotLoopback],
    ["http://10.0.0.2:11434", false, llmTexts.urlNotLoopback],
    ["http://api.example.com/v1", true, llmTexts.urlRemoteHttps],
    ["https://user@api.example.com/v1", false, llmTexts.urlNotLoopback],
    ["https://user:pw@api.example.com/v1", true, llmTexts.urlExtras],
    ["http://user@localhost:1/v1", false, llmTexts.urlExtras],
    ["http://localhost:1/v1?x=1", false, llmTexts.urlExtras],
    ["http://localhost:1/v1#frag", false, llmTexts.urlExtras],
  ];
  it.each(refused)("%s (remote %s) is refused", (url, remote, text) => {
    expect(() => checkBaseUrl(url, remote)).toThrow(new Error(text));
  });
});

describe("small helpers", () => {
  it("isLoopbackUrl and needsInternet", () => {
    expect(isLoopbackUrl("http://[::1]:3/")).toBe(true);
    expect(isLoopbackUrl("http://LocalHost./")).toBe(true);
    expect(isLoopbackUrl("https://example.com")).toBe(false);
    expect(isLoopbackUrl("not a url")).toBe(false);
    const s = (provider: string, baseUrl: string) => ({ provider, baseUrl }) as LlmSettings;
    expect(needsInternet(s("lanemux", "http://localhost:20128/v1"))).toBe(true);
    expect(needsInternet(s("ollama", "https://example.com"))).toBe(false);
    expect(needsInternet(s("none", "https://example.com"))).toBe(false);
    expect(needsInternet(s("openai_compatible", "http://127.0.0.1:1/v1"))).toBe(false);
    expect(needsInternet(s("openai_compatible", "https://api.example.com/v1"))).toBe(true);
  });

  it("errorSnippet collapses and cuts", () => {
    expect(errorSnippet("  a \n\t b  ")).toBe("a b");
    const long = "x".repeat(1000);
    expect(errorSnippet(long)).toBe("x".repeat(600) + "...");
    expect(errorSnippet("y".repeat(600))).toBe("y".repeat(600));
  });

  it("extractJson", () => {
    expect(extractJson('```json\n{"a":1}\n```')).toEqual({ a: 1 });
    expect(extractJson('Sure! ```JSON {"a":2}``` done')).toEqual({ a: 2 });
    expect(extractJson('Here it is: {"b": {"c": 3}} hope that helps')).toEqual({ b: { c: 3 } });
    expect(extractJson("no braces here")).toBeNull();
    expect(extractJson("} backwards {")).toBeNull();
    expect(extractJson("{ broken")).toBeNull();
    expect(extractJson("[1,2]")).toEqual([1, 2]);
    expect(extractJson("")).toBeNull();
  });

  it("parseCompletionBody reads JSON and server-sent data", () => {
    expect(parseCompletionBody("  ")).toBeNull();
    expect(parseCompletionBody('{"choices":[{"text":"t"}]}')).toEqual({ choices: [{ text: "t" }] });
    const sse = ["a", "b", "c"]
      .map((p) => `data: ${JSON.stringify({ choices: [{ delta: { content: p } }] })}`)
      .join("\r\n\r\n");
    expect(parseCompletionBody(`${sse}\n\ndata: [DONE]\n`)).toEqual({ choices: [{ message: { content: "abc" } }] });
    expect(parseCompletionBody("data: {bad json}\ndata: [DONE]")).toBeNull();
    expect(parseCompletionBody('data: {"choices":[{"delta":{"role":"assistant"}}]}')).toEqual({
      choices: [{ message: { content: "" } }],
    });
    expect(parseCompletionBody("plain words")).toBeNull();
  });
});

describe("gateway against the fake model server", () => {
  let server: FakeModelServer;
  let cleanup: (() => void) | undefined;
  let platform: NodePlatform;

  const configure = async (values: Record<string, string>) => {
    for (const [k, v] of Object.entries(values)) await setSetting(k, v);
  };

  beforeEach(async () => {
    server = await startModelServer();
    resetDbForTests();
    ({ cleanup, platform } = installNodePlatform());
    await configure({
      "llm.enabled": "true",
      "llm.provider": "openai_compatible",
      "llm.baseUrl": `${server.baseUrl}/`,
      "llm.timeoutMs": "10000",
      "llm.model": "m-default",
    });
  });
  afterEach(async () => {
    cleanup?.();
    await server.close();
  });

  const ask = { messages: [{ role: "user" as const, content: "hai" }] };

  it("sends the completion body and headers", async () => {
    await setSetting("llm.apiKey", " sk-test"); // sent untrimmed (the transport drops only trailing blanks)
    server.enqueue(chatReply("halo"));
    expect(await llmChat({ ...ask, temperature: 0, maxTokens: 7, responseFormat: "json" })).toEqual({ content: "halo" });
    const req = server.chatRequests()[0];
    expect(req.path).toBe("/v1/chat/completions");
    expect(req.headers["content-type"]).toBe("application/json");
    expect(req.headers.authorization).toBe("Bearer  sk-test");
    expect(req.rawBody).toBe(
      JSON.stringify({
        model: "m-default",
        messages: ask.messages,
        temperature: 0,
        max_tokens: 7,
        stream: false,
        response_format: { type: "json_object" },
      }),
    );
  });

  it("uses the settings' values when the request has none, and no key header for a blank key", async () => {
    await configure({ "llm.apiKey": "   ", "llm.model": "", "llm.temperature": "0.7", "llm.maxTokens": "99" });
    server.enqueue(chatReply("x"));
    await llmChat({ ...ask, model: "" });
    const req = server.chatRequests()[0];
    expect(req.headers.authorization).toBeUndefined();
    expect(req.body).toEqual({ model: "auto", messages: ask.messages, temperature: 0.7, max_tokens: 99, stream: false });
  });

  it("retries once without JSON mode on 400 and 422", async () => {
    for (const status of [400, 422]) {
      server.reset();
      server.enqueue(errorReply(status), chatReply("ok"));
      expect(await llmChat({ ...ask, responseFormat: "json" })).toEqual({ content: "ok" });
      const [first, second] = server.chatRequests();
      expect((first.body as Record<string, unknown>).response_format).toEqual({ type: "json_object" });
      expect(second.body).not.toHaveProperty("response_format");
    }
  });

  it("reports the second failure's status and body, with no third try", async () => {
    server.enqueue(errorReply(422, "first"), errorReply(500, "second  \n failure"));
    await expect(llmChat({ ...ask, responseFormat: "json" })).rejects.toThrow("LLM request failed: 500 second failure");
    expect(server.chatRequests()).toHaveLength(2);
  });

  it("does not retry outside JSON mode or for other statuses", async () => {
    server.enqueue(errorReply(400, ""), errorReply(429, "x".repeat(1000)));
    await expect(llmChat(ask)).rejects.toThrow(new Error("LLM request failed: 400"));
    await expect(llmChat({ ...ask, responseFormat: "json" })).rejects.toThrow(
      new Error(`LLM request failed: 429 ${"x".repeat(600)}...`),
    );
    expect(server.chatRequests()).toHaveLength(2);
  });

  it("joins a streamed reply and tolerates odd bodies", async () => {
    server.enqueue(streamReply(["a", "b", "c"]), { body: "" }, { body: "<html>oops</html>" }, { body: { choices: [{ text: "legacy" }] } });
    expect(await llmChat(ask)).toEqual({ content: "abc" });
    expect(await llmChat(ask)).toEqual({ content: "" });
    expect(await llmChat(ask)).toEqual({ content: "" });
    expect(await llmChat(ask)).toEqual({ content: "legacy" });
  });

  it("gives null when the model is off or needs the internet while it is off", async () => {
    await setSetting("llm.enabled", "false");
    expect(await llmChat(ask)).toBeNull();
    await configure({ "llm.enabled": "true", "llm.provider": "lanemux", "privacy.allowInternet": "false" });
    expect(await llmChat(ask)).toBeNull();
    expect(await testLlmConnection()).toEqual({ ok: false, message: llmTexts.internetOff });
    expect(await listLlmModels()).toEqual([]);
    await configure({ "llm.provider": "openai_compatible" });
    server.enqueue(chatReply("loopback needs no internet"));
    expect(await llmChat(ask)).toEqual({ content: "loopback needs no internet" });
    expect(server.requests).toHaveLength(1);
  });

  it("a stored key the keyring will not give back sends nothing, as if there were no key", async () => {
    await setSetting("llm.apiKey", "sk-kept");
    platform.secrets.failWith = "Collection is locked";
    expect((await getLlmSettings()).apiKeyUnreadable).toBe("Collection is locked");
    await expect(llmChat(ask)).rejects.toThrow(llmTexts.apiKeyUnreadable);
    expect(await testLlmConnection()).toEqual({ ok: false, message: llmTexts.apiKeyUnreadable });
    expect(await listLlmModels()).toEqual([]);
    expect(server.requests).toEqual([]);
    // unlocked again: the key goes out
    platform.secrets.failWith = null;
    server.enqueue(chatReply("ok"));
    expect(await llmChat(ask)).toEqual({ content: "ok" });
    expect(server.chatRequests()[0].headers.authorization).toBe("Bearer sk-kept");
  });

  it("refuses a base URL before sending anything", async () => {
    await configure({ "llm.provider": "ollama", "llm.baseUrl": "https://api.example.com/v1" });
    await expect(llmChat(ask)).rejects.toThrow(llmTexts.urlNotLoopback);
    expect(await testLlmConnection()).toEqual({ ok: false, message: llmTexts.notReachable });
  });

  it("times out a request whose body never finishes", async () => {
    await configure({ "llm.timeoutMs": "1000" });
    // The body would end only after 30 s: a limit that does not cover the body holds the call.
    server.enqueue(chatReply("late", { bodyDelayMs: 30_000 }));
    const started = Date.now();
    await expect(llmChat(ask)).rejects.toBeTruthy();
    const took = Date.now() - started;
    expect(took).toBeGreaterThanOrEqual(900);
    expect(took).toBeLessThan(15_000);
  });

  it("times out a request that never answers", async () => {
    await configure({ "llm.timeoutMs": "1000" });
    server.enqueue({ hang: true });
    await expect(llmChat(ask)).rejects.toBeTruthy();
  });

  it("tests the connection and lists models, also while the model is switched off", async () => {
    await setSetting("llm.enabled", "false");
    expect(await testLlmConnection()).toEqual({ ok: true, message: llmTexts.connected });
    server.setModels({ body: { data: [{ id: "m1" }, "m2", { id: "" }, 5, { name: "x" }] } });
    expect(await listLlmModels()).toEqual(["m1", "m2"]);
    server.setModels({ body: { models: ["a", "b"] } });
    expect(await listLlmModels()).toEqual(["a", "b"]);
    server.setModels({ status: 500, body: { data: ["no"] } });
    expect(await listLlmModels()).toEqual([]);
    expect(await testLlmConnection()).toEqual({ ok: false, message: llmTexts.notReachable });
    server.setModels({ body: "not json" });
    expect(await listLlmModels()).toEqual([]);
    expect(server.requests.every((r) => r.method === "GET" && r.path === "/v1/models")).toBe(true);
  });

  it("answers the fixed texts for an unconfigured provider", async () => {
    await setSetting("llm.provider", "none");
    expect(await testLlmConnection()).toEqual({ ok: false, message: llmTexts.providerNone });
    expect(await listLlmModels()).toEqual([]);
  });

  it("an unreachable server reads as not reachable", async () => {
    const port = server.port;
    await server.close();
    server = await startModelServer();
    await setSetting("llm.baseUrl", `http://127.0.0.1:${port}/v1`);
    expect(await testLlmConnection()).toEqual({ ok: false, message: llmTexts.notReachable });
    await expect(llmChat(ask)).rejects.toBeTruthy();
  });

  it("the seeded base without a path asks /models directly after the port", async () => {
    await setSetting("llm.baseUrl", server.origin);
    const settings = await getLlmSettings();
    const client = createLlmClient(settings)!;
    expect(client.baseUrl()).toBe(server.origin);
    expect(await client.healthCheck()).toBe(false); // the fake serves under /v1 only
    expect(server.requests[0].path).toBe("/models");
  });
});
