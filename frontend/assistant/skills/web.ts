// The web and research skills: a web search, one page read as Markdown, an arXiv search and a
// YouTube transcript. Every request goes through the host's guarded fetch; a refused fetch is not
// caught here but reaches the registry's safe runner, which gives the model the skill's error text.
// Pages and feeds are read with the page's own HTML and XML parser.
import { httpGet, type HttpGetOptions, type HttpGetResult } from "../../bridge/hostCommands";
import { cutText } from "../text";
import type { SkillArgs } from "../types";
import { clampArgInt, textArg } from "./args";

export function invokeHttpGet(url: string, options: HttpGetOptions = {}): Promise<HttpGetResult> {
  return httpGet(url, options);
}

const parseHtml = (html: string): Document => new DOMParser().parseFromString(html, "text/html");

/** An XML document, or null when the text does not parse. */
function parseXml(xml: string): Document | null {
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(xml, "text/xml");
  } catch {
    return null;
  }
  // A parse failure gives a document holding a parsererror element (with or without what was
  // read before the fault); none of it counts.
  return doc.getElementsByTagName("parsererror").length > 0 ? null : doc;
}

const collapse = (text: string): string => text.replace(/\s+/g, " ");
const trimmedText = (node: Node | null | undefined): string => (node?.textContent ?? "").trim();

// ---- HTML to Markdown ---------------------------------------------------------------------------

/** Elements dropped with all they hold before a page is read. */
export const droppedElements =
  "script,style,noscript,svg,iframe,nav,footer,header,aside,form,button,input,select,template";

/** The div or section with the longest text, when that text is longer than 200 characters. */
function pickContentBlock(doc: Document): Element | null {
  let best: Element | null = null;
  let bestLength = -1;
  for (const el of doc.querySelectorAll("div, section")) {
    const length = (el.textContent ?? "").length;
    if (length > bestLength) {
      best = el;
      bestLength = length;
    }
  }
  return bestLength > 200 ? best : null;
}

function renderChildren(node: Node): string {
  let out = "";
  for (const child of node.childNodes) out += renderMarkdown(child);
  return out;
}

function renderMarkdown(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return collapse(node.textContent ?? "");
  if (node.nodeType !== Node.ELEMENT_NODE) return "";
  const el = node as Element;
  const inner = () => renderChildren(el);
  const trimmed = () => inner().trim();
  switch (el.tagName.toLowerCase()) {
    case "h1":
      return `\n\n# ${trimmed()}\n\n`;
    case "h2":
      return `\n\n## ${trimmed()}\n\n`;
    case "h3":
      return `\n\n### ${trimmed()}\n\n`;
    case "h4":
    case "h5":
    case "h6":
      return `\n\n#### ${trimmed()}\n\n`;
    case "p":
    case "section":
    case "div":
    case "article":
    case "blockquote":
      return `\n\n${trimmed()}\n\n`;
    case "br":
      return "\n";
    case "li":
      return `\n- ${trimmed()}`;
    case "ul":
    case "ol":
      return `\n${inner()}\n`;
    case "pre":
      return `\n\n\`\`\`\n${trimmedText(el)}\n\`\`\`\n\n`;
    case "code":
      return `\`${inner()}\``;
    case "strong":
    case "b":
      return `**${trimmed()}**`;
    case "em":
    case "i":
      return `*${trimmed()}*`;
    case "a": {
      const text = trimmed();
      const href = el.getAttribute("href") ?? "";
      return text !== "" && /^https?:/i.test(href) ? `[${text}](${href})` : text;
    }
    case "tr":
      return `\n${inner()}`;
    case "td":
    case "th":
      return `${trimmed()} | `;
    default:
      return inner();
  }
}

function tidyMarkdown(text: string): string {
  return text
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .replace(/ {2,}/g, " ")
    .trim();
}

/** A page's title and its main content as Markdown. */
export function htmlToMarkdown(html: string): { title: string; markdown: string } {
  const doc = parseHtml(html);
  for (const el of doc.querySelectorAll(droppedElements)) el.remove();
  const title = trimmedText(doc.querySelector("title")) || trimmedText(doc.querySelector("h1"));
  const root =
    doc.querySelector("article") ??
    doc.querySelector("main") ??
    doc.querySelector('[role="main"]') ??
    pickContentBlock(doc) ??
    doc.body;
  return { title, markdown: root ? tidyMarkdown(renderMarkdown(root)) : "" };
}

