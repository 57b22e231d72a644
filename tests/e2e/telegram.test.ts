// The Telegram bot in the real program against a fake Bot API on 127.0.0.1: the allowed chat is
// answered by the assistant (a quick-add phrase with the model off), another chat gets the privacy
// notice, and a file request brings the main window forward with its share question; after "Kirim"
// the fake receives the file's bytes.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startApp, waitFor, type RunningApp } from "./harness";
import { startFakeTelegram, type FakeTelegram } from "../fakes/telegram-server";

const token = "123456789:AAbbCCddEEffGGhhIIjjKK_-x";
const chat = 4242;
const db = "sqlite:tavo.db";

let tg: FakeTelegram;
let app: RunningApp;
let share: string;
const report = Buffer.from([0x25, 0x50, 0x44, 0x46, 0x0d, 0x0a, 0x00, 0xff, 0xfe, 0x41, 0x0a]);

const inMain = <T>(expression: string) => app.evaluate<T>("main", expression);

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

    await inMain("[...document.querySelectorAll('.update-actions button')].find((b) => b.textContent === 'Kirim').click()");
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
});
