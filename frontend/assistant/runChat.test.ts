import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NodePlatform } from "../testing/nodePlatform";
import { getDb } from "../store/db";
import { setSetting, setSkillFlag } from "../store/settings";
import { createTodo, listTodos, markDone } from "../store/todos";
import { listMemories, upsertMemory } from "../memory/memories";
import { storeCachedAnswer } from "../memory/answerCache";
import { useNodePlatform } from "../testing/setup";
import { useFakeModel } from "../testing/model";
import { chatReply, errorReply, jsonReply, type RecordedRequest, type ScriptedReply } from "../../tests/fakes/model-server";
import { listLearnedSkills, saveLearnedSkill } from "./learnedSkills";
import { factExtractionPrompt } from "./prompts";
import type { ChatMessage } from "./chatHistory";
import { extractQuickAdd, readDorozReply, runChat, type ChatOptions, type ConfirmRequest, type SkillStep } from "./runChat";

let platform: NodePlatform;
useNodePlatform((p) => {
  platform = p;
});
const model = useFakeModel();

// Monday 29 June 2026, 10:00 in Jakarta.
const now = new Date("2026-06-29T03:00:00.000Z");
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"], now });
});
afterEach(() => {
  vi.useRealTimers();
});

type Reply = ScriptedReply | ((request: RecordedRequest) => ScriptedReply);

const isLearner = (r: RecordedRequest) =>
  (r.body as { messages?: Array<{ content?: string }> } | null)?.messages?.[0]?.content === factExtractionPrompt;

/** Answers the loop's calls with the replies in turn (then with empty content); the fact learner finds nothing. */
function script(...replies: Reply[]) {
  let turn = 0;
  model.server.setChatHandler((request) => {
    if (isLearner(request)) return jsonReply({ facts: [] });
    const reply = replies[turn++];
    if (reply === undefined) return chatReply("");
    return typeof reply === "function" ? reply(request) : reply;
  });
}

const loopRequests = () => model.server.chatRequests().filter((r) => !isLearner(r));
const sent = (r: RecordedRequest) => (r.body as { messages: ChatMessage[] }).messages;
const lastSent = (r: RecordedRequest) => sent(r)[sent(r).length - 1];
const user = (content: string): ChatMessage => ({ role: "user", content });
const settle = () => new Promise((r) => setTimeout(r, 60));

async function ask(text: string, options: ChatOptions = { source: "app" }) {
  return runChat([user(text)], options);
}

