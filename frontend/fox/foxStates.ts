// The fox's behavioural states, how long the passing ones last, and which app events it answers
// with which pose and words.
export type { FoxAppearance, FoxGravityMode, FoxSizeMode } from "../store/settings";
export { foxAppearances, foxGravityModes, foxSizeModes } from "../store/settings";

export const foxStates = [
  "idle",
  "walk_left",
  "walk_right",
  "moonwalk_left",
  "moonwalk_right",
  "held",
  "fall",
  "land",
  "alert",
  "sleep",
  "wake",
  "celebrate",
  "nudge",
  "thinking",
  "chat_reply",
] as const;
export type FoxState = (typeof foxStates)[number];

const walkStates: ReadonlySet<FoxState> = new Set(["walk_left", "walk_right", "moonwalk_left", "moonwalk_right"]);

/** The four states in which the fox is on its way somewhere. */
export function isWalkState(state: FoxState): boolean {
  return walkStates.has(state);
}

export function isMoonwalkState(state: FoxState): boolean {
  return state === "moonwalk_left" || state === "moonwalk_right";
}

/** Only these states walk and wander: `idle` and the four walk states. */
export function canRoam(state: FoxState): boolean {
  return state === "idle" || walkStates.has(state);
}

const holdMs: Partial<Record<FoxState, number>> = {
  celebrate: 3000,
  thinking: 2000,
  chat_reply: 1600,
  wake: 1000,
  alert: 1200,
  nudge: 4000,
};

/** How long a state lasts before the fox returns from it; 0 for a state without a return timer. */
export function foxStateHoldMs(state: FoxState): number {
  return holdMs[state] ?? 0;
}

export const foxReactionTypes = [
  "todo_created",
  "todo_completed",
  "todo_overdue",
  "daily_review_ready",
  "all_done",
  "chat_assistant_reply",
] as const;
export type FoxReactionType = (typeof foxReactionTypes)[number];

const reactions: Record<FoxReactionType, { state: FoxState; text: string | null }> = {
  todo_created: { state: "thinking", text: "Todo baru masuk 🦊" },
  todo_completed: { state: "celebrate", text: "Nice, satu kelar." },
  todo_overdue: { state: "nudge", text: "Ada yang lewat deadline." },
  daily_review_ready: { state: "nudge", text: "Review siap nih." },
  all_done: { state: "celebrate", text: "Semua done. Gue tidur dulu." },
  chat_assistant_reply: { state: "chat_reply", text: null },
};

/** The reaction an app event type calls for, or null for a type the fox lets pass. */
export function foxReactionType(type: string): FoxReactionType | null {
  return Object.prototype.hasOwnProperty.call(reactions, type) ? (type as FoxReactionType) : null;
}

export function foxStateForEvent(type: FoxReactionType): FoxState {
  return reactions[type].state;
}

/** The fixed bubble text of a reaction; null for a chat reply, which brings its own words. */
export function foxTextForEvent(type: FoxReactionType): string | null {
  return reactions[type].text;
}
