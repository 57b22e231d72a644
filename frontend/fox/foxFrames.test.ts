import { describe, expect, it } from "vitest";
import { foxAppearances } from "../store/settings";
import { foxFacing, foxFrameFor, foxFrameKinds, foxFrameMs, foxFrameOrder, foxGait, foxSpriteSets } from "./foxFrames";
import { foxStates } from "./foxStates";

describe("fox frames", () => {
  it("has 18 kinds per outfit, all of one pixel size (one scale for every pose), 90 distinct pictures in all", () => {
    expect(foxFrameKinds).toHaveLength(18);
    expect(new Set(foxFrameKinds.map((k) => k.kind)).size).toBe(18);
    expect(new Set(foxFrameKinds.map((k) => `${k.width}x${k.height}`))).toEqual(new Set(["184x158"]));
    const urls = new Set(
      foxAppearances.flatMap((o) => [...Object.values(foxSpriteSets[o].still), ...foxSpriteSets[o].walk.left, ...foxSpriteSets[o].walk.right]),
    );
    expect(urls.size).toBe(90);
    expect(foxSpriteSets.police.walk.left[3]).toBe("/assets/fox/police/walk-left-3.png");
  });

  const still: Array<[string, string]> = [
    ["idle", "idle"], ["land", "idle"], ["alert", "idle"], ["chat_reply", "idle"],
    ["sleep", "sleep"], ["wake", "wake"], ["held", "wake"], ["fall", "wake"],
    ["celebrate", "celebrate"], ["nudge", "nudge"], ["thinking", "thinking"],
  ];
  it.each(still)("%s shows the %s frame", (state, kind) => {
    expect(foxFrameFor(state as never, "glasses", 3)).toBe(`/assets/fox/glasses/${kind}.png`);
  });

  it("walks with the frames of its direction; a moonwalk shows the other direction's frames, slower", () => {
    expect(foxFrameFor("walk_left", "base", 2)).toBe("/assets/fox/base/walk-left-2.png");
    expect(foxFrameFor("walk_right", "base", 8)).toBe("/assets/fox/base/walk-right-2.png");
    expect(foxFrameFor("moonwalk_right", "wizard", 1)).toBe("/assets/fox/wizard/walk-left-1.png");
    expect(foxFrameFor("moonwalk_left", "wizard", 1)).toBe("/assets/fox/wizard/walk-right-1.png");
    expect([foxGait("moonwalk_right"), foxFacing("moonwalk_right"), foxFrameMs.moonwalk]).toEqual(["moonwalk", "left", 135]);
    expect([foxGait("walk_left"), foxFrameMs.walk, foxFrameOrder.walk]).toEqual(["walk", 115, [0, 1, 2, 3, 4, 5]]);
  });

  it("draws an unknown outfit as base, and every state has a frame", () => {
    expect(foxFrameFor("sleep", "pirate", 0)).toBe("/assets/fox/base/sleep.png");
    for (const s of foxStates) expect(foxFrameFor(s, "base", 0)).toMatch(/^\/assets\/fox\/base\/[a-z-0-9]+\.png$/);
  });
});