describe("shortcuts", () => {
  it.each([
    ["model on", true],
    ["model off", false],
  ])("commands, quick adds and cached answers reach no model (%s)", async (_name, on) => {
    if (!on) await setSetting("llm.enabled", "false");
    script(jsonReply({ reply: "dari model" }));
    await storeCachedAnswer("jelasin apa itu rekursi", "fungsi yang manggil dirinya sendiri");

    expect(await ask("/skills")).toEqual({
      ok: true,
      content: "🧩 Skill mandiri kamu:\n(belum ada — ajarin pakai: /learn <nama>: <langkah-langkah>)",
    });
    expect(await ask("/learn Kopi pagi:  1. giling\n2. seduh ")).toEqual({
      ok: true,
      content:
        'Sip, skill "Kopi pagi" gue simpen ✅ (slug: kopi-pagi). Ketik /skills buat lihat semua, atau minta gue "pakai skill kopi-pagi" kapan aja. 🧩',
    });
    expect((await listLearnedSkills()).map((s) => [s.slug, s.steps, s.source])).toEqual([["kopi-pagi", "1. giling\n2. seduh", "user"]]);
    expect(await ask("  /Skills ")).toEqual({ ok: true, content: "🧩 Skill mandiri kamu:\n• Kopi pagi (kopi-pagi) — dipakai 0x" });
    expect(await ask("halo tavo catat beli susu")).toEqual({
      ok: true,
      content: "Sip, udah gue catat ✅\n• Beli susu — 🚩 P3\n\nMasuk ke Inbox 🦊",
    });
    expect(await ask("bikin todo: deploy staging besok jam 3")).toEqual({
      ok: true,
      content: "Sip, udah gue catat ✅\n• Deploy staging — ⏰ besok 15:00 · 🚩 P2\n\nUdah dijadwalin di todolist kamu 🦊",
    });
    expect(await ask("apa itu rekursi?")).toEqual({ ok: true, content: "fungsi yang manggil dirinya sendiri" });

    expect((await listTodos()).map((t) => [t.title, t.status, t.source, t.dueAt])).toEqual([
      ["Deploy staging", "planned", "chat", "2026-06-30T15:00:00"],
      ["Beli susu", "inbox", "chat", null],
    ]);
    await settle();
    expect(model.server.chatRequests()).toHaveLength(0);
    expect((await listMemories()).map((m) => m.key)).toEqual(["qa:jelasin apa itu rekursi"]);
  });

  it.each([
    ["halo tavo catat beli susu", "beli susu"],
    ["Tolongin, catat: beli susu", "beli susu"],
    ["bikin todo: bayar listrik besok", "bayar listrik besok"],
    ["todo ini beli kopi", "beli kopi"],
    ["/todo beli kopi", "beli kopi"],
    ["ingetin - minum obat", "minum obat"],
    ["catat", null],
    ["catat x", null],
    ["catatan rapat kemarin", null],
    ["halo hai hei catat beli susu", null], // at most two greetings are stripped
    ["todo gue apa aja?", null], // a question is no todo
    ["catat apa aja yang harus gue beli?", null],
  ])("quick add of %j: %j", (text, expected) => {
    expect(extractQuickAdd(text)).toBe(expected);
  });

  it("a learn command without a colon, and a question behind a quick-add word, go on to the model", async () => {
    script(jsonReply({ reply: "satu" }), jsonReply({ reply: "dua" }));
    expect(await ask("/learn kopi pagi")).toEqual({ ok: true, content: "satu" });
    expect(await ask("todo gue apa aja?")).toEqual({ ok: true, content: "dua" });
    expect(loopRequests()).toHaveLength(2);
    expect(await listTodos()).toEqual([]);
    await setSetting("llm.enabled", "false");
    expect((await ask("todo gue apa aja?")).content).toMatch(/^LLM-nya masih mati/);
  });

  const learnSaved =
    'Sip, skill "Kopi pagi" gue simpen ✅ (slug: kopi-pagi). Ketik /skills buat lihat semua, atau minta gue "pakai skill kopi-pagi" kapan aja. 🧩';
  const learnAsked = { skill: "learn_skill", name: "Belajar skill baru", detail: 'Simpan skill "Kopi pagi" (5 karakter langkah)' };
  it.each([
    ["Telegram, the desktop says yes", undefined, true, [learnAsked], { ok: true, content: learnSaved }, ["kopi-pagi"]],
    ["Telegram, the desktop says no", undefined, false, [learnAsked], { ok: false, content: 'Oke, skill "Kopi pagi" nggak jadi gue simpen (belum diizinin dari PC).' }, []],
    ["Telegram without a confirmation operation", undefined, undefined, [], { ok: false, content: 'Oke, skill "Kopi pagi" nggak jadi gue simpen (belum diizinin dari PC).' }, []],
    ["the app, typed at the desktop", "app", true, [], { ok: true, content: learnSaved }, ["kopi-pagi"]],
  ] as Array<[string, "app" | undefined, boolean | undefined, ConfirmRequest[], { ok: boolean; content: string }, string[]]>)(
    "a learn command from %s",
    async (_name, source, answer, asks, reply, saved) => {
      const asked: ConfirmRequest[] = [];
      const confirm = answer === undefined ? undefined : async (r: ConfirmRequest) => (asked.push(r), answer);
      expect(await runChat([user("/learn Kopi pagi: seduh")], { source, confirm })).toEqual(reply);
      expect(asked).toEqual(asks);
      expect((await listLearnedSkills()).map((s) => s.slug)).toEqual(saved);
      expect(model.server.chatRequests()).toHaveLength(0);
    },
  );

  it("a learn command from Telegram whose name cannot be saved fails without asking", async () => {
    const confirm = vi.fn(async () => true);
    expect(await runChat([user("/learn 🎉🎉: langkahnya")], { source: "telegram", confirm })).toEqual({
      ok: false,
      content: "Gagal nyimpen skill: Nama skill nggak valid..",
    });
    expect(confirm).not.toHaveBeenCalled();
  });

  it("a learn command whose save fails answers with the failure", async () => {
    expect(await ask("/learn 🎉🎉: langkahnya")).toEqual({ ok: false, content: "Gagal nyimpen skill: Nama skill nggak valid.." });
  });

  it("with the model off any other message gets the model-off text", async () => {
    await setSetting("llm.provider", "none");
    expect(await ask("gimana kabarnya")).toEqual({
      ok: false,
      content:
        'LLM-nya masih mati — tapi kamu tetep bisa nambahin todo lewat chat: ketik mis. "catat besok jam 3 deploy staging" atau "/todo beli kopi". Buat ngobrol bebas + pakai skill, nyalain LLM dulu di Settings → AI / LLM. 🦊',
    });
    expect(model.server.chatRequests()).toHaveLength(0);
  });
});

