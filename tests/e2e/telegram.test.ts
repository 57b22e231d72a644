// The Telegram bot in the real program against a fake Bot API on 127.0.0.1: the allowed chat is
// answered by the assistant (a quick-add phrase with the model off), another chat gets the privacy
// notice, and a file request brings the main window forward with its share question; after "Kirim"
// the fake receives the file's bytes. A folder of the share that flips between a real folder and a
// link to a folder outside never gets an outside file sent.
//
// One program and one fake Bot API serve every test of this file, in order: each test may assume the
// bot is polling with the settings of the set-up, and that no share question is open in the main
// window (the afterEach below answers one a failed test left with "Batal").
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startApp, waitFor, type RunningApp } from "./harness";
import { clickAt } from "./input";
import { startFakeTelegram, type FakeTelegram } from "../fakes/telegram-server";

const token = "123456789:AAbbCCddEEffGGhhIIjjKK_-x";
const chat = 4242;
const db = "sqlite:tavo.db";

let tg: FakeTelegram;
let app: RunningApp;
let share: string;
const report = Buffer.from([0x25, 0x50, 0x44, 0x46, 0x0d, 0x0a, 0x00, 0xff, 0xfe, 0x41, 0x0a]);

const inMain = <T>(expression: string) => app.evaluate<T>("main", expression);
/** The share question's "Kirim" button. */
const sendButton = "[...document.querySelectorAll('.update-overlay .update-actions button')].find((b) => b.textContent === 'Kirim')";

async function sql<T>(kind: "select" | "execute", query: string, values: unknown[] = []): Promise<T> {
  const load = await app.invoke("main", "sql.load", { db });
  if (!load.ok) throw new Error(`sql.load failed: ${String(load.error)}`);
  const r = await app.invoke("main", `sql.${kind}`, { db, query, values });
  if (!r.ok) throw new Error(`sql.${kind} failed: ${String(r.error)}`);
  return r.value as T;
}

