// @vitest-environment jsdom
// The web and research skills read real page shapes (saved by hand in testdata) with the page's
// HTML and XML parser; the host's guarded fetch is scripted.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import type { NodePlatform } from "../../testing/nodePlatform";
import { useNodePlatform } from "../../testing/setup";
import { arxivSearch, decodeEntities, htmlToMarkdown, parseCaptions, webFetch, webSearch, youTubeVideoId, youtubeTranscript } from "./web";

let p: NodePlatform;
useNodePlatform((platform) => (p = platform));

const fixture = (name: string) => readFileSync(join(dirname(fileURLToPath(import.meta.url)), "testdata", name), "utf8");
const sent = () => p.calls.filter((c) => c.command === "http_get").map((c) => c.args);
const page = (body: string, status = 200, contentType = "text/html; charset=utf-8", finalUrl = "https://example.com/") => ({
  status,
  contentType,
  finalUrl,
  body,
  truncated: false,
});

describe("htmlToMarkdown", () => {
  it("renders the article of a page as Markdown under the page's title", () => {
    const html = `<html><head><title>  Catatan Rilis  </title><style>p{}</style></head><body>
<header><h1>Site name</h1><nav><a href="/">Home</a></nav></header>
<article>
  <h1>Rilis   0.2</h1>
  <p>Versi baru dengan <strong> fox </strong> yang <em>lebih</em> lincah.<br>Baris kedua.</p>
  <h2>Perubahan</h2>
  <ul><li>Jalan di <a href="https://example.com/taskbar">taskbar</a></li><li><a href="/rel">tautan relatif</a></li><li><a href="HTTPS://EXAMPLE.COM/">  </a>kosong</li></ul>
  <h5>Catatan kecil</h5>
  <pre><code>make   build
  make test</code></pre>
  <p>Pakai <code>tavo --check</code> dulu.</p>
  <table><tr><th>Nama</th><th>Nilai</th></tr><tr><td>a</td><td> 1 </td></tr></table>
  <blockquote><p>Kutipan</p></blockquote>
  <script>alert(1)</script><button>Klik</button>
  <!-- komentar -->
</article>
<footer>© 2024</footer>
</body></html>`;
    expect(htmlToMarkdown(html)).toEqual({
      title: "Catatan Rilis",
      markdown: [
        "# Rilis 0.2",
        "Versi baru dengan **fox** yang *lebih* lincah.\nBaris kedua.",
        "## Perubahan",
        "- Jalan di [taskbar](https://example.com/taskbar)\n- tautan relatif\n- kosong",
        "#### Catatan kecil",
        "```\nmake build\n make test\n```",
        "Pakai `tavo --check` dulu.",
        "Nama | Nilai |\na | 1 |",
        "Kutipan",
      ].join("\n\n"),
    });
  });

  const x200 = "x".repeat(200);
  it.each<[string, string, string]>([
    ["an article before any main", "<main><p>di main</p></main><article><p>di article</p></article>", "di article"],
    ["a main before role main", `<div role="main"><p>peran</p></div><main><p>di main</p></main>`, "di main"],
    ["role main before the longest block", `<div role="main"><p>peran</p></div><div>${x200}y</div>`, "peran"],
    ["a block of exactly 200 characters is not enough: the body", `<p>intro</p><div>${x200}</div>`, `intro\n\n${x200}`],
    ["a block of 201 characters is the root", `<p>intro</p><div>${x200}y</div>`, `${x200}y`],
    ["the longest of the blocks, a section included", `<div>${x200}ab</div><section><p>${x200}abc</p></section>`, `${x200}abc`],
    ["a block inside a dropped element does not count", `<aside><div>${x200}${x200}</div></aside><p>cuma ini</p>`, "cuma ini"],
  ])("content root: %s", (_case, body, markdown) => {
    expect(htmlToMarkdown(`<html><body>${body}</body></html>`).markdown).toBe(markdown);
  });

  it.each([
    ["<title> </title><header><h1>Di header</h1></header><h1> Judul </h1>", "Judul"],
    ["<header><h1>Di header</h1></header><p>tanpa judul</p>", ""],
  ])("the title falls back to the first h1 left after dropping: %j", (html, title) => {
    expect(htmlToMarkdown(html).title).toBe(title);
  });
});

