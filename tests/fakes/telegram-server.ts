// A fake Telegram Bot API for tests, on 127.0.0.1 at a free port: /bot{token}/{method}.
//
// - getUpdates works like the real one: updates pushed by the test wait in a queue; a poll with an
//   offset drops the updates below it and answers those at or above it at once, or, when there are
//   none, holds the request until an update is pushed or its `timeout` (capped by `maxHoldMs`) has
//   passed. A one-shot scripted reply answers the next poll instead.
// - sendMessage is recorded (the JSON body) and answered ok, unless a failure is scripted.
// - getMe names the bot; with `token` set, every other token is refused with 401 as Telegram does.
// - sendDocument parses the multipart form (parts in order, the bytes as received) and answers
//   with a status of the test's choice, or holds the upload unanswered.
//
// It keeps its timers on node:timers, so a test that fakes the page's timers still has a server
// that holds and releases on real time.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import { listenOnLoopback } from "./loopback";
import { clearTimeout as realClearTimeout, setTimeout as realSetTimeout } from "node:timers";

export interface BotRequest {
  httpMethod: string;
  /** The token of the address (the part between "/bot" and the next "/"). */
  token: string;
  /** The Bot API method, e.g. "getUpdates". */
  method: string;
  query: URLSearchParams;
  headers: Record<string, string>;
  /** The body parsed as JSON, or null. */
  body: unknown;
  raw: Buffer;
}

export interface FormPart {
  name: string;
  /** The file name of a file part, null for a plain field. */
  filename: string | null;
  contentType: string | null;
  data: Buffer;
}

export interface Upload {
  token: string;
  contentType: string;
  parts: FormPart[];
}

export interface SentMessage {
  token: string;
  chat_id: unknown;
  text: unknown;
  /** The member names of the body, in the order they were written. */
  keys: string[];
}

/** A reply as the fake writes it: an object goes out as JSON, a text as it stands. */
export interface BotReply {
  status?: number;
  body?: unknown;
}

export interface FakeTelegramOptions {
  /** The one token the fake accepts; others get 401. Default: every token is accepted. */
  token?: string;
  /** The longest a poll is held, whatever its timeout; default the poll's own timeout. */
  maxHoldMs?: number;
  username?: string;
}

export interface FakeTelegram {
  /** The origin to point the program at, e.g. "http://127.0.0.1:41234". */
  origin: string;
  requests: BotRequest[];
  /** Queues updates (objects as Telegram sends them, each with its `update_id`) and wakes held polls. */
  pushUpdates(...updates: Array<{ update_id: number } & Record<string, unknown>>): void;
  /** A text message update from a chat, with the next update id (not queued yet). */
  textUpdate(chatId: number, text: string): { update_id: number } & Record<string, unknown>;
  /** Queues a text message from a chat; gives its update id. */
  pushText(chatId: number, text: string): number;
  /** The next poll is answered with this instead of the queue. */
  replyToNextPoll(reply: BotReply): void;
  /** The next `count` sendMessage calls fail with this reply (default 1, status 500). */
  failSendMessage(count?: number, reply?: BotReply): void;
  /** What sendDocument answers from now on; `hold` leaves uploads unanswered until close. */
  setUploadReply(reply: BotReply | "hold"): void;
  polls(): BotRequest[];
  /** Polls that are being held right now. */
  heldPolls(): number;
  sent(): SentMessage[];
  texts(chatId?: number): string[];
  uploads: Upload[];
  /** Waits on real time until `check` holds. */
  until<T>(check: () => T, what: string, timeoutMs?: number): Promise<NonNullable<T>>;
  reset(): void;
  close(): Promise<void>;
}

function headerValue(v: string | string[] | undefined): string {
  return Array.isArray(v) ? v.join(", ") : (v ?? "");
}

