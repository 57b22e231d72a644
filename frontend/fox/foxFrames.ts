// The fox's sprite frames: 18 pictures per outfit, the still frame of each state, the walk cycles,
// and the choice of the frame to show. Pictures are page assets at /assets/fox/<outfit>/<kind>.png.
import { foxAppearances, type FoxAppearance } from "../store/settings";
import { isMoonwalkState, isWalkState, type FoxState } from "./foxStates";

export const foxStillKinds = ["idle", "sleep", "wake", "celebrate", "nudge", "thinking"] as const;
export type FoxStillKind = (typeof foxStillKinds)[number];
export type FoxWalkKind = `walk-${"left" | "right"}-${0 | 1 | 2 | 3 | 4 | 5}`;
export type FoxFrameKind = FoxStillKind | FoxWalkKind;

const walkSteps = [0, 1, 2, 3, 4, 5] as const;
const walkKinds = (facing: FoxFacing): FoxWalkKind[] => walkSteps.map((i) => `walk-${facing}-${i}` as FoxWalkKind);

/**
 * The size of every frame in pixels. One size for all: the sprite box fits its frame, so frames of
 * one size show the fox at one scale in every pose.
 */
export const foxFrameSize = { width: 184, height: 158 } as const;

/** Every frame kind of an outfit, with its size in pixels. */
export const foxFrameKinds: ReadonlyArray<{ kind: FoxFrameKind; width: number; height: number }> = [
  ...foxStillKinds,
  ...walkKinds("left"),
  ...walkKinds("right"),
].map((kind) => ({ kind, ...foxFrameSize }));

/** Where the page finds one frame. */
export function foxFrameUrl(outfit: FoxAppearance, kind: FoxFrameKind): string {
  return `/assets/fox/${outfit}/${kind}.png`;
}

export type FoxFacing = "left" | "right";
export type FoxGait = "walk" | "moonwalk";

/** The states drawn with a still frame (the walk states use the walk cycles). */
export type FoxStillState = Exclude<FoxState, "walk_left" | "walk_right" | "moonwalk_left" | "moonwalk_right">;

export interface FoxSpriteSet {
  still: Readonly<Record<FoxStillState, string>>;
  walk: { left: readonly string[]; right: readonly string[] };
}

const stillKindOf: Readonly<Record<FoxStillState, FoxStillKind>> = {
  idle: "idle",
  land: "idle",
  alert: "idle",
  chat_reply: "idle",
  sleep: "sleep",
  wake: "wake",
  held: "wake",
  fall: "wake",
  celebrate: "celebrate",
  nudge: "nudge",
  thinking: "thinking",
};

function spriteSet(outfit: FoxAppearance): FoxSpriteSet {
  const still = Object.fromEntries(
    Object.entries(stillKindOf).map(([state, kind]) => [state, foxFrameUrl(outfit, kind)]),
  ) as Record<FoxStillState, string>;
  return {
    still,
    walk: {
      left: walkKinds("left").map((k) => foxFrameUrl(outfit, k)),
      right: walkKinds("right").map((k) => foxFrameUrl(outfit, k)),
    },
  };
}

/** One sprite set per outfit, in the order of the outfits. */
export const foxSpriteSets: Readonly<Record<FoxAppearance, FoxSpriteSet>> = Object.fromEntries(
  foxAppearances.map((o) => [o, spriteSet(o)]),
) as Record<FoxAppearance, FoxSpriteSet>;

/** Frame order of each gait's cycle. */
export const foxFrameOrder: Readonly<Record<FoxGait, readonly number[]>> = {
  walk: [0, 1, 2, 3, 4, 5],
  moonwalk: [0, 1, 2, 3, 4, 5],
};

/** Milliseconds per frame of each gait. */
export const foxFrameMs: Readonly<Record<FoxGait, number>> = { walk: 115, moonwalk: 135 };

export function foxGait(state: FoxState): FoxGait {
  return isMoonwalkState(state) ? "moonwalk" : "walk";
}

/** Which way the frames face: a moonwalk shows the frames of the other direction. */
export function foxFacing(state: FoxState): FoxFacing {
  return state === "walk_left" || state === "moonwalk_right" ? "left" : "right";
}

/** The frame to show for a state, an outfit (unknown ones draw as `base`) and a walk frame index. */
export function foxFrameFor(state: FoxState, outfit: string, index: number): string {
  const set = foxSpriteSets[outfit as FoxAppearance] ?? foxSpriteSets.base;
  let frame: string | undefined;
  if (isWalkState(state)) {
    const order = foxFrameOrder[foxGait(state)];
    const i = ((Math.trunc(index) % order.length) + order.length) % order.length;
    frame = set.walk[foxFacing(state)][order[i]];
  } else {
    frame = set.still[state as FoxStillState];
  }
  return frame ?? foxSpriteSets.base.still.idle;
}