describe("the model's conversation", () => {
  async function fixedState() {
    await createTodo({ title: "Kirim laporan", project: "kantor", priority: 2, status: "planned", dueAt: "2026-06-30T09:00:00" });
    await createTodo({ title: "Beli kopi" });
    await createTodo({ title: "Review PR", priority: 1, status: "in_progress", dueAt: "2026-06-29T15:00:00" });
    const done = await createTodo({ title: "Bayar listrik" });
    await markDone(done.id);
    await (await getDb()).execute("UPDATE todos SET completed_at = '2026-06-29 08:00:00', updated_at = '2026-06-29 08:00:00' WHERE id = $1", [done.id]);
    const old = await createTodo({ title: "Bayar air" });
    await markDone(old.id);
    await (await getDb()).execute("UPDATE todos SET completed_at = '2026-06-28 08:00:00', updated_at = '2026-06-28 08:00:00' WHERE id = $1", [old.id]);
    await createTodo({ title: "Batal", status: "cancelled" });
    await upsertMemory({ key: "chat:identity:nama", value: "Namanya Rina", category: "identity" });
    await upsertMemory({ key: "pattern:stale_keyword:laporan", value: "Sering nunda laporan", category: "work_pattern" });
    await upsertMemory({ key: "qa:apa itu rekursi", value: "cache", category: "knowledge" });
  }

  const golden = readFileSync(join(__dirname, "testdata", "system-prompt.txt"), "utf8").replace(/\n$/, "");

  it("sends the whole system prompt for a fixed state, then the last 16 messages, in JSON mode", async () => {
    await fixedState();
    script(jsonReply({ reply: "siap" }));
    const history: ChatMessage[] = [];
    for (let i = 1; i <= 19; i++) history.push({ role: i % 2 ? "user" : "assistant", content: `m${i}` });
    expect(await runChat(history, { source: "app" })).toEqual({ ok: true, content: "siap" });
    const [request] = loopRequests();
    expect(request.body).toMatchObject({ temperature: 0.4, max_tokens: 800, response_format: { type: "json_object" } });
    expect(sent(request)[0]).toEqual({ role: "system", content: golden });
    expect(sent(request).slice(1)).toEqual(history.slice(3));
  });

  it("leaves out the skill block when no skill is available, and says when there are no todos", async () => {
    for (const id of ["query_todos", "complete_todo", "update_todo", "learn_skill", "recall_skill", "list_skills"]) {
      await setSkillFlag(`skill.${id}.enabled`, false);
    }
    script(jsonReply({ reply: "siap" }));
    await ask("halo semua");
    const system = sent(loopRequests()[0])[0].content;
    const skillBlock = golden.slice(golden.indexOf("\n\nKamu juga punya SKILL"), golden.indexOf("\n\nKAPAN ngisi"));
    const todoBlock = golden.slice(golden.indexOf("Todo user saat ini:\n") + "Todo user saat ini:\n".length);
    expect(system).toBe(golden.replace(skillBlock, () => "").replace(todoBlock, () => "User belum punya todo apa-apa."));
  });

  it("a conversation without a user message skips the shortcuts, learning and the cache, and still asks the model", async () => {
    script(chatReply("jawaban bebas soal rekursi"));
    const reply = await runChat([{ role: "assistant", content: "catat beli susu" }], { source: "app" });
    expect(reply).toEqual({ ok: true, content: "jawaban bebas soal rekursi" });
    await settle();
    expect(model.server.chatRequests()).toHaveLength(1);
    expect(await listTodos()).toEqual([]);
    expect(await listMemories()).toEqual([]);
  });
});

