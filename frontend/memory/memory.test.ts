import { describe, expect, it } from "vitest";
import { getDb } from "../store/db";
import { setSetting } from "../store/settings";
import { useNodePlatform } from "../testing/setup";
import { useFakeModel } from "../testing/model";
import { errorReply, jsonReply } from "../../tests/fakes/model-server";
import { deleteMemory, groupMemories, listMemories, memorySummary, upsertMemory } from "./memories";
import {
  contentWords,
  isCacheableAnswer,
  isCacheableQuestion,
  jaccard,
  lookupCachedAnswer,
  normalizeQuestion,
  pruneAnswerCache,
  storeCachedAnswer,
} from "./answerCache";
import { factExtractionPrompt } from "../assistant/prompts";
import { learnFromMessage } from "./factLearning";

useNodePlatform();
const model = useFakeModel();

/** Rows as (key, value, category, confidence, source), newest first. */
async function rows() {
  return (await listMemories()).map((m) => [m.key, m.value, m.category, m.confidence, m.source]);
}

async function setUpdatedAt(key: string, at: string) {
  await (await getDb()).execute("UPDATE memories SET updated_at = $1 WHERE key = $2", [at, key]);
}

describe("memory store", () => {
  it("a keyed write replaces the fact in place; keyless and empty-keyed writes add rows; delete removes one", async () => {
    await upsertMemory({ key: "chat:identity:peran", value: "desainer", category: "identity", confidence: 0.6, source: "chat" });
    const [first] = await listMemories();
    await setUpdatedAt("chat:identity:peran", "2020-01-01 00:00:00");
    await upsertMemory({ key: "chat:identity:peran", value: "PM", category: "identity", confidence: 0.6, source: "chat" });
    await upsertMemory({ value: "suka kopi" });
    await upsertMemory({ key: "", value: "suka teh" });
    const list = await listMemories();
    const peran = list.find((m) => m.key === "chat:identity:peran")!;
    expect(peran).toMatchObject({ id: first.id, value: "PM", createdAt: first.createdAt });
    expect(peran.updatedAt).not.toBe("2020-01-01 00:00:00");
    expect(list.filter((m) => m.key === null).map((m) => [m.value, m.category, m.confidence, m.source])).toEqual([
      ["suka teh", "habit", 0.5, null],
      ["suka kopi", "habit", 0.5, null],
    ]);
    await deleteMemory(peran.id);
    expect((await listMemories()).map((m) => m.value)).toEqual(["suka teh", "suka kopi"]);
  });

  it("groups every category, files work patterns and unknown categories as habits, and builds the prompt block", async () => {
    expect(await memorySummary()).toBe("");
    const empty = await groupMemories();
    expect(Object.keys(empty)).toEqual(["identity", "habit", "activity", "preference", "knowledge"]);
    for (const [value, category] of [
      ["namanya Rina", "identity"],
      ["sering nunda review", "work_pattern"],
      ["produktif pagi", "hobby"],
      ["pakai Figma", "activity"],
      ["jawaban cache", "knowledge"],
    ]) {
      await upsertMemory({ value, category });
    }
    for (let i = 1; i <= 6; i++) await upsertMemory({ value: `pref ${i}`, category: "preference" });
    const groups = await groupMemories();
    expect(groups.habit.map((m) => m.value)).toEqual(["produktif pagi", "sering nunda review"]);
    expect(groups.knowledge.map((m) => m.value)).toEqual(["jawaban cache"]);
    expect(await memorySummary()).toBe(
      [
        "Tentang user:\n- namanya Rina",
        "Kebiasaan:\n- produktif pagi\n- sering nunda review",
        "Aktivitas:\n- pakai Figma",
        "Preferensi:\n- pref 6\n- pref 5\n- pref 4\n- pref 3\n- pref 2",
      ].join("\n\n"),
    );
    expect(await memorySummary(1)).toContain("Preferensi:\n- pref 6");
    expect(await memorySummary(1)).not.toContain("pref 5");
  });
});

