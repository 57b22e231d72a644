// Types shared by the agent loop, the skill registry, the confirmation broker and their callers.

/** Where a chat message came from: the app's own chat views, or the Telegram bot. */
export type ChatSource = "app" | "telegram";

/** What a skill's run operation is told about the message that asked for it. */
export interface SkillContext {
  source: ChatSource;
}

/** The arguments object the model gives a skill (always an object). */
export type SkillArgs = Record<string, unknown>;

/** A question to the user: may this skill run with these arguments? */
export interface ConfirmRequest {
  /** The skill id. */
  skill: string;
  /** The skill's display name. */
  name: string;
  /** What the skill is about to do. */
  detail: string;
}