describe("web_search", () => {
  it("reads a saved results page: titles, targets out of the redirect link, snippets; results without a link are dropped", async () => {
    p.script("http_get", page(fixture("ddg-results.html")));
    expect(await webSearch({ query: " tavo fox widget " })).toBe(
      [
        "1. Fox Plush – Free Shipping\n   https://duckduckgo.com/y.js?ad_domain=shop.example&ad_provider=x&u3=abc\n   Cute fox plush toys. Order today!",
        "2. Desktop fox widget — docs\n   https://example.org/docs/widget?lang=id&v=2\n   How to put a fox on your\n              desktop that walks along the taskbar.",
        "3. Building a fox pet in Qt\n   https://blog.example.net/2024/fox-pet\n   ",
        "4. Fox - Wiki\n   https://wiki.example.com/Fox\n   Foxes are small to medium-sized omnivorous mammals.",
      ].join("\n\n"),
    );
    expect(sent()).toEqual([
      { url: "https://html.duckduckgo.com/html/?q=tavo%20fox%20widget", maxBytes: 1_000_000, timeoutMs: null, accept: "text/html" },
    ]);
    // the limit picks results before those without a link are dropped
    expect(await webSearch({ query: "fox", limit: 4 })).not.toContain("Wiki");
  });

  const results = (n: number) =>
    Array.from({ length: n }, (_, i) => `<div class="result"><a class="result__a" href="https://e.com/${i + 1}">Hasil ${i + 1}</a></div>`).join("");
  it.each<[unknown, number]>([
    ["3", 3],
    [null, 1],
    [50, 10],
    [undefined, 5],
    ["banyak", 5],
    [2.6, 3],
    [[7], 7],
    [[], 1],
    [{ n: 3 }, 5],
  ])("limit %j gives %i entries", async (limit, count) => {
    p.script("http_get", page(`<html><body><div class="results">${results(12)}</div></body></html>`));
    const text = await webSearch({ query: "q", limit });
    expect(text.split("\n\n")).toHaveLength(count);
    expect(text.endsWith(`https://e.com/${count}\n   `)).toBe(true);
  });

  it("answers an empty page, a failed status and an empty query with their texts; a broken redirect escape throws", async () => {
    p.script("http_get", page("<html><body><div class='no-results'>No results.</div></body></html>"));
    expect(await webSearch({ query: "zzq" })).toBe('Nggak ada hasil buat "zzq" (atau DuckDuckGo lagi blokir). Coba kata kunci lain.');
    p.script("http_get", page("", 503));
    expect(await webSearch({ query: "kopi & teh" })).toBe("Error: search gagal (HTTP 503).");
    expect(sent()[1].url).toBe("https://html.duckduckgo.com/html/?q=kopi%20%26%20teh");
    expect(await webSearch({ query: 7 })).toBe("Error: 'query' kosong.");
    expect(sent()).toHaveLength(2);
    p.script("http_get", page(`<div class="result"><a class="result__a" href="/l/?uddg=%E0%A4%A">x</a></div>`));
    await expect(webSearch({ query: "q" })).rejects.toThrow(URIError);
  });
});

describe("web_fetch", () => {
  it("gives an HTML page as its title, final address and Markdown", async () => {
    p.script("http_get", page("<html><head><title>Kopi</title></head><body><article><p>Seduh   pelan.</p></article></body></html>", 200, "text/html", "https://kopi.example/akhir"));
    expect(await webFetch({ url: "https://kopi.example/" })).toBe("# Kopi\n(https://kopi.example/akhir)\n\nSeduh pelan.");
    // a body that starts with "<" is read as a page whatever its type says
    p.script("http_get", page("  <p>tanpa judul</p>", 200, "text/plain", "https://e.com/x"));
    expect(await webFetch({ url: "https://e.com/x" })).toBe("(https://e.com/x)\n\ntanpa judul");
    p.script("http_get", page("<html><body><script>x()</script></body></html>"));
    expect(await webFetch({ url: "https://e.com/" })).toBe("(https://example.com/)\n\n(halaman kosong / nggak kebaca)");
    p.script("http_get", page(`<title>T</title><article><p>${"a".repeat(7000)}</p></article>`, 200, "text/html", "https://e.com/"));
    expect(await webFetch({ url: "https://e.com/" })).toBe(`# T\n(https://e.com/)\n\n${"a".repeat(5978)}\n\n…(dipotong, total 7022 karakter)`);
  });

  it("gives a text that is not HTML as it is, cut to 6000; refuses what is not http or https; reports a failed status", async () => {
    p.script("http_get", page("x".repeat(6001), 200, "text/plain"));
    expect(await webFetch({ url: " HTTPS://example.com/a.txt " })).toBe(`${"x".repeat(6000)}\n\n…(dipotong, total 6001 karakter)`);
    expect(sent()).toEqual([{ url: "HTTPS://example.com/a.txt", maxBytes: null, timeoutMs: null, accept: "text/html,application/xhtml+xml" }]);
    expect(await webFetch({ url: "ftp://x" })).toBe("Error: 'url' harus http/https yang valid.");
    expect(await webFetch({ url: 5 })).toBe("Error: 'url' harus http/https yang valid.");
    p.script("http_get", page("", 404));
    expect(await webFetch({ url: "https://example.com" })).toBe("Error: gagal buka halaman (HTTP 404).");
  });

  it("lets a refusal of the host reach the safe runner", async () => {
    p.script("http_get", () => {
      throw new Error("Akses ke IP lokal/private ditolak untuk skill web.");
    });
    await expect(webFetch({ url: "http://127.0.0.1/" })).rejects.toThrow("Akses ke IP lokal/private ditolak untuk skill web.");
  });
});