describe("question words", () => {
  it("normalises, picks content words and scores overlap", () => {
    expect(normalizeQuestion("  Apa ITU Rekursi?!  (di Python)")).toBe("apa itu rekursi di python");
    expect(normalizeQuestion("Café—naïve, 東京!")).toBe("café naïve 東京");
    expect([...contentWords("jelasin apa itu rekursi")]).toEqual(["rekursi"]);
    expect([...contentWords("what is a b-tree, explain")]).toEqual(["tree"]);
    expect(jaccard(new Set(["a", "b"]), new Set(["b", "c"]))).toBeCloseTo(1 / 3);
    expect(jaccard(new Set(), new Set(["a"]))).toBe(0);
    expect(jaccard(new Set(), new Set())).toBe(0);
    // every stop word goes, a word of two letters stays
    expect([
      ...contentWords(
        "apa itu yang gimana gmn bagaimana kah sih dong ya tentang adalah dan atau di ke dari buat untuk gw " +
          "gue gua aku saya kamu tavo tolong jelasin jelaskan cara the a an is what how to of explain about",
      ),
    ]).toEqual([]);
    expect([...contentWords("apa itu AI")]).toEqual(["ai"]);
  });

  it.each([
    ["jelasin apa itu rekursi", true],
    ["berapa todo gue hari ini", false],
    ["apa itu?", false],
    ["rekursi", false], // shorter than 8
    ["rekursi?", true], // eight characters are enough
    ["   rekursi   ", false], // the blanks around it do not count
    ["jelasin apa itu AI", true], // a content word of two letters
    ["harga bitcoin berapa", false],
    ["Gimana cara kerja DNS", true],
    ["apa itu update kernel", false],
    ["updatenya gimana sih", true], // the volatile word must stand alone
    // the user's own work: tasks, priorities, progress, what to do next
    ["prioritas gue apa?", false],
    ["Prioritas gue apa sih?", false],
    ["apa yang harus gue kerjain?", false],
    ["gimana progres kerjaan gue?", false],
    ["kerjaan gue udah beres semua belum?", false],
    ["tugasku apa aja sih", false],
    ["mana yang harus dikelarin duluan", false],
    ["gue harus ngapain dulu ya", false],
    ["udah sampe mana kerjaanku", false],
    ["apa rencana gue minggu depan", false],
    ["what are my priorities", false],
    // the user's profile
    ["siapa nama gue?", false],
    ["umur saya berapa ya", false],
    ["aku ini siapa sih", false],
    ["kamu tau apa aja soal gue", false],
    ["who am i to you", false],
    // greetings and the time of day
    ["halo tavo apa kabar", false],
    ["selamat malam tavo", false],
    ["good morning tavo", false],
    ["makasih banyak ya tavo", false],
    ["enaknya makan apa malam ini", false],
    // general questions stay cacheable, also when they name a person or a thing
    ["siapa penemu lampu pijar", true],
    ["apa nama ibukota jepang", true],
    ["jelasin tentang fotosintesis dong", true],
    ["apa bedanya TCP dan UDP", true],
    ["jelasin closure ke gue", true],
    // the user's own work in its verb: "ku"/"kau" before it, or a word for oneself
    ["Apa yang sebaiknya kulakukan duluan?", false],
    ["Mana yang harus kukerjakan dulu?", false],
    ["Apa yang belum kuselesaikan?", false],
    ["apa yang harus kaubereskan duluan", false],
    ["apa yang belum ku selesaikan", false],
    ["apa yang belum gue selesaikan?", false],
    ["mana yang mesti aku prioritaskan", false],
    ["gue harus selesaikan apa dulu", false],
    ["apa aja yang sering saya tunda", false],
    ["apa yang harus kurampungkan dulu", false],
    // homework is one's own with a word for oneself
    ["pr gue apa aja ya", false],
    ["prku apa aja sih", false],
    // "saya" alone makes it about the user
    ["siapa nama saya?", false],
    ["kamu tau apa aja soal saya", false],
    // general questions that only look like those
    ["cara membuat pr yang baik di github", true],
    ["apa bedanya pull request (pr) dan merge request", true],
    ["cara menyelesaikan persamaan kuadrat", true],
    ["kenapa kucing suka tidur", true],
    ["bedanya malam dan siang di kutub", true],
    ["kenapa langit sore berwarna jingga", true],
    ["apa manfaat olahraga pagi", true],
    ["aku mau tau cara bikin kue bolu", true],
    // the moment itself: a greeting of the time of day, the time of day now or soon
    ["pagi tavo!", false],
    ["malam semua, apa itu rekursi", false],
    ["nanti malam enaknya makan apa", false],
    ["what should i eat tonight", false],
    ["jam 9 enaknya makan apa", false],
  ])("%s cacheable: %s", (question, expected) => {
    expect(isCacheableQuestion(question)).toBe(expected);
  });

  it.each([
    ["Rekursi itu fungsi yang manggil dirinya sendiri.", true],
    ["Selamat malam! Rekursi itu fungsi yang manggil dirinya sendiri.", false],
    ["Malam ini mending istirahat dulu.", false],
    ["Besok pagi aja dikerjain.", false],
    ["Mulai dari todo #3 dulu.", false],
    ["Prioritasmu sekarang: deploy staging.", false],
    ["DNS nerjemahin nama domain jadi alamat IP.", true],
    ["Pagi juga! Semangat ya.", false],
    ["Good morning! Rekursi itu fungsi yang manggil dirinya sendiri.", false],
    ["Nanti malam coba lagi aja.", false],
    // the user's tasks by name: a todo, a task, a priority, a deadline, a todo's number
    ["Kerjain todo yang paling mendesak dulu.", false],
    ["Selesaikan tugas kuliah dulu.", false],
    ["Yang jadi prioritas: laporan bulanan.", false],
    ["Kejar deadline laporan dulu.", false],
    ["Mulai dari #12 dulu.", false],
    ["Malam di kutub bisa berlangsung berbulan-bulan, siangnya juga.", true],
    ["Langit sore jingga karena cahaya biru lebih banyak dihamburkan.", true],
    ["   ", false],
  ])("the answer %j cacheable: %s", (answer, expected) => {
    expect(isCacheableAnswer(answer)).toBe(expected);
  });
});