describe("skills", () => {
  const asksFor = (skill: unknown, args?: unknown, reply = "bentar, gue cek dulu") => jsonReply({ reply, action: { skill, args }, todos: [] });

  it("runs a skill and feeds its result back; the reply carries the tool line and is not cached", async () => {
    await createTodo({ title: "Beli kopi" });
    script(asksFor("query_todos", {}), jsonReply({ reply: "Kamu punya 1 todo: Beli kopi.", action: null }));
    const steps: SkillStep[] = [];
    const reply = await runChat([user("ringkasin semua kerjaan gue dong")], { source: "app", onStep: (s) => steps.push(s) });
    expect(reply).toEqual({ ok: true, content: "Kamu punya 1 todo: Beli kopi.\n\n🔧 query_todos" });
    expect(steps).toEqual([{ skill: "query_todos", args: {}, ok: true, output: expect.stringContaining("Beli kopi") }]);
    const second = loopRequests()[1];
    expect(sent(second).slice(-2)).toEqual([
      { role: "assistant", content: JSON.stringify({ reply: "bentar, gue cek dulu", action: { skill: "query_todos", args: {} }, todos: [] }) },
      {
        role: "user",
        content: `[HASIL SKILL query_todos]\n${steps[0].output}\n\nPakai hasil ini buat bantu user. Kalau udah cukup, set "action": null & tulis jawaban akhir di "reply".`,
      },
    ]);
    await settle();
    expect((await listMemories()).filter((m) => m.key?.startsWith("qa:"))).toEqual([]);
  });

  it("cuts a long result to 6000 characters before the model sees it", async () => {
    await saveLearnedSkill("Panjang", "x".repeat(7000));
    script(asksFor("recall_skill", { slug: "panjang" }), jsonReply({ reply: "udah" }));
    const steps: SkillStep[] = [];
    await runChat([user("ambil resep panjang")], { source: "app", onStep: (s) => steps.push(s) });
    const fed = lastSent(loopRequests()[1]).content;
    const output = steps[0].output;
    expect(output.length).toBeGreaterThan(6000);
    expect(fed).toContain(`${output.slice(0, 6000)}\n\n…(dipotong, total ${output.length} karakter)\n\nPakai hasil ini`);
  });

  it.each([
    ["an unknown skill", "hack_the_planet", async () => {}],
    ["a switched-off skill", "web_search", async () => {}],
    ["a skill needing the internet while it is off", "web_search", async () => {
      await setSkillFlag("skill.web_search.enabled", true);
      await setSetting("privacy.allowInternet", "false");
    }],
  ])("%s gets the skill-error message and the loop goes on", async (_name, id, prepare) => {
    await prepare();
    script(asksFor(id, { query: "x" }), jsonReply({ reply: "gak bisa nyari, maaf" }));
    expect(await ask("cariin info soal kopi")).toEqual({ ok: true, content: "gak bisa nyari, maaf" });
    expect(sent(loopRequests()[1]).slice(-2)).toEqual([
      { role: "assistant", content: JSON.stringify({ reply: "bentar, gue cek dulu", action: { skill: id, args: { query: "x" } }, todos: [] }) },
      { role: "user", content: `[SKILL ERROR] Skill "${id}" gak ada / gak aktif. Jawab user tanpa skill itu (set "action": null).` },
    ]);
  });

  const learnArgs = { name: "Kopi", steps: "giling, seduh" };
  const appRefusal =
    '[SKILL DITOLAK] User belum ngizinin skill "learn_skill". Lanjut tanpa itu (set "action": null) & jelasin baik-baik ke user.';
  const telegramRefusal =
    '[SKILL DITOLAK] User belum ngizinin skill "learn_skill". Skill berbahaya harus dikonfirmasi di app desktop dulu. Lanjut tanpa itu (set "action": null) & jelasin baik-baik ke user.';

  it.each([
    ["the app, the user says no", { source: "app" as const, answer: false }, false, appRefusal],
    ["the app, no confirmation operation", { source: "app" as const, answer: undefined }, false, appRefusal],
    ["Telegram, even with the automatic switch on", { source: undefined, answer: false }, true, telegramRefusal],
  ] as Array<[string, { source?: "app"; answer?: boolean }, boolean, string]>)("a dangerous skill refused from %s", async (_name, { source, answer }, auto, refusal) => {
    if (auto) await setSkillFlag("skill.learn_skill.auto", true);
    const asked: ConfirmRequest[] = [];
    const confirm = answer === undefined ? undefined : async (r: ConfirmRequest) => (asked.push(r), answer);
    const steps: SkillStep[] = [];
    script(asksFor("learn_skill", learnArgs), jsonReply({ reply: "oke, gak jadi" }));
    const reply = await runChat([user("mau nyimpen resep kopi")], { source, confirm, onStep: (s) => steps.push(s) });
    expect(reply).toEqual({ ok: true, content: "oke, gak jadi" });
    expect(lastSent(loopRequests()[1])).toEqual({ role: "user", content: refusal });
    expect(steps).toEqual([{ skill: "learn_skill", args: learnArgs, ok: false, output: "ditolak / butuh konfirmasi", denied: true }]);
    expect(asked).toEqual(confirm ? [{ skill: "learn_skill", name: "Belajar skill baru", detail: 'Simpan skill "Kopi" (13 karakter langkah)' }] : []);
    expect(await listLearnedSkills()).toEqual([]);
  });

  it("a dangerous skill runs after a yes, and from the app at once when its automatic switch is on", async () => {
    const confirm = vi.fn(async () => true);
    script(asksFor("learn_skill", learnArgs), jsonReply({ reply: "udah gue simpen" }));
    expect(await ask("mau nyimpen resep kopi", { source: "app", confirm })).toEqual({ ok: true, content: "udah gue simpen\n\n🔧 learn_skill" });
    expect(confirm).toHaveBeenCalledTimes(1);
    expect((await listLearnedSkills()).map((s) => [s.slug, s.source])).toEqual([["kopi", "tavo"]]);

    await setSkillFlag("skill.learn_skill.auto", true);
    script(asksFor("learn_skill", { name: "Teh", steps: "seduh" }), jsonReply({ reply: "sip" }));
    expect(await ask("mau nyimpen resep teh", { source: "app", confirm })).toEqual({ ok: true, content: "sip\n\n🔧 learn_skill" });
    expect(confirm).toHaveBeenCalledTimes(1);
  });

  it("stops after four model calls; four skills ran and the last reply text stands", async () => {
    let n = 0;
    model.server.setChatHandler((r) => (isLearner(r) ? jsonReply({ facts: [] }) : asksFor("query_todos", {}, `bentar ${++n}`)));
    const reply = await ask("cek terus ya");
    expect(loopRequests()).toHaveLength(4);
    expect(reply).toEqual({ ok: true, content: "bentar 4\n\n🔧 query_todos, query_todos, query_todos, query_todos" });
  });

  it("a failing skill becomes its error text and the conversation goes on", async () => {
    await (await getDb()).execute("DROP TABLE learned_skills");
    script(asksFor("list_skills", {}), jsonReply({ reply: "lagi error nih skill-nya" }));
    expect(await ask("skill apa aja yang lo punya")).toEqual({ ok: true, content: "lagi error nih skill-nya\n\n🔧 list_skills" });
    expect(lastSent(loopRequests()[1]).content).toMatch(/^\[HASIL SKILL list_skills\]\nError skill "list_skills": .*learned_skills/);
  });
});