// ---- web_search ---------------------------------------------------------------------------------

interface SearchHit {
  title: string;
  href: string;
  snippet: string;
}

/** The hits of a DuckDuckGo HTML results page: the first `limit` results that have a title and a link. */
export function parseSearchResults(html: string, limit: number): SearchHit[] {
  const doc = parseHtml(html);
  const hits: SearchHit[] = [];
  for (const result of [...doc.querySelectorAll(".result, .web-result")].slice(0, limit)) {
    const link = result.querySelector(".result__a, a.result__url, h2 a");
    let href = link?.getAttribute("href") ?? "";
    // DuckDuckGo sends clicks through its own redirect; the target is in the uddg key
    const target = /[?&]uddg=([^&]+)/.exec(href);
    if (target) href = decodeURIComponent(target[1]);
    hits.push({ title: trimmedText(link), href, snippet: trimmedText(result.querySelector(".result__snippet")) });
  }
  return hits.filter((h) => h.title !== "" && h.href !== "");
}

/** `web_search`: a DuckDuckGo results page. */
export async function webSearch(args: SkillArgs): Promise<string> {
  const query = textArg(args.query);
  if (query === "") return "Error: 'query' kosong.";
  const limit = clampArgInt(args.limit, 5, 1, 10);
  const page = await invokeHttpGet(`https://html.duckduckgo.com/html/?q=${encodeURIComponent(query)}`, {
    accept: "text/html",
    maxBytes: 1_000_000,
  });
  if (page.status >= 400) return `Error: search gagal (HTTP ${page.status}).`;
  const hits = parseSearchResults(page.body, limit);
  if (hits.length === 0) return `Nggak ada hasil buat "${query}" (atau DuckDuckGo lagi blokir). Coba kata kunci lain.`;
  return hits.map((h, i) => `${i + 1}. ${h.title}\n   ${h.href}\n   ${h.snippet}`).join("\n\n");
}

// ---- web_fetch ----------------------------------------------------------------------------------