/** Splits a multipart/form-data body into its parts, in order. */
export function parseMultipart(raw: Buffer, contentType: string): FormPart[] {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType);
  if (!m) return [];
  const delimiter = Buffer.from(`--${m[1] ?? m[2]}`);
  const parts: FormPart[] = [];
  let at = raw.indexOf(delimiter);
  while (at >= 0) {
    const start = at + delimiter.length;
    if (raw.subarray(start, start + 2).toString() === "--") break;
    const next = raw.indexOf(delimiter, start);
    if (next < 0) break;
    const chunk = raw.subarray(start + 2, next - 2); // after CRLF, before the CRLF of the next delimiter
    const headEnd = chunk.indexOf("\r\n\r\n");
    const head = chunk.subarray(0, headEnd).toString("utf8");
    const data = Buffer.from(chunk.subarray(headEnd + 4));
    const disposition = /content-disposition:([^\r\n]*)/i.exec(head)?.[1] ?? "";
    const type = /content-type:\s*([^\r\n]*)/i.exec(head)?.[1] ?? null;
    parts.push({
      name: /\bname="([^"]*)"/.exec(disposition)?.[1] ?? "",
      filename: /\bfilename="([^"]*)"/.exec(disposition)?.[1] ?? null,
      contentType: type,
      data,
    });
    at = next;
  }
  return parts;
}

interface HeldPoll {
  offset: number;
  res: ServerResponse;
  timer: ReturnType<typeof realSetTimeout>;
}