describe("todos named by the model", () => {
  it("creates at most the first five, skipping unreadable entries and titles already active or named before", async () => {
    await createTodo({ title: "Bayar Listrik" });
    const doneOne = await createTodo({ title: "Beli susu" });
    await markDone(doneOne.id);
    script(
      jsonReply({
        reply: "oke gue catetin ya 👍",
        action: null,
        todos: [
          { title: "bayar  LISTRIK" },
          { title: "Beli susu" },
          { title: " beli SUSU " },
          { title: 42 },
          { title: "Deploy staging", due_at: "2026-06-30 15:00", status: "done", priority: 1 },
          { title: "Nomor enam" },
          { title: "Nomor tujuh" },
        ],
      }),
    );
    expect(await ask("besok deploy staging, beli susu, bayar listrik")).toEqual({
      ok: true,
      content: "oke gue catetin ya 👍\n\n📝 2 todo ditambah:\n• Beli susu — 🚩 P3\n• Deploy staging — ⏰ besok 15:00 · 🚩 P1",
    });
    const made = (await listTodos()).filter((t) => t.source === "chat_ai");
    expect(made.map((t) => [t.title, t.status, t.dueAt, t.priority])).toEqual([
      ["Deploy staging", "planned", "2026-06-30T15:00:00", 1],
      ["Beli susu", "inbox", null, 3],
    ]);
    await settle();
    expect((await listMemories()).filter((m) => m.key?.startsWith("qa:"))).toEqual([]);
  });

  it("a reply that asks for a skill creates its todos too; later turns treat them as existing", async () => {
    const todos = [{ title: "Minum obat", due_at: "bukan tanggal" }];
    script(jsonReply({ reply: "bentar", action: { skill: "query_todos", args: {} }, todos }), jsonReply({ reply: "sip", todos }));
    expect(await ask("gw harus minum obat")).toEqual({ ok: true, content: "sip\n\n📝 Ditambah ke todolist:\n• Minum obat — 🚩 P3\n\n🔧 query_todos" });
    expect((await listTodos()).map((t) => [t.title, t.dueAt, t.status])).toEqual([["Minum obat", null, "inbox"]]);
  });
});

