// The settings' memory tab in the real program: the memory map over a few dozen memories (with a
// screenshot to look at), the wheel zooming the map without scrolling the page, the drift's frames
// stopping while the main window is hidden, and a profile field written through the page.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { sleep, waitFor } from "./harness";
import { typeAndEnter } from "./input";
import { screens, usePagesApp } from "./pages";

const pages = usePagesApp("tavo-memory-e2e-");
const { main, sql, execute, go } = pages;

const memories: Array<[string | null, string, string, number, string | null]> = [
  ["profile:name", "Nama: Rina", "identity", 1, "manual"],
  ["chat:identity:peran", "Kerja jadi desainer produk di agensi kecil", "identity", 0.6, "chat"],
  ["chat:identity:kota", "Tinggal di Bandung", "identity", 0.6, "chat"],
  [null, "Punya kucing namanya Mochi", "identity", 1, "manual"],
  [null, "<b>bold</b> <img src=x onerror=alert(1)>", "identity", 0.6, "chat"],
  ["pattern:stale_keyword:laporan", "Sering nunda tugas laporan", "work_pattern", 0.5, null],
  ["pattern:done_keyword:deploy", "Tugas deploy biasanya kelar cepat", "work_pattern", 0.5, null],
  ["chat:habit:pagi", "Produktif di pagi hari, habis subuh", "habit", 0.6, "chat"],
  ["chat:habit:begadang", "Suka begadang kalau deadline", "habit", 0.6, "chat"],
  [null, "Minum kopi dua gelas sehari", "habit", 1, "manual"],
  ["app:figma", "Sering pakai Figma", "activity", 0.5, "activity"],
  ["app:code", "Sering pakai Visual Studio Code", "activity", 0.5, "activity"],
  ["app:slack", "Sering pakai Slack", "activity", 0.5, "activity"],
  ["app:chrome", "Sering pakai Chrome", "activity", 0.5, "activity"],
  ["chat:activity:proyek", "Lagi garap redesign aplikasi bank", "activity", 0.6, "chat"],
  ["chat:preference:nada", "Suka dijawab santai, nggak kaku", "preference", 0.6, "chat"],
  ["chat:preference:reminder", "Reminder jangan lebih dari 3 kali sehari", "preference", 0.6, "chat"],
  [null, "Pakai bahasa Indonesia", "preference", 1, "manual"],
];
// Twenty cached answers: the map shows fourteen and counts twenty.
for (let i = 0; i < 20; i++) {
  memories.push([`qa:pertanyaan nomor ${i}`, `Jawaban tersimpan nomor ${i} tentang topik umum`, "knowledge", 0.8, "chat"]);
}

/** A screenshot once the page has drawn what it was last told (two frames on; the map may drift on). */
async function shot(name: string): Promise<void> {
  await main("new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(() => drawn(true))))");
  writeFileSync(join(screens, `${name}.png`), await pages.app.screenshot("main"));
}

/** Starts counting the position writes of the map's nodes. */
const countMoves = () =>
  main(`(() => {
    window.__memMoves = 0;
    window.__memObserver?.disconnect();
    window.__memObserver = new MutationObserver((list) => { window.__memMoves += list.length; });
    window.__memObserver.observe(document.querySelector('svg.memgraph'), { attributes: true, subtree: true, attributeFilter: ['transform'] });
    return true;
  })()`);
const moves = () => main<number>("window.__memMoves");

