import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  buildParsePrompt,
  normalizeParsedTodo,
  parseTodoByMode,
  parseTodoText,
  parseTodoWithLlm,
  type ParsedTodo,
} from "./parser";
import { installNodePlatform } from "../testing/nodePlatform";
import { resetDbForTests } from "../store/db";
import { setSetting } from "../store/settings";
import { chatReply, jsonReply, startModelServer, type FakeModelServer } from "../../tests/fakes/model-server";

// Monday 29 June 2026, 10:00 local time (the test runner sets TZ=Asia/Jakarta).
const now = new Date(2026, 5, 29, 10, 0, 0);
const today = "2026-06-29";
const tomorrow = "2026-06-30";
const dayAfter = "2026-07-01";

describe("parseTodoText", () => {
  const cases: Array<[string, Partial<ParsedTodo>]> = [
    [
      "besok jam 9 deploy payment urgent",
      {
        title: "Deploy payment",
        status: "planned",
        priority: 1,
        dueAt: `${tomorrow}T09:00:00`,
        plannedFor: null,
        evidenceType: "deployment_success",
        confidence: 0.95,
      },
    ],
    [
      "beli susu",
      { title: "Beli susu", status: "inbox", priority: 3, dueAt: null, plannedFor: null, evidenceType: "unknown", confidence: 0.6 },
    ],
    [
      "meeting jam 3",
      { title: "Meeting", status: "planned", dueAt: `${today}T15:00:00`, plannedFor: `${today}T09:00:00`, confidence: 0.75 },
    ],
    ["rapat jam 8", { dueAt: `${today}T08:00:00`, plannedFor: `${today}T09:00:00`, status: "planned" }],
    ["sore", { title: "Sore", dueAt: `${today}T17:00:00`, plannedFor: `${today}T09:00:00` }],
    ["besok lusa hari ini", { dueAt: `${today}T09:00:00`, plannedFor: `${today}T09:00:00` }],
    ["lusa", { title: "Lusa", dueAt: `${dayAfter}T09:00:00`, plannedFor: null }],
    ["jam 12 pagi", { dueAt: `${today}T00:00:00` }],
    ["jam 12 siang", { dueAt: `${today}T12:00:00` }],
    ["jam 5 siang", { dueAt: `${today}T17:00:00` }],
    ["jam 7 siang", { dueAt: `${today}T07:00:00` }],
    ["besok jam 12 malam", { dueAt: `${tomorrow}T00:00:00`, plannedFor: null }],
    ["jam 0 malam", { dueAt: `${today}T00:00:00` }],
    ["jam 9 malam", { dueAt: `${today}T21:00:00` }],
    ["jam 4 sore", { dueAt: `${today}T16:00:00` }],
    ["malam pagi", { dueAt: `${today}T09:00:00` }], // table order, not text order: pagi comes first
    ["jam 14:30 sync", { dueAt: `${today}T14:30:00` }],
    ["jam 7.5", { dueAt: `${today}T19:00:00` }],
    ["jam 8.05 standup", { dueAt: `${today}T08:05:00`, title: "Standup" }],
    ["rapat jam 25", { title: "Rapat", status: "inbox", dueAt: null, plannedFor: null, confidence: 0.55 }],
    ["rapat jam 10:75", { status: "inbox", dueAt: null }],
    ["rapat jam 123", { status: "inbox", dueAt: null }],
    ["review project", { evidenceType: "github_pr_opened" }],
    ["review", { evidenceType: "unknown" }],
    ["cek email", { evidenceType: "manual_confirmation", priority: 3 }],
    ["fix login", { evidenceType: "local_git_commit" }],
    ["prefix thing", { evidenceType: "unknown" }],
    ["bikin produk", { priority: 2 }],
    ["author notes", { priority: 2 }],
    ["asapnya", { priority: 1 }],
    ["Besok, kirim laporan", { title: "Besok, kirim laporan", dueAt: `${tomorrow}T09:00:00` }],
    ["  kirim   LAPORAN   ya ", { title: "Kirim LAPORAN" }],
    ["JAM 10 Kirim", { title: "Kirim", dueAt: `${today}T10:00:00` }],
    ["jam 9", { title: "Jam 9" }],
    ["hari ini", { title: "Hari ini", dueAt: `${today}T09:00:00` }],
    ["harian", { dueAt: null }],
    ["besoknya beli", { dueAt: null }],
  ];

  it.each(cases)("%s", (text, expected) => {
    expect(parseTodoText(text, now)).toMatchObject(expected);
  });

  // Day words the rules do not read: they claim no day, keep the time words in the title, and stay
  // below the model threshold. Texts with look-alike words are read as before.
  it.each<[string, Partial<ParsedTodo>]>([
    ["rapat jumat jam 10", { title: "Rapat jumat jam 10", confidence: 0.6 }],
    ["Jum'at pagi senam", { title: "Jum'at pagi senam", confidence: 0.6 }],
    ["tanggal 5 bayar kos jam 9", { title: "Tanggal 5 bayar kos jam 9", confidence: 0.6 }],
    ["tgl 17 upacara", { title: "Tgl 17 upacara" }],
    ["minggu depan presentasi sore", { title: "Minggu depan presentasi sore", confidence: 0.6 }],
    ["senin depan deploy payment urgent", { title: "Senin depan deploy payment", priority: 1, confidence: 0.7 }],
    ["pekan depan jam 8 review PR", { title: "Pekan depan jam 8 review PR", confidence: 0.7 }],
    ["hari depan kita", { title: "Hari depan kita" }],
    ["sabtu", { title: "Sabtu", confidence: 0.55 }],
    // date forms read as today before: they claim no day, and keep their words whole in the title
    ["bulan depan jam 8 bayar pajak", { title: "Bulan depan jam 8 bayar pajak", confidence: 0.6 }],
    ["3 hari lagi jam 9 kirim revisi", { title: "3 hari lagi jam 9 kirim revisi", confidence: 0.6 }],
    ["deadline 5 juli jam 9", { title: "5 juli jam 9", priority: 2, confidence: 0.65 }],
    ["rapat 5/7 jam 9", { title: "Rapat 5/7 jam 9", confidence: 0.6 }],
    ["rapat 5/7/2026 jam 9", { title: "Rapat 5/7/2026 jam 9" }],
    ["rapat 2026-07-05 jam 9", { title: "Rapat 2026-07-05 jam 9" }],
    ["rapat 05-07-2026 jam 9", { title: "Rapat 05-07-2026 jam 9" }],
    ["bayar kos 1 agu jam 9", { title: "Bayar kos 1 agu jam 9" }],
    ["akhir juli jam 9 lapor pajak", { title: "Akhir juli jam 9 lapor pajak" }],
    ["laporan juli 2026 jam 9", { title: "Laporan juli 2026 jam 9" }],
    ["akhir bulan jam 9 bayar kos", { title: "Akhir bulan jam 9 bayar kos" }],
    ["tahun depan jam 9 perpanjang SIM", { title: "Tahun depan jam 9 perpanjang SIM" }],
    ["seminggu lagi jam 8 ujian", { title: "Seminggu lagi jam 8 ujian" }],
    ["dua hari lagi jam 9 kirim", { title: "Dua hari lagi jam 9 kirim" }],
    ["dalam 2 hari jam 9 kirim proposal", { title: "Dalam 2 hari jam 9 kirim proposal" }],
    ["H-3 lomba jam 8", { title: "H-3 lomba jam 8" }],
  ])("%s claims no day", (text, expected) => {
    expect(parseTodoText(text, now)).toMatchObject({ status: "inbox", dueAt: null, plannedFor: null, ...expected });
    expect(parseTodoText(text, now).confidence).toBeLessThan(0.75);
  });

  it.each<[string, Partial<ParsedTodo>]>([
    ["laporan mingguan jam 3", { title: "Laporan mingguan", dueAt: `${today}T15:00:00`, confidence: 0.8 }],
    ["rencana ke depan besok", { title: "Rencana ke depan", dueAt: `${tomorrow}T09:00:00` }],
    ["tanggalan baru jam 9", { title: "Tanggalan baru", dueAt: `${today}T09:00:00` }],
    ["kamisnya rapat hari ini", { title: "Kamisnya rapat", dueAt: `${today}T09:00:00` }],
    ["ulang tahun jam 7 malam", { title: "Ulang tahun", dueAt: `${today}T19:00:00`, confidence: 0.8 }],
    ["kerjain soal 5-7 jam 9", { title: "Kerjain soal 5-7", dueAt: `${today}T09:00:00` }],
    ["rapat bulanan jam 9", { title: "Rapat bulanan", dueAt: `${today}T09:00:00` }],
  ])("%s is read as before", (text, expected) => {
    expect(parseTodoText(text, now)).toMatchObject({ status: "planned", ...expected });
  });

  // An explicit day word keeps its day whatever else the text names; a day word the rules do not
  // read beside it keeps the confidence below the model threshold, and stays in the title.
  it.each<[string, Partial<ParsedTodo>]>([
    ["besok jam 10 kumpulin tugas minggu ke-3", { title: "Kumpulin tugas minggu ke-3", dueAt: `${tomorrow}T10:00:00`, plannedFor: null }],
    ["lusa jam 7 malam rapat persiapan jumat", { title: "Rapat persiapan jumat", dueAt: `${dayAfter}T19:00:00`, plannedFor: null }],
    ["besok rabu fix bug login", { title: "Rabu fix bug login", dueAt: `${tomorrow}T09:00:00`, evidenceType: "local_git_commit" }],
    ["hari ini jam 4 sore bahas rencana bulan depan", { title: "Bahas rencana bulan depan", dueAt: `${today}T16:00:00`, plannedFor: `${today}T09:00:00` }],
    ["besok kirim laporan 5/7", { title: "Kirim laporan 5/7", dueAt: `${tomorrow}T09:00:00` }],
  ])("%s keeps its explicit day", (text, expected) => {
    const p = parseTodoText(text, now);
    expect(p).toMatchObject({ status: "planned", ...expected });
    expect(p.confidence).toBe(0.7);
  });

  it("fills the constant fields and caps the confidence", () => {
    const p = parseTodoText("besok jam 9 deploy payment urgent sekarang juga", now);
    expect(p.description).toBeNull();
    expect(p.project).toBeNull();
    expect(p.confidence).toBe(0.95);
  });

  it("gives exact two-decimal confidences for every combination", () => {
    const seen = new Set<number>();
    for (const date of ["", " besok"]) {
      for (const ev of ["", " cek"]) {
        for (const prio of ["", " urgent"]) {
          for (const words of ["halo", "halo dunia"]) {
            const c = parseTodoText(`${words}${date}${ev}${prio}`, now).confidence;
            expect(Math.round(c * 100) / 100).toBe(c);
            seen.add(c);
          }
        }
      }
    }
    expect([...seen].sort()).toEqual([0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95]);
  });

  it("never throws on odd text", () => {
    const odd = ["", "   ", "jam", "jam jam jam 99:99", "🦊 besok", "\u0000\uffff", "x".repeat(10000), "jam 9".repeat(500)];
    for (const t of odd) expect(() => parseTodoText(t, now)).not.toThrow();
    expect(parseTodoText(undefined as unknown as string, now).title).toBe("");
  });
});