describe("failures and odd replies", () => {
  it.each([
    ["a server error", [errorReply(500, "kaput")], { ok: false, content: "Gagal nyambung ke LLM: LLM request failed: 500 kaput. Cek Lanemux & Settings." }],
    ["empty content", [chatReply("")], { ok: false, content: "Hmm, gue gak dapet balasan dari LLM-nya. Coba lagi?" }],
    ["plain text", [chatReply("  Halo juga! Ada yang bisa dibantu?  ")], { ok: true, content: "Halo juga! Ada yang bisa dibantu?" }],
    ["a JSON list", [chatReply("[1, 2]")], { ok: true, content: "[1, 2]" }],
    ["blank text", [chatReply("   ")], { ok: true, content: "Oke 🦊" }],
    ["wrong types", [jsonReply({ reply: 5, action: { skill: 7 }, todos: { title: "x" } })], { ok: true, content: "Oke 🦊" }],
    ["an action given as a text", [jsonReply({ reply: "ok", action: "query_todos" })], { ok: true, content: "ok" }],
    ["replacement patterns in the reply", [jsonReply({ reply: "harga $& naik $1 $$ `$'`" })], { ok: true, content: "harga $& naik $1 $$ `$'`" }],
  ] as Array<[string, ScriptedReply[], { ok: boolean; content: string }]>)("%s", async (_name, replies, expected) => {
    script(...replies);
    expect(await ask("halo semua")).toEqual(expected);
  });

  it.each([
    ["plain text", "halo juga", null],
    ["a JSON list", "[1, 2]", null],
    ["a fenced object", '```json\n{"reply":"  hai  "}\n```', { reply: "hai", action: null, todos: undefined }],
    ["wrong types", '{"reply":5,"action":{"skill":7},"todos":{"title":"x"}}', { reply: "", action: null, todos: { title: "x" } }],
    ["arguments that are no object", '{"reply":"ok","action":{"skill":"query_todos","args":[1]}}', { reply: "ok", action: { skill: "query_todos", args: {} }, todos: undefined }],
    ["no arguments", '{"action":{"skill":"list_skills"},"todos":[]}', { reply: "", action: { skill: "list_skills", args: {} }, todos: [] }],
  ])("reads a model reply given as %s", (_name, content, expected) => {
    expect(readDorozReply(content)).toEqual(expected);
  });

  it("a time-out ends in the connection text", async () => {
    await setSetting("llm.timeoutMs", "1000");
    script({ hang: true });
    const reply = await ask("halo semua");
    expect(reply.ok).toBe(false);
    expect(reply.content).toMatch(/^Gagal nyambung ke LLM: .+\. Cek Lanemux & Settings\.$/);
  });

  it("a withheld model (internet off for a provider that needs it) gives the no-reply text", async () => {
    await setSetting("llm.provider", "lanemux");
    await setSetting("privacy.allowInternet", "false");
    expect(await ask("halo semua")).toEqual({ ok: false, content: "Hmm, gue gak dapet balasan dari LLM-nya. Coba lagi?" });
  });

  it("todos of an earlier turn stay when a later call fails, without their note", async () => {
    script(jsonReply({ reply: "bentar", action: { skill: "query_todos" }, todos: [{ title: "Tetap ada" }] }), errorReply(503, "down"));
    expect((await ask("urusin ya")).ok).toBe(false);
    expect((await listTodos()).map((t) => t.title)).toEqual(["Tetap ada"]);
  });

  it("a failing confirmation ends in the connection text", async () => {
    script(jsonReply({ reply: "bentar", action: { skill: "learn_skill", args: { name: "a", steps: "b" } } }));
    const reply = await ask("simpen", { source: "app", confirm: async () => Promise.reject(new Error("dialog rusak")) });
    expect(reply).toEqual({ ok: false, content: "Gagal nyambung ke LLM: dialog rusak. Cek Lanemux & Settings." });
  });

  it("a huge reply and hostile titles come back readable; every value reaches SQL bound", async () => {
    const huge = "panjang ".repeat(25_000);
    const title = "x'); DROP TABLE todos; --";
    script(chatReply(huge), jsonReply({ reply: "ok", todos: [{ title }] }));
    expect(await ask("halo semua")).toEqual({ ok: true, content: huge.trim() });
    expect((await ask("urus yang aneh")).content).toBe(`ok\n\n📝 Ditambah ke todolist:\n• ${title} — 🚩 P3`);
    expect((await listTodos()).map((t) => t.title)).toEqual([title]);
    expect(platform.sqlLog.some((e) => e.query.includes("DROP TABLE todos") || e.query.includes("panjang"))).toBe(false);
  });
});

