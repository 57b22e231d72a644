// The Telegram bot of the main window's page: a long-poll loop that reads the settings anew every
// cycle, answers only the one allowed chat (any other chat gets the privacy notice), greets on
// /start, hands the file command to the file share and passes every other text, with the chat's
// recent history, to the agent loop. Dangerous skills asked for from the chat wait for a yes in
// the main window.
//
// Messages are handled one at a time, in order. Each start of the loop has a generation number;
// a stopped loop runs out at its next check and drops whatever its last poll brings.
import { openMain } from "../bridge/hostCommands";
import { getSetting, getSettingsNamedWithoutSecrets, SecretStoreError } from "../store/settings";
import { appendChatMessage, clearChatHistory, loadChatHistory, type ChatMessage } from "../assistant/chatHistory";
import { requestConfirmation } from "../assistant/confirmation";
import type { ConfirmRequest } from "../assistant/types";
import { callTelegramApi, errorText, isValidBotToken, normalizeAllowedChatId, sendTelegramMessage } from "./api";
import { shareFileToTelegram } from "./share";

/** Seconds a `getUpdates` call may wait for news. */
export const longPollTimeoutSeconds = 25;
/** How many of a chat's newest stored messages go to the agent loop. */
export const telegramHistoryLength = 12;
/** The wait while the bot is off or has no token. */
export const idleWaitMs = 4000;
/** The wait after a malformed token or a failed cycle. */
export const retryWaitMs = 5000;
export const telegramChannel = "telegram";

/** "/file <name>", "kirim file <name>" (also kirimin, kirimkan) or "send file <name>". */
export const fileCommandPattern = /^(?:\/file|kirim(?:in|kan)?\s+file|send\s+file)\s+(.+)$/i;

export const botTexts = {
  privateBot: "Bot ini privat ya 🙏 (kepunyaan orang lain).",
  chatId: (chatId: number) => `Chat ID kamu: ${chatId}\nMasukkan angka ini ke Settings > Telegram > Allowed Chat ID.`,
  greeting: "Hai 👋 Gue Tavo. Tanya aja soal todo, prioritas, atau kerjaan kamu.",
  askingSkill: (name: string) => `Minta izin di PC dulu buat skill "${name}"…`,
  skillAllowed: "Diizinin dari PC ✅",
  skillRefused: "Dibatalin dari PC. 🙅",
} as const;

/** One entry of a `getUpdates` reply, as far as the bridge reads it. */
export interface TelegramUpdate {
  /** Exact, also past 2^53 (the reply is read with `parseJsonKeepingIntegers`). */
  update_id: bigint;
  /** Present only for a text message whose chat id is a whole number a page number holds exactly. */
  message?: { text: string; chat: { id: number } };
}

/**
 * Reads one entry of a `getUpdates` reply: a missing id is 0, anything but a text message has no
 * message. A chat id past 2^53 (a `bigint`) has no message either: as a page number it would be
 * rounded to another chat's id, and the bot would answer that chat.
 */
export function readTelegramUpdate(value: unknown): TelegramUpdate {
  const update: Record<string, unknown> = isRecord(value) ? value : {};
  const id = update.update_id;
  const updateId = typeof id === "bigint" ? id : Number.isSafeInteger(id) ? BigInt(id as number) : 0n;
  const message = isRecord(update.message) ? update.message : null;
  const chat = message && isRecord(message.chat) ? message.chat : null;
  if (!message || typeof message.text !== "string" || !chat || !Number.isSafeInteger(chat.id)) return { update_id: updateId };
  return { update_id: updateId, message: { text: message.text, chat: { id: chat.id as number } } };
}

export interface TelegramPollState {
  running: boolean;
  stopped: boolean;
  generation: number;
  /** The next `getUpdates` offset (exact past 2^53); kept only while the page lives. */
  offset: bigint;
}

const state: TelegramPollState = { running: false, stopped: true, generation: 0, offset: 0n };

/** A copy of the loop's state (tests and diagnostics). */
export function telegramPollState(): TelegramPollState {
  return { ...state };
}

