import { describe, expect, it } from "vitest";
import { enTexts, fillText, idTexts, lookupText, supportedLanguages, textTables, type Language, type TextTable } from "./texts";

describe("text tables", () => {
  it("hold the same keys in the same order, every text non-empty", () => {
    const idKeys = Object.keys(idTexts);
    expect(idKeys).toHaveLength(227);
    expect(Object.keys(enTexts)).toEqual(idKeys);
    for (const table of [idTexts, enTexts] as TextTable[]) {
      for (const [key, text] of Object.entries(table)) expect(text.trim(), key).not.toBe("");
    }
    expect(supportedLanguages).toEqual(["id", "en"]);
    expect(textTables.id).toBe(idTexts);
    expect(textTables.en).toBe(enTexts);
  });

  it("have the number of keys per area", () => {
    const perArea: Record<string, number> = {};
    for (const key of Object.keys(idTexts)) {
      const area = key.split(".")[0];
      perArea[area] = (perArea[area] ?? 0) + 1;
    }
    expect(perArea).toEqual({
      brand: 1, nav: 9, appearance: 1, sidebar: 1, dash: 12, topbar: 7, tasks: 6, today: 6, inbox: 5,
      projects: 4, review: 9, status: 9, todo: 18, settings: 8, common: 3, skills: 16, mem: 19,
      general: 7, fox: 15, ai: 17, git: 12, tg: 22, share: 4, skillset: 12, skill: 4,
    });
  });

  it("carry the fixed wordings byte for byte", () => {
    const table: [string, string, string][] = [
      ["nav.review", "Rangkuman", "Review"],
      ["dash.greet.night", "Selamat malam", "Good evening"],
      ["dash.memoryEmpty", "Tavo belum kenal kamu — makin sering dipakai, makin paham.", "Tavo doesn't know you yet — the more you use it, the more it learns."],
      ["review.summary", "Selesai {done} · perlu cek {probably} · terbuka {open} · tertahan {blocked} · telat {stale}", "Done {done} · check {probably} · open {open} · held up {blocked} · late {stale}"],
      ["status.needs_confirmation", "Perlu cek", "Needs check"],
      ["todo.confidence", "Yakin {n}%", "{n}% sure"],
      ["ai.autoOn", " (AI otomatis dinyalain ✓)", " (AI turned on automatically ✓)"],
      ["share.confirm.body", 'Ada permintaan kirim "{name}" ke Telegram. Izinkan?', 'A request to send "{name}" to Telegram. Allow?'],
      ["skill.confirm.body", 'Tavo mau jalanin skill "{name}". Izinkan?', 'Tavo wants to run the "{name}" skill. Allow?'],
      ["tg.share.desc", "⚠️ Tavo cuma boleh kirim file dari folder ini, maks 50 MB, & minta izin di PC tiap kali. Dari HP ketik: kirim file <nama>.", "⚠️ Tavo can only send files from this folder, max 50 MB, and asks for PC approval each time. From your phone, type: kirim file <name>."],
      ["common.saved", "Tersimpan ✓", "Saved ✓"],
    ];
    for (const [key, id, en] of table) {
      expect((idTexts as TextTable)[key], key).toBe(id);
      expect((enTexts as TextTable)[key], key).toBe(en);
    }
  });
});

describe("lookup", () => {
  const tables: Record<Language, TextTable> = {
    id: { "a.both": "id both", "a.idOnly": "hanya id" },
    en: { "a.both": "en both" },
  };

  it.each<[Language, string, string]>([
    ["en", "a.both", "en both"],
    ["id", "a.both", "id both"],
    ["en", "a.idOnly", "hanya id"],
    ["en", "a.none", "a.none"],
    ["id", "a.none", "a.none"],
    ["en", "toString", "toString"],
  ])("%s %s gives %s", (lang, key, expected) => {
    expect(lookupText(tables, lang, key)).toBe(expected);
  });

  it("finds status texts in the real tables", () => {
    expect(lookupText(textTables, "en", "status.done")).toBe("Done");
    expect(lookupText(textTables, "id", "status.done")).toBe("Selesai");
  });
});

describe("placeholder replacement", () => {
  it("fills the review summary", () => {
    expect(fillText(idTexts["review.summary"], { done: 2, probably: 1, open: 0, blocked: 0, stale: 3 })).toBe(
      "Selesai 2 · perlu cek 1 · terbuka 0 · tertahan 0 · telat 3",
    );
  });

  it.each([
    ["only the first occurrence", "{n} and {n}", { n: 4 }, "4 and {n}"],
    ["a value that looks like a placeholder stays as given", "{name}: {n}", { name: "{n}", n: 5 }, "{n}: 5"],
    ["a placeholder without a value stays", "Yakin {n}%", {}, "Yakin {n}%"],
    ["text values as they are", 'skill "{name}"', { name: "run_shell $1" }, 'skill "run_shell $1"'],
  ])("%s", (_name, text, values, expected) => {
    expect(fillText(text, values as Record<string, string | number>)).toBe(expected);
  });
});
