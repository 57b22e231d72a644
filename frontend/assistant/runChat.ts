// The one entry of the assistant's agent loop, as the chat page, the chat window and the Telegram
// bridge call it. It neither stores nor announces the exchange; its callers do both.
//
// The loop itself (commands, quick-add phrases, answer cache, model calls and skills) is not wired
// in yet: until it is, every call fails, and the chat views answer with their apology text.
import type { ChatMessage } from "./chatHistory";
import type { ConfirmRequest } from "./types";

export type { ConfirmRequest };

export interface SkillStep {
  skill: string;
  args: Record<string, unknown>;
  ok: boolean;
  output: string;
  denied?: true;
}

export interface ChatOptions {
  /** Where the message came from; absent means "telegram", the stricter of the two. */
  source?: "app" | "telegram";
  /** Asks the user before a dangerous skill runs; absent means every such request is refused. */
  confirm?: (request: ConfirmRequest) => Promise<boolean>;
  onStep?: (step: SkillStep) => void;
}

export interface ChatReply {
  ok: boolean;
  content: string;
}

export const agentLoopMissingText = "Agent loop is not available in this build";

export async function runChat(_messages: ChatMessage[], _options: ChatOptions = {}): Promise<ChatReply> {
  throw new Error(agentLoopMissingText);
}
