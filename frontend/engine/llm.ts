// The language-model gateway: the one road from the pages to an OpenAI-compatible chat-completions
// endpoint, over the shell's HTTP fetch bridge. Keeps no state: every call reads the settings afresh.
import type { FetchResponse } from "../bridge/platform";
import { hostFetch } from "../bridge/services";
import { getLlmSettings, isInternetAllowed, type LlmSettings } from "../store/settings";

export type LlmRole = "system" | "user" | "assistant";

export interface LlmMessage {
  role: LlmRole;
  content: string;
}

export interface LlmRequest {
  messages: LlmMessage[];
  model?: string;
  temperature?: number;
  maxTokens?: number;
  /** "json" asks for JSON mode; anything else means plain text. */
  responseFormat?: string;
}

export interface LlmResponse {
  content: string;
}

export interface ConnectionTestResult {
  ok: boolean;
  message: string;
}

export const loopbackHosts = ["localhost", "127.0.0.1", "::1"] as const;

export const llmTexts = {
  urlNotAbsolute: "LLM base URL harus URL lengkap, contoh http://localhost:20128/v1.",
  urlScheme: "LLM base URL hanya boleh pakai http/https.",
  urlNotLoopback: "LLM base URL harus localhost atau 127.0.0.1.",
  urlRemoteHttps: "LLM base URL remote harus pakai https.",
  urlExtras: "LLM base URL tidak boleh punya credential, query, atau hash.",
  providerNone: "Provider masih 'none'. Pilih Lanemux dulu.",
  internetOff: "Akses internet lagi dimatiin. Nyalain di Skill & Izin buat tes provider cloud.",
  notConfigured: "Provider LLM belum dikonfigurasi.",
  connected: "Lanemux connect. Tavo siap pakai LLM.",
  notReachable: "Lanemux belum kebaca. Cek port/base URL & pastikan Lanemux jalan.",
  apiKeyUnreadable: "API key tersimpan tapi nggak bisa dibaca dari keyring sistem (terkunci?). Buka kunci keyring, lalu coba lagi.",
} as const;

const probeTimeoutMs = 5000;
const snippetLimit = 600;

/** Trim, drop one pair of surrounding square brackets, drop one trailing dot, lower case. */
export function normalizeHostname(host: string): string {
  let h = host.trim();
  if (h.startsWith("[") && h.endsWith("]")) h = h.slice(1, -1);
  if (h.endsWith(".")) h = h.slice(0, -1);
  return h.toLowerCase();
}

function isLoopbackHost(host: string): boolean {
  return (loopbackHosts as readonly string[]).includes(normalizeHostname(host));
}

export function isLoopbackUrl(text: string): boolean {
  try {
    return isLoopbackHost(new URL(text).hostname);
  } catch {
    return false;
  }
}

/** The base-URL policy: gives the normalised base text, or throws one of five texts. */
export function checkBaseUrl(text: string, allowRemote: boolean): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error(llmTexts.urlNotAbsolute);
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") throw new Error(llmTexts.urlScheme);
  const loopback = isLoopbackHost(url.hostname);
  if (!allowRemote && !loopback) throw new Error(llmTexts.urlNotLoopback);
  if (allowRemote && !loopback && url.protocol !== "https:") throw new Error(llmTexts.urlRemoteHttps);
  if (url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "") {
    throw new Error(llmTexts.urlExtras);
  }
  const path = url.pathname === "/" ? "" : url.pathname.replace(/\/+$/, "");
  return url.origin + path;
}

export function needsInternet(settings: LlmSettings): boolean {
  if (settings.provider === "none" || settings.provider === "ollama") return false;
  if (settings.provider === "lanemux") return true;
  return !isLoopbackUrl(settings.baseUrl);
}

/** Runs of white space become one blank; longer than 600 characters is cut with "...". */
export function errorSnippet(text: string): string {
  const collapsed = text.replace(/\s+/g, " ").trim();
  return collapsed.length > snippetLimit ? `${collapsed.slice(0, snippetLimit)}...` : collapsed;
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new Error("The operation was aborted.");
}

/** Settles with `work`, or rejects with the signal's reason once it fires, whichever comes first. */
function raceAbort<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) {
    work.catch(() => undefined);
    return Promise.reject(abortError(signal));
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError(signal));
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener("abort", onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener("abort", onAbort);
        reject(e);
      },
    );
  });
}

