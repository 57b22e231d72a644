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

// Forms about when that the rules do not read, by family. Beside an explicit day word that day
// stands; beside a clock the rules read, without a day word, no day is claimed. Either way the
// confidence stays below the model threshold and the form's words stay in the title.
const unreadForms: Array<[string, string[]]> = [
  ["pukul, pkl and pk clocks", ["pukul 10.30", "Pkl. 13:58", "pk 8", "pukul 7 malam", "pk 3 sore"]],
  ["clocks without jam", ["15:30", "21.30", "07:15", "9:05", "8:30 pagi", "12.00 siang"]],
  ["day-month with - or .", ["15-02", "15-02-26", "1-7-26", "31.10.2026", "31.10.26"]],
  ["old month spellings", ["10 nopember", "3 pebruari", "4 febuari", "6 pebuari", "5 agst", "7 peb", "8 nop", "akhir nopember"]],
  [
    "short weekday names",
    ["sen jam 10", "sel. pagi", "rab pukul 9", "kam siang", "jum sore", "sab. malam", "min subuh", "sen malem", "kam pkl 8"],
  ],
  ["jum'at with any apostrophe", ["jum’at", "jum‘at", "jum`at", "jum´at", "jumʼat", "jum′at"]],
  [
    "holidays",
    [
      ...["raya", "natal", "kemerdekaan", "kartini", "guru", "ibu", "ayah", "pahlawan", "buruh", "valentine", "lahir", "jadi", "libur", "H"].map((w) => `hari ${w}`),
      ...["natal", "tahun baru", "taun baru", "thn baru", "lebaran", "idul fitri", "iduladha", "imlek", "nyepi", "waisak", "paskah"],
      ...["ramadan", "ramadhan", "17 agustusan", "agustusan", "17an", "17-an"],
    ],
  ],
  [
    "spans ahead",
    [
      ...["seminggu kemudian", "sebulan kemudian", "sehari kemudian", "setahun kemudian", "3 hari kemudian"],
      ...["dalam sebulan", "dalam seminggu", "dalam sepekan", "dlm 3 hari", "dlm 2 mgg", "dlm 2 hr"],
      ...["2 mgg lagi", "mgg depan", "bln depan", "thn depan", "bulan berikutnya", "tahun selanjutnya", "weekend", "wiken"],
    ],
  ],
  ["the short bsk", ["bsk", "bsok"]],
  ["past days", ["kemarin", "kemaren", "kmrn", "tadi", "2 hari yang lalu", "seminggu yang lalu", "bulan lalu", "3 bln yg lalu", "2 thn lalu", "2 jam yang lalu", "30 menit yang lalu"]],
  [
    "day parts the table lacks",
    ["subuh", "shubuh", "dini hari", "malem", "petang", "tengah malam", "tengah hari", "larut malam", "pagi2", "siang2", "sore2", "malam2", "malem2"],
  ],
];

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
    ["  sore ", { title: "Sore", dueAt: `${today}T17:00:00` }],
    ["besok lusa hari ini", { dueAt: `${today}T09:00:00`, plannedFor: `${today}T09:00:00` }],
    ["lusa", { title: "Lusa", dueAt: `${dayAfter}T09:00:00`, plannedFor: null }],
    ["jam 12 pagi", { dueAt: `${today}T00:00:00` }],
    ["jam 12 siang", { dueAt: `${today}T12:00:00` }],
    ["jam 5 siang", { dueAt: `${today}T17:00:00` }],
    ["jam 7 siang", { dueAt: `${today}T07:00:00` }],
    ["jam 1 siang", { dueAt: `${today}T13:00:00` }],
    ["jam 6 siang", { dueAt: `${today}T18:00:00` }],
    ["jam 0 siang", { dueAt: `${today}T00:00:00` }],
    ["besok jam 12 malam", { dueAt: `${tomorrow}T00:00:00`, plannedFor: null }],
    ["jam 0 malam", { dueAt: `${today}T00:00:00` }],
    ["jam 9 malam", { dueAt: `${today}T21:00:00` }],
    ["jam 4 sore", { dueAt: `${today}T16:00:00` }],
    ["jam 8 sore", { dueAt: `${today}T20:00:00` }],
    ["jam 12 sore", { dueAt: `${today}T12:00:00` }],
    ["malam pagi", { dueAt: `${today}T09:00:00` }], // table order, not text order: pagi comes first
    ["jam 14:30 sync", { dueAt: `${today}T14:30:00` }],
    ["kumpul tugas jam 23:59", { title: "Kumpul tugas", dueAt: `${today}T23:59:00` }],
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
    ["rapat jumat ini jam 1 siang", { title: "Rapat jumat ini jam 1 siang", confidence: 0.6 }],
    ["sabtu hari pertama puasa", { title: "Sabtu hari pertama puasa" }],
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

  describe.each(unreadForms)("unread %s", (_family, forms) => {
    it.each(forms)("%s beside an explicit day: that day stands, below the threshold", (form) => {
      const p = parseTodoText(`rapat ${form} besok`, now);
      expect(p).toMatchObject({ status: "planned", plannedFor: null, confidence: 0.7 });
      expect(p.dueAt?.startsWith(`${tomorrow}T`)).toBe(true);
      expect(p.title).toContain(`Rapat ${form}`);
    });

    it.each(forms)("%s beside a read clock: no day, below the threshold", (form) => {
      const p = parseTodoText(`rapat ${form} jam 9`, now);
      expect(p).toMatchObject({ status: "inbox", dueAt: null, plannedFor: null, title: `Rapat ${form} jam 9` });
      expect(p.confidence).toBeLessThanOrEqual(0.7);
    });
  });

  // Texts that were read as a confident day or time they contradict (a Monday at 10:00).
  it.each<[string, Partial<ParsedTodo>]>([
    ["besok pukul 10.30", { title: "Pukul 10.30", status: "planned", dueAt: `${tomorrow}T09:00:00`, confidence: 0.7 }],
    [
      "deploy hotfix payment hari ini pukul 21.30 urgent",
      { title: "Deploy hotfix payment pukul 21.30", dueAt: `${today}T09:00:00`, priority: 1, confidence: 0.7 },
    ],
    ["Hari ini Pkl. 13:58", { title: "Pkl. 13:58", dueAt: `${today}T09:00:00`, confidence: 0.7 }],
    ["lusa 07:15 x", { title: "07:15 x", dueAt: `${dayAfter}T09:00:00`, confidence: 0.7 }],
    ["bayar BPJS 15-02 jam 10", { title: "Bayar BPJS 15-02 jam 10", status: "inbox", dueAt: null, confidence: 0.6 }],
    ["seminar 31.10.2026 jam 10", { title: "Seminar 31.10.2026 jam 10", status: "inbox", dueAt: null }],
    ["ultah ibu 10 nopember jam 7 malam", { title: "Ultah ibu 10 nopember jam 7 malam", status: "inbox", dueAt: null }],
    ["rapat sen jam 10", { title: "Rapat sen jam 10", status: "inbox", dueAt: null }],
    ["bsk jam 8 pagi antar mobil", { title: "Bsk jam 8 pagi antar mobil", status: "inbox", dueAt: null }],
    ["kemarin jam 3 sore", { title: "Kemarin jam 3 sore", status: "inbox", dueAt: null }],
    ["tadi malam", { title: "Tadi malam", status: "inbox", dueAt: null, confidence: 0.6 }],
    ["bangun jam 5 subuh", { title: "Bangun jam 5 subuh", status: "inbox", dueAt: null }],
    ["sahur jam 3 dini hari", { title: "Sahur jam 3 dini hari", status: "inbox", dueAt: null }],
    ["nanti malem jam 8", { title: "Malem jam 8", status: "inbox", dueAt: null }],
    ["fix bug auth 15-02 asap", { title: "Fix bug auth 15-02", status: "inbox", dueAt: null, confidence: 0.7 }],
    // beside an explicit day the clock the rules read stays in the title when the time is in doubt
    ["besok jam 5 subuh bangun", { title: "Jam 5 subuh bangun", dueAt: `${tomorrow}T17:00:00`, confidence: 0.7 }],
    ["besok malem jam 8", { title: "Malem jam 8", dueAt: `${tomorrow}T08:00:00`, confidence: 0.7 }],
    ["besok hari raya jam 9", { title: "Hari raya", dueAt: `${tomorrow}T09:00:00`, confidence: 0.7 }],
    ["besok jam 9 rapat hari raya", { title: "Rapat hari raya", dueAt: `${tomorrow}T09:00:00`, confidence: 0.7 }],
  ])("%s", (text, expected) => {
    expect(parseTodoText(text, now)).toMatchObject(expected);
  });

  // Look-alikes of those forms keep the rules' reading.
  it.each<[string, Partial<ParsedTodo>]>([
    ["selesaikan laporan jam 10", { title: "Selesaikan laporan", dueAt: `${today}T10:00:00`, confidence: 0.8 }],
    ["reset password admin jam 9", { title: "Reset password admin", dueAt: `${today}T09:00:00`, confidence: 0.8 }],
    ["istirahat 15-20 menit jam 3", { title: "Istirahat 15-20 menit", dueAt: `${today}T15:00:00`, confidence: 0.8 }],
    ["rilis versi 2.10 besok", { title: "Rilis versi 2.10", dueAt: `${tomorrow}T09:00:00`, confidence: 0.8 }],
    ["catat skor 3-1 jam 8", { title: "Catat skor 3-1", dueAt: `${today}T08:00:00`, confidence: 0.8 }],
    ["besok jam 10.30 rapat tim", { title: "Rapat tim", dueAt: `${tomorrow}T10:30:00`, confidence: 0.8 }],
    ["rapat jam 14:30 besok", { title: "Rapat", dueAt: `${tomorrow}T14:30:00`, confidence: 0.75 }],
    ["baca halaman 10-12 jam 9", { title: "Baca halaman 10-12", dueAt: `${today}T09:00:00`, confidence: 0.8 }],
    ["upgrade python 3.12 jam 9", { title: "Upgrade python 3.12", dueAt: `${today}T09:00:00`, confidence: 0.8 }],
    ["transfer Rp 15.000 jam 9", { title: "Transfer Rp 15.000", dueAt: `${today}T09:00:00`, confidence: 0.8 }],
    ["bayar 15.000 ke Budi jam 9", { title: "Bayar 15.000 ke Budi", dueAt: `${today}T09:00:00`, confidence: 0.8 }],
    ["lari 5-6 km jam 6 pagi", { title: "Lari 5-6 km", dueAt: `${today}T06:00:00`, confidence: 0.8 }],
    ["input IPK 3.50 besok", { title: "Input IPK 3.50", dueAt: `${tomorrow}T09:00:00`, confidence: 0.8 }],
    ["laporan pkl 3 bulan besok", { title: "Laporan pkl 3 bulan", dueAt: `${tomorrow}T09:00:00`, confidence: 0.8 }],
    ["pukul rata biaya jam 9", { title: "Pukul rata biaya", dueAt: `${today}T09:00:00`, confidence: 0.8 }],
    ["sel darah merah besok", { title: "Sel darah merah", dueAt: `${tomorrow}T09:00:00`, confidence: 0.8 }],
    ["cuci piring lalu tidur jam 9", { title: "Cuci piring lalu tidur", dueAt: `${today}T09:00:00`, confidence: 0.8 }],
    ["tadinya batal, rapat jam 9", { title: "Tadinya batal, rapat", dueAt: `${today}T09:00:00`, confidence: 0.8 }],
    ["kerja setengah hari besok", { title: "Kerja setengah", dueAt: `${tomorrow}T09:00:00`, confidence: 0.8 }],
  ])("%s keeps the rules' reading", (text, expected) => {
    expect(parseTodoText(text, now)).toMatchObject({ status: "planned", ...expected });
  });

  // A number after a word that counts something else is not a date or a clock.
  it.each([
    "versi 2.10", "rilis 2.10", "ipk 3.50", "nilai 8.50", "skor 10-12", "halaman 10-12", "hal 10-12", "hlm 10-12", "soal 10-12",
    "no. 10-12", "nomor 10-12", "bab 2.10", "pasal 10-12", "ayat 3:16",
  ])("catat %s jam 9 keeps the rules' reading", (numbered) => {
    const p = parseTodoText(`catat ${numbered} jam 9`, now);
    expect(p).toMatchObject({ status: "planned", title: `Catat ${numbered}`, dueAt: `${today}T09:00:00`, confidence: 0.8 });
  });

  // The rules' own readings that look odd but stay.
  it.each<[string, Partial<ParsedTodo>]>([
    // day parts in table order, not text order
    ["makan siang sama klien, jam 7 malam", { dueAt: `${today}T07:00:00`, title: "Makan sama klien," }],
    ["jam 2 malam", { dueAt: `${today}T14:00:00` }], // "malam" adds 12
    ["lusa atau besok kirim", { dueAt: `${tomorrow}T09:00:00`, title: "Atau kirim" }], // "besok" wins over "lusa"
    ["dong kirim laporan ya yaa nanti", { title: "Kirim laporan", dueAt: null, status: "inbox" }], // stop words
  ])("%s is read as the rules read it", (text, expected) => {
    expect(parseTodoText(text, now)).toMatchObject(expected);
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
    // every line the model is given, word for word (the test runner's zone is Asia/Jakarta)
    expect(lines).toEqual([
      "You are Tavo, a local-first desktop productivity assistant.",
      "",
      "Your task:",
      "Parse casual Indonesian todo text into strict JSON.",
      "",
      "Rules:",
      "- Return JSON only.",
      "- Do not include markdown.",
      "- Do not invent details.",
      "- If date/time is unclear, use null.",
      "- Use Asia/Jakarta timezone.",
      '- Output dates as local ISO without timezone: "YYYY-MM-DDTHH:MM:SS".',
      "- Keep title short and action-oriented.",
      "- Infer priority carefully (1 = highest, 3 = normal).",
      "- Infer evidence_type based on task type.",
      "- Never mark a task as done during parsing.",
      "",
      "Allowed status:",
      "- inbox",
      "- planned",
      "",
      "Allowed evidence_type:",
      "- manual_confirmation",
      "- local_git_commit",
      "- local_git_branch",
      "- github_pr_opened",
      "- github_pr_merged",
      "- github_issue_closed",
      "- ci_success",
      "- deployment_success",
      "- unknown",
      "",
      "JSON schema:",
      "{",
      '  "title": string,',
      '  "description": string | null,',
      '  "project": string | null,',
      '  "status": "inbox" | "planned",',
      '  "priority": number,',
      '  "due_at": string | null,',
      '  "planned_for": string | null,',
      '  "evidence_type": string,',
      '  "confidence": number',
      "}",
    ]);
    expect(user).toEqual({ role: "user", content: "Current time: 2026-06-29T03:00:00.000Z\nUser input:   beli susu" });
  });
});

