import { describe, expect, it } from "vitest";
import { canRoam, foxReactionType, foxStateForEvent, foxStateHoldMs, foxStates, foxTextForEvent } from "./foxStates";

describe("fox states", () => {
  it("roams only in idle and the four walk states", () => {
    expect(foxStates.filter(canRoam)).toEqual(["idle", "walk_left", "walk_right", "moonwalk_left", "moonwalk_right"]);
  });

  it("holds the passing states for their times and the others not at all", () => {
    expect(Object.fromEntries(foxStates.map((s) => [s, foxStateHoldMs(s)]).filter(([, ms]) => ms !== 0))).toEqual({
      celebrate: 3000, thinking: 2000, chat_reply: 1600, wake: 1000, alert: 1200, nudge: 4000,
    });
  });

  const reactions: Array<[string, string, string | null]> = [
    ["todo_created", "thinking", "Todo baru masuk 🦊"],
    ["todo_completed", "celebrate", "Nice, satu kelar."],
    ["todo_overdue", "nudge", "Ada yang lewat deadline."],
    ["daily_review_ready", "nudge", "Review siap nih."],
    ["all_done", "celebrate", "Semua done. Gue tidur dulu."],
    ["chat_assistant_reply", "chat_reply", null],
  ];
  it.each(reactions)("%s: %s, %j", (type, state, text) => {
    const r = foxReactionType(type)!;
    expect(r).toBe(type);
    expect(foxStateForEvent(r)).toBe(state);
    expect(foxTextForEvent(r)).toBe(text);
  });

  it("lets every other event type pass", () => {
    for (const t of ["todo_updated", "todos_changed", "check_update", "open_settings", "fox_wake", "toString", "__proto__"]) {
      expect(foxReactionType(t)).toBeNull();
    }
  });
});