/** Forgets the offset (tests); the generation keeps counting so that a running loop stays stopped. */
export function resetTelegramStateForTests(): void {
  state.stopped = true;
  state.running = false;
  state.offset = 0n;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function warn(what: string, e: unknown, token?: string): void {
  console.warn(`telegram: ${what}: ${errorText(e, token)}`);
}

export function isTelegramPollActive(generation: number): boolean {
  return state.running && state.generation === generation && !state.stopped;
}

/** The confirmation of a dangerous skill asked for from the chat: the main window asks the user. */
function confirmOnDesktop(token: string, chatId: number) {
  return async (request: ConfirmRequest): Promise<boolean> => {
    openMain().catch(() => undefined);
    await sendTelegramMessage(token, chatId, botTexts.askingSkill(request.name));
    const allowed = await requestConfirmation(request);
    await sendTelegramMessage(token, chatId, allowed ? botTexts.skillAllowed : botTexts.skillRefused);
    return allowed;
  };
}

/** Handles one text message of a chat; database and agent loop failures are thrown. */
export async function handleTelegramMessage(token: string, chatId: number, text: string, allowed: string): Promise<void> {
  const key = String(chatId);
  const command = text.trim();
  if (allowed !== "") {
    if (key !== allowed) return sendTelegramMessage(token, chatId, botTexts.privateBot);
  } else {
    if (command === "/start") await sendTelegramMessage(token, chatId, botTexts.chatId(chatId));
    return;
  }

  if (command === "/start") {
    await clearChatHistory(telegramChannel, key);
    return sendTelegramMessage(token, chatId, botTexts.greeting);
  }
  const file = fileCommandPattern.exec(command);
  if (file) return shareFileToTelegram(token, chatId, file[1].trim());

  const history = await loadChatHistory(telegramChannel, key, telegramHistoryLength);
  const messages: ChatMessage[] = [...history, { role: "user", content: text }];
  // the agent loop (and its skills) is loaded at the first message that needs it
  const { runChat } = await import("../assistant/runChat");
  const reply = await runChat(messages, { source: "telegram", confirm: confirmOnDesktop(token, chatId) });
  await appendChatMessage(telegramChannel, key, "user", text);
  await appendChatMessage(telegramChannel, key, "assistant", reply.content);
  await sendTelegramMessage(token, chatId, reply.content);
}

/**
 * One `getUpdates` cycle and the handling of what it brings. Gives false when the reply was not
 * usable (not ok, or no list of updates); failures are thrown.
 */
export async function pollTelegramOnce(token: string, allowed: string, generation: number): Promise<boolean> {
  const query =
    `offset=${state.offset}&timeout=${longPollTimeoutSeconds}` +
    `&allowed_updates=${encodeURIComponent(JSON.stringify(["message"]))}`;
  const reply = await callTelegramApi(token, `getUpdates?${query}`);
  // A stopped loop leaves the updates to the next one: the offset stays where it was.
  if (!isTelegramPollActive(generation)) return true;
  if (!isRecord(reply) || reply.ok !== true || !Array.isArray(reply.result)) return false;

  for (const update of reply.result as unknown[]) {
    if (!isTelegramPollActive(generation)) break;
    const { update_id: updateId, message } = readTelegramUpdate(update);
    // Past this update before it is handled: a message whose handling fails is not fetched again.
    if (updateId + 1n > state.offset) state.offset = updateId + 1n;
    if (message) await handleTelegramMessage(token, message.chat.id, message.text, allowed);
  }
  return true;
}

const loopSettingKeys = ["telegram.enabled", "privacy.allowInternet", "telegram.allowedChatId"] as const;

export async function runTelegramLoop(generation: number): Promise<void> {
  try {
    while (isTelegramPollActive(generation)) {
      let settings: Record<string, string>;
      try {
        // Only the loop's own settings, and no secret: while the bot is off this read comes every 4 s.
        settings = await getSettingsNamedWithoutSecrets(loopSettingKeys);
      } catch (e) {
        // A busy database is no reason to stop the bot until the next start of the program.
        warn("settings could not be read", e);
        await wait(retryWaitMs);
        continue;
      }
      const on = settings["telegram.enabled"] === "true" && settings["privacy.allowInternet"] !== "false";
      const allowed = normalizeAllowedChatId(settings["telegram.allowedChatId"]);
      // The token is read only for a bot that is on: each read is a trip to the credential store,
      // which asks the user to unlock it while it is locked. One it will not give back counts as none.
      let token = "";
      if (on) {
        try {
          token = ((await getSetting("telegram.botToken")) ?? "").trim();
        } catch (e) {
          if (!(e instanceof SecretStoreError)) {
            warn("settings could not be read", e);
            await wait(retryWaitMs);
            continue;
          }
          warn("the token could not be read from the keyring", e);
        }
      }
      if (!on || token === "") {
        await wait(idleWaitMs);
        continue;
      }
      if (!isValidBotToken(token)) {
        await wait(retryWaitMs);
        continue;
      }
      let usable = false;
      try {
        usable = await pollTelegramOnce(token, allowed, generation);
      } catch (e) {
        warn("cycle failed", e, token);
      }
      if (!usable) await wait(retryWaitMs);
    }
  } finally {
    if (state.generation === generation) {
      state.running = false;
      state.stopped = true;
    }
  }
}

/** Stops the loop of the given generation (default: the current one) at its next check. */
export function stopTelegramBot(generation: number = state.generation): void {
  if (state.generation === generation) state.stopped = true;
}

/** Starts the loop unless it runs already; gives the function that stops it. */
export function startTelegramBot(): (generation?: number) => void {
  if (state.running && !state.stopped) return stopTelegramBot;
  const generation = ++state.generation;
  state.running = true;
  state.stopped = false;
  void runTelegramLoop(generation);
  return () => stopTelegramBot(generation);
}
