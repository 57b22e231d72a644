import { afterAll, afterEach, beforeAll, beforeEach, vi } from "vitest";
import { setSettings } from "../store/settings";
import { testTelegramApiBaseKey } from "../telegram/api";
import { startFakeTelegram, type FakeTelegram, type FakeTelegramOptions } from "../../tests/fakes/telegram-server";

export const fakeBotToken = "123456789:AAbbCCddEEffGGhhIIjjKK_-x";

/**
 * One fake Bot API for the calling file, emptied before each test, with the page's Bot API calls
 * pointed at it (the test-build override in page storage). Call it after `useNodePlatform`.
 */
export function useFakeTelegram(options: FakeTelegramOptions = {}): { readonly server: FakeTelegram } {
  let server: FakeTelegram | undefined;
  beforeAll(async () => {
    server = await startFakeTelegram(options);
  });
  afterAll(async () => {
    await server?.close();
  });
  beforeEach(() => {
    server!.reset();
    const origin = server!.origin;
    vi.stubGlobal("localStorage", { getItem: (key: string) => (key === testTelegramApiBaseKey ? origin : null) });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });
  return {
    get server() {
      if (!server) throw new Error("the fake Bot API is not running");
      return server;
    },
  };
}

/** Switches the bot on with the fake token and the given allowed chat (empty: none). */
export async function switchBotOn(allowedChatId: string, extra: Record<string, string> = {}): Promise<void> {
  await setSettings(
    Object.entries({
      "telegram.enabled": "true",
      "telegram.botToken": fakeBotToken,
      "telegram.allowedChatId": allowedChatId,
      ...extra,
    }),
  );
}