/** A fetch response whose body read is still under the exchange's time limit. */
export interface TimedResponse extends FetchResponse {
  /** Ends the exchange without reading the body (clears the timer, aborts the request). */
  dispose(): void;
}

/**
 * One HTTP exchange with a time limit that covers the whole of it, the reply body included: the
 * signal goes to the bridge, and both the request and the body read also give up when it fires, so a
 * bridge that ignores the signal cannot hold a caller past the limit.
 */
async function timedFetch(
  url: string,
  init: { method: string; headers: Record<string, string>; body?: string },
  timeoutMs: number,
): Promise<TimedResponse> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  const finish = () => clearTimeout(timer);
  let response: FetchResponse;
  try {
    response = await raceAbort(hostFetch(url, { ...init, signal: controller.signal }), controller.signal);
  } catch (e) {
    finish();
    throw e;
  }
  let bodyRead: Promise<string> | null = null;
  return {
    status: response.status,
    ok: response.ok,
    headers: response.headers,
    text() {
      if (!bodyRead) {
        bodyRead = raceAbort(Promise.resolve().then(() => response.text()), controller.signal);
        bodyRead.then(finish, finish);
      }
      return bodyRead;
    },
    dispose() {
      finish();
      if (!bodyRead) controller.abort();
    },
  };
}

interface CompletionChoice {
  message?: { content?: unknown };
  delta?: { content?: unknown };
  text?: unknown;
}

function firstChoice(value: unknown): CompletionChoice | null {
  if (typeof value !== "object" || value === null) return null;
  const choices = (value as { choices?: unknown }).choices;
  if (!Array.isArray(choices) || choices.length === 0) return null;
  const c = choices[0];
  return typeof c === "object" && c !== null ? (c as CompletionChoice) : null;
}

function objectMember(value: unknown, key: string): unknown {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}

/** Reads a completion reply body: one JSON document, or server-sent data lines joined into one reply. */
export function parseCompletionBody(body: string): unknown {
  const text = body.trim();
  if (text === "") return null;
  if (!text.startsWith("data:")) {
    try {
      return JSON.parse(text);
    } catch {
      // read as server-sent data below
    }
  }
  let content = "";
  let parsedAny = false;
  for (const rawLine of text.split("\n")) {
    const line = rawLine.replace(/\r$/, "").trim();
    if (!line.startsWith("data:")) continue;
    const data = line.slice(5).trim();
    if (data === "" || data === "[DONE]") continue;
    let obj: unknown;
    try {
      obj = JSON.parse(data);
    } catch {
      continue;
    }
    parsedAny = true;
    const choice = firstChoice(obj);
    if (!choice) continue;
    const deltaContent = objectMember(choice.delta, "content");
    const messageContent = objectMember(choice.message, "content");
    const piece =
      deltaContent !== undefined && deltaContent !== null
        ? deltaContent
        : messageContent !== undefined && messageContent !== null
          ? messageContent
          : choice.text;
    if (typeof piece === "string") content += piece;
  }
  if (parsedAny || content !== "") return { choices: [{ message: { content } }] };
  return null;
}

export class LlmClient {
  constructor(public readonly settings: LlmSettings) {}

  async healthCheck(): Promise<boolean> {
    try {
      const res = await timedFetch(
        `${this.baseUrl()}/models`,
        { method: "GET", headers: this.buildHeaders() },
        probeTimeoutMs,
      );
      res.dispose();
      return res.ok;
    } catch {
      return false;
    }
  }

  async listModels(): Promise<string[]> {
    try {
      const res = await timedFetch(
        `${this.baseUrl()}/models`,
        { method: "GET", headers: this.buildHeaders() },
        probeTimeoutMs,
      );
      if (!res.ok) {
        res.dispose();
        return [];
      }
      const json: unknown = JSON.parse(await res.text());
      const data = objectMember(json, "data");
      const models = objectMember(json, "models");
      const list = Array.isArray(data) ? data : Array.isArray(models) ? models : [];
      const ids: string[] = [];
      for (const entry of list) {
        const id = typeof entry === "string" ? entry : objectMember(entry, "id");
        if (typeof id === "string" && id !== "") ids.push(id);
      }
      return ids;
    } catch {
      return [];
    }
  }

