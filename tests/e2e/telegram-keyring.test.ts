// The bot token against a locked keyring, in the real program with a keyring of its own: the token
// is pasted into the connections tab, Telegram (the fake Bot API) accepts it, the desktop asks to
// unlock the keyring and the user cancels. The page must say the token was not saved and what to
// do, the bot must stay off and never poll. Unlocking the keyring and clicking Save then keeps the
// token and starts the bot.
//
// One program and one keyring serve the three tests, which tell one story in order: the second
// starts where the first left the connections tab (the token typed, the keyring locked), the third
// where the second left the AI tab. No test may assume an unlock prompt left open by the one before:
// the afterEach below cancels it (it holds the keyboard while it is shown).
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { sleep, startApp, waitFor, type RunningApp } from "./harness";
import { clickAt as clickElement } from "./input";
import { keyringPassword, startPrivateKeyring, type PrivateKeyring } from "./keyring";
import { screens } from "./pages";
import { startFakeTelegram, type FakeTelegram } from "../fakes/telegram-server";

const token = "123456789:AAbbCCddEEffGGhhIIjjKK_-x";
const db = "sqlite:tavo.db";
const keyNotSaved =
  "API key belum tersimpan: keyring sistem terkunci atau nggak tersedia, jadi AI nggak dinyalain. Buka kunci keyring, lalu coba lagi.";
const notSaved =
  "Token belum tersimpan: keyring sistem terkunci atau nggak tersedia, jadi bot tetap mati. Buka kunci keyring, lalu klik Simpan buat coba lagi.";

let keyring: PrivateKeyring;
let tg: FakeTelegram;
let app: RunningApp;

const inMain = <T>(expression: string) => app.evaluate<T>("main", expression);
const status = () => inMain<{ text: string; cls: string } | null>(
  "(() => { const s = document.querySelector('[data-testid=tg-status]'); return s ? { text: s.textContent, cls: s.className } : null; })()",
);

async function setting(key: string): Promise<string | null> {
  const load = await app.invoke("main", "sql.load", { db });
  if (!load.ok) throw new Error(`sql.load failed: ${String(load.error)}`);
  const r = await app.invoke("main", "sql.select", { db, query: "SELECT value FROM settings WHERE key = $1", values: [key] });
  if (!r.ok) throw new Error(`sql.select failed: ${String(r.error)}`);
  const rows = r.value as Array<{ value: string }>;
  return rows.length > 0 ? rows[0].value : null;
}

/** A left click at the middle of the element (a page expression that gives it), as the mouse gives it. */
const clickAt = (element: string) => clickElement(app, "main", element);

const $ = (selector: string) => `document.querySelector(${JSON.stringify(selector)})`;
const byText = (selector: string, text: string) =>
  `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent === ${JSON.stringify(text)})`;
const saveBar = () => inMain<string>("document.querySelector('.settings-savebar').textContent");
const methods = () => tg.requests.map((r) => r.method);

/** Answers every unlock prompt with Escape, as a user who cancels it, until `done` holds; gives how many. */
async function cancelPromptsUntil(done: () => Promise<boolean>, what: string): Promise<number> {
  let cancelled = 0;
  await waitFor(async () => {
    const prompt = keyring.promptWindow();
    if (prompt) {
      execFileSync("xdotool", ["windowactivate", "--sync", prompt, "key", "Escape"]);
      cancelled++;
      await waitFor(() => keyring.promptWindow() !== prompt, "the prompt gone");
      return false;
    }
    return done();
  }, what, 30000, 200);
  return cancelled;
}

beforeAll(async () => {
  keyring = await startPrivateKeyring();
  tg = await startFakeTelegram({ token, username: "tavo_uji_bot" });
  app = await startApp({ env: { TAVO_TEST_TELEGRAM_API: tg.origin, ...keyring.env } });
  await waitFor(() => inMain<boolean>("document.querySelector('.sidebar .nav-item') !== null"), "the main layout");
  await inMain(`localStorage.setItem("tavo.test.telegramApiBase", ${JSON.stringify(tg.origin)})`);
});

afterAll(async () => {
  await app?.stop();
  await tg?.close();
  await keyring?.stop();
});

afterEach(async () => {
  if (keyring) await cancelPromptsUntil(async () => true, "no unlock prompt left open");
});