describe("arxiv_search", () => {
  it("reads an Atom feed: collapsed titles, dates, six authors, ids and abstracts cut to 400", async () => {
    p.script("http_get", page(fixture("arxiv-feed.xml"), 200, "application/atom+xml"));
    const text = await arxivSearch({ query: "fox desktop" });
    const [first, second] = text.split(/\n\n(?=\d\. )/);
    const firstLines = first.split("\n");
    expect(firstLines.slice(0, 3)).toEqual([
      "1. Foxes on the Desktop: Ambient Agents for Personal Task Tracking (2024-01-03)",
      "   Ana Lestari, Budi Santoso, Citra Dewi, Dian Pratama, Eko Wibowo, Fajar Nugroho",
      "   http://arxiv.org/abs/2401.01234v2",
    ]);
    expect(firstLines[3]).toMatch(/^ {3}We study small animated agents that live on the desktop and watch for evidence of work\. The agent/);
    expect(first).toMatch(/\n\n…\(dipotong, total \d+ karakter\)$/);
    expect(firstLines[3].length).toBe(3 + 400);
    expect(second).toBe("2. Red Fox Population Dynamics (2023-12-20)\n   Hana Putri\n   http://arxiv.org/abs/2312.09999v1\n   Short abstract.");
    expect(sent()).toEqual([
      {
        url: "https://export.arxiv.org/api/query?search_query=all:fox%20desktop&start=0&max_results=5&sortBy=relevance",
        maxBytes: 1_000_000,
        timeoutMs: null,
        accept: "application/atom+xml",
      },
    ]);
  });

  it("takes at most the limit, and answers an empty or unreadable feed and a failed status with their texts", async () => {
    p.script("http_get", page(fixture("arxiv-feed.xml")));
    expect((await arxivSearch({ query: "fox", limit: "1" })).startsWith("1. Foxes")).toBe(true);
    expect(await arxivSearch({ query: "fox", limit: 1 })).not.toContain("2. Red Fox");
    expect(sent()[0].url).toContain("&max_results=1&");
    for (const body of ['<feed xmlns="http://www.w3.org/2005/Atom"><title>empty</title></feed>', "<feed><entry><title>cut off"]) {
      p.script("http_get", page(body));
      expect(await arxivSearch({ query: "fox" })).toBe('Nggak ada paper buat "fox".');
    }
    p.script("http_get", page("", 500));
    expect(await arxivSearch({ query: "fox" })).toBe("Error: arXiv gagal (HTTP 500).");
    expect(await arxivSearch({ query: "" })).toBe("Error: 'query' kosong.");
  });
});

