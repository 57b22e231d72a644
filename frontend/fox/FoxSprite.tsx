// The fox's sprite box: the frame of its state and outfit, the walk cycle, the mark of the state,
// and the timer-driven poses of the lasting states.
//
// Every frame of the outfit stays in the box, each on a layer of its own with its shadow drawn into
// it: the layer of the frame shown is opaque, and while the fox walks the other frames of its
// cycle wait beside it, painted but see-through, so that a step of the cycle only re-composites the
// box and draws no frame and no shadow again (which costs far more in this engine than the change
// itself). Every other frame is not painted at all: the engine keeps rasters of see-through layers
// too, and those of a shadowed frame never shown piled up in the fox's renderer each time the
// window was shown again or the fox turned (megabytes a minute, without end).
// The walk cycle steps from a timer straight on those few elements, without a render of the view.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { FoxAppearance, FoxSizeMode } from "../store/settings";
import { foxSizes } from "./foxSizes";
import { foxFacing, foxFrameFor, foxFrameMs, foxGait, foxSpriteSets } from "./foxFrames";
import { foxPoseLoop, foxWalkPose, type FoxMarkLook, type FoxPoseStep } from "./foxPoses";
import { isMoonwalkState, isWalkState, type FoxState } from "./foxStates";

/** The fox's head, the picture of last resort when no frame can be loaded. */
export const foxHeadPicture = "/fox-head-transparent.png";

type LoopStep = FoxPoseStep & { mark?: FoxMarkLook };

const marks: Partial<Record<FoxState, { className: string; text: string }>> = {
  alert: { className: "fox-alert-mark", text: "!" },
  held: { className: "fox-scream-mark", text: "!!" },
  sleep: { className: "fox-zzz", text: "Zzz" },
  thinking: { className: "fox-thought-dots", text: "..." },
};

/** Every picture an outfit may show, its fallbacks last. */
function outfitFrames(outfit: FoxAppearance | string): string[] {
  const set = foxSpriteSets[outfit as FoxAppearance] ?? foxSpriteSets.base;
  return [
    ...new Set([...Object.values(set.still), ...set.walk.left, ...set.walk.right, foxSpriteSets.base.still.idle, foxHeadPicture]),
  ];
}

/** The frames of the walk cycle of a walking state. */
function walkCycle(state: FoxState, outfit: FoxAppearance | string): ReadonlySet<string> {
  return new Set(Array.from({ length: 6 }, (_, i) => foxFrameFor(state, outfit, i)));
}

/** A frame's layer, its picture and the picture's address. */
interface FrameLayer {
  layer: HTMLElement;
  img: HTMLImageElement | null;
  url: string;
}