describe("buildParsePrompt", () => {
  it("gives the 44-line system message and the user message", () => {
    const [system, user] = buildParsePrompt("  beli susu ", "2026-06-29T03:00:00.000Z");
    const lines = system.content.split("\n");
    expect(system.role).toBe("system");
    expect(lines).toHaveLength(44);
    expect(lines[0]).toBe("You are Tavo, a local-first desktop productivity assistant.");
    expect(lines[11]).toBe('- Output dates as local ISO without timezone: "YYYY-MM-DDTHH:MM:SS".');
    expect(lines[37]).toBe('  "status": "inbox" | "planned",');
    expect(lines[43]).toBe("}");
    expect(lines.slice(34, 43).every((l) => l.startsWith('  "'))).toBe(true);
    expect(user).toEqual({ role: "user", content: "Current time: 2026-06-29T03:00:00.000Z\nUser input:   beli susu" });
  });
});

describe("the model prompt's zone", () => {
  const previous = process.env.TZ;
  afterEach(() => {
    process.env.TZ = previous;
  });

  // The rule parser reads the machine's clock; the model must be told the same zone, or near
  // midnight its "besok" is a day off from the rules'.
  it.each([
    ["Asia/Jakarta", "- Use Asia/Jakarta timezone."],
    ["Asia/Makassar", "- Use Asia/Makassar timezone."],
    ["Asia/Jayapura", "- Use Asia/Jayapura timezone."],
  ])("on a machine in %s the rules line reads %j and nothing else changes", (zone, line) => {
    process.env.TZ = "Asia/Jakarta";
    const jakarta = buildParsePrompt("x", "2026-06-29T16:30:00.000Z")[0].content.split("\n");
    process.env.TZ = zone;
    const lines = buildParsePrompt("x", "2026-06-29T16:30:00.000Z")[0].content.split("\n");
    expect(lines[10]).toBe(line);
    expect(lines.filter((_, i) => i !== 10)).toEqual(jakarta.filter((_, i) => i !== 10));
  });

  it("sends the machine's zone to the model", async () => {
    const server = await startModelServer();
    resetDbForTests();
    const { cleanup } = installNodePlatform();
    try {
      await setSetting("llm.enabled", "true");
      await setSetting("llm.provider", "ollama");
      await setSetting("llm.baseUrl", server.baseUrl);
      server.enqueue(jsonReply({ title: "Rapat" }));
      process.env.TZ = "Asia/Makassar";
      await parseTodoWithLlm("rapat besok", new Date("2026-06-29T16:30:00.000Z"));
      const messages = (server.chatRequests()[0].body as { messages: Array<{ content: string }> }).messages;
      expect(messages[0].content.split("\n")[10]).toBe("- Use Asia/Makassar timezone.");
      expect(messages[1].content).toBe("Current time: 2026-06-29T16:30:00.000Z\nUser input: rapat besok");
    } finally {
      cleanup();
      await server.close();
    }
  });
});

