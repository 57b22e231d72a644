// The web and research skills: a web search, one page read, an arXiv search and a YouTube
// transcript. Every request goes through the host's guarded fetch; a refused fetch is not caught
// here but reaches the registry's safe runner, which gives the model the skill's error text.
//
// Reading the fetched pages (search results, page text, Atom entries, caption tracks) is not part
// of this version yet: a fetched answer that must be read gives the model an error saying so.
import { httpGet, type HttpGetOptions, type HttpGetResult } from "../../bridge/hostCommands";
import { cutText } from "../text";
import type { SkillArgs } from "../types";
import { clampArgInt, textArg } from "./args";

export const notReadableYetText = "Isi jawaban ini belum bisa dibaca di versi ini.";

export function invokeHttpGet(url: string, options: HttpGetOptions = {}): Promise<HttpGetResult> {
  return httpGet(url, options);
}

function unreadable(): never {
  throw new Error(notReadableYetText);
}

/** `web_search`: a DuckDuckGo results page. */
export async function webSearch(args: SkillArgs): Promise<string> {
  const query = textArg(args.query);
  if (query === "") return "Error: 'query' kosong.";
  const page = await invokeHttpGet(`https://html.duckduckgo.com/html/?q=${encodeURIComponent(query)}`, {
    accept: "text/html",
    maxBytes: 1_000_000,
  });
  if (page.status >= 400) return `Error: search gagal (HTTP ${page.status}).`;
  return unreadable();
}

/** `web_fetch`: one page; a text that is not HTML is given as it is. */
export async function webFetch(args: SkillArgs): Promise<string> {
  const url = textArg(args.url);
  if (!/^https?:\/\//i.test(url)) return "Error: 'url' harus http/https yang valid.";
  const page = await invokeHttpGet(url, { accept: "text/html,application/xhtml+xml" });
  if (page.status >= 400) return `Error: gagal buka halaman (HTTP ${page.status}).`;
  if (!page.contentType.toLowerCase().includes("html") && !page.body.trimStart().startsWith("<")) {
    return cutText(page.body, 6000);
  }
  return unreadable();
}

/** `arxiv_search`: the arXiv query API. */
export async function arxivSearch(args: SkillArgs): Promise<string> {
  const query = textArg(args.query);
  if (query === "") return "Error: 'query' kosong.";
  const limit = clampArgInt(args.limit, 5, 1, 10);
  const url =
    `https://export.arxiv.org/api/query?search_query=${encodeURIComponent(`all:${query}`)}` +
    `&start=0&max_results=${limit}&sortBy=relevance`;
  const feed = await invokeHttpGet(url, { accept: "application/atom+xml", maxBytes: 1_000_000 });
  if (feed.status >= 400) return `Error: arXiv gagal (HTTP ${feed.status}).`;
  return unreadable();
}

/** The id of a YouTube video from a URL or a bare id; null when none is found. */
export function youTubeVideoId(text: string): string | null {
  const t = text.trim();
  if (/^[\w-]{11}$/.test(t)) return t;
  for (const pattern of [/[?&]v=([\w-]{11})/, /youtu\.be\/([\w-]{11})/, /\/(?:embed|shorts)\/([\w-]{11})/]) {
    const m = pattern.exec(t);
    if (m) return m[1];
  }
  return null;
}

/** `youtube_transcript`: the caption track of a video. */
export async function youtubeTranscript(args: SkillArgs): Promise<string> {
  const given = textArg(args.url) || textArg(args.video);
  const id = youTubeVideoId(given);
  if (id === null) return "Error: kasih URL / ID video YouTube yang valid.";
  const page = await invokeHttpGet(`https://www.youtube.com/watch?v=${id}`, { accept: "text/html", maxBytes: 4_000_000 });
  if (page.status >= 400) return `Error: gagal buka video (HTTP ${page.status}).`;
  return unreadable();
}