describe("memory tab", () => {
  it("draws the map over a few dozen memories and lists them below", async () => {
    for (const [i, m] of memories.entries()) {
      await execute(
        "INSERT INTO memories (key, value, category, confidence, source, updated_at) VALUES ($1, $2, $3, $4, $5, datetime('now', 'localtime', $6))",
        [...m, `-${i} minutes`],
      );
    }
    await main(`(localStorage.setItem('tavo.memgraph.animate', 'false'), true)`);
    await go("/settings?tab=memory");
    await waitFor(() => main<boolean>("document.querySelectorAll('svg.memgraph .memgraph-fact-node').length === 32"), "the map's facts");
    expect(await main<string[]>("[...document.querySelectorAll('.memgraph-cat')].map((e) => e.textContent)")).toEqual([
      "Identitas · 5",
      "Kebiasaan · 5",
      "Aktivitas · 5",
      "Preferensi · 3",
      "Pengetahuan · 20",
    ]);
    // the map fills the card's width; every node lies inside the picture
    const box = await main<{ width: number; out: number }>(`(() => {
      const svg = document.querySelector('svg.memgraph').getBoundingClientRect();
      const out = [...document.querySelectorAll('svg.memgraph [data-node]')].filter((g) => {
        const r = g.getBoundingClientRect();
        return r.left < svg.left || r.right > svg.right || r.top < svg.top || r.bottom > svg.bottom;
      }).length;
      return { width: svg.width, out };
    })()`);
    expect(box.width).toBeGreaterThanOrEqual(480);
    expect(box.out).toBe(0);
    // a value that looks like markup stays text
    expect(await main<number>("document.querySelectorAll('.settings-page img, .settings-page b').length")).toBe(0);
    expect(await main<boolean>("document.body.textContent.includes('<b>bold</b> <img src=x onerror=alert(1)>')")).toBe(true);
    await shot("memory-tab");

    // hover a fact: its label, the tooltip, and the others dimmed
    const client = pages.app.client("main");
    const p = await main<{ x: number; y: number }>(`(() => {
      const r = document.querySelector('[data-node^="m:"] circle:nth-of-type(2)').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    await client.Input.dispatchMouseEvent({ type: "mouseMoved", x: p.x, y: p.y });
    await waitFor(() => main<boolean>("document.querySelector('.memgraph-tip') !== null"), "the tooltip");
    await shot("memory-tab-hover");
    await client.Input.dispatchMouseEvent({ type: "mouseMoved", x: 5, y: 5 });

    await main("(document.querySelector('.memory-page').scrollIntoView(), true)");
    await shot("memory-tab-page");
    await main("(() => { const c = document.querySelector('.content'); c.scrollTop = c.scrollHeight; return true; })()");
    await shot("memory-tab-list");
    await main("(document.querySelector('.content').scrollTop = 0, true)");
  });

  it("zooms the map with the wheel and leaves the page where it is", async () => {
    const client = pages.app.client("main");
    // scroll the page a little so that a scroll of the page would show
    await main("(document.querySelector('.content').scrollTop = 40, true)");
    const p = await main<{ x: number; y: number }>(`(() => {
      const r = document.querySelector('svg.memgraph').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    for (let i = 0; i < 3; i++) await client.Input.dispatchMouseEvent({ type: "mouseWheel", x: p.x, y: p.y, deltaX: 0, deltaY: -120 });
    await waitFor(async () => (await main<string>("document.querySelector('.memgraph-view').getAttribute('transform')")).includes("scale(1.404928"), "zoomed in 3 steps");
    expect(await main<number>("document.querySelector('.content').scrollTop")).toBe(40);
    await main("(document.querySelector('.content').scrollTop = 0, true)");
  });

  it("runs the drift only while the main window is shown", async () => {
    await main(`(localStorage.setItem('tavo.memgraph.animate', 'true'), true)`);
    await go("/settings?tab=skills");
    await waitFor(() => main<boolean>("document.querySelector('svg.memgraph') === null"), "the memory tab left");
    await go("/settings?tab=memory");
    await waitFor(() => main<boolean>("document.querySelectorAll('svg.memgraph .memgraph-fact-node').length === 32"), "the map");
    await countMoves();
    await waitFor(async () => (await moves()) > 0, "the drift");
    await shot("memory-tab-drift");

    pages.app.closeWindow("main");
    await waitFor(() => main<boolean>("document.visibilityState === 'hidden'"), "the page told it is hidden");
    // A frame queued before the page was hidden may still land; then none may for a span of time,
    // and there is no event to wait for instead.
    await sleep(200);
    await countMoves();
    await sleep(1500);
    expect(await moves()).toBe(0);

    expect(await pages.app.invoke("main", "open_main")).toEqual({ ok: true, value: null });
    await waitFor(() => main<boolean>("document.visibilityState === 'visible'"), "the page shown again");
    await countMoves();
    await waitFor(async () => (await moves()) > 0, "the drift again");

    // another tab: the map is gone, and with it its frames
    await go("/settings?tab=general");
    await waitFor(() => main<boolean>("document.querySelector('svg.memgraph') === null"), "the memory tab left");
    await main("(window.__memObserver.disconnect(), true)");
  });

  it("stores a profile field typed on the page and shows it without its prefix", async () => {
    await go("/settings?tab=memory");
    await waitFor(() => main<boolean>("document.querySelector('[data-profile=\"profile:role\"]') !== null"), "the profile fields");
    expect(await main<string>("document.querySelector('[data-profile=\"profile:name\"]').value")).toBe("Rina");
    await typeAndEnter(pages.app, "main", "document.querySelector('[data-profile=\"profile:role\"]')", "Desainer produk");
    await waitFor(async () => (await sql<unknown[]>("SELECT 1 FROM memories WHERE key = 'profile:role'")).length === 1, "the stored role");
    expect(await sql("SELECT value, category, confidence, source FROM memories WHERE key = 'profile:role'")).toEqual([
      { value: "Peran: Desainer produk", category: "identity", confidence: 1, source: "manual" },
    ]);
  });
});
