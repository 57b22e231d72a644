// The chat assistant in the real program: a quick-add phrase on the chat page with the model off,
// a conversation in the chat window with a fake model on 127.0.0.1 (stored, and announced to the
// fox), a skill that waits for the user's yes in the chat window's dialog, and a file skill that
// writes inside the workspace folder and nowhere else.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { chatDriver, isLearner, skillResultHint as hint } from "./chat-support";
import { waitFor } from "./harness";
import { usePagesApp } from "./pages";
import { jsonReply, startModelServer, type FakeModelServer } from "../fakes/model-server";

const pages = usePagesApp("tavo-chat-e2e-");
const { main, sql, go } = pages;
const { setSettings, send, bubbles, lastBubble } = chatDriver(pages);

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
    const dialogText = () => pages.app.evaluate<string | null>("chat", "document.querySelector('.update-overlay')?.textContent ?? null");
    const click = (text: string) =>
      pages.app.evaluate<boolean>(
        "chat",
        `(() => { const b = [...document.querySelectorAll('.update-overlay button')].find((e) => e.textContent === ${JSON.stringify(text)}); if (!b) return false; b.click(); return true; })()`,
      );

    await send("chat", ".chatwin input.quick-input", "ajarin cara deploy staging ya");
    const shown = await waitFor(dialogText, "the confirmation dialog");
    expect(shown).toContain("Jalanin skill ini?");
    expect(shown).toContain('Simpan skill "Deploy staging" (16 karakter langkah)');
    expect(await click("Batal")).toBe(true);
    await waitFor(async () => (await lastBubble("chat")) === "oke, gak jadi", "the reply after no");
    expect(await sql("SELECT slug FROM learned_skills")).toEqual([]);

    await send("chat", ".chatwin input.quick-input", "ajarin lagi deh, simpen aja");
    await waitFor(dialogText, "the confirmation dialog again");
    await new Promise((r) => setTimeout(r, 300));
    expect(await sql("SELECT slug FROM learned_skills")).toEqual([]);
    expect(await click("Jalankan")).toBe(true);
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
      const dialogText = () => pages.app.evaluate<string | null>("chat", "document.querySelector('.update-overlay')?.textContent ?? null");
      const allow = () =>
        pages.app.evaluate<boolean>(
          "chat",
          "(() => { const b = [...document.querySelectorAll('.update-overlay button')].find((e) => e.textContent === 'Jalankan'); if (!b) return false; b.click(); return true; })()",
        );

      await send("chat", ".chatwin input.quick-input", "tulis catatan halo ke workspace");
      expect(await waitFor(dialogText, "the confirmation dialog")).toContain("Tulis catatan/halo.txt (14 karakter)");
      expect(existsSync(join(workspace, "catatan"))).toBe(false);
      expect(await allow()).toBe(true);
      await waitFor(async () => (await lastBubble("chat")) === "beres\n\n🔧 write_file", "the reply after the write");
      expect(readFileSync(join(workspace, "catatan", "halo.txt"), "utf8")).toBe("halo dari tavo");
      expect(skillResults).toEqual([`[HASIL SKILL write_file]\nOK — ditulis ke "catatan/halo.txt" (14 byte).${hint}`]);

      await send("chat", ".chatwin input.quick-input", "tulis file keluar workspace");
      expect(await waitFor(dialogText, "the confirmation dialog again")).toContain("Tulis ../x (5 karakter)");
      expect(await allow()).toBe(true);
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
});