  async chat(request: LlmRequest): Promise<LlmResponse> {
    const json = request.responseFormat === "json";
    let res = await this.postChat(request, json);
    if (!res.ok && json && (res.status === 400 || res.status === 422)) {
      res.dispose();
      res = await this.postChat(request, false);
    }
    if (!res.ok) {
      let errorBody = "";
      try {
        errorBody = await res.text();
      } catch {
        errorBody = "";
      }
      const snippet = errorSnippet(errorBody);
      throw new Error(`LLM request failed: ${res.status}${snippet ? ` ${snippet}` : ""}`);
    }
    const parsed = parseCompletionBody(await res.text());
    const choice = firstChoice(parsed);
    const messageContent = objectMember(choice?.message, "content");
    if (typeof messageContent === "string") return { content: messageContent };
    if (typeof choice?.text === "string") return { content: choice.text };
    return { content: "" };
  }

  async postChat(request: LlmRequest, json: boolean): Promise<TimedResponse> {
    const base = this.baseUrl();
    const body: Record<string, unknown> = {
      model: request.model || this.settings.model || "auto",
      messages: request.messages,
      temperature: typeof request.temperature === "number" ? request.temperature : this.settings.temperature,
      max_tokens: typeof request.maxTokens === "number" ? request.maxTokens : this.settings.maxTokens,
      stream: false,
    };
    if (json) body.response_format = { type: "json_object" };
    return timedFetch(
      `${base}/chat/completions`,
      { method: "POST", headers: this.buildHeaders(), body: JSON.stringify(body) },
      this.settings.timeoutMs,
    );
  }

  baseUrl(): string {
    return checkBaseUrl(this.settings.baseUrl, this.settings.provider === "openai_compatible");
  }

  buildHeaders(): Record<string, string> {
    // A stored key that could not be read is not the same as no key: nothing goes out without it.
    if (this.settings.apiKeyUnreadable !== undefined) throw new Error(llmTexts.apiKeyUnreadable);
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    const key = this.settings.apiKey;
    if (key !== null && key !== undefined && key.trim() !== "") headers.Authorization = `Bearer ${key}`;
    return headers;
  }
}

/** The client of the local router provider; the same protocol as any other. */
export class LanemuxClient extends LlmClient {}

export function createLlmClient(settings: LlmSettings): LlmClient | null {
  if (!settings.enabled || settings.provider === "none") return null;
  if (settings.provider === "lanemux") return new LanemuxClient(settings);
  if (settings.provider === "ollama" || settings.provider === "openai_compatible") return new LlmClient(settings);
  return null;
}

export async function getLlmClient(): Promise<LlmClient | null> {
  const settings = await getLlmSettings();
  if (needsInternet(settings) && !(await isInternetAllowed())) return null;
  return createLlmClient(settings);
}

/** One chat request; null when the model is off or may not be reached. Failures throw an error text. */
export async function llmChat(request: LlmRequest): Promise<LlmResponse | null> {
  const client = await getLlmClient();
  if (!client) return null;
  return client.chat(request);
}

export async function testLlmConnection(): Promise<ConnectionTestResult> {
  const settings = await getLlmSettings();
  if (settings.provider === "none") return { ok: false, message: llmTexts.providerNone };
  if (needsInternet(settings) && !(await isInternetAllowed())) return { ok: false, message: llmTexts.internetOff };
  if (settings.apiKeyUnreadable !== undefined) return { ok: false, message: llmTexts.apiKeyUnreadable };
  const client = createLlmClient({ ...settings, enabled: true });
  if (!client) return { ok: false, message: llmTexts.notConfigured };
  return (await client.healthCheck())
    ? { ok: true, message: llmTexts.connected }
    : { ok: false, message: llmTexts.notReachable };
}

export async function listLlmModels(): Promise<string[]> {
  const settings = await getLlmSettings();
  if (settings.provider === "none") return [];
  if (needsInternet(settings) && !(await isInternetAllowed())) return [];
  const client = createLlmClient({ ...settings, enabled: true });
  return client ? client.listModels() : [];
}

/** The JSON value inside a reply text (inside the first fenced block when there is one), or null. */
export function extractJson(text: string): unknown {
  const trimmed = typeof text === "string" ? text.trim() : "";
  const fence = /```(?:json)?\s*([\s\S]*?)```/i.exec(trimmed);
  const work = fence ? fence[1] : trimmed;
  try {
    return JSON.parse(work);
  } catch {
    // fall through to the outermost braces
  }
  const first = work.indexOf("{");
  const last = work.lastIndexOf("}");
  if (first === -1 || last <= first) return null;
  try {
    return JSON.parse(work.slice(first, last + 1));
  } catch {
    return null;
  }
}
