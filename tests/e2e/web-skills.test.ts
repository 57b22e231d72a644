// The web skills in the real program: the model (a fake on 127.0.0.1) asks for a web search, then
// for one of the results, and gets the parsed results and the page as Markdown back; a page that
// redirects to a private address is refused. The "internet" is a fake web on 127.0.0.1 that the
// test build reaches through the usual address checks (TAVO_TEST_WEB).
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { chatDriver, isLearner, lastMessage, skillResultHint as hint } from "./chat-support";
import { waitFor } from "./harness";
import { usePagesApp } from "./pages";
import { jsonReply, startModelServer, type FakeModelServer } from "../fakes/model-server";
import { articleHost, articleUrl, searchHost, startWebServer, type FakeWeb } from "../fakes/web-server";

let model: FakeModelServer;
let web: FakeWeb;
beforeAll(async () => {
  model = await startModelServer();
  web = await startWebServer();
});
afterAll(async () => {
  await model?.close();
  await web?.close();
});

// The program starts after the fakes, with the web fake's setting in its environment.
const pages = usePagesApp("tavo-web-e2e-", () => web.env);
const { setSettings, send, bubbles, lastBubble } = chatDriver(pages);

const userAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) TavoDoroz/0.1 (+local-first desktop agent)";

beforeEach(async () => {
  model.reset();
  web.reset();
  await setSettings({
    "llm.enabled": "true",
    "llm.provider": "openai_compatible",
    "llm.baseUrl": model.baseUrl,
    "llm.timeoutMs": "20000",
    "skill.web_search.enabled": "true",
    "skill.web_fetch.enabled": "true",
  });
});

/** Scripts the model: `next` answers each chat turn by the last message; skill results are kept. */
function scriptModel(next: (last: string) => object): string[] {
  const results: string[] = [];
  model.setChatHandler((r) => {
    if (isLearner(r)) return jsonReply({ facts: [] });
    const last = lastMessage(r);
    if (last.startsWith("[HASIL SKILL ")) results.push(last);
    return jsonReply(next(last));
  });
  return results;
}

describe("web skills", () => {
  it("searches, reads a result as Markdown, and the model's answer reaches the chat window", async () => {
    const results = scriptModel((last) => {
      if (last.startsWith("[HASIL SKILL web_search]")) {
        // the model picks the article's link out of the results it was given
        const url = /https:\/\/kabar\.example\.com\/artikel\/\S+/.exec(last)?.[0] ?? "(no link)";
        return { reply: "gue baca dulu", action: { skill: "web_fetch", args: { url } } };
      }
      if (last.startsWith("[HASIL SKILL web_fetch]")) return { reply: "Rubah kota makin sering terlihat di taman 🦊", action: null };
      return { reply: "bentar, gue cari", action: { skill: "web_search", args: { query: "rubah kota", limit: 2 } }, todos: [] };
    });
    await pages.app.invoke("main", "open_chat");
    await send("chat", ".chatwin input.quick-input", "ada kabar apa soal rubah kota?");
    await waitFor(
      async () => (await lastBubble("chat")) === "Rubah kota makin sering terlihat di taman 🦊\n\n🔧 web_search, web_fetch",
      "the answer after both skills",
    );

    // The skills were offered, and what they gave the model is the parsed page, not raw HTML.
    const first = model.chatRequests().find((r) => !isLearner(r));
    const system = (first?.body as { messages: Array<{ content: string }> }).messages[0].content;
    expect(system).toContain("- web_search — ");
    expect(system).toContain("- web_fetch — ");
    expect(results).toEqual([
      "[HASIL SKILL web_search]\n" +
        "1. Boneka Rubah – Gratis Ongkir\n   https://duckduckgo.com/y.js?ad_domain=toko.example\n   Boneka rubah lucu.\n\n" +
        `2. Rubah kota makin sering terlihat\n   ${articleUrl}\n   Rubah merah mulai betah di taman kota.` +
        hint,
      "[HASIL SKILL web_fetch]\n" +
        `# Rubah kota makin sering terlihat\n(${articleUrl})\n\n` +
        "# Rubah kota makin sering terlihat\n\n" +
        "Warga melihat **rubah merah** di taman kota hampir tiap malam.\n\n" +
        "## Kenapa?\n\n- Makanan mudah didapat\n- Sedikit pemangsa\n\n" +
        "Baca juga [burung hantu kota](https://kabar.example.com/artikel/burung-hantu)." +
        hint,
    ]);

    // The fake web saw both requests, by name, from the program's own client.
    expect(web.requests.map((r) => [r.host, r.path, r.headers.accept])).toEqual([
      [searchHost, "/html/?q=rubah%20kota", "text/html"],
      [articleHost, "/artikel/rubah-kota?sumber=ddg", "text/html,application/xhtml+xml"],
    ]);
    for (const r of web.requests) expect(r.headers["user-agent"]).toBe(userAgent);
  });

  it("a page that redirects to a private address is refused and the address is never asked", async () => {
    web.page(articleHost, "/pindah", { status: 302, headers: { Location: `${web.origin}/rahasia` } });
    web.page("127.0.0.1", "/rahasia", { body: "isi rahasia" });
    const results = scriptModel((last) =>
      last.startsWith("[HASIL SKILL web_fetch]")
        ? { reply: "halamannya nggak bisa dibuka", action: null }
        : { reply: "bentar", action: { skill: "web_fetch", args: { url: `https://${articleHost}/pindah` } }, todos: [] },
    );
    await pages.app.invoke("main", "open_chat");
    await send("chat", ".chatwin input.quick-input", "buka arsip lama itu dong");
    await waitFor(async () => {
      const shown = await bubbles("chat");
      return shown.at(-2) === "buka arsip lama itu dong" && shown.at(-1) === "halamannya nggak bisa dibuka\n\n🔧 web_fetch";
    }, "the answer after the refusal");

    expect(results).toEqual([`[HASIL SKILL web_fetch]\nError skill "web_fetch": Akses ke IP lokal/private ditolak untuk skill web.${hint}`]);
    expect(web.requests.map((r) => [r.host, r.path])).toEqual([[articleHost, "/pindah"]]);
  });
});