describe("normalizeParsedTodo", () => {
  const base = { title: "  Deploy  ", due_at: null, planned_for: null };
  const cases: Array<[string, unknown, Partial<ParsedTodo> | null]> = [
    ["not an object", "title", null],
    ["array", [{ title: "x" }], null],
    ["null", null, null],
    ["missing title", { priority: 1 }, null],
    ["title not text", { title: 5 }, null],
    ["blank title", { title: "   " }, null],
    ["trims the title", base, { title: "Deploy", status: "inbox", priority: 3, confidence: 0.6, evidenceType: "unknown" }],
    ["done status and no dates is inbox", { ...base, status: "done", due_at: "soon" }, { status: "inbox", dueAt: null }],
    ["valid due date plans it", { ...base, due_at: "2026-06-30 9:05" }, { status: "planned", dueAt: "2026-06-30T09:05:00" }],
    ["planned_for alone plans it", { ...base, planned_for: "2026-06-30T10:00:00" }, { status: "planned", plannedFor: "2026-06-30T10:00:00" }],
    ["impossible date", { ...base, due_at: "2026-02-30T10:00:00" }, { dueAt: null, status: "inbox" }],
    ["priority 0", { ...base, priority: 0 }, { priority: 1 }],
    ["priority 2.5", { ...base, priority: 2.5 }, { priority: 3 }],
    ["priority 1.5", { ...base, priority: 1.5 }, { priority: 2 }],
    ["priority text", { ...base, priority: "2" }, { priority: 2 }],
    ["priority blank text", { ...base, priority: " " }, { priority: 1 }],
    ["priority word", { ...base, priority: "high" }, { priority: 3 }],
    ["priority null", { ...base, priority: null }, { priority: 1 }],
    ["priority true", { ...base, priority: true }, { priority: 1 }],
    ["priority 9", { ...base, priority: 9 }, { priority: 3 }],
    ["priority object", { ...base, priority: { v: 1 } }, { priority: 3 }],
    ["priority list", { ...base, priority: [2] }, { priority: 3 }],
    ["confidence 0", { ...base, confidence: 0 }, { confidence: 0.6 }],
    ["confidence 0.9", { ...base, confidence: 0.9 }, { confidence: 0.9 }],
    ["confidence 7", { ...base, confidence: 7 }, { confidence: 1 }],
    ["confidence -2", { ...base, confidence: -2 }, { confidence: 0 }],
    ["confidence text", { ...base, confidence: "0.8" }, { confidence: 0.8 }],
    ["confidence junk", { ...base, confidence: "abc" }, { confidence: 0.6 }],
    ["evidence known", { ...base, evidence_type: "ci_success" }, { evidenceType: "ci_success" }],
    ["evidence unknown", { ...base, evidence_type: "telepathy" }, { evidenceType: "unknown" }],
    ["description text kept untrimmed", { ...base, description: " x ", project: "" }, { description: " x ", project: "" }],
    ["description not text", { ...base, description: 3, project: ["p"] }, { description: null, project: null }],
  ];
  it.each(cases)("%s", (_name, input, expected) => {
    const out = normalizeParsedTodo(input);
    if (expected === null) expect(out).toBeNull();
    else expect(out).toMatchObject(expected);
  });
});