describe("youtube_transcript", () => {
  it.each([
    ["dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    [" https://www.youtube.com/watch?feature=x&v=dQw4w9WgXcQ ", "dQw4w9WgXcQ"],
    ["https://youtu.be/dQw4w9WgXcQ?t=3", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/shorts/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["dQw4w9WgXc", null],
    ["dQw4w9WgXcQQ", null],
  ])("the video id of %j is %j", (text, id) => {
    expect(youTubeVideoId(text)).toBe(id);
  });

  it("reads caption lines: rounded start times, collapsed text, entities resolved in turn, empty lines dropped", () => {
    expect(parseCaptions(fixture("captions.xml"))).toEqual([
      "[00:00] Halo semua, selamat datang",
      `[00:04] it's a "fox" <dance>`,
      "[00:00] no start given",
      "[62:06] bad code point \uFFFD and surrogate \uFFFD stays readable",
    ]);
    expect(parseCaptions("<transcript><text start='1'>cut")).toEqual([]);
  });

  it.each([
    ["&amp;lt;b&amp;gt;", "<b>"],
    ["&#65;&#128512;&#0000039;", "A😀'"],
    ["&#1114111;|&#1114112;|&#56832;|&#99999999999999999999;", "\u{10FFFF}|\uFFFD|\uFFFD|\uFFFD"],
    ["&#x41; &apos;", "&#x41; '"],
  ])("decodeEntities(%j) is %j", (text, decoded) => {
    expect(decodeEntities(text)).toBe(decoded);
  });

  it("fetches the watch page, picks the track of the asked language and reads its captions", async () => {
    const watch = fixture("youtube-watch.html");
    const captions = fixture("captions.xml");
    p.script("http_get", ({ url }: Record<string, unknown>) =>
      String(url).startsWith("https://www.youtube.com/watch") ? page(watch) : page(captions, 200, "text/xml"),
    );
    const text = await youtubeTranscript({ url: "https://youtu.be/dQw4w9WgXcQ" });
    expect(text.split("\n").slice(0, 3)).toEqual(["Transcript (en):", "[00:00] Halo semua, selamat datang", `[00:04] it's a "fox" <dance>`]);
    expect(sent()).toEqual([
      { url: "https://www.youtube.com/watch?v=dQw4w9WgXcQ", maxBytes: 4_000_000, timeoutMs: null, accept: "text/html" },
      { url: "https://www.youtube.com/api/timedtext?v=dQw4w9WgXcQ&ei=abc&kind=asr&lang=en", maxBytes: 2_000_000, timeoutMs: null, accept: "text/xml" },
    ]);
    // a language without an exact track takes the first that begins with it, else the first track
    for (const [lang, track] of [["en-", "lang=en-GB"], ["id", "lang=id"], ["fr", "lang=id"]]) {
      await youtubeTranscript({ video: "dQw4w9WgXcQ", lang });
      expect(sent().at(-1)?.url).toContain(track);
    }
    expect((await youtubeTranscript({ video: "dQw4w9WgXcQ", lang: "en-" })).startsWith("Transcript (en-GB):\n")).toBe(true);
  });

  it.each<[string, string, number, string]>([
    ["no caption list", "<html>no captions here</html>", 200, "Video ini kayaknya nggak punya transcript/caption."],
    ["a list that is not JSON", '"captionTracks":[{"baseUrl":]', 200, "Gagal baca daftar caption video."],
    ["an empty list", '"captionTracks":[]', 200, "Video ini nggak punya caption yang bisa diambil."],
    ["a track without baseUrl", '"captionTracks":[{"languageCode":"en"}]', 200, "Video ini nggak punya caption yang bisa diambil."],
    ["a failed watch page", "", 429, "Error: gagal buka video (HTTP 429)."],
  ])("%s gives its text", async (_case, body, status, text) => {
    p.script("http_get", page(body, status));
    expect(await youtubeTranscript({ url: "dQw4w9WgXcQ" })).toBe(text);
    expect(sent()).toHaveLength(1);
  });

  it("answers a failed or empty caption track, and a missing video id, with their texts", async () => {
    const watch = '"captionTracks":[{"baseUrl":"https://www.youtube.com/api/timedtext?v=1","languageCode":""}]';
    let captions = page("", 404);
    p.script("http_get", ({ url }: Record<string, unknown>) => (String(url).includes("/watch") ? page(watch) : captions));
    expect(await youtubeTranscript({ url: "dQw4w9WgXcQ" })).toBe("Error: gagal ambil transcript (HTTP 404).");
    captions = page("<transcript><text start='1'> </text></transcript>");
    expect(await youtubeTranscript({ url: "dQw4w9WgXcQ" })).toBe("Transcript kosong.");
    captions = page(`<transcript>${"<text start='1'>kata kata kata</text>".repeat(600)}</transcript>`);
    expect(await youtubeTranscript({ url: "dQw4w9WgXcQ" })).toMatch(/^Transcript \(\?\):\n\[00:01\] kata kata kata\n[\s\S]*\n\n…\(dipotong, total 13815 karakter\)$/);
    expect(await youtubeTranscript({ url: "https://example.com/watch?v=short" })).toBe("Error: kasih URL / ID video YouTube yang valid.");
  });
});