/** `web_fetch`: one page as Markdown under its title; a text that is not HTML is given as it is. */
export async function webFetch(args: SkillArgs): Promise<string> {
  const url = textArg(args.url);
  if (!/^https?:\/\//i.test(url)) return "Error: 'url' harus http/https yang valid.";
  const page = await invokeHttpGet(url, { accept: "text/html,application/xhtml+xml" });
  if (page.status >= 400) return `Error: gagal buka halaman (HTTP ${page.status}).`;
  if (!page.contentType.toLowerCase().includes("html") && !page.body.trimStart().startsWith("<")) {
    return cutText(page.body, 6000);
  }
  const { title, markdown } = htmlToMarkdown(page.body);
  const head = title === "" ? `(${page.finalUrl})\n\n` : `# ${title}\n(${page.finalUrl})\n\n`;
  return cutText(head + (markdown === "" ? "(halaman kosong / nggak kebaca)" : markdown), 6000);
}

// ---- arxiv_search -------------------------------------------------------------------------------

interface Paper {
  title: string;
  date: string;
  authors: string;
  id: string;
  summary: string;
}

/** The first `limit` entries of an arXiv Atom feed; none when the feed does not parse. */
export function parseArxivFeed(xml: string, limit: number): Paper[] {
  const doc = parseXml(xml);
  if (!doc) return [];
  const field = (entry: Element, name: string) => collapse(entry.getElementsByTagName(name)[0]?.textContent ?? "").trim();
  return [...doc.getElementsByTagName("entry")].slice(0, limit).map((entry) => ({
    title: field(entry, "title"),
    date: field(entry, "published").slice(0, 10),
    authors: [...entry.getElementsByTagName("author")]
      .map((author) => trimmedText(author.getElementsByTagName("name")[0]))
      .filter((name) => name !== "")
      .slice(0, 6)
      .join(", "),
    id: trimmedText(entry.getElementsByTagName("id")[0]),
    summary: field(entry, "summary"),
  }));
}

/** `arxiv_search`: the arXiv query API, best matches first. */
export async function arxivSearch(args: SkillArgs): Promise<string> {
  const query = textArg(args.query);
  if (query === "") return "Error: 'query' kosong.";
  const limit = clampArgInt(args.limit, 5, 1, 10);
  const url =
    `https://export.arxiv.org/api/query?search_query=all:${encodeURIComponent(query)}` +
    `&start=0&max_results=${limit}&sortBy=relevance`;
  const feed = await invokeHttpGet(url, { accept: "application/atom+xml", maxBytes: 1_000_000 });
  if (feed.status >= 400) return `Error: arXiv gagal (HTTP ${feed.status}).`;
  const papers = parseArxivFeed(feed.body, limit);
  if (papers.length === 0) return `Nggak ada paper buat "${query}".`;
  return papers
    .map((p, i) => `${i + 1}. ${p.title} (${p.date})\n   ${p.authors}\n   ${p.id}\n   ${cutText(p.summary, 400)}`)
    .join("\n\n");
}

// ---- youtube_transcript -------------------------------------------------------------------------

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

/**
 * Resolves the entities caption texts carry, one kind after another (so "&amp;lt;" ends as "<").
 * A numeric reference that names no character (past U+10FFFF, or a surrogate) becomes U+FFFD.
 */
export function decodeEntities(text: string): string {
  return text
    .replaceAll("&amp;", "&")
    .replaceAll("&lt;", "<")
    .replaceAll("&gt;", ">")
    .replaceAll("&quot;", '"')
    .replaceAll("&#39;", "'")
    .replaceAll("&apos;", "'")
    .replace(/&#(\d+);/g, (_, digits: string) => {
      const code = Number(digits);
      const isCharacter = code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
      return isCharacter ? String.fromCodePoint(code) : "\uFFFD";
    });
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

/** The lines "[mm:ss] text" of a caption track; none when it does not parse. */
export function parseCaptions(xml: string): string[] {
  const doc = parseXml(xml);
  if (!doc) return [];
  const lines: string[] = [];
  for (const el of doc.getElementsByTagName("text")) {
    const start = Number(el.getAttribute("start") ?? "0");
    const seconds = Number.isFinite(start) ? Math.round(start) : 0;
    const text = decodeEntities(collapse(el.textContent ?? "")).trim();
    if (text !== "") lines.push(`[${twoDigits(Math.floor(seconds / 60))}:${twoDigits(seconds % 60)}] ${text}`);
  }
  return lines;
}

interface CaptionTrack {
  languageCode?: unknown;
  baseUrl?: unknown;
}

/** The track in the asked language, else one whose code begins with it, else the first. */
function chooseTrack(tracks: CaptionTrack[], lang: string): CaptionTrack | undefined {
  const code = (t: CaptionTrack) => (typeof t?.languageCode === "string" ? t.languageCode : "");
  return tracks.find((t) => code(t) === lang) ?? tracks.find((t) => code(t).startsWith(lang)) ?? tracks[0];
}

/** `youtube_transcript`: the caption track of a video, one timed line per caption. */
export async function youtubeTranscript(args: SkillArgs): Promise<string> {
  const id = youTubeVideoId(textArg(args.url) || textArg(args.video));
  if (id === null) return "Error: kasih URL / ID video YouTube yang valid.";
  const page = await invokeHttpGet(`https://www.youtube.com/watch?v=${id}`, { accept: "text/html", maxBytes: 4_000_000 });
  if (page.status >= 400) return `Error: gagal buka video (HTTP ${page.status}).`;

  const list = /"captionTracks":(\[.*?\])/.exec(page.body);
  if (!list) return "Video ini kayaknya nggak punya transcript/caption.";
  let tracks: CaptionTrack[];
  try {
    tracks = JSON.parse(list[1]) as CaptionTrack[];
  } catch {
    return "Gagal baca daftar caption video.";
  }
  const track = chooseTrack(tracks, textArg(args.lang) || "en");
  if (!track || typeof track.baseUrl !== "string" || track.baseUrl === "") {
    return "Video ini nggak punya caption yang bisa diambil.";
  }

  const captions = await invokeHttpGet(track.baseUrl, { accept: "text/xml", maxBytes: 2_000_000 });
  if (captions.status >= 400) return `Error: gagal ambil transcript (HTTP ${captions.status}).`;
  const lines = parseCaptions(captions.body);
  if (lines.length === 0) return "Transcript kosong.";
  const code = typeof track.languageCode === "string" && track.languageCode !== "" ? track.languageCode : "?";
  return cutText(`Transcript (${code}):\n${lines.join("\n")}`, 8000);
}