describe("model parse and parse by mode", () => {
  let server: FakeModelServer;
  let cleanup: (() => void) | undefined;

  beforeEach(async () => {
    server = await startModelServer();
    resetDbForTests();
    cleanup = installNodePlatform().cleanup;
    await setSetting("llm.enabled", "true");
    await setSetting("llm.provider", "ollama");
    await setSetting("llm.baseUrl", server.baseUrl);
    await setSetting("llm.timeoutMs", "1500");
  });
  afterEach(async () => {
    cleanup?.();
    await server.close();
  });

  const modelTodo = { title: "Dari model", due_at: "2026-07-02T08:00:00", priority: 1, evidence_type: "ci_success", confidence: 0.7 };

  it("sends the prompt in JSON mode and normalises the reply", async () => {
    server.enqueue(chatReply("```json\n" + JSON.stringify(modelTodo) + "\n```"));
    const p = await parseTodoWithLlm("beli susu", now);
    expect(p).toMatchObject({ title: "Dari model", status: "planned", dueAt: "2026-07-02T08:00:00", priority: 1 });
    const body = server.chatRequests()[0].body as Record<string, unknown>;
    expect(body.temperature).toBe(0.1);
    expect(body.max_tokens).toBe(500);
    expect(body.response_format).toEqual({ type: "json_object" });
    const messages = body.messages as Array<{ content: string }>;
    expect(messages[1].content).toBe("Current time: 2026-06-29T03:00:00.000Z\nUser input: beli susu");
  });

  it("turns failures and bad replies into null", async () => {
    server.enqueue(
      { status: 500, body: "boom" },
      chatReply("not json at all"),
      jsonReply({ title: 42, status: "done" }),
      chatReply(""),
    );
    for (let i = 0; i < 4; i++) expect(await parseTodoWithLlm("x", now)).toBeNull();
  });

  it("default mode asks the model only below the threshold", async () => {
    server.setChatHandler(() => jsonReply(modelTodo));
    expect((await parseTodoByMode("beli susu besok", now)).title).toBe("Beli susu");
    expect(server.chatRequests()).toHaveLength(0);
    expect((await parseTodoByMode("beli susu", now)).title).toBe("Dari model");
    expect(server.chatRequests()).toHaveLength(1);
  });

  it("falls back to the rule result when the model fails or is unusable", async () => {
    server.enqueue(jsonReply({ title: "", status: "done" }), { status: 503, body: "down" });
    expect(await parseTodoByMode("beli susu", now)).toEqual(parseTodoText("beli susu", now));
    expect(await parseTodoByMode("beli susu", now)).toEqual(parseTodoText("beli susu", now));
  });

  it("falls back after the time-out when the model hangs", async () => {
    await setSetting("llm.timeoutMs", "1000");
    server.enqueue({ hang: true });
    const started = Date.now();
    expect((await parseTodoByMode("beli susu", now)).title).toBe("Beli susu");
    expect(Date.now() - started).toBeGreaterThanOrEqual(900);
  });

  it.each([
    "rapat jumat jam 10",
    "tanggal 5 bayar kos",
    "minggu depan deploy payment urgent",
    "senin depan jam 9",
    "bulan depan jam 8 bayar pajak",
    "3 hari lagi jam 9 kirim revisi",
    "deadline 5 juli jam 9",
    "rapat 5/7 jam 9",
  ])(
    "%s goes to the model when it is on, and to the inbox without a due time when it is off",
    async (text) => {
      server.setChatHandler(() => jsonReply(modelTodo));
      expect(await parseTodoByMode(text, now)).toMatchObject({ title: "Dari model", dueAt: "2026-07-02T08:00:00" });
      expect(server.chatRequests()).toHaveLength(1);
      await setSetting("llm.enabled", "false");
      expect(await parseTodoByMode(text, now)).toMatchObject({ status: "inbox", dueAt: null, plannedFor: null });
      expect(server.chatRequests()).toHaveLength(1);
    },
  );

  it.each([
    ["besok jam 10 kumpulin tugas minggu ke-3", `${tomorrow}T10:00:00`],
    ["lusa jam 7 malam rapat persiapan jumat", `${dayAfter}T19:00:00`],
  ])("%s asks the model when it is on, and keeps its day when the model is off or fails", async (text, due) => {
    server.setChatHandler(() => jsonReply(modelTodo));
    expect(await parseTodoByMode(text, now)).toMatchObject({ title: "Dari model", dueAt: "2026-07-02T08:00:00" });
    expect(server.chatRequests()).toHaveLength(1);
    server.setChatHandler(() => ({ status: 503, body: "down" }));
    expect(await parseTodoByMode(text, now)).toMatchObject({ status: "planned", dueAt: due });
    await setSetting("llm.enabled", "false");
    expect(await parseTodoByMode(text, now)).toMatchObject({ status: "planned", dueAt: due });
    expect(server.chatRequests()).toHaveLength(2);
  });

  it("honours the three modes and the switches", async () => {
    server.setChatHandler(() => jsonReply(modelTodo));
    await setSetting("llm.parserMode", "llm_first_with_rule_fallback");
    expect((await parseTodoByMode("besok jam 9 deploy payment urgent", now)).title).toBe("Dari model");
    await setSetting("llm.parserMode", "rule_based_only");
    expect((await parseTodoByMode("beli susu", now)).title).toBe("Beli susu");
    await setSetting("llm.parserMode", "llm_first_with_rule_fallback");
    await setSetting("llm.provider", "none");
    expect((await parseTodoByMode("beli susu", now)).title).toBe("Beli susu");
    await setSetting("llm.provider", "ollama");
    await setSetting("llm.enabled", "false");
    expect((await parseTodoByMode("beli susu", now)).title).toBe("Beli susu");
    expect(server.chatRequests()).toHaveLength(1);
  });
});