describe("answer cache and fact learning beside the loop", () => {
  it("caches a plain answer and gives it to a similar question without any model call", async () => {
    script(jsonReply({ reply: "Rekursi itu fungsi yang manggil dirinya sendiri." }));
    expect((await ask("jelasin apa itu rekursi")).content).toBe("Rekursi itu fungsi yang manggil dirinya sendiri.");
    await vi.waitFor(async () => expect((await listMemories()).map((m) => m.key)).toEqual(["qa:jelasin apa itu rekursi"]));
    model.server.reset();
    expect(await ask("apa itu rekursi?")).toEqual({ ok: true, content: "Rekursi itu fungsi yang manggil dirinya sendiri." });
    expect(model.server.requests).toHaveLength(0);
  });

  it("a question about the user's priorities is asked of the model again once the todos have changed", async () => {
    script(jsonReply({ reply: "Prioritas kamu: deploy staging." }), jsonReply({ reply: "Prioritas kamu: bayar listrik." }));
    expect((await ask("prioritas gue apa?")).content).toBe("Prioritas kamu: deploy staging.");
    await settle();
    await createTodo({ title: "Bayar listrik", priority: 1 });
    expect((await ask("Prioritas gue apa sih?")).content).toBe("Prioritas kamu: bayar listrik.");
    expect(loopRequests()).toHaveLength(2);
    await settle();
    expect((await listMemories()).filter((m) => m.key?.startsWith("qa:"))).toEqual([]);
  });

  it("an answer that speaks of the time of day is not kept", async () => {
    script(jsonReply({ reply: "Malam ini santai aja; rekursi itu fungsi yang manggil dirinya sendiri." }), jsonReply({ reply: "lagi" }));
    await ask("jelasin apa itu rekursi");
    await settle();
    expect(await listMemories()).toEqual([]);
    expect((await ask("apa itu rekursi?")).content).toBe("lagi");
  });

  it.each([
    ["a blank text", chatReply("   ")],
    ["JSON without a reply", jsonReply({ todos: [] })],
    ["a blank reply", jsonReply({ reply: "  ", action: null })],
  ])("a model that wrote no reply (%s) leaves nothing in the cache; the next similar question asks it again", async (_name, empty) => {
    script(empty, jsonReply({ reply: "Rekursi itu fungsi yang manggil dirinya sendiri." }));
    expect(await ask("jelasin apa itu rekursi")).toEqual({ ok: true, content: "Oke 🦊" });
    await settle();
    expect(await listMemories()).toEqual([]);
    expect(await ask("apa itu rekursi?")).toEqual({ ok: true, content: "Rekursi itu fungsi yang manggil dirinya sendiri." });
    expect(loopRequests()).toHaveLength(2);
  });

  it("learns facts from a self-describing message; a failing learner leaves the reply alone", async () => {
    let loopTurn = 0;
    model.server.setChatHandler((r) =>
      isLearner(r)
        ? jsonReply({ facts: [{ category: "identity", key: "peran", value: "desainer di agensi" }] })
        : jsonReply({ reply: `keren ${++loopTurn}` }),
    );
    expect(await ask("aku kerja jadi desainer di agensi")).toEqual({ ok: true, content: "keren 1" });
    await vi.waitFor(async () =>
      expect((await listMemories()).map((m) => [m.key, m.value, m.confidence])).toContainEqual(["chat:identity:peran", "desainer di agensi", 0.6]),
    );
    model.server.setChatHandler((r) => (isLearner(r) ? errorReply(500) : jsonReply({ reply: "tetap jalan" })));
    expect(await ask("aku suka kerja pagi-pagi banget")).toEqual({ ok: true, content: "tetap jalan" });
    await settle();
    expect(model.server.chatRequests().filter(isLearner)).toHaveLength(2);
  });
});