export async function startFakeTelegram(options: FakeTelegramOptions = {}): Promise<FakeTelegram> {
  const requests: BotRequest[] = [];
  const uploads: Upload[] = [];
  let queue: Array<{ update_id: number } & Record<string, unknown>> = [];
  let pollReplies: BotReply[] = [];
  let sendFailures: BotReply[] = [];
  let uploadReply: BotReply | "hold" = { status: 200, body: { ok: true, result: { message_id: 1 } } };
  let nextUpdateId = 100;
  let nextMessageId = 1;
  const held = new Set<HeldPoll>();
  const hung = new Set<ServerResponse>();

  const write = (res: ServerResponse, reply: BotReply) => {
    if (res.destroyed || res.writableEnded) return;
    const text = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body ?? { ok: true, result: true });
    res.writeHead(reply.status ?? 200, { "Content-Type": "application/json" });
    res.end(text);
  };

  const pending = (offset: number) => queue.filter((u) => u.update_id >= offset);

  const answerPoll = (poll: HeldPoll) => {
    realClearTimeout(poll.timer);
    held.delete(poll);
    write(poll.res, { body: { ok: true, result: pending(poll.offset) } });
  };

  const wake = () => {
    for (const poll of [...held]) if (pending(poll.offset).length > 0) answerPoll(poll);
  };

  function getUpdates(req: BotRequest, res: ServerResponse) {
    const scripted = pollReplies.shift();
    if (scripted) return write(res, scripted);
    const offset = Number(req.query.get("offset") ?? "0") || 0;
    // Telegram forgets the updates a poll confirms.
    queue = queue.filter((u) => u.update_id >= offset);
    if (queue.length > 0) return write(res, { body: { ok: true, result: pending(offset) } });
    const timeoutMs = (Number(req.query.get("timeout") ?? "0") || 0) * 1000;
    const holdMs = Math.min(timeoutMs, options.maxHoldMs ?? timeoutMs);
    const poll: HeldPoll = { offset, res, timer: realSetTimeout(() => answerPoll(poll), holdMs) };
    held.add(poll);
    res.on("close", () => {
      realClearTimeout(poll.timer);
      held.delete(poll);
    });
  }

  function handle(req: BotRequest, contentType: string, res: ServerResponse) {
    if (options.token !== undefined && req.token !== options.token) {
      return write(res, { status: 401, body: { ok: false, error_code: 401, description: "Unauthorized" } });
    }
    switch (req.method) {
      case "getUpdates":
        return getUpdates(req, res);
      case "getMe":
        return write(res, { body: { ok: true, result: { id: 1, is_bot: true, username: options.username ?? "tavo_test_bot" } } });
      case "sendMessage": {
        const failure = sendFailures.shift();
        if (failure) return write(res, failure);
        return write(res, { body: { ok: true, result: { message_id: nextMessageId++ } } });
      }
      case "sendDocument": {
        uploads.push({ token: req.token, contentType, parts: parseMultipart(req.raw, contentType) });
        if (uploadReply === "hold") {
          hung.add(res);
          return;
        }
        return write(res, uploadReply);
      }
      default:
        return write(res, { status: 404, body: { ok: false, error_code: 404, description: "Not Found" } });
    }
  }

  const server = createServer((message: IncomingMessage, res: ServerResponse) => {
    const chunks: Buffer[] = [];
    message.on("data", (c: Buffer) => chunks.push(c));
    message.on("end", () => {
      const raw = Buffer.concat(chunks);
      const url = new URL(message.url ?? "/", "http://127.0.0.1");
      const m = /^\/bot([^/]*)\/([^/]+)$/.exec(url.pathname);
      const headers: Record<string, string> = {};
      for (const [k, v] of Object.entries(message.headers)) headers[k.toLowerCase()] = headerValue(v);
      let body: unknown = null;
      try {
        body = raw.length > 0 && (headers["content-type"] ?? "").includes("json") ? JSON.parse(raw.toString("utf8")) : null;
      } catch {
        body = null;
      }
      const req: BotRequest = {
        httpMethod: message.method ?? "",
        token: m ? decodeURIComponent(m[1]) : "",
        method: m ? m[2] : "",
        query: url.searchParams,
        headers,
        body,
        raw,
      };
      requests.push(req);
      if (!m) return write(res, { status: 404, body: { ok: false, error_code: 404, description: "Not Found" } });
      handle(req, headers["content-type"] ?? "", res);
    });
  });
  const loopback = await listenOnLoopback(server);
  const origin = loopback.origin;

  const sentMessages = (): SentMessage[] =>
    requests
      .filter((r) => r.method === "sendMessage")
      .map((r) => {
        const b = (r.body ?? {}) as Record<string, unknown>;
        return { token: r.token, chat_id: b.chat_id, text: b.text, keys: Object.keys(b) };
      });

  const fake: FakeTelegram = {
    origin,
    requests,
    uploads,
    pushUpdates(...updates) {
      queue.push(...updates);
      for (const u of updates) nextUpdateId = Math.max(nextUpdateId, u.update_id + 1);
      wake();
    },
    textUpdate(chatId, text) {
      const id = nextUpdateId++;
      return {
        update_id: id,
        message: { message_id: id, date: 0, chat: { id: chatId, type: chatId < 0 ? "group" : "private" }, text },
      };
    },
    pushText(chatId, text) {
      const update = fake.textUpdate(chatId, text);
      fake.pushUpdates(update);
      return update.update_id;
    },
    replyToNextPoll(reply) {
      pollReplies.push(reply);
    },
    failSendMessage(count = 1, reply = { status: 500, body: { ok: false, error_code: 500, description: "Internal" } }) {
      for (let i = 0; i < count; i++) sendFailures.push(reply);
    },
    setUploadReply(reply) {
      uploadReply = reply;
    },
    polls: () => requests.filter((r) => r.method === "getUpdates"),
    heldPolls: () => held.size,
    sent: sentMessages,
    texts: (chatId) =>
      sentMessages()
        .filter((m) => chatId === undefined || m.chat_id === chatId)
        .map((m) => String(m.text)),
    async until(check, what, timeoutMs = 10_000) {
      // Counted in steps, not read from the clock: a test may have faked the clock.
      for (let waited = 0; ; waited += 10) {
        const value = check();
        if (value) return value as NonNullable<ReturnType<typeof check>>;
        if (waited >= timeoutMs) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => realSetTimeout(r, 10));
      }
    },
    reset() {
      requests.length = 0;
      uploads.length = 0;
      queue = [];
      pollReplies = [];
      sendFailures = [];
      uploadReply = { status: 200, body: { ok: true, result: { message_id: 1 } } };
      for (const poll of [...held]) answerPoll(poll);
    },
    async close() {
      for (const poll of [...held]) answerPoll(poll);
      for (const res of hung) res.destroy();
      hung.clear();
      await loopback.close();
    },
  };
  return fake;
}
