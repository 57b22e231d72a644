// The assistant's chat history: every message of a chat, per channel and chat key, in the
// `chat_messages` table. The chat page and the chat window share the `app` channel under the key
// "app"; the Telegram bridge keeps one chat per Telegram chat id.
import { getDb } from "../store/db";

export type ChatRole = "user" | "assistant" | "system";

export interface ChatMessage {
  role: ChatRole;
  content: string;
}

export type ChatChannel = "app" | "telegram";

/** The channel of the chat page and the chat window, and its one chat key. */
export const appChannel = "app";

/** Shown by the chat page while the app history is empty; never stored. */
export const chatGreeting: ChatMessage = {
  role: "assistant",
  content:
    "Hai 👋 Gue Tavo. Mau ngobrolin kerjaan, atur prioritas, atau nanya todo kamu? Tulis aja seperti biasa.\n\n" +
    'Kalau mau catat tugas, coba: "besok bayar listrik jam 9".',
};

export const defaultHistoryLimit = 100;

/** A finite limit truncated and clamped to 1..200; anything else reads 100. */
export function clampHistoryLimit(limit: unknown): number {
  if (typeof limit !== "number" || !Number.isFinite(limit)) return defaultHistoryLimit;
  return Math.min(200, Math.max(1, Math.trunc(limit)));
}

export async function appendChatMessage(channel: string, chatKey: string, role: ChatRole, content: string): Promise<void> {
  const db = await getDb();
  await db.execute("INSERT INTO chat_messages (channel, chat_key, role, content) VALUES ($1, $2, $3, $4)", [
    channel,
    chatKey,
    role,
    content,
  ]);
}

/** The newest `limit` messages of one chat, oldest first. */
export async function loadChatHistory(channel: string, chatKey: string, limit: number = defaultHistoryLimit): Promise<ChatMessage[]> {
  const db = await getDb();
  const rows = await db.select<{ role: string; content: string }>(
    "SELECT role, content FROM ( SELECT id, role, content FROM chat_messages WHERE channel = $1 AND chat_key = $2 ORDER BY id DESC LIMIT $3 ) ORDER BY id ASC",
    [channel, chatKey, clampHistoryLimit(limit)],
  );
  return rows.map((r) => ({ role: r.role as ChatRole, content: String(r.content ?? "") }));
}

export async function clearChatHistory(channel: string, chatKey: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM chat_messages WHERE channel = $1 AND chat_key = $2", [channel, chatKey]);
}
