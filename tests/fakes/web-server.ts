// A fake web for tests: one https server on 127.0.0.1 that answers for public host names. The test
// build's TAVO_TEST_WEB setting (see `env`) makes the program resolve those names to a public
// address and sends connections to that address here, after its usual checks; the server shows a
// throwaway certificate made at start for those names (and 127.0.0.1), which the setting tells the
// program to trust.
//
// Out of the box it serves a saved DuckDuckGo HTML results page at the search host's "/html/" (any
// query) and a plain news article at `articleUrl`; tests add pages of their own. Every request is
// recorded with the host it named, its path and its headers.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type ServerOptions } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { listenOnLoopback } from "./loopback";

/** The host the web search asks. */
export const searchHost = "html.duckduckgo.com";
/** The host of the saved article and of the search results' links. */
export const articleHost = "kabar.example.com";
/** Where the saved article is served. */
export const articleUrl = `https://${articleHost}/artikel/rubah-kota?sumber=ddg`;
/** The public address the names resolve to; the program vets it, then connects here instead. */
export const publicAddress = "93.184.216.34";

const pages = fileURLToPath(new URL("./web", import.meta.url));

export interface WebRequest {
  /** The Host header without its port, in lower case. */
  host: string;
  /** Path with query, as received. */
  path: string;
  /** Header names in lower case. */
  headers: Record<string, string>;
}

export interface WebReply {
  status?: number;
  headers?: Record<string, string>;
  body?: string;
}

export interface FakeWeb {
  port: number;
  /** "https://127.0.0.1:<port>": the server itself, by its loopback address. */
  origin: string;
  /** The certificate the server shows. */
  caFile: string;
  /** The program's environment that sends every name the server answers for here. */
  env: Record<string, string>;
  requests: WebRequest[];
  /** Serves `reply` for `path` (without query) on `host`, in place of anything served there. */
  page(host: string, path: string, reply: WebReply): void;
  /** Forgets the recorded requests and the pages tests added. */
  reset(): void;
  close(): Promise<void>;
}

const html = (file: string): WebReply => ({
  headers: { "Content-Type": "text/html; charset=utf-8" },
  body: readFileSync(join(pages, file), "utf8"),
});

function builtInPages(): Map<string, WebReply> {
  return new Map([
    [`${searchHost}/html/`, html("ddg-results.html")],
    [`${articleHost}${new URL(articleUrl).pathname}`, html("article.html")],
  ]);
}

/** Starts the fake; `extraHosts` are further names it answers for (besides the search and article hosts). */
export async function startWebServer(extraHosts: string[] = []): Promise<FakeWeb> {
  const hosts = [searchHost, articleHost, ...extraHosts];
  const dir = mkdtempSync(join(tmpdir(), "tavo-fake-web-"));
  const keyFile = join(dir, "web.key");
  const caFile = join(dir, "web.crt");
  const names = [...hosts.map((h) => `DNS:${h}`), "IP:127.0.0.1"].join(",");
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
      "-subj", `/CN=${searchHost}`, "-addext", `subjectAltName=${names}`, "-keyout", keyFile, "-out", caFile],
    { stdio: "ignore" },
  );
  const tls: ServerOptions = { key: readFileSync(keyFile), cert: readFileSync(caFile) };

  const requests: WebRequest[] = [];
  let routes = builtInPages();
  const server = createServer(tls, (req, res) => {
    const headers: Record<string, string> = {};
    for (const [k, v] of Object.entries(req.headers)) {
      if (v !== undefined) headers[k.toLowerCase()] = Array.isArray(v) ? v.join(", ") : v;
    }
    const host = (headers.host ?? "").replace(/:\d+$/, "").toLowerCase();
    const path = req.url ?? "";
    requests.push({ host, path, headers });
    const reply = routes.get(host + path.split("?")[0]) ?? { status: 404, body: "not found" };
    res.writeHead(reply.status ?? 200, reply.headers ?? { "Content-Type": "text/plain" });
    res.end(reply.body ?? "");
  });
  const loopback = await listenOnLoopback(server);
  const { port } = loopback;

  const setting = {
    hosts: Object.fromEntries(hosts.map((h) => [h, [publicAddress]])),
    routes: { [`${publicAddress}:443`]: `127.0.0.1:${port}` },
    ca: caFile,
  };

  return {
    port,
    origin: `https://127.0.0.1:${port}`,
    caFile,
    env: { TAVO_TEST_WEB: JSON.stringify(setting) },
    requests,
    page(host, path, reply) {
      routes.set(host.toLowerCase() + path, reply);
    },
    reset() {
      requests.length = 0;
      routes = builtInPages();
    },
    async close() {
      await loopback.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