describe("a bot token the keyring will not keep", () => {
  it("pasted while the keyring is locked and its unlock prompt cancelled: the page says so, the bot stays off and never polls", async () => {
    keyring.lock();
    await inMain(`(location.hash = "#/settings?tab=connections", true)`);
    await waitFor(() => inMain<boolean>("document.querySelector('input[aria-label=\"Bot Token\"]') !== null"), "the token field");
    expect((await status())?.text).toBe("Belum tersambung — paste token di atas.");

    await clickAt($('input[aria-label="Bot Token"]'));
    await app.client("main").Input.insertText({ text: token });

    // The check asks Telegram first, then the keyring, which brings up the desktop's unlock prompt.
    const prompt = await waitFor(() => keyring.promptWindow(), "the keyring's unlock prompt", 20000);
    expect(methods()).toEqual(["getMe"]);
    expect((await status())?.text).toBe("Nyambungin…");
    execFileSync("xdotool", ["windowactivate", "--sync", prompt, "key", "Escape"]);

    const shown = await waitFor(async () => {
      const s = await status();
      return s?.text === notSaved ? s : null;
    }, "the storing error in the status row");
    expect(shown.cls).toContain("text-red");
    expect(keyring.isLocked()).toBe(true);
    expect(await setting("telegram.enabled")).toBe("false");
    expect(await setting("telegram.botToken")).toBe("");

    mkdirSync(screens, { recursive: true });
    writeFileSync(join(screens, "telegram-token-not-saved.png"), await app.stillScreenshot("main"));

    // The bot loop looks at its settings every 4 s: two of its turns pass without a poll.
    await sleep(9000);
    expect(methods()).toEqual(["getMe"]);
    expect(keyring.promptWindow()).toBeNull();
  });

  it("an API key typed on the AI tab while the keyring stays locked: Save says neither secret was saved and switches nothing on", async () => {
    await clickAt(byText("button[role=tab]", "AI"));
    await waitFor(() => inMain<boolean>(`${$('input[aria-label="API key"]')} !== null`), "the AI tab");
    await clickAt($('input[aria-label="API key"]'));
    await app.client("main").Input.insertText({ text: "sk-uji-123" });
    await clickAt(`${$('input[aria-label="Pakai AI"]')}.closest("label")`);
    expect(await inMain<boolean>(`${$('input[aria-label="Pakai AI"]')}.checked`)).toBe(true);
    await clickAt($(".settings-savebar .btn.primary"));

    // Save asks the keyring for the API key, then for the token the check could not keep: both cancelled.
    const cancelled = await cancelPromptsUntil(async () => (await saveBar()) !== "Simpan", "the save bar's answer");
    expect(cancelled).toBe(2);
    expect(await inMain<string[]>("[...document.querySelectorAll('[data-testid=save-problem] > div')].map((d) => d.textContent)")).toEqual([
      keyNotSaved,
      notSaved,
    ]);
    expect(await inMain<string>(`${$("[data-testid=save-problem]")}.className`)).toContain("text-red");
    expect(await setting("llm.apiKey")).toBe("");
    expect(await setting("llm.enabled")).toBe("false");
    expect(await inMain<boolean>(`${$('input[aria-label="Pakai AI"]')}.checked`)).toBe(false);
    expect(await setting("telegram.enabled")).toBe("false");
    writeFileSync(join(screens, "ai-key-not-saved.png"), await app.stillScreenshot("main"));
    expect(methods()).toEqual(["getMe"]);
  });

  it("after the keyring is unlocked, Save keeps both secrets, switches the model on and the bot starts polling", async () => {
    // the switch shows the model off, as stored: the user turns it on again before saving
    await clickAt(`${$('input[aria-label="Pakai AI"]')}.closest("label")`);
    expect(await inMain<boolean>(`${$('input[aria-label="Pakai AI"]')}.checked`)).toBe(true);
    await clickAt($(".settings-savebar .btn.primary"));
    // Still locked: saving asks again, and this time the password is given; one unlock serves both.
    const prompt = await waitFor(() => keyring.promptWindow(), "the keyring's unlock prompt", 20000);
    execFileSync("xdotool", ["windowactivate", "--sync", prompt]);
    execFileSync("xdotool", ["type", "--delay", "20", keyringPassword]);
    execFileSync("xdotool", ["key", "Return"]);

    await waitFor(async () => (await saveBar()) === "SimpanTersimpan ✓", "the saved text");
    expect(keyring.isLocked()).toBe(false);
    expect(await setting("llm.apiKey")).toBe("keyring:v1:llm.apiKey");
    expect(await setting("llm.enabled")).toBe("true");
    expect(await setting("telegram.botToken")).toBe("keyring:v1:telegram.botToken");
    expect(await setting("telegram.enabled")).toBe("true");

    await clickAt(byText("button[role=tab]", "Koneksi"));
    await waitFor(async () => (await status())?.text === "Connect ke @tavo_uji_bot ✓", "the bot connected");
    expect((await status())?.cls).toContain("text-green");
    await tg.until(() => tg.polls().length > 0, "the bot's first poll", 20000);
    expect(tg.polls().every((p) => p.token === token)).toBe(true);
    expect(methods().filter((m) => m === "getMe")).toHaveLength(1);
  });
});