function localDate(offsetDays: number): string {
  const d = new Date();
  d.setDate(d.getDate() + offsetDays);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

beforeAll(async () => {
  share = mkdtempSync(join(tmpdir(), "tavo-share-"));
  mkdirSync(join(share, "docs"));
  writeFileSync(join(share, "docs", "laporan.pdf"), report);
  tg = await startFakeTelegram({ token });
  app = await startApp({ env: { TAVO_TEST_TELEGRAM_API: tg.origin } });
  await waitFor(() => inMain<boolean>("document.querySelector('.sidebar .nav-item') !== null"), "the main layout");
  await inMain(`localStorage.setItem("tavo.test.telegramApiBase", ${JSON.stringify(tg.origin)})`);
  const settings: Record<string, string> = {
    "llm.enabled": "false",
    "telegram.botToken": token,
    "telegram.allowedChatId": String(chat),
    "telegram.shareEnabled": "true",
    "telegram.shareFolder": share,
    "telegram.enabled": "true",
  };
  for (const [key, value] of Object.entries(settings)) {
    await sql("execute", "INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", [key, value]);
  }
  // The bot reads its settings at the start of every cycle: it polls within a few seconds.
  await tg.until(() => tg.heldPolls() > 0, "the bot's first poll", 20_000);
});

afterAll(async () => {
  await app?.stop();
  await tg?.close();
  if (share) rmSync(share, { recursive: true, force: true });
});

afterEach(async () => {
  if (!app?.alive) return;
  // Tidying up after a test, not what it checks: a share question left open is declined from the page.
  const open = await inMain<boolean>(`(() => {
    const no = [...document.querySelectorAll('.update-overlay .update-actions button')].find((b) => b.textContent === 'Batal');
    if (!no) return false;
    no.click();
    return true;
  })()`);
  if (open) await waitFor(() => inMain<boolean>("document.querySelector('.update-overlay') === null"), "the share question answered");
});

describe("Telegram bot", () => {
  it("answers the allowed chat through the assistant and tells other chats the bot is private", async () => {
    tg.pushText(chat, "catat besok jam 3 deploy staging");
    tg.pushText(777, "halo");
    await tg.until(() => tg.texts(chat).length === 1 && tg.texts(777).length === 1, "both replies", 20_000);
    expect(tg.texts(chat)).toEqual([
      "Sip, udah gue catat ✅\n• Deploy staging — ⏰ besok 15:00 · 🚩 P2\n\nUdah dijadwalin di todolist kamu 🦊",
    ]);
    expect(tg.texts(777)).toEqual(["Bot ini privat ya 🙏 (kepunyaan orang lain)."]);
    expect(tg.sent().every((m) => m.token === token)).toBe(true);
    expect(await sql("select", "SELECT title, source, due_at FROM todos")).toEqual([
      { title: "Deploy staging", source: "chat", due_at: `${localDate(1)}T15:00:00` },
    ]);
    expect(await sql("select", "SELECT chat_key, role FROM chat_messages WHERE channel = 'telegram' ORDER BY id")).toEqual([
      { chat_key: String(chat), role: "user" },
      { chat_key: String(chat), role: "assistant" },
    ]);
  });

  it("a file request shows the share question in the main window, and after Kirim the file goes out", async () => {
    const hidden = await app.invoke("main", "window.hide");
    expect(hidden.ok).toBe(true);
    await waitFor(() => app.windowInfo("main")?.mapped === false, "the main window hidden");

    tg.pushText(chat, "kirimin file docs/laporan.pdf");
    await waitFor(() => app.windowInfo("main")?.mapped === true, "the main window shown again", 20_000);
    const title = await waitFor(
      () => inMain<string | null>("document.querySelector('.update-overlay .update-title')?.textContent ?? null"),
      "the share question",
    );
    expect(title).toBe("📎 Kirim file ke Telegram?");
    expect(await inMain("document.querySelector('.update-overlay .update-version').textContent")).toBe(
      'Ada permintaan kirim "docs/laporan.pdf" ke Telegram. Izinkan?',
    );
    expect(tg.texts(chat).at(-1)).toBe('Minta izin di PC dulu buat kirim "docs/laporan.pdf"…');
    expect(tg.uploads).toEqual([]);

    await clickAt(app, "main", sendButton);
    await tg.until(() => tg.texts(chat).at(-1) === "✅ Terkirim: laporan.pdf", "the chat told", 20_000);
    expect(tg.uploads).toHaveLength(1);
    const [upload] = tg.uploads;
    expect(upload.token).toBe(token);
    expect(upload.parts.map((p) => [p.name, p.filename])).toEqual([
      ["chat_id", null],
      ["document", "laporan.pdf"],
    ]);
    expect(upload.parts[0].data.toString()).toBe(String(chat));
    expect(upload.parts[1].data.equals(report)).toBe(true);
    expect(await inMain("document.querySelector('.update-overlay') === null")).toBe(true);
  });

  it("a share through a folder that flips to a link outside never sends the outside file", async () => {
    const inside = Buffer.from("laporan dari dalam folder share\n");
    const outsideBytes = Buffer.from("RAHASIA dari luar folder share\n");
    const outside = mkdtempSync(join(tmpdir(), "tavo-outside-"));
    mkdirSync(join(share, "flip"));
    writeFileSync(join(share, "flip", "laporan.pdf"), inside);
    writeFileSync(join(outside, "laporan.pdf"), outsideBytes);
    symlinkSync(outside, join(share, "alt"));
    const uploadsBefore = tg.uploads.length;
    // share/flip and share/alt swap places without pause: a real folder one moment, a link out the next.
    const flipper = spawn(
      process.execPath,
      [
        "-e",
        "const fs = require('fs'); const [a, b, t] = process.argv.slice(1);" +
          "for (;;) { try { fs.renameSync(a, t); fs.renameSync(b, a); fs.renameSync(t, b); } catch {} }",
        join(share, "flip"),
        join(share, "alt"),
        join(share, ".flip-tmp"),
      ],
      { stdio: "ignore" },
    );
    try {
      // Asked for from the chat and allowed on the desktop with a click on "Kirim".
      tg.pushText(chat, "kirimin file flip/laporan.pdf");
      await waitFor(
        () => inMain<boolean>("document.querySelector('.update-overlay .update-actions') !== null"),
        "the share question",
        20_000,
      );
      await clickAt(app, "main", sendButton);
      const told = await tg.until(
        () => tg.texts(chat).find((t) => t === "✅ Terkirim: laporan.pdf" || t.startsWith("Gagal kirim: ")),
        "the chat told how the share went",
        20_000,
      );
      expect(told === "✅ Terkirim: laporan.pdf" || /^Gagal kirim: (File di luar folder share — ditolak\.|File nggak ketemu: flip\/laporan\.pdf|Gagal baca file: .+)$/.test(told)).toBe(true);

      // Many more, straight through the command the share calls.
      const tally = await inMain<{ sent: number; refused: Record<string, number> }>(`(async () => {
        const out = { sent: 0, refused: {} };
        for (let i = 0; i < 300; i++) {
          try {
            await window.__tavoTest.invoke("tg_send_file",
              { token: ${JSON.stringify(token)}, chatId: ${chat}, folder: ${JSON.stringify(share)}, name: "flip/laporan.pdf" });
            out.sent++;
          } catch (e) {
            const text = e instanceof Error ? e.message : String(e);
            out.refused[text] = (out.refused[text] ?? 0) + 1;
          }
        }
        return out;
      })()`);
      const uploads = tg.uploads.slice(uploadsBefore);
      for (const upload of uploads) expect(upload.parts[1].data.toString()).toBe(inside.toString());
      expect(uploads.some((u) => u.parts[1].data.equals(outsideBytes))).toBe(false);
      // The flip was seen both ways: some went out, some were refused.
      expect(tally.sent).toBeGreaterThan(0);
      expect(Object.values(tally.refused).reduce((a, b) => a + b, 0)).toBeGreaterThan(0);
    } finally {
      flipper.kill("SIGKILL");
      rmSync(outside, { recursive: true, force: true });
    }
  });
});
