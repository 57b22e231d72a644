// The fox's sprite box: the frame of its state and outfit, the walk cycle's frame timer, the mark
// of the state, and the timer-driven poses of the lasting states.
import { useEffect, useRef, useState, type RefObject } from "react";
import type { FoxAppearance, FoxSizeMode } from "../store/settings";
import { foxSizes } from "./foxSizes";
import { foxFacing, foxFrameFor, foxFrameMs, foxGait, foxSpriteSets } from "./foxFrames";
import { foxPoseLoop, foxWalkPose, foxZzzLoop, type FoxPoseStep } from "./foxPoses";
import { isMoonwalkState, isWalkState, type FoxState } from "./foxStates";

/**
 * Plays `loop` on the element from a timer while `running`; without a loop the element takes the
 * fixed look (none: its style sheet's own).
 */
function usePoseLoop(ref: RefObject<HTMLElement | null>, loop: readonly FoxPoseStep[] | null, running: boolean, fixed = "") {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (!loop) {
      el.style.transform = fixed;
      el.style.opacity = "";
      return;
    }
    if (!running) return;
    let i = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const show = () => {
      const step = loop[i];
      el.style.transform = step.transform;
      el.style.opacity = step.opacity === undefined ? "" : String(step.opacity);
      timer = setTimeout(() => {
        i = (i + 1) % loop.length;
        show();
      }, step.ms);
    };
    show();
    return () => clearTimeout(timer);
  }, [ref, loop, running, fixed]);
}

/** The fox's head, the picture of last resort when no frame can be loaded. */
export const foxHeadPicture = "/fox-head-transparent.png";

const marks: Partial<Record<FoxState, { className: string; text: string }>> = {
  alert: { className: "fox-alert-mark", text: "!" },
  held: { className: "fox-scream-mark", text: "!!" },
  sleep: { className: "fox-zzz", text: "Zzz" },
  thinking: { className: "fox-thought-dots", text: "..." },
};

export interface FoxSpriteProps {
  sizeMode: FoxSizeMode;
  state: FoxState;
  outfit: FoxAppearance | string;
  /** False while the window is hidden: every timer of the sprite stops. */
  running?: boolean;
}

export function FoxSprite({ sizeMode, state, outfit, running = true }: FoxSpriteProps) {
  const walking = isWalkState(state);
  const gait = foxGait(state);
  const facing = foxFacing(state);
  const [index, setIndex] = useState(0);

  useEffect(() => {
    if (!walking) {
      setIndex(0);
      return;
    }
    if (!running) return;
    const timer = setInterval(() => setIndex((i) => (i + 1) % 6), foxFrameMs[gait]);
    return () => clearInterval(timer);
  }, [walking, gait, facing, running]);

  const frameIndex = walking ? index : 0;
  const src = foxFrameFor(state, outfit, frameIndex);
  // A frame that cannot be loaded gives way to the plain standing fox, and that to the fox's head.
  const [broken, setBroken] = useState<ReadonlySet<string>>(() => new Set());
  const shown = [src, foxSpriteSets.base.still.idle, foxHeadPicture].find((u) => !broken.has(u)) ?? foxHeadPicture;

  const rootRef = useRef<HTMLDivElement>(null);
  usePoseLoop(rootRef, foxPoseLoop(state), running, walking ? foxWalkPose(gait, frameIndex) : "");
  const zzzRef = useRef<HTMLSpanElement>(null);
  usePoseLoop(zzzRef, state === "sleep" ? foxZzzLoop : null, running);

  const spec = foxSizes[sizeMode] ?? foxSizes.small;
  const mark = marks[state];
  let className = `fox-root fox-${sizeMode} fox-${state}`;
  if (walking) className += " fox-walking";
  if (isMoonwalkState(state)) className += " fox-moonwalking";

  return (
    <div ref={rootRef} className={className} style={{ width: spec.characterWidth, height: spec.characterHeight }}>
      <img
        className="fox-sprite"
        src={shown}
        alt="Tavo fox"
        draggable={false}
        onError={() => {
          if (shown !== foxHeadPicture) setBroken((b) => new Set(b).add(shown));
        }}
      />
      {mark ? (
        <span ref={state === "sleep" ? zzzRef : undefined} className={mark.className} aria-hidden="true">
          {mark.text}
        </span>
      ) : null}
    </div>
  );
}

/** Loads every frame of an outfit ahead, so that a change of pose never shows an empty box. */
export function preloadFoxFrames(outfit: FoxAppearance): HTMLImageElement[] {
  const set = foxSpriteSets[outfit] ?? foxSpriteSets.base;
  const urls = new Set([...Object.values(set.still), ...set.walk.left, ...set.walk.right]);
  return [...urls].map((url) => {
    const img = new Image();
    img.src = url;
    return img;
  });
}
