import { afterEach, describe, expect, it, vi } from "vitest";
import type { NodePlatform } from "../testing/nodePlatform";
import { useNodePlatform } from "../testing/setup";
import { fakeBotToken, useFakeTelegram } from "../testing/telegram";
import { setSettings } from "../store/settings";
import {
  answerShareConfirm,
  getPendingShare,
  onShareConfirmChange,
  requestShareConfirm,
  shareFileToTelegram,
  shareTexts,
  shareUploadTimeoutMs,
} from "./share";

let platform: NodePlatform;
useNodePlatform((p) => {
  platform = p;
  p.script("open_main", null);
});
const tg = useFakeTelegram({ token: fakeBotToken });

afterEach(() => {
  answerShareConfirm(false);
  vi.useRealTimers();
});

const chat = 42;
const hostCalls = (command: string) => platform.calls.filter((c) => c.command === command);

async function share(settings: Record<string, string>, name = "laporan.pdf") {
  await setSettings(Object.entries(settings));
  return shareFileToTelegram(fakeBotToken, chat, name);
}

describe("share gates", () => {
  it.each([
    ["sharing never switched on", {}, shareTexts.off],
    ["sharing off", { "telegram.shareEnabled": "false", "telegram.shareFolder": "/srv/share" }, shareTexts.off],
    ["sharing on as 1", { "telegram.shareEnabled": "1", "telegram.shareFolder": "/srv/share" }, shareTexts.off],
    ["no folder", { "telegram.shareEnabled": "true" }, shareTexts.noFolder],
    ["a blank folder", { "telegram.shareEnabled": "true", "telegram.shareFolder": "  \t" }, shareTexts.noFolder],
  ])("%s: the chat is told, nothing is asked or sent", async (_name, settings, text) => {
    await share(settings);
    expect(tg.server.texts(chat)).toEqual([text]);
    expect(getPendingShare()).toBeNull();
    expect(platform.calls).toEqual([]);
  });
});

describe("approval on the desktop", () => {
  const on = { "telegram.shareEnabled": "true", "telegram.shareFolder": "  /srv/share " };

  it("brings the main window, asks, and on yes sends from the trimmed folder", async () => {
    platform.script("tg_send_file", (args: Record<string, unknown>) => String(args.name).split("/").pop());
    const done = share(on, "sub/laporan.pdf");
    await tg.server.until(() => getPendingShare(), "the question");
    expect(hostCalls("open_main")).toHaveLength(1);
    expect(tg.server.texts(chat)).toEqual(['Minta izin di PC dulu buat kirim "sub/laporan.pdf"…']);
    expect(hostCalls("tg_send_file")).toEqual([]);
    answerShareConfirm(true);
    await done;
    expect(hostCalls("tg_send_file").map((c) => c.args)).toEqual([
      { token: fakeBotToken, chatId: chat, folder: "/srv/share", name: "sub/laporan.pdf" },
    ]);
    expect(tg.server.texts(chat).at(-1)).toBe("✅ Terkirim: laporan.pdf");
  });

  it.each([
    ["the host's refusal", "Nama file nggak valid.", "Gagal kirim: Nama file nggak valid."],
    ["a refusal naming the token", `Gagal: https://api.telegram.org/bot${fakeBotToken}/sendDocument`, "Gagal kirim: Gagal: https://api.telegram.org/bot***/sendDocument"],
  ])("on yes, %s reaches the chat", async (_name, refusal, text) => {
    platform.script("tg_send_file", () => {
      throw refusal;
    });
    const done = share(on);
    await tg.server.until(() => getPendingShare(), "the question");
    answerShareConfirm(true);
    await done;
    expect(tg.server.texts(chat).at(-1)).toBe(text);
  });

  it("an upload that never finishes is given up after 660 s, and the chat hears it failed", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    platform.script("tg_send_file", () => new Promise(() => {}));
    const done = share(on);
    await tg.server.until(() => getPendingShare(), "the question");
    answerShareConfirm(true);
    await vi.advanceTimersByTimeAsync(shareUploadTimeoutMs - 1);
    expect(tg.server.texts(chat)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    await done;
    expect(shareUploadTimeoutMs).toBe(660_000);
    expect(tg.server.texts(chat).at(-1)).toBe("Gagal kirim: Gagal kirim ke Telegram. Cek koneksi internet.");
  });

  it("on no nothing is sent and the chat hears it was cancelled", async () => {
    platform.script("tg_send_file", "laporan.pdf");
    const done = share(on);
    await tg.server.until(() => getPendingShare(), "the question");
    answerShareConfirm(false);
    await done;
    expect(hostCalls("tg_send_file")).toEqual([]);
    expect(tg.server.texts(chat).at(-1)).toBe(shareTexts.refused);
  });

  it("without an answer for 90 s the question closes and counts as no", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    platform.script("tg_send_file", "laporan.pdf");
    const changes: Array<string | null> = [];
    const off = onShareConfirmChange(() => changes.push(getPendingShare()?.name ?? null));
    const done = share(on);
    await tg.server.until(() => getPendingShare(), "the question");
    await vi.advanceTimersByTimeAsync(89_999);
    expect(getPendingShare()?.name).toBe("laporan.pdf");
    await vi.advanceTimersByTimeAsync(1);
    expect(getPendingShare()).toBeNull();
    vi.useRealTimers();
    await done;
    off();
    expect(changes).toEqual(["laporan.pdf", null]);
    expect(hostCalls("tg_send_file")).toEqual([]);
    expect(tg.server.texts(chat).at(-1)).toBe(shareTexts.refused);
  });
});

describe("the share broker", () => {
  it("a newer request answers the older one no at once and takes its place", async () => {
    const seen: Array<string | null> = [];
    const off = onShareConfirmChange(() => seen.push(getPendingShare()?.name ?? null));
    const first = requestShareConfirm("a.pdf");
    const second = requestShareConfirm("b.pdf");
    await expect(first).resolves.toBe(false);
    expect(getPendingShare()?.name).toBe("b.pdf");
    answerShareConfirm(true);
    await expect(second).resolves.toBe(true);
    expect(seen).toEqual(["a.pdf", "b.pdf", null]);
    off();
  });

  it("has one listener: a new one replaces the old, and an old unsubscribe leaves the new one in place", () => {
    const heard: string[] = [];
    const offA = onShareConfirmChange(() => heard.push("a"));
    const offB = onShareConfirmChange(() => heard.push("b"));
    offA();
    void requestShareConfirm("x");
    answerShareConfirm(false);
    expect(heard).toEqual(["b", "b"]);
    offB();
    void requestShareConfirm("y");
    expect(heard).toEqual(["b", "b"]);
  });

  it("answering with nothing pending does nothing", () => {
    expect(() => answerShareConfirm(true)).not.toThrow();
    expect(getPendingShare()).toBeNull();
  });
});