function readLayers(root: HTMLElement): FrameLayer[] {
  return Array.from(root.querySelectorAll<HTMLElement>(".fox-frame"), (layer) => ({
    layer,
    img: layer.firstElementChild as HTMLImageElement | null,
    url: layer.dataset.frame ?? "",
  }));
}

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
  const rootRef = useRef<HTMLDivElement>(null);
  const markRef = useRef<HTMLSpanElement>(null);
  /**
   * The sprite box's transform as last set. Each write of a style value has the engine parse it
   * into new objects for its collector, the same value too: a walk frame, which mostly keeps the
   * bob where it was, writes only a change.
   */
  const rootLook = useRef("");
  const setRootLook = useCallback((transform: string) => {
    const root = rootRef.current;
    if (!root || rootLook.current === transform) return;
    rootLook.current = transform;
    root.style.transform = transform;
  }, []);
  /** The walk frame index: 0 at first and whenever the fox is not walking. */
  const index = useRef(0);
  // A frame that cannot be loaded gives way to the plain standing fox, and that to the fox's head.
  const [broken, setBroken] = useState<ReadonlySet<string>>(() => new Set());

  /**
   * Shows the frame of the state, outfit and walk frame index; only the frames concerned change. The
   * frames of a walk cycle are ready (painted, see-through) while the fox walks it.
   */
  const cycle = useMemo(() => (walking ? walkCycle(state, outfit) : new Set<string>()), [walking, state, outfit]);
  /** The frame layers of the outfit drawn, with their pictures, read once per outfit. */
  const layers = useRef<{ outfit: string; list: FrameLayer[] }>({ outfit: "", list: [] });
  const showFrame = useCallback(() => {
    const root = rootRef.current;
    if (!root) return;
    const src = foxFrameFor(state, outfit, index.current);
    const shown = [src, foxSpriteSets.base.still.idle, foxHeadPicture].find((u) => !broken.has(u)) ?? foxHeadPicture;
    if (layers.current.outfit !== outfit) layers.current = { outfit, list: readLayers(root) };
    for (const { layer, img, url } of layers.current.list) {
      const ready = cycle.has(url) && !broken.has(url);
      if (ready !== layer.classList.contains("fox-frame-ready")) layer.classList.toggle("fox-frame-ready", ready);
      const on = url === shown;
      if (!img || on === img.classList.contains("fox-sprite")) continue;
      layer.classList.toggle("fox-frame-shown", on);
      img.classList.toggle("fox-sprite", on);
      img.alt = on ? "Tavo fox" : "";
      if (on) img.removeAttribute("aria-hidden");
      else img.setAttribute("aria-hidden", "true");
    }
    if (walking) setRootLook(foxWalkPose(gait, index.current));
  }, [state, outfit, broken, walking, gait, cycle, setRootLook]);

  useLayoutEffect(() => {
    if (!walking) index.current = 0;
    showFrame();
  }, [walking, showFrame]);

  // The walk cycle: one frame every foxFrameMs of the gait. A turn or a change of gait sets the timer
  // up again and goes on from the same index.
  useEffect(() => {
    if (!walking || !running) return;
    const timer = setInterval(() => {
      index.current = (index.current + 1) % 6;
      showFrame();
    }, foxFrameMs[gait]);
    return () => clearInterval(timer);
  }, [walking, gait, facing, running, showFrame]);

  // The lasting poses (standing, thinking, asleep) step from a timer; the others are the style
  // sheet's own.
  const loop: readonly LoopStep[] | null = foxPoseLoop(state);
  useEffect(() => {
    const el = rootRef.current;
    if (!el || walking) return;
    if (!loop) {
      setRootLook("");
      return;
    }
    if (!running) return;
    let i = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      const s = loop[i];
      setRootLook(s.transform);
      const m = markRef.current;
      if (m && s.mark) {
        m.style.transform = s.mark.transform;
        m.style.opacity = String(s.mark.opacity);
      }
      timer = setTimeout(() => {
        i = (i + 1) % loop.length;
        step();
      }, s.ms);
    };
    step();
    return () => clearTimeout(timer);
  }, [loop, running, walking, setRootLook]);

  // The frame layers change with the outfit only: a render for a new state, size or mark leaves them
  // as they are, and the frame shown is set on them directly (showFrame).
  const frames = useMemo(
    () =>
      outfitFrames(outfit).map((url) => (
        <div key={url} className="fox-frame" data-frame={url}>
          <img
            src={url}
            alt=""
            aria-hidden="true"
            draggable={false}
            onError={() => {
              if (url !== foxHeadPicture) setBroken((b) => new Set(b).add(url));
            }}
          />
        </div>
      )),
    [outfit],
  );

  const dims = foxSizes[sizeMode] ?? foxSizes.small;
  const mark = marks[state];
  let className = `fox-root fox-${sizeMode} fox-${state}`;
  if (walking) className += " fox-walking";
  if (isMoonwalkState(state)) className += " fox-moonwalking";

  return (
    <div ref={rootRef} className={className} style={{ width: dims.characterWidth, height: dims.characterHeight }}>
      {frames}
      {mark ? (
        // Each state's mark is an element of its own, which starts from its own look (the loop of
        // the asleep pose leaves its step's look on the "Zzz").
        <span key={state} ref={markRef} className={mark.className} aria-hidden="true">
          {mark.text}
        </span>
      ) : null}
    </div>
  );
}
