import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTimeout as realSleep } from "node:timers/promises";
import type { NodePlatform } from "../testing/nodePlatform";
import { useNodePlatform } from "../testing/setup";
import { useFakeModel } from "../testing/model";
import { fakeBotToken, switchBotOn, useFakeTelegram } from "../testing/telegram";
import { jsonReply, type RecordedRequest } from "../../tests/fakes/model-server";
import { appendChatMessage, loadChatHistory } from "../assistant/chatHistory";
import { currentConfirmation, resolveConfirmation } from "../assistant/confirmation";
import { listLearnedSkills } from "../assistant/learnedSkills";
import { setSetting, setSettings } from "../store/settings";
import { listTodos } from "../store/todos";
import {
  botTexts,
  handleTelegramMessage,
  resetTelegramStateForTests,
  startTelegramBot,
  stopTelegramBot,
  telegramPollState,
} from "./bot";
import { answerShareConfirm, getPendingShare, shareTexts } from "./share";

let platform: NodePlatform;
useNodePlatform((p) => {
  platform = p;
  p.script("open_main", null);
});
const model = useFakeModel();
const tg = useFakeTelegram({ token: fakeBotToken });

const modelAsks = () => model.server.chatRequests();
const lastUserText = (r: RecordedRequest) => {
  const messages = (r.body as { messages: Array<{ role: string; content: string }> }).messages;
  return messages.filter((m) => m.role !== "system");
};

beforeEach(async () => {
  // The fact learner and the answer cache stay out of the way: every model call is the chat's.
  await setSetting("learning.enabled", "false");
  model.server.setChatHandler(() => jsonReply({ reply: "dari model", action: null, todos: [] }));
});

afterEach(() => {
  resolveConfirmation(false);
  answerShareConfirm(false);
});

