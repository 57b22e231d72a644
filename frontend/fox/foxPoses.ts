// The lasting poses (standing, thinking, asleep, walking) move in whole pixels a few times a second,
// from a timer, instead of through an animation that redraws at full frame rate: a fox that only
// stands or sleeps then costs next to nothing. Each loop is a list of steps, each with its look and
// how long it lasts.
import type { FoxState } from "./foxStates";

export interface FoxPoseStep {
  /** CSS transform of the sprite box (or of the mark) during this step. */
  transform: string;
  opacity?: number;
  ms: number;
}

/** Ease-in-out share of a loop: 0 at its ends, 1 at its middle. */
const swell = (t: number) => (1 - Math.cos(2 * Math.PI * t)) / 2;

/**
 * Samples `level(t)` (t from 0 to 1 over `periodMs`) once per millisecond and keeps the runs of
 * equal levels as steps: a smooth loop becomes its few whole-pixel changes.
 */
function steppedLoop(periodMs: number, level: (t: number) => number, look: (level: number) => string): FoxPoseStep[] {
  const steps: FoxPoseStep[] = [];
  let current = level(0);
  let start = 0;
  for (let ms = 1; ms <= periodMs; ms++) {
    const next = ms === periodMs ? Number.NaN : level(ms / periodMs);
    if (next !== current) {
      steps.push({ transform: look(current), ms: ms - start });
      current = next;
      start = ms;
    }
  }
  // The last run and the first are one across the loop's end.
  if (steps.length > 1 && steps[0].transform === steps[steps.length - 1].transform) {
    const last = steps.pop()!;
    steps[0] = { ...steps[0], ms: steps[0].ms + last.ms };
  }
  return steps;
}

const rise = (px: number) => (px === 0 ? "translateY(0px)" : `translateY(-${px}px)`);

/** Standing: rises 2 px at the middle of a 3 s loop. */
const idleLoop = steppedLoop(3000, (t) => Math.round(2 * swell(t)), rise);
/** Thinking: the same rise over 2 s. */
const thinkingLoop = steppedLoop(2000, (t) => Math.round(2 * swell(t)), rise);
/** The look of a mark during a step of a loop. */
export interface FoxMarkLook {
  transform: string;
  opacity: number;
}

/** How long the "Zzz" takes to fade in, rise and fade out; it starts again at once. */
export const zzzCycleMs = 2500;
/**
 * The looks the "Zzz" takes in a cycle: each change costs a frame of the fox window (several
 * milliseconds of work across the engine's processes), and asleep the fox should cost next to
 * nothing, so it is the fewest that still show it fade in, rise and fade out.
 */
export const zzzStepsPerCycle = 3;
/** The breath of the sleeping fox: 1.03 times its size at the top of a 3.2 s breath. */
export const breathMs = 3200;

/**
 * The "Zzz" at a share t of its cycle, as the smooth animation would show it: from invisible, 4 px
 * low and 0.92 of its size, visible at 30 %, to invisible, 14 px high and 1.04 of its size.
 */
function zzzAt(t: number): { y: number; scale: number; opacity: number } {
  return { y: 4 - 18 * t, scale: 0.92 + 0.12 * t, opacity: t < 0.3 ? t / 0.3 : (1 - t) / 0.7 };
}

/**
 * Asleep, the fox breathes and its "Zzz" fades in, rises and fades out, both in whole steps: the
 * "Zzz" takes zzzStepsPerCycle looks a cycle (each the smooth animation at the middle of its step,
 * in whole pixels), and the breath, in or out, changes only together with a "Zzz" step (the one
 * nearest to where the smooth breath passes its middle), so that the two together cost no more
 * frames than the "Zzz" alone. The loop covers the time after which both start again together.
 */
export const foxSleepLoop: ReadonlyArray<FoxPoseStep & { mark: FoxMarkLook }> = (() => {
  const stepMs = zzzCycleMs / zzzStepsPerCycle;
  const gcd = (a: number, b: number): number => (b ? gcd(b, a % b) : a);
  const span = (zzzCycleMs * breathMs) / gcd(zzzCycleMs, breathMs);
  const steps: Array<FoxPoseStep & { mark: FoxMarkLook }> = [];
  for (let k = 0; k * stepMs < span - 1; k++) {
    const z = zzzAt(((k % zzzStepsPerCycle) + 0.5) / zzzStepsPerCycle);
    const y = Math.round(z.y);
    // in from a quarter of the breath to three quarters (where the smooth breath is past half way)
    const phase = ((k * stepMs) % breathMs) / breathMs;
    const inhaled = phase >= 0.25 - stepMs / breathMs / 2 && phase < 0.75 - stepMs / breathMs / 2;
    steps.push({
      transform: inhaled ? "scale(1.03)" : "scale(1.00)",
      // whole milliseconds that add up to the cycle
      ms: Math.round((k + 1) * stepMs) - Math.round(k * stepMs),
      mark: { transform: `translateY(${y}px) scale(${z.scale.toFixed(2)})`, opacity: Math.round(z.opacity * 100) / 100 },
    });
  }
  return steps;
})();

/** The timer-driven loop of the sprite box in a state; null when the state has none. */
export function foxPoseLoop(state: FoxState): readonly FoxPoseStep[] | null {
  switch (state) {
    case "idle":
      return idleLoop;
    case "thinking":
      return thinkingLoop;
    case "sleep":
      return foxSleepLoop;
    default:
      return null;
  }
}

/** The walking bob by frame index: up 1 px in the middle of the six frames. */
const walkBob = ["translateY(0px)", "translateY(-1px)", "translateY(-1px)", "translateY(-1px)", "translateY(0px)", "translateY(0px)"];
/** The moonwalk's glide: up 1 px and leaning back by up to a degree at its middle frame. */
const moonwalkBob = [0, 1, 2, 3, 2, 1].map(
  (k) => `translateY(${k >= 2 ? -1 : 0}px) skewX(${((-k / 3) * 1).toFixed(2)}deg)`,
);

/** The sprite box's look for a walk frame index, which steps with the frames themselves. */
export function foxWalkPose(gait: "walk" | "moonwalk", index: number): string {
  const list = gait === "walk" ? walkBob : moonwalkBob;
  return list[((index % 6) + 6) % 6];
}
