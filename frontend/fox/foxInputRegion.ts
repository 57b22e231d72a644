// Where the fox window takes the pointer: the fox itself (the outline of its picture, band by
// band), its mark, its bubble and its menu. Everywhere else a click reaches the window below.
//
// The region is measured from the page when what is shown changes (a pose, a size, an outfit, the
// bubble, the menu), never per walk step or window move: a walk's frames all share one region (the
// outline of the six frames of its direction), and the region lies in the window's own coordinates,
// which a move does not change.
import { foxFacing, foxSpriteSets } from "./foxFrames";
import { isWalkState, type FoxState } from "./foxStates";
import type { FoxAppearance } from "../store/settings";

export interface RegionRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Rows of a picture taken together into one rectangle of its outline, picture pixels. */
const bandRows = 8;
/** A pixel counts as drawn from this alpha on (the soft edge of the drop shadow does not). */
const drawnAlpha = 24;
/** Room around what is drawn: the shadow, and a bob or a breath of a few pixels. */
const margin = 4;

/** The poses that jump, lean or squash: their whole sprite box, with room above for a jump. */
const movingPoses: ReadonlySet<FoxState> = new Set(["held", "fall", "land", "wake", "celebrate", "nudge", "chat_reply"]);

/** A picture's outline: for each band of rows, its drawn columns (first, last), or null for none. */
interface Outline {
  width: number;
  height: number;
  bands: Array<[number, number] | null>;
}

const outlines = new Map<string, Outline | null>();

/** The outline of a loaded picture; null when it cannot be read (not loaded, or no canvas). */
function outlineOf(img: HTMLImageElement): Outline | null {
  const key = img.currentSrc || img.src;
  if (outlines.has(key)) return outlines.get(key)!;
  if (!img.complete || !img.naturalWidth || typeof OffscreenCanvas === "undefined") return null;
  let outline: Outline | null = null;
  try {
    const w = img.naturalWidth;
    const h = img.naturalHeight;
    const canvas = new OffscreenCanvas(w, h);
    const ctx = canvas.getContext("2d");
    if (ctx) {
      ctx.drawImage(img, 0, 0);
      const alpha = ctx.getImageData(0, 0, w, h).data;
      const bands: Outline["bands"] = [];
      for (let y0 = 0; y0 < h; y0 += bandRows) {
        let first = w;
        let last = -1;
        for (let y = y0; y < Math.min(h, y0 + bandRows); y++) {
          for (let x = 0; x < w; x++) {
            if (alpha[(y * w + x) * 4 + 3] >= drawnAlpha) {
              if (x < first) first = x;
              if (x > last) last = x;
            }
          }
        }
        bands.push(last >= 0 ? [first, last] : null);
      }
      outline = { width: w, height: h, bands };
    }
  } catch {
    outline = null;
  }
  outlines.set(key, outline);
  return outline;
}

const grow = (r: DOMRect | RegionRect, by: { left: number; top: number; right: number; bottom: number }): RegionRect => ({
  x: r.x - by.left,
  y: r.y - by.top,
  width: r.width + by.left + by.right,
  height: r.height + by.top + by.bottom,
});
const around = (n: number) => ({ left: n, top: n, right: n, bottom: n });

/**
 * The outline of these pictures drawn in the sprite box `box` (scaled to fit, at the bottom
 * middle), as rectangles of the page; null when one of them cannot be read.
 */
function outlineRects(images: HTMLImageElement[], box: RegionRect): RegionRect[] | null {
  const rects: RegionRect[] = [];
  for (const img of images) {
    const o = outlineOf(img);
    if (!o) return null;
    const s = Math.min(box.width / o.width, box.height / o.height);
    const left = box.x + (box.width - o.width * s) / 2;
    const top = box.y + box.height - o.height * s;
    o.bands.forEach((band, i) => {
      if (!band) return;
      const y0 = i * bandRows;
      const y1 = Math.min(o.height, y0 + bandRows);
      rects.push({ x: left + band[0] * s, y: top + y0 * s, width: (band[1] - band[0] + 1) * s, height: (y1 - y0) * s });
    });
  }
  return rects;
}

/** Puts rectangles that lie at the same height together (the same band of several pictures). */
function merge(rects: RegionRect[]): RegionRect[] {
  const rows = new Map<string, RegionRect>();
  for (const r of rects) {
    const key = `${r.y.toFixed(2)}:${r.height.toFixed(2)}`;
    const had = rows.get(key);
    if (!had) rows.set(key, { ...r });
    else {
      const right = Math.max(had.x + had.width, r.x + r.width);
      had.x = Math.min(had.x, r.x);
      had.width = right - had.x;
    }
  }
  return [...rows.values()];
}

/** Whole pixels, outwards. */
function whole(r: RegionRect): RegionRect {
  const x = Math.floor(r.x);
  const y = Math.floor(r.y);
  return { x, y, width: Math.ceil(r.x + r.width) - x, height: Math.ceil(r.y + r.height) - y };
}

/**
 * Measures the region in the fox view under `page`: the rectangles of the page (its viewport)
 * that take the pointer.
 */
export function measureFoxRegion(page: ParentNode, state: FoxState, outfit: FoxAppearance): RegionRect[] {
  const rects: RegionRect[] = [];
  const root = page.querySelector<HTMLElement>(".fox-root");
  if (root) {
    // The sprite box where the layout puts it (its bob, breath and jumps left out: the margins
    // take them).
    const holder = (root.offsetParent as HTMLElement | null)?.getBoundingClientRect() ?? { x: 0, y: 0 };
    const box = { x: holder.x + root.offsetLeft, y: holder.y + root.offsetTop, width: root.offsetWidth, height: root.offsetHeight };
    let fox: RegionRect[] | null = null;
    if (!movingPoses.has(state)) {
      const set = foxSpriteSets[outfit] ?? foxSpriteSets.base;
      const wanted = isWalkState(state) ? new Set(set.walk[foxFacing(state)]) : null;
      const images = [...root.querySelectorAll<HTMLElement>(".fox-frame")]
        .filter((layer) => (wanted ? wanted.has(layer.dataset.frame ?? "") : layer.classList.contains("fox-frame-shown")))
        .map((layer) => layer.firstElementChild as HTMLImageElement | null)
        .filter((img): img is HTMLImageElement => !!img);
      if (images.length > 0) fox = outlineRects(images, box);
      if (fox) fox = merge(fox).map((r) => grow(r, around(margin)));
    }
    rects.push(...(fox ?? [grow(box, { left: margin, top: movingPoses.has(state) ? 20 : margin, right: margin, bottom: margin })]));
    // the mark, with room for the "!" that rises as it fades
    const mark = root.querySelector<HTMLElement>(":scope > span");
    if (mark) {
      const at = { x: box.x + mark.offsetLeft, y: box.y + mark.offsetTop, width: mark.offsetWidth, height: mark.offsetHeight };
      rects.push(grow(at, { left: margin, top: 16, right: margin, bottom: margin }));
    }
  }
  const bubble = page.querySelector<HTMLElement>(".fox-bubble");
  // the bubble with its tail below and its shadow
  if (bubble) rects.push(grow(bubble.getBoundingClientRect(), { left: margin, top: margin, right: margin, bottom: 10 }));
  const menu = page.querySelector<HTMLElement>(".fox-menu");
  if (menu && menu.style.visibility !== "hidden") rects.push(grow(menu.getBoundingClientRect(), around(2)));
  return rects.filter((r) => r.width > 0 && r.height > 0).map(whole);
}