describe("handleTelegramMessage", () => {
  it("tells another chat the bot is private, and nothing else happens", async () => {
    await handleTelegramMessage(fakeBotToken, 77, "catat beli kopi", "42");
    await handleTelegramMessage(fakeBotToken, 77, "apa kabar?", "42");
    expect(tg.server.sent().map((m) => [m.chat_id, m.text])).toEqual([
      [77, botTexts.privateBot],
      [77, botTexts.privateBot],
    ]);
    expect(await loadChatHistory("telegram", "77")).toEqual([]);
    expect(await listTodos()).toEqual([]);
    expect(modelAsks()).toEqual([]);
  });

  it("without an allowed chat only /start is answered, with the chat's id", async () => {
    await handleTelegramMessage(fakeBotToken, -100123, "  /start ", "");
    await handleTelegramMessage(fakeBotToken, 5, "halo", "");
    await handleTelegramMessage(fakeBotToken, 5, "catat beli kopi", "");
    expect(tg.server.sent().map((m) => [m.chat_id, m.text])).toEqual([
      [-100123, "Chat ID kamu: -100123\nMasukkan angka ini ke Settings > Telegram > Allowed Chat ID."],
    ]);
    expect(await listTodos()).toEqual([]);
    expect(modelAsks()).toEqual([]);
  });

  it("/start of the allowed chat clears its history and greets; with a further word it goes to the assistant", async () => {
    await appendChatMessage("telegram", "42", "user", "lama");
    await appendChatMessage("telegram", "43", "user", "chat lain");
    await handleTelegramMessage(fakeBotToken, 42, " /start  ", "42");
    expect(await loadChatHistory("telegram", "42")).toEqual([]);
    expect(await loadChatHistory("telegram", "43")).toEqual([{ role: "user", content: "chat lain" }]);
    expect(tg.server.texts(42)).toEqual([botTexts.greeting]);
    expect(modelAsks()).toEqual([]);

    await handleTelegramMessage(fakeBotToken, 42, "/start sekarang", "42");
    expect(modelAsks()).toHaveLength(1);
    expect(tg.server.texts(42)).toEqual([botTexts.greeting, "dari model"]);
  });

  it("answers through the agent loop with the chat's 12 newest messages, stores the exchange and replies", async () => {
    for (let i = 1; i <= 20; i++) await appendChatMessage("telegram", "-42", i % 2 ? "user" : "assistant", `pesan ${i}`);
    await appendChatMessage("telegram", "42", "user", "bukan chat ini");
    await handleTelegramMessage(fakeBotToken, -42, "  gimana prioritas hari ini? ", "-42");

    expect(modelAsks()).toHaveLength(1);
    const seen = lastUserText(modelAsks()[0]);
    expect(seen.map((m) => m.content)).toEqual([
      ...Array.from({ length: 12 }, (_, i) => `pesan ${i + 9}`),
      "  gimana prioritas hari ini? ",
    ]);
    expect((await loadChatHistory("telegram", "-42")).slice(-2)).toEqual([
      { role: "user", content: "  gimana prioritas hari ini? " },
      { role: "assistant", content: "dari model" },
    ]);
    expect(tg.server.sent()).toEqual([
      { token: fakeBotToken, chat_id: -42, text: "dari model", keys: ["chat_id", "text"] },
    ]);
  });

  it("with the model off a quick-add phrase creates the todo and the reply says so", async () => {
    await setSetting("llm.enabled", "false");
    await handleTelegramMessage(fakeBotToken, 42, "catat beli kopi", "42");
    const todos = await listTodos();
    expect(todos.map((t) => [t.title, t.source])).toEqual([["Beli kopi", "chat"]]);
    const [reply] = tg.server.texts(42);
    expect(reply).toMatch(/^Sip, udah gue catat ✅\n• Beli kopi/);
    expect(modelAsks()).toEqual([]);
  });

  it.each([
    ["kirimin file   laporan.pdf  ", "laporan.pdf"],
    ["SEND FILE Laporan Q1.pdf", "Laporan Q1.pdf"],
    ["/file sub/a.txt", "sub/a.txt"],
    ["Kirimkan  file x", "x"],
    ["kirim\tfile y.txt", "y.txt"],
  ])("%j asks the desktop to share %j", async (text, name) => {
    await setSettings([
      ["telegram.shareEnabled", "true"],
      ["telegram.shareFolder", "/srv/share"],
    ]);
    const done = handleTelegramMessage(fakeBotToken, 42, text, "42");
    await tg.server.until(() => getPendingShare(), "the share question");
    expect(getPendingShare()?.name).toBe(name);
    answerShareConfirm(false);
    await done;
    expect(tg.server.texts(42)).toEqual([shareTexts.asking(name), shareTexts.refused]);
    expect(modelAsks()).toEqual([]);
  });

  it.each(["/file", "/file   ", "kirim file", "/file a.txt\nb.txt", "tolong kirim file"])(
    "%j is no file command and goes to the assistant",
    async (text) => {
      await handleTelegramMessage(fakeBotToken, 42, text, "42");
      expect(getPendingShare()).toBeNull();
      expect(tg.server.texts(42)).toEqual(["dari model"]);
    },
  );

  it("a failing agent loop leaves the chat without a reply and nothing stored", async () => {
    platform.sql.select = async () => {
      throw new Error("database is locked");
    };
    await expect(handleTelegramMessage(fakeBotToken, 42, "halo", "42")).rejects.toThrow("database is locked");
    expect(tg.server.sent()).toEqual([]);
  });
});