describe("answer cache", () => {
  it("answers a close question from the cache, the newer answer winning a tie", async () => {
    await storeCachedAnswer("jelasin apa itu rekursi", "  fungsi yang manggil dirinya sendiri  ");
    expect(await rows()).toEqual([["qa:jelasin apa itu rekursi", "fungsi yang manggil dirinya sendiri", "knowledge", 0.8, "chat"]]);
    expect(await lookupCachedAnswer("apa itu rekursi?")).toBe("fungsi yang manggil dirinya sendiri");
    expect(await lookupCachedAnswer("rekursi di python itu apa")).toBeNull(); // 1/2 < 0.6

    await setUpdatedAt("qa:jelasin apa itu rekursi", "2020-01-01 00:00:00");
    await storeCachedAnswer("rekursi itu apa sih", "jawaban baru");
    expect(await lookupCachedAnswer("apa itu rekursi")).toBe("jawaban baru");
    // the same normalised question overwrites its answer
    await storeCachedAnswer("Rekursi itu apa, sih?", "jawaban ketiga");
    expect((await listMemories()).filter((m) => m.key?.startsWith("qa:"))).toHaveLength(2);
    expect(await lookupCachedAnswer("apa itu rekursi")).toBe("jawaban ketiga");
  });

  it("an answer kept before, which speaks of the time of day or of the user's tasks, is not given again", async () => {
    await upsertMemory({ key: "qa:rekursi itu apa sih", value: "Fungsi yang manggil dirinya sendiri.", category: "knowledge", source: "chat" });
    await setUpdatedAt("qa:rekursi itu apa sih", "2020-01-01 00:00:00");
    // the newer of two equal matches, but not an answer to give again
    await upsertMemory({ key: "qa:jelasin apa itu rekursi", value: "Selamat malam! Rekursi itu...", category: "knowledge", source: "chat" });
    expect(await lookupCachedAnswer("apa itu rekursi")).toBe("Fungsi yang manggil dirinya sendiri.");
  });

  it("only knowledge rows under qa: are looked at", async () => {
    await upsertMemory({ key: "qa:apa itu rekursi", value: "bukan cache", category: "habit" });
    await upsertMemory({ key: "chat:identity:rekursi", value: "juga bukan", category: "knowledge" });
    // a key that is "rekursi" after its first three characters, and a fact of knowledge without a key
    await upsertMemory({ key: "kb:rekursi", value: "bukan juga", category: "knowledge" });
    await upsertMemory({ value: "rekursi itu fungsi yang manggil dirinya", category: "knowledge" });
    expect(await lookupCachedAnswer("apa itu rekursi")).toBeNull();
  });

  it("gives the best score of at least 0.6, the newer answer on a tie, whatever the order", async () => {
    // Against "gimana kerja mesin diesel ...": three of five words are 0.6, four of four are 1.
    await upsertMemory({ key: "qa:kerja mesin diesel lama", value: "yang lama", category: "knowledge", source: "chat" });
    await setUpdatedAt("qa:kerja mesin diesel lama", "2020-01-01 00:00:00");
    await upsertMemory({ key: "qa:kerja mesin diesel modern", value: "yang modern", category: "knowledge", source: "chat" });
    expect(await lookupCachedAnswer("gimana kerja mesin diesel lama")).toBe("yang lama");
    expect(await lookupCachedAnswer("gimana kerja mesin diesel modern")).toBe("yang modern");
    expect(await lookupCachedAnswer("gimana kerja mesin diesel kuno")).toBe("yang modern");
    expect(await lookupCachedAnswer("gimana kerja mesin bensin kuno")).toBeNull(); // two of six
  });

  it("a question the rules keep out gets no answer kept before they did", async () => {
    await upsertMemory({ key: "qa:apa yang sebaiknya kulakukan duluan", value: "Laporan keuangan dulu.", category: "knowledge", source: "chat" });
    await upsertMemory({ key: "qa:pagi tavo apa itu rekursi", value: "Fungsi yang manggil dirinya sendiri.", category: "knowledge", source: "chat" });
    expect(await lookupCachedAnswer("Apa yang sebaiknya kulakukan duluan?")).toBeNull();
    expect(await lookupCachedAnswer("pagi tavo, apa itu rekursi?")).toBeNull();
    expect(await lookupCachedAnswer("apa itu rekursi?")).toBeNull(); // half of the words
  });

  it("writes nothing for volatile or short questions, empty answers, or while learning is off; lookups go on", async () => {
    await storeCachedAnswer("berapa todo gue hari ini", "tiga");
    await storeCachedAnswer("apa itu?", "itu");
    await storeCachedAnswer("jelasin apa itu rekursi", "   ");
    await storeCachedAnswer("prioritas gue apa?", "deploy staging dulu");
    await storeCachedAnswer("jelasin apa itu rekursi", "Malam ini kita bahas rekursi: fungsi yang manggil dirinya.");
    expect(await rows()).toEqual([]);
    await storeCachedAnswer("jelasin apa itu rekursi", "dirinya sendiri");
    await setSetting("learning.enabled", "false");
    await storeCachedAnswer("jelasin apa itu closure", "fungsi + scope");
    expect((await rows()).map((r) => r[0])).toEqual(["qa:jelasin apa itu rekursi"]);
    expect(await lookupCachedAnswer("apa itu rekursi")).toBe("dirinya sendiri");
  });

  it("keeps the newest 300 cached answers; other memories stay", async () => {
    const db = await getDb();
    for (let i = 0; i < 300; i++) {
      await db.execute(
        "INSERT INTO memories (key, value, category, confidence, source, updated_at) VALUES ($1, $2, 'knowledge', 0.8, 'chat', $3)",
        [`qa:soal ${i}`, `jawab ${i}`, `2026-01-01 00:${String(Math.floor(i / 60)).padStart(2, "0")}:${String(i % 60).padStart(2, "0")}`],
      );
    }
    await upsertMemory({ value: "fakta biasa", category: "knowledge" });
    await upsertMemory({ key: "chat:identity:nama", value: "Rina", category: "identity" });
    await pruneAnswerCache();
    expect((await listMemories()).length).toBe(302);
    await storeCachedAnswer("jelasin apa itu rekursi", "dirinya sendiri");
    const keys = (await listMemories()).map((m) => m.key);
    expect(keys).toHaveLength(302);
    expect(keys).not.toContain("qa:soal 0");
    expect(keys).toEqual(expect.arrayContaining(["qa:soal 1", "qa:soal 299", "qa:jelasin apa itu rekursi", null, "chat:identity:nama"]));
  });
});