// Node reads TZ again when the main thread changes it; a worker thread (the mutation run's test pool)
// keeps the zone the process started with, and there the cases below cannot be set up.
function zoneFollowsTz(): boolean {
  const previous = process.env.TZ;
  try {
    process.env.TZ = previous === "Asia/Makassar" ? "Asia/Jakarta" : "Asia/Makassar";
    return new Date(2026, 0, 15, 12).getTimezoneOffset() === (previous === "Asia/Makassar" ? -420 : -480);
  } finally {
    if (previous === undefined) delete process.env.TZ;
    else process.env.TZ = previous;
  }
}

describe.skipIf(!zoneFollowsTz())("the model prompt's zone", () => {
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
    ["priority false", { ...base, priority: false }, { priority: 1 }],
    ["priority 9", { ...base, priority: 9 }, { priority: 3 }],
    ["priority object", { ...base, priority: { v: 1 } }, { priority: 3 }],
    ["priority list", { ...base, priority: [2] }, { priority: 3 }],
    ["confidence 0", { ...base, confidence: 0 }, { confidence: 0.6 }],
    ["confidence 0.9", { ...base, confidence: 0.9 }, { confidence: 0.9 }],
    ["confidence 7", { ...base, confidence: 7 }, { confidence: 1 }],
    ["confidence -2", { ...base, confidence: -2 }, { confidence: 0 }],
    ["confidence text", { ...base, confidence: "0.8" }, { confidence: 0.8 }],
    ["confidence junk", { ...base, confidence: "abc" }, { confidence: 0.6 }],
    ["confidence true", { ...base, confidence: true }, { confidence: 1 }],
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
    // both ways of reaching the threshold exactly: a date alone; evidence, priority and two words
    expect(await parseTodoByMode("meeting jam 3", now)).toMatchObject({ title: "Meeting", confidence: 0.75 });
    expect(await parseTodoByMode("fix login urgent", now)).toMatchObject({ title: "Fix login", confidence: 0.75 });
    expect(server.chatRequests()).toHaveLength(0);
    expect((await parseTodoByMode("beli susu", now)).title).toBe("Dari model");
    expect(server.chatRequests()).toHaveLength(1);
  });

  it("falls back to the rule result when the model fails or is unusable", async () => {
    server.enqueue(jsonReply({ title: "", status: "done" }), { status: 503, body: "down" });
    expect(await parseTodoByMode("beli susu", now)).toEqual(parseTodoText("beli susu", now));
    expect(await parseTodoByMode("beli susu", now)).toEqual(parseTodoText("beli susu", now));
  });

  it("gives the rule result when the settings cannot be read", async () => {
    cleanup?.();
    resetDbForTests();
    const page = installNodePlatform();
    cleanup = page.cleanup;
    page.platform.sql.load = async () => {
      throw new Error("unable to open database file");
    };
    server.setChatHandler(() => jsonReply(modelTodo));
    for (const text of ["beli susu", "besok jam 9 deploy payment urgent"]) {
      expect(await parseTodoByMode(text, now)).toEqual(parseTodoText(text, now));
    }
    expect(server.chatRequests()).toHaveLength(0);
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

  // Every unread form, beside an explicit day and beside a read clock: with the model on, the model
  // decides; with it off, the explicit day stands or the todo goes to the inbox.
  it.each(unreadForms)("unread %s: the model is asked when on; without it the day stands or the inbox", async (_family, forms) => {
    for (const form of forms) {
      for (const [text, offStatus, offDay] of [
        [`rapat ${form} besok`, "planned", tomorrow],
        [`rapat ${form} jam 9`, "inbox", null],
      ] as const) {
        server.reset();
        await setSetting("llm.enabled", "true");
        server.setChatHandler(() => jsonReply(modelTodo));
        expect(await parseTodoByMode(text, now), text).toMatchObject({ title: "Dari model", dueAt: "2026-07-02T08:00:00" });
        expect(server.chatRequests(), text).toHaveLength(1);
        await setSetting("llm.enabled", "false");
        const off = await parseTodoByMode(text, now);
        expect(off, text).toEqual(parseTodoText(text, now));
        expect(off.status, text).toBe(offStatus);
        expect(off.dueAt?.slice(0, 10) ?? null, text).toBe(offDay);
        expect(server.chatRequests(), text).toHaveLength(1);
      }
    }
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