describe("dangerous skills asked for from the chat", () => {
  const learnRequest = () => {
    model.server.enqueue(
      jsonReply({ reply: "Gue simpen ya", action: { skill: "learn_skill", args: { name: "Deploy", steps: "1. build" } }, todos: [] }),
    );
  };

  it.each([
    [true, botTexts.skillAllowed, [{ slug: "deploy" }]],
    [false, botTexts.skillRefused, []],
  ])("wait for the main window's dialog (yes: %s)", async (yes, told, skills) => {
    learnRequest();
    const done = handleTelegramMessage(fakeBotToken, 42, "ajarin deploy", "42");
    await tg.server.until(() => currentConfirmation(), "the question on the desktop");
    expect(currentConfirmation()).toMatchObject({ skill: "learn_skill", name: "Belajar skill baru" });
    expect(platform.calls.map((c) => c.command)).toContain("open_main");
    await tg.server.until(() => tg.server.texts(42).length === 1, "the chat told");
    expect(tg.server.texts(42)).toEqual(['Minta izin di PC dulu buat skill "Belajar skill baru"…']);
    expect(modelAsks()).toHaveLength(1);

    resolveConfirmation(yes);
    await done;
    expect(tg.server.texts(42)).toEqual(['Minta izin di PC dulu buat skill "Belajar skill baru"…', told, "dari model" + (yes ? "\n\n🔧 learn_skill" : "")]);
    expect((await listLearnedSkills()).map((s) => ({ slug: s.slug }))).toEqual(skills);
  });

  it.each([
    [true, [botTexts.skillAllowed, 'Sip, skill "Deploy" gue simpen ✅ (slug: deploy). Ketik /skills buat lihat semua, atau minta gue "pakai skill deploy" kapan aja. 🧩'], [{ slug: "deploy", source: "user" }]],
    [false, [botTexts.skillRefused, 'Oke, skill "Deploy" nggak jadi gue simpen (belum diizinin dari PC).'], []],
  ])("/learn waits for the main window's dialog too (yes: %s)", async (yes, told, skills) => {
    const done = handleTelegramMessage(fakeBotToken, 42, "/learn Deploy: 1. build\n2. push", "42");
    await tg.server.until(() => currentConfirmation() && tg.server.texts(42).length === 1, "the question on the desktop");
    expect(currentConfirmation()).toMatchObject({ skill: "learn_skill", name: "Belajar skill baru", detail: 'Simpan skill "Deploy" (16 karakter langkah)' });
    expect(platform.calls.map((c) => c.command)).toContain("open_main");
    expect(tg.server.texts(42)).toEqual(['Minta izin di PC dulu buat skill "Belajar skill baru"…']);
    expect(await listLearnedSkills()).toEqual([]);

    resolveConfirmation(yes);
    await done;
    expect(tg.server.texts(42).slice(1)).toEqual(told);
    expect((await listLearnedSkills()).map((s) => ({ slug: s.slug, source: s.source }))).toEqual(skills);
    expect(modelAsks()).toEqual([]);
  });

  it("count as refused when nobody answers within 120 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      learnRequest();
      const done = handleTelegramMessage(fakeBotToken, 42, "ajarin deploy", "42");
      await tg.server.until(() => currentConfirmation() && tg.server.texts(42).length === 1, "the question");
      await vi.advanceTimersByTimeAsync(119_999);
      expect(currentConfirmation()).not.toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(currentConfirmation()).toBeNull();
      vi.useRealTimers();
      await done;
      expect(tg.server.texts(42).slice(1)).toEqual([botTexts.skillRefused, "dari model"]);
      expect(await listLearnedSkills()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the poll loop", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });

  afterEach(async () => {
    stopTelegramBot();
    for (let i = 0; i < 20 && telegramPollState().running; i++) {
      tg.server.reset(); // answers the held polls
      await vi.runOnlyPendingTimersAsync();
      await realSleep(20);
    }
    vi.useRealTimers();
    expect(telegramPollState().running).toBe(false);
    resetTelegramStateForTests();
  });

  /** Waits on real time, the page's timers standing still, for the loop to settle. */
  const settle = () => realSleep(100);
  const pollCount = () => tg.server.polls().length;

  it("polls with the offset, the long-poll timeout and message updates only; moves past every update", async () => {
    await switchBotOn("42");
    tg.server.replyToNextPoll({
      body: {
        ok: true,
        result: [
          { update_id: 10, message: { text: "halo", chat: { id: 42 } } },
          { update_id: 11, message: { photo: [{ file_id: "x" }], chat: { id: 42 } } },
          null,
          "junk",
          { update_id: 13, edited_message: { text: "diedit", chat: { id: 42 } } },
          { update_id: "20" },
          { update_id: 12, message: { text: 5, chat: { id: 42 } } },
          { update_id: 9, message: { text: "id bukan angka", chat: { id: "42" } } },
          { update_id: 8, message: { text: "lagi", chat: { id: 42 } } },
        ],
      },
    });
    startTelegramBot();
    await tg.server.until(() => tg.server.heldPolls() === 1, "the poll after the first");
    const [first, second] = tg.server.polls();
    expect([first.httpMethod, first.query.get("offset"), first.query.get("timeout"), first.query.get("allowed_updates")]).toEqual([
      "GET",
      "0",
      "25",
      '["message"]',
    ]);
    expect(first.raw.length).toBe(0);
    expect(second.query.get("offset")).toBe("14");
    expect(tg.server.texts(42)).toEqual(["dari model", "dari model"]);
    expect(modelAsks().map((r) => lastUserText(r).at(-1)?.content)).toEqual(["halo", "lagi"]);
  });

  it("ids past 2^53: the offset moves exactly past the update, and a chat id a page number would round is skipped", async () => {
    await switchBotOn("42");
    // 9007199254740993 is no page number: read as one it becomes 9007199254740992, another chat.
    tg.server.replyToNextPoll({
      body:
        '{"ok":true,"result":[' +
        '{"update_id":9007199254740993,"message":{"text":"halo","chat":{"id":42}}},' +
        '{"update_id":9007199254740994,"message":{"text":"dari chat lain","chat":{"id":9007199254740993}}}]}',
    });
    startTelegramBot();
    await tg.server.until(() => tg.server.heldPolls() === 1, "the poll after the first");
    expect(tg.server.polls()[1].query.get("offset")).toBe("9007199254740995");
    expect(tg.server.sent().map((m) => [m.chat_id, m.text])).toEqual([[42, "dari model"]]);
    expect(modelAsks().map((r) => lastUserText(r).at(-1)?.content)).toEqual(["halo"]);
  });

  it("a message whose handling throws is not fetched again: the next poll asks from its id + 1", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await switchBotOn("42");
    const execute = platform.sql.execute.bind(platform.sql);
    platform.sql.execute = async (db, query, values) => {
      if (/INSERT INTO chat_messages/i.test(query)) throw new Error("disk I/O error");
      return execute(db, query, values);
    };
    tg.server.replyToNextPoll({
      body: {
        ok: true,
        result: [
          { update_id: 30, message: { text: "halo", chat: { id: 42 } } },
          { update_id: 31, message: { text: "yang kedua", chat: { id: 42 } } },
        ],
      },
    });
    startTelegramBot();
    await tg.server.until(() => pollCount() === 1 && warn.mock.calls.length === 1, "the failed handling");
    platform.sql.execute = execute;
    await vi.advanceTimersByTimeAsync(5000);
    await tg.server.until(() => pollCount() === 2, "the poll after the wait");
    expect(tg.server.polls()[1].query.get("offset")).toBe("31");
    expect(String(warn.mock.calls[0][0])).toBe("telegram: cycle failed: disk I/O error");
    expect(tg.server.texts(42)).toEqual([]);
    warn.mockRestore();
  });

  it("reads the allowed chat anew every cycle: spaces around it still match, letters count as none", async () => {
    await switchBotOn(" 42 ");
    startTelegramBot();
    await tg.server.until(() => tg.server.heldPolls() === 1, "the first poll");
    tg.server.pushText(42, "/start");
    await tg.server.until(() => tg.server.texts(42).length === 1 && tg.server.heldPolls() === 1, "the greeting");
    await setSetting("telegram.allowedChatId", "12a");
    tg.server.pushText(42, "halo"); // the open poll's cycle read the allowed chat before the change
    await tg.server.until(() => tg.server.texts(42).length === 2 && tg.server.heldPolls() === 1, "the reply");
    tg.server.pushText(42, "/start");
    await tg.server.until(() => tg.server.texts(42).length === 3, "the chat id");
    expect(tg.server.texts(42)).toEqual([botTexts.greeting, "dari model", botTexts.chatId(42)]);
  });

  it("waits 4 s while the bot is off and 5 s after a refused poll, and reads the settings every cycle", async () => {
    await setSettings([
      ["telegram.enabled", "false"],
      ["telegram.botToken", fakeBotToken],
    ]);
    startTelegramBot();
    await settle();
    expect(pollCount()).toBe(0);
    await switchBotOn("42");
    await vi.advanceTimersByTimeAsync(3999);
    await settle();
    expect(pollCount()).toBe(0);
    tg.server.replyToNextPoll({ status: 401, body: { ok: false, error_code: 401, description: "Unauthorized" } });
    await vi.advanceTimersByTimeAsync(1);
    await tg.server.until(() => pollCount() === 1, "the first poll");
    await settle();
    await vi.advanceTimersByTimeAsync(4999);
    await settle();
    expect(pollCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await tg.server.until(() => pollCount() === 2, "the poll after the wait");
  });

  it("while off, each cycle reads only the bot's own settings and no secret", async () => {
    await setSettings([
      ["telegram.enabled", "false"],
      ["telegram.botToken", fakeBotToken],
      ["llm.apiKey", "sk-rahasia"],
    ]);
    const unprotect = vi.spyOn(platform.secrets, "unprotect");
    const from = platform.sqlLog.length;
    startTelegramBot();
    await settle();
    for (let i = 0; i < 2; i++) {
      await vi.advanceTimersByTimeAsync(4000);
      await settle();
    }
    const reads = platform.sqlLog.slice(from).filter((e) => e.kind === "select");
    expect(reads.map((r) => r.values)).toEqual(Array(3).fill(["telegram.enabled", "privacy.allowInternet", "telegram.allowedChatId"]));
    expect(unprotect).not.toHaveBeenCalled();
    expect(pollCount()).toBe(0);
    unprotect.mockRestore();
  });

  it("a malformed token makes it wait 5 s; internet switched off stops the polling", async () => {
    await switchBotOn("42", { "telegram.botToken": "1234:kurang" });
    startTelegramBot();
    await settle();
    await setSetting("telegram.botToken", fakeBotToken);
    await vi.advanceTimersByTimeAsync(4999);
    await settle();
    expect(pollCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await tg.server.until(() => pollCount() === 1, "the poll with the good token");

    // Switched off while a poll is open: its messages are still handled, then no more polls.
    await setSetting("privacy.allowInternet", "false");
    tg.server.pushText(42, "masih dijawab");
    await tg.server.until(() => tg.server.texts(42).length === 1, "the reply");
    await vi.advanceTimersByTimeAsync(12_000);
    await settle();
    expect(pollCount()).toBe(1);
  });

  it("a settings read that fails waits 5 s and tries again", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await switchBotOn("42");
    const select = platform.sql.select;
    platform.sql.select = async () => {
      throw new Error("database is locked");
    };
    startTelegramBot();
    await settle();
    expect(telegramPollState()).toMatchObject({ running: true, stopped: false });
    platform.sql.select = select;
    await vi.advanceTimersByTimeAsync(4999);
    await settle();
    expect(pollCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await tg.server.until(() => pollCount() === 1, "the poll after the retry");
    expect(warn.mock.calls.map((c) => String(c[0]))).toEqual(["telegram: settings could not be read: database is locked"]);
    warn.mockRestore();
  });

  it("a quick stop and start polls on from the same offset, and the old loop's late reply is dropped", async () => {
    await switchBotOn("42");
    await setSetting("llm.enabled", "false");
    const stopFirst = startTelegramBot();
    await tg.server.until(() => tg.server.heldPolls() === 1, "the first poll");
    tg.server.pushText(42, "halo");
    await tg.server.until(() => tg.server.texts(42).length === 1 && tg.server.heldPolls() === 1, "the first reply");
    const generation = telegramPollState().generation;

    stopFirst();
    expect(startTelegramBot()).not.toBe(stopFirst);
    expect(telegramPollState()).toMatchObject({ generation: generation + 1, running: true, stopped: false });
    // A start while running starts nothing.
    startTelegramBot();
    expect(telegramPollState().generation).toBe(generation + 1);
    await tg.server.until(() => tg.server.heldPolls() === 2, "the new loop's poll");
    const offsets = tg.server.polls().map((p) => p.query.get("offset"));
    expect(offsets.slice(-2)).toEqual([offsets[1], offsets[1]]);

    tg.server.pushText(42, "catat beli kopi");
    await tg.server.until(() => tg.server.texts(42).length === 2, "the reply");
    await settle();
    expect(tg.server.texts(42)).toHaveLength(2);
    expect((await listTodos()).map((t) => t.title)).toEqual(["Beli kopi"]);
    expect(telegramPollState()).toMatchObject({ generation: generation + 1, running: true, stopped: false });
  });

  it("handles messages one at a time: the next waits for the desktop's answer to the one before", async () => {
    await switchBotOn("42", { "telegram.shareEnabled": "true", "telegram.shareFolder": "/srv/share" });
    platform.script("tg_send_file", (args: Record<string, unknown>) => String(args.name));
    startTelegramBot();
    await tg.server.until(() => tg.server.heldPolls() === 1, "the first poll");
    tg.server.pushUpdates(tg.server.textUpdate(42, "/file a.txt"), tg.server.textUpdate(42, "halo"));
    await tg.server.until(() => getPendingShare(), "the share question");
    await settle();
    expect(modelAsks()).toEqual([]);
    answerShareConfirm(true);
    await tg.server.until(() => tg.server.texts(42).length === 3, "both replies");
    expect(tg.server.texts(42)).toEqual([shareTexts.asking("a.txt"), "✅ Terkirim: a.txt", "dari model"]);
  });

  it("reads the token from the keyring only while the bot is on, and does not poll while the keyring will not give it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await setSettings([
      ["telegram.enabled", "false"],
      ["telegram.allowedChatId", "42"],
      ["telegram.botToken", fakeBotToken],
      ["llm.apiKey", "sk-kept"],
    ]);
    const unprotect = platform.secrets.unprotect.bind(platform.secrets);
    const read: string[] = [];
    platform.secrets.unprotect = async (key, stored) => {
      read.push(key);
      return unprotect(key, stored);
    };
    startTelegramBot();
    await settle();
    await vi.advanceTimersByTimeAsync(4000);
    await settle();
    expect(read).toEqual([]);

    // on, while the keyring is locked: the token counts as none
    platform.secrets.failWith = "Cannot create an item in a locked collection";
    await setSetting("telegram.enabled", "true");
    await vi.advanceTimersByTimeAsync(4000);
    await settle();
    expect(read).toEqual(["telegram.botToken"]);
    expect(pollCount()).toBe(0);
    expect(warn.mock.calls.map((c) => String(c[0]))).toEqual([
      "telegram: the token could not be read from the keyring: Cannot create an item in a locked collection",
    ]);

    // unlocked: the next turn polls with it
    platform.secrets.failWith = null;
    await vi.advanceTimersByTimeAsync(4000);
    await tg.server.until(() => pollCount() === 1, "the poll once the token reads");
    expect(tg.server.polls()[0].token).toBe(fakeBotToken);
    expect(read.every((key) => key === "telegram.botToken")).toBe(true);
    warn.mockRestore();
  });

  it("never writes the token into its log", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await switchBotOn("42");
    const fetch = platform.fetch;
    platform.fetch = async (url) => {
      throw new Error(`url not allowed on the configured scope: ${url}`);
    };
    startTelegramBot();
    await settle();
    platform.fetch = fetch;
    const logged = warn.mock.calls.map((c) => c.join(" "));
    expect(logged).toHaveLength(1);
    expect(logged[0]).toMatch(/^telegram: cycle failed: url not allowed on the configured scope: http:\/\/127\.0\.0\.1:\d+\/bot\*\*\*\/getUpdates\?/);
    expect(logged[0]).not.toContain(fakeBotToken.split(":")[1]);
    warn.mockRestore();
  });
});
