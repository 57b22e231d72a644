// A fake OpenAI-compatible model server for tests: GET {base}/models and POST {base}/chat/completions
// on 127.0.0.1 at a free port. Replies are scripted (a queue, then a handler, then a default), every
// request is recorded, and a reply may be delayed, fail with a status, stream as server-sent data or
// hold its body back to exercise time limits.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import { listenOnLoopback } from "./loopback";

export interface RecordedRequest {
  method: string;
  /** Path with query, as received. */
  path: string;
  /** Header names in lower case. */
  headers: Record<string, string>;
  /** The body parsed as JSON, or null when it is empty or not JSON. */
  body: unknown;
  rawBody: string;
}

export interface ScriptedReply {
  /** HTTP status, 200 by default. */
  status?: number;
  /** An object is sent as JSON; a text is sent as it stands. */
  body?: unknown;
  /** Sent as server-sent data lines: each chunk one "data:" line, then "data: [DONE]". */
  stream?: Array<string | object>;
  headers?: Record<string, string>;
  /** Wait before sending anything. */
  delayMs?: number;
  /** Send the status and headers at once, then wait this long before the body. */
  bodyDelayMs?: number;
  /** Never answer (until the server closes). */
  hang?: boolean;
}

export type ReplyHandler = (request: RecordedRequest) => ScriptedReply | Promise<ScriptedReply>;

export interface FakeModelServer {
  /** The base URL to configure, e.g. "http://127.0.0.1:41234/v1". */
  baseUrl: string;
  /** The origin without the base path, e.g. "http://127.0.0.1:41234". */
  origin: string;
  port: number;
  /** Every request received, in order (models and chat alike). */
  requests: RecordedRequest[];
  /** The chat-completion requests alone. */
  chatRequests(): RecordedRequest[];
  /** Queues replies for the next chat completions, used first to last. */
  enqueue(...replies: ScriptedReply[]): void;
  /** Answers chat completions once the queue is empty. */
  setChatHandler(handler: ReplyHandler | null): void;
  /** What GET /models answers: a list of ids (sent as {data:[{id}]}) or a scripted reply. */
  setModels(models: string[] | ScriptedReply): void;
  reset(): void;
  close(): Promise<void>;
}

/** A non-streamed completion body carrying `content` as the first choice's message. */
export function chatReply(content: string, extra: Partial<ScriptedReply> = {}): ScriptedReply {
  return {
    status: 200,
    body: {
      id: "chatcmpl-fake",
      object: "chat.completion",
      choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }],
    },
    ...extra,
  };
}

/** A completion whose content is `value` written as JSON. */
export function jsonReply(value: unknown, extra: Partial<ScriptedReply> = {}): ScriptedReply {
  return chatReply(JSON.stringify(value), extra);
}

/** A streamed completion: one delta per piece. */
export function streamReply(pieces: string[], extra: Partial<ScriptedReply> = {}): ScriptedReply {
  return { status: 200, stream: pieces.map((p) => ({ choices: [{ index: 0, delta: { content: p } }] })), ...extra };
}

export function errorReply(status: number, body: unknown = { error: { message: "bad request" } }): ScriptedReply {
  return { status, body };
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export async function startModelServer(options: { basePath?: string } = {}): Promise<FakeModelServer> {
  const basePath = (options.basePath ?? "/v1").replace(/\/+$/, "");
  const requests: RecordedRequest[] = [];
  let queue: ScriptedReply[] = [];
  let handler: ReplyHandler | null = null;
  let models: string[] | ScriptedReply = ["fake-model"];
  const pending = new Set<() => void>();
  let closed = false;

  const wait = (ms: number) =>
    new Promise<void>((resolve) => {
      const done = () => {
        clearTimeout(t);
        pending.delete(done);
        resolve();
      };
      const t = setTimeout(done, ms);
      pending.add(done);
    });

  async function send(res: ServerResponse, reply: ScriptedReply): Promise<void> {
    if (reply.hang) {
      await new Promise<void>((resolve) => pending.add(resolve));
      return;
    }
    if (reply.delayMs) await wait(reply.delayMs);
    if (closed || res.destroyed) return;
    const status = reply.status ?? 200;
    let payload: string;
    let type: string;
    if (reply.stream) {
      type = "text/event-stream";
      payload =
        reply.stream.map((c) => `data: ${typeof c === "string" ? c : JSON.stringify(c)}\n\n`).join("") +
        "data: [DONE]\n\n";
    } else if (typeof reply.body === "string") {
      type = "text/plain";
      payload = reply.body;
    } else {
      type = "application/json";
      payload = reply.body === undefined ? "" : JSON.stringify(reply.body);
    }
    res.writeHead(status, { "Content-Type": type, ...(reply.headers ?? {}) });
    if (reply.bodyDelayMs) {
      res.write(payload.slice(0, 1));
      await wait(reply.bodyDelayMs);
      if (closed || res.destroyed) return;
      res.end(payload.slice(1));
      return;
    }
    res.end(payload);
  }

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const rawBody = Buffer.concat(chunks).toString("utf8");
    let body: unknown = null;
    if (rawBody !== "") {
      try {
        body = JSON.parse(rawBody);
      } catch {
        body = null;
      }
    }
    const headers: Record<string, string> = {};
    for (const [k, v] of Object.entries(req.headers)) {
      if (v !== undefined) headers[k.toLowerCase()] = Array.isArray(v) ? v.join(", ") : v;
    }
    const recorded: RecordedRequest = { method: req.method ?? "", path: req.url ?? "", headers, body, rawBody };
    requests.push(recorded);
    const path = (req.url ?? "").split("?")[0];

    if (req.method === "GET" && path === `${basePath}/models`) {
      await send(res, Array.isArray(models) ? { body: { object: "list", data: models.map((id) => ({ id })) } } : models);
      return;
    }
    if (req.method === "POST" && path === `${basePath}/chat/completions`) {
      const next = queue.shift();
      const reply = next ?? (handler ? await handler(recorded) : chatReply(""));
      await send(res, reply);
      return;
    }
    await send(res, { status: 404, body: { error: { message: "not found" } } });
  }

  const server = createServer((req, res) => {
    handle(req, res).catch(() => {
      if (!res.headersSent && !res.destroyed) {
        res.writeHead(500);
        res.end();
      }
    });
  });
  const loopback = await listenOnLoopback(server);
  const { port, origin } = loopback;

  return {
    baseUrl: origin + basePath,
    origin,
    port,
    requests,
    chatRequests: () => requests.filter((r) => r.method === "POST" && r.path.split("?")[0].endsWith("/chat/completions")),
    enqueue: (...replies) => {
      queue.push(...replies);
    },
    setChatHandler: (h) => {
      handler = h;
    },
    setModels: (m) => {
      models = m;
    },
    reset: () => {
      requests.length = 0;
      queue = [];
      handler = null;
      models = ["fake-model"];
    },
    close: async () => {
      closed = true;
      for (const release of [...pending]) release();
      pending.clear();
      await loopback.close();
    },
  };
}

export { sleep };
