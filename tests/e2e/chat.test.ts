// The chat assistant in the real program: a quick-add phrase on the chat page with the model off,
// a conversation in the chat window with a fake model on 127.0.0.1 (stored, and announced to the
// fox), a skill that waits for the user's yes in the chat window's dialog, a file skill that
// writes inside the workspace folder and nowhere else, and the question of a long command asked
// in the compact chat window near the foot of the screen, answered with a real mouse click.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { chatDriver, isLearner, lastMessage, skillResultHint as hint } from "./chat-support";
import { waitFor } from "./harness";
import { screens, usePagesApp } from "./pages";
import { jsonReply, startModelServer, type FakeModelServer } from "../fakes/model-server";

const pages = usePagesApp("tavo-chat-e2e-");
const { main, sql, go } = pages;
const { setSettings, send, bubbles, lastBubble, dialogText: dialogIn, settledButton, answerDialog } = chatDriver(pages);

let server: FakeModelServer;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(async () => {
  await server?.close();
});
beforeEach(() => server.reset());

function localDate(offsetDays: number): string {
  const d = new Date();
  d.setDate(d.getDate() + offsetDays);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

describe("chat assistant", () => {
  it("with the model off, a quick-add phrase on the chat page creates the todo and answers with it", async () => {
    await go("/chat");
    await waitFor(() => main<boolean>("document.querySelector('.chat-page input.quick-input') !== null"), "the chat page");
    await send("main", ".chat-page input.quick-input", "catat besok jam 3 deploy staging");
    const reply = "Sip, udah gue catat ✅\n• Deploy staging — ⏰ besok 15:00 · 🚩 P2\n\nUdah dijadwalin di todolist kamu 🦊";
    await waitFor(async () => (await lastBubble("main")) === reply, "the quick-add reply");
    expect(await sql("SELECT title, source, status, due_at FROM todos")).toEqual([
      { title: "Deploy staging", source: "chat", status: "planned", due_at: `${localDate(1)}T15:00:00` },
    ]);
    await waitFor(
      async () =>
        JSON.stringify(await sql("SELECT role, content FROM chat_messages WHERE channel = 'app' ORDER BY id")) ===
        JSON.stringify([
          { role: "user", content: "catat besok jam 3 deploy staging" },
          { role: "assistant", content: reply },
        ]),
      "the stored exchange",
    );
    expect(server.requests).toHaveLength(0);
  });

  it("with a fake model, the chat window shows the scripted reply, stores it and the fox shows it in its bubble", async () => {
    await setSettings({ "llm.enabled": "true", "llm.provider": "openai_compatible", "llm.baseUrl": server.baseUrl, "llm.timeoutMs": "20000" });
    server.setChatHandler((r) => (isLearner(r) ? jsonReply({ facts: [] }) : jsonReply({ reply: "Lagi nemenin kamu kerja 🦊", action: null, todos: [] })));
    await pages.app.evaluate(
      "fox",
      "(window.__heardReplies = [], window.__tavoTest.listen('tavo://app-event', (e) => { if (e && e.type === 'chat_assistant_reply') window.__heardReplies.push(e.message); }).then(() => true))",
    );
    await pages.app.invoke("main", "open_chat");
    await send("chat", ".chatwin input.quick-input", "halo, lagi sibuk apa?");
    await waitFor(async () => (await lastBubble("chat")) === "Lagi nemenin kamu kerja 🦊", "the scripted reply in the chat window");
    await waitFor(
      () => pages.app.evaluate<boolean>("fox", `document.querySelector('.fox-bubble')?.textContent === "Lagi nemenin kamu kerja 🦊"`),
      "the reply in the fox's bubble",
      5000,
      30,
    );
    const [request] = server.chatRequests().filter((r) => !isLearner(r));
    const sent = (request.body as { messages: Array<{ role: string; content: string }> }).messages;
    expect(sent[0].role).toBe("system");
    expect(sent.at(-1)).toEqual({ role: "user", content: "halo, lagi sibuk apa?" });
    await waitFor(
      async () =>
        JSON.stringify((await sql<Array<{ role: string; content: string }>>("SELECT role, content FROM chat_messages ORDER BY id")).slice(-2)) ===
        JSON.stringify([
          { role: "user", content: "halo, lagi sibuk apa?" },
          { role: "assistant", content: "Lagi nemenin kamu kerja 🦊" },
        ]),
      "the stored exchange",
    );
    await waitFor(
      async () => (await pages.app.evaluate<string[]>("fox", "window.__heardReplies")).includes("Lagi nemenin kamu kerja 🦊"),
      "the reply announced to the fox page",
    );
  });

  it("a skill that needs confirmation waits for the chat window's dialog and runs only after yes", async () => {
    await setSettings({ "llm.enabled": "true", "llm.provider": "openai_compatible", "llm.baseUrl": server.baseUrl, "llm.timeoutMs": "20000" });
    const learn = { skill: "learn_skill", args: { name: "Deploy staging", steps: "1. build\n2. push" } };
    let turn = 0;
    server.setChatHandler((r) => {
      if (isLearner(r)) return jsonReply({ facts: [] });
      turn++;
      // each message: first the skill, then the answer after its result or refusal
      return turn % 2 === 1 ? jsonReply({ reply: "bentar ya", action: learn, todos: [] }) : jsonReply({ reply: turn === 2 ? "oke, gak jadi" : "udah gue simpen" });
    });
    await pages.app.invoke("main", "open_chat");
    const dialogText = () => dialogIn("chat");

    await send("chat", ".chatwin input.quick-input", "ajarin cara deploy staging ya");
    const shown = await waitFor(dialogText, "the confirmation dialog");
    expect(shown).toContain("Jalanin skill ini?");
    expect(shown).toContain('Simpan skill "Deploy staging" (16 karakter langkah)');
    await answerDialog("chat", "Batal");
    await waitFor(async () => (await lastBubble("chat")) === "oke, gak jadi", "the reply after no");
    expect(await sql("SELECT slug FROM learned_skills")).toEqual([]);

    await send("chat", ".chatwin input.quick-input", "ajarin lagi deh, simpen aja");
    await waitFor(dialogText, "the confirmation dialog again");
    // Nothing is saved while the question waits for an answer: a span with nothing to wait for.
    await new Promise((r) => setTimeout(r, 300));
    expect(await sql("SELECT slug FROM learned_skills")).toEqual([]);
    await answerDialog("chat", "Jalankan");
    await waitFor(async () => (await lastBubble("chat")) === "udah gue simpen\n\n🔧 learn_skill", "the reply after yes");
    expect(await sql("SELECT slug, name, source FROM learned_skills")).toEqual([{ slug: "deploy-staging", name: "Deploy staging", source: "tavo" }]);
    expect(await dialogText()).toBeNull();
  });

  it("write_file, allowed in the dialog, writes inside the workspace; a path out of it is refused and nothing is written", async () => {
    const outer = mkdtempSync(join(tmpdir(), "tavo-workspace-e2e-"));
    const workspace = join(outer, "ws");
    mkdirSync(workspace);
    try {
      await setSettings({
        "llm.enabled": "true",
        "llm.provider": "openai_compatible",
        "llm.baseUrl": server.baseUrl,
        "llm.timeoutMs": "20000",
        "skill.fileWorkspace": workspace,
        "skill.write_file.enabled": "true",
      });
      const skillResults: string[] = [];
      server.setChatHandler((r) => {
        if (isLearner(r)) return jsonReply({ facts: [] });
        const last = (r.body as { messages: Array<{ content: string }> }).messages.at(-1)?.content ?? "";
        if (last.startsWith("[HASIL SKILL write_file]")) {
          skillResults.push(last);
          return jsonReply({ reply: "beres", action: null });
        }
        const args = last.includes("keluar") ? { path: "../x", content: "jahat" } : { path: "catatan/halo.txt", content: "halo dari tavo" };
        return jsonReply({ reply: "bentar", action: { skill: "write_file", args }, todos: [] });
      });
      await pages.app.invoke("main", "open_chat");
      const dialogText = () => dialogIn("chat");
      const allow = () => answerDialog("chat", "Jalankan");

      await send("chat", ".chatwin input.quick-input", "tulis catatan halo ke workspace");
      expect(await waitFor(dialogText, "the confirmation dialog")).toContain("Tulis catatan/halo.txt (14 karakter)");
      expect(existsSync(join(workspace, "catatan"))).toBe(false);
      await allow();
      await waitFor(async () => (await lastBubble("chat")) === "beres\n\n🔧 write_file", "the reply after the write");
      expect(readFileSync(join(workspace, "catatan", "halo.txt"), "utf8")).toBe("halo dari tavo");
      expect(skillResults).toEqual([`[HASIL SKILL write_file]\nOK — ditulis ke "catatan/halo.txt" (14 byte).${hint}`]);

      await send("chat", ".chatwin input.quick-input", "tulis file keluar workspace");
      expect(await waitFor(dialogText, "the confirmation dialog again")).toContain("Tulis ../x (5 karakter)");
      await allow();
      await waitFor(() => skillResults.length === 2, "the refusal fed back to the model");
      expect(skillResults[1]).toBe(`[HASIL SKILL write_file]\nError tulis: Path nggak boleh keluar dari workspace (pakai '..').${hint}`);
      await waitFor(async () => {
        const shown = await bubbles("chat");
        return shown.at(-2) === "tulis file keluar workspace" && shown.at(-1) === "beres\n\n🔧 write_file";
      }, "the reply after the refusal");
      expect(readdirSync(outer)).toEqual(["ws"]);
      expect(readdirSync(workspace)).toEqual(["catatan"]);
    } finally {
      rmSync(outer, { recursive: true, force: true });
    }
  });

  it("a long command asked in the compact chat window: the window grows on its screen, the buttons are in it, a real click answers", async () => {
    await setSettings({
      "llm.enabled": "true",
      "llm.provider": "openai_compatible",
      "llm.baseUrl": server.baseUrl,
      "llm.timeoutMs": "20000",
      "skill.run_shell.enabled": "true",
    });
    // blank lines first, then what runs, then more than the box can show
    const command = "\n".repeat(14) + "echo tavo-dialog-e2e" + "\n# baris berikutnya".repeat(30);
    const results: string[] = [];
    server.setChatHandler((r) => {
      if (isLearner(r)) return jsonReply({ facts: [] });
      const last = lastMessage(r);
      if (last.startsWith("[HASIL SKILL run_shell]")) {
        results.push(last);
        return jsonReply({ reply: "beres, udah jalan", action: null });
      }
      return jsonReply({ reply: "bentar", action: { skill: "run_shell", args: { command } }, todos: [] });
    });
    const chat = <T>(expression: string) => pages.app.evaluate<T>("chat", expression);
    // the walking fox stays out of the way of the desktop click
    expect(await pages.app.invoke("main", "show_fox", { visible: false })).toEqual({ ok: true, value: null });
    await waitFor(() => pages.app.windowInfo("fox")?.mapped === false, "the fox hidden");
    await pages.app.invoke("main", "open_chat");
    expect(await chat<boolean>("document.querySelector('.chatwin-compact') !== null")).toBe(true);

    // the compact window at the foot of the screen's work area, at its left (away from the fox)
    const monitor = await pages.app.invoke("chat", "window.current_monitor");
    expect(monitor.ok).toBe(true);
    const area = (monitor as { value: { workArea: { position: { x: number; y: number }; size: { width: number; height: number } } } }).value
      .workArea;
    const bottom = area.position.y + area.size.height;
    const start = { x: area.position.x + 40, y: bottom - 200 };
    await pages.app.invoke("chat", "window.set_position", start);
    const placed = await waitFor(() => {
      const w = pages.app.windowInfo("chat");
      return w && w.mapped && w.x === start.x && w.y === start.y && w.width === 360 && w.height === 190 ? w : null;
    }, "the compact chat window at the foot of the screen");

    await send("chat", ".chatwin input.quick-input", "jalanin perintah yang panjang itu");
    expect(await waitFor(() => dialogIn("chat"), "the question")).toContain("Jalanin skill ini?");
    const grown = await waitFor(() => {
      const w = pages.app.windowInfo("chat");
      return w && w.width === 380 && w.height === 540 && w.y + w.height <= bottom ? w : null;
    }, "the chat window grown for the question, inside the work area");
    expect(grown.x).toBe(placed.x);
    expect(grown.y).toBeGreaterThanOrEqual(area.position.y);
    expect(await chat<boolean>("document.querySelector('.chatwin-expanded .update-overlay') !== null")).toBe(true);

    const run = await settledButton("chat", "Jalankan");
    const inside = await chat<boolean[]>(
      "[...document.querySelectorAll('.update-actions button')].map((b) => { const r = b.getBoundingClientRect(); return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth; })",
    );
    expect(inside).toEqual([true, true]);
    // the box opens on what runs, and scrolls to the rest
    expect(
      await chat<{ first: string; scrolls: boolean }>(
        "(() => { const b = document.querySelector('.skill-confirm-detail'); return { first: b.textContent.split('\\n')[0], scrolls: b.scrollHeight > b.clientHeight && getComputedStyle(b).overflowY === 'auto' }; })()",
      ),
    ).toEqual({ first: "echo tavo-dialog-e2e", scrolls: true });
    writeFileSync(join(screens, "chat-window-confirm.png"), await pages.app.screenshot("chat"));
    execFileSync("import", ["-window", "root", join(screens, "chat-window-confirm-screen.png")]);

    // even in the compact size the whole card, buttons included, stays inside the window
    await pages.app.invoke("chat", "window.set_size", { width: 360, height: 190 });
    const card = () =>
      chat<{ inside: boolean; scrolls: boolean; view: number }>(
        "(() => { const c = document.querySelector('.skill-confirm'); const r = c.getBoundingClientRect(); const inView = (e) => { const q = e.getBoundingClientRect(); return q.top >= 0 && q.left >= 0 && q.bottom <= innerHeight && q.right <= innerWidth; }; return { inside: inView(c) && [...c.querySelectorAll('.update-actions button')].every(inView), scrolls: c.scrollHeight > c.clientHeight, view: innerHeight }; })()",
      );
    expect(await waitFor(async () => ((await card()).view === 190 ? card() : null), "the window shrunk under the card")).toEqual({
      inside: true,
      scrolls: false,
      view: 190,
    });
    writeFileSync(join(screens, "chat-window-confirm-small.png"), await pages.app.screenshot("chat"));
    await pages.app.invoke("chat", "window.set_size", { width: 380, height: 540 });
    await waitFor(async () => (await card()).view === 540, "the window grown again");

    // a real click at the centre of the button, through the desktop
    execFileSync("xdotool", ["mousemove", "--sync", String(grown.x + Math.round(run.x)), String(grown.y + Math.round(run.y))]);
    execFileSync("xdotool", ["click", "1"]);
    await waitFor(async () => (await lastBubble("chat")) === "beres, udah jalan\n\n🔧 run_shell", "the reply after yes");
    expect(results).toHaveLength(1);
    expect(results[0]).toContain("tavo-dialog-e2e");
    expect(await dialogIn("chat")).toBeNull();

    // compact again, where the user had it
    await waitFor(() => {
      const w = pages.app.windowInfo("chat");
      return w && w.width === 360 && w.height === 190 && w.x === placed.x && w.y === placed.y;
    }, "the compact window back in its place");
    // the strip: rows that do not fit whole are not drawn, the cut reply ends in "…", the header is solid
    const strip = await waitFor(
      () =>
        chat<{ lastCut: string | false; drawnWhole: boolean; someHidden: boolean; head: string } | null>(`(() => {
          const stack = document.querySelector('.chatwin-compact .chatwin-stack');
          if (!stack) return null;
          const top = stack.getBoundingClientRect().top + parseFloat(getComputedStyle(stack).paddingTop);
          const rows = [...stack.querySelectorAll('.chat-row')];
          const drawn = rows.filter((r) => getComputedStyle(r).visibility !== 'hidden');
          const last = rows.at(-1);
          return {
            lastCut: last.classList.contains('chatwin-cut') && getComputedStyle(last.querySelector('.chat-bubble'), '::after').content,
            drawnWhole: drawn.every((r) => r.getBoundingClientRect().top >= top - 0.5),
            someHidden: drawn.length < rows.length,
            head: getComputedStyle(document.querySelector('.chatwin-head')).backgroundColor,
          };
        })()`),
      "the compact strip",
    );
    expect(strip).toEqual({ lastCut: '"…"', drawnWhole: true, someHidden: true, head: "rgb(23, 26, 33)" });
    writeFileSync(join(screens, "chat-window-compact-cut.png"), await pages.app.screenshot("chat"));
    execFileSync("import", ["-window", "root", join(screens, "chat-window-compact-cut-screen.png")]);
    expect(await pages.app.invoke("main", "show_fox", { visible: true })).toEqual({ ok: true, value: null });
  });
});