describe("fact learning", () => {
  it("asks the model with the extraction prompt and files up to three facts", async () => {
    model.server.enqueue(
      jsonReply({
        facts: [
          { category: "identity", key: "peran", value: " desainer di agensi " },
          { category: "hobby", key: "", value: "suka naik gunung" },
          { category: "habit", key: "x", value: "ok" },
          { category: "preference", key: "bahasa", value: "pakai bahasa santai" },
        ],
      }),
    );
    await learnFromMessage("  aku kerja jadi desainer di agensi  ");
    const [request] = model.server.chatRequests();
    expect(request.body).toMatchObject({
      temperature: 0,
      max_tokens: 300,
      response_format: { type: "json_object" },
      messages: [
        { role: "system", content: factExtractionPrompt },
        { role: "user", content: "aku kerja jadi desainer di agensi" },
      ],
    });
    expect(await rows()).toEqual(
      expect.arrayContaining([
        ["chat:identity:peran", "desainer di agensi", "identity", 0.6, "chat"],
        [null, "suka naik gunung", "identity", 0.6, "chat"],
      ]),
    );
    expect(await rows()).toHaveLength(2); // the 2-character fact is skipped, the fourth ignored

    model.server.enqueue(jsonReply({ facts: [{ category: "identity", key: "peran", value: "product manager" }] }));
    await learnFromMessage("sekarang gue kerja jadi PM");
    expect((await rows()).filter((r) => r[0] === "chat:identity:peran")).toEqual([
      ["chat:identity:peran", "product manager", "identity", 0.6, "chat"],
    ]);
  });

  it.each([
    ["a short message", "aku capek", true],
    ["no trigger word", "deploy staging jam tiga sore", true],
    ["a trigger inside a word", "akuarium bocor lagi nih", true],
    ["learning switched off", "aku kerja jadi desainer", false],
  ])("makes no model call for %s", async (_name, message, learning) => {
    if (!learning) await setSetting("learning.enabled", "false");
    await learnFromMessage(message);
    expect(model.server.chatRequests()).toHaveLength(0);
  });

  it("swallows every failure", async () => {
    model.server.enqueue(errorReply(500), { body: "bukan json" }, jsonReply({ facts: "banyak" }), jsonReply([1, 2]));
    for (let i = 0; i < 4; i++) await expect(learnFromMessage("aku suka kopi hitam")).resolves.toBeUndefined();
    expect(model.server.chatRequests()).toHaveLength(4);
    model.server.enqueue(jsonReply({ facts: [{ category: "identity", key: "k", value: "suka kopi" }] }));
    await (await getDb()).execute("DROP TABLE memories");
    await expect(learnFromMessage("aku suka kopi hitam")).resolves.toBeUndefined();
  });
});
