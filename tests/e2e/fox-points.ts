// Where the fox is drawn on the screen at this moment, for the tests that click it or beside it.
// The fox window takes the pointer only where the fox, its bubble and its menu are drawn (elsewhere a
// click reaches the window below), and what is drawn changes with the pose, the size and the outfit:
// a fixed offset into the window lands on the fox in one pose and beside it in another. These
// helpers take the point from the page itself: the picture of the frame shown, where the page draws
// it now.
import { movePointer, pointerWindow, topLevelWindow, waitFor, type RunningApp, type WindowInfo } from "./harness";

export interface ScreenPoint {
  x: number;
  y: number;
}

/** What the fox page measures of the frame it shows (page pixels). */
interface DrawnFox {
  /** The pixel of the picture farthest from any see-through pixel, where it is drawn. */
  x: number;
  y: number;
  /** Its distance from the nearest see-through pixel, in page pixels. */
  depth: number;
  /** The sprite box, the bubble and the menu, where they are drawn now. */
  boxes: Array<{ left: number; top: number; right: number; bottom: number }>;
  dpr: number;
  /** The element under the point is the fox's (its drag area). */
  onFox: boolean;
}

/**
 * Runs in the fox page: reads the alpha of the frame shown, finds its most inner opaque pixel (the
 * chessboard distance to the nearest pixel of alpha under 128, the picture's edge counting as
 * see-through) and maps it to the page as the page draws the picture (contained in its box, at the
 * bottom middle, with the pose's transform).
 */
const measureDrawnFox = `(() => {
  const img = document.querySelector('.fox-frame-shown > img');
  if (!img || !img.complete || !img.naturalWidth) return null;
  const w = img.naturalWidth, h = img.naturalHeight;
  const canvas = new OffscreenCanvas(w, h);
  const ctx = canvas.getContext('2d');
  ctx.drawImage(img, 0, 0);
  const alpha = ctx.getImageData(0, 0, w, h).data;
  const d = new Int32Array(w * h);
  const big = w + h;
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
    const i = y * w + x;
    if (alpha[i * 4 + 3] < 128) { d[i] = 0; continue; }
    const up = y > 0 ? d[i - w] : 0, left = x > 0 ? d[i - 1] : 0;
    const ul = y > 0 && x > 0 ? d[i - w - 1] : 0, ur = y > 0 && x < w - 1 ? d[i - w + 1] : 0;
    d[i] = Math.min(up, left, ul, ur, big) + 1;
  }
  let best = -1, at = 0;
  for (let y = h - 1; y >= 0; y--) for (let x = w - 1; x >= 0; x--) {
    const i = y * w + x;
    if (d[i] === 0) continue;
    const down = y < h - 1 ? d[i + w] : 0, right = x < w - 1 ? d[i + 1] : 0;
    const dl = y < h - 1 && x > 0 ? d[i + w - 1] : 0, dr = y < h - 1 && x < w - 1 ? d[i + w + 1] : 0;
    d[i] = Math.min(d[i], down + 1, right + 1, dl + 1, dr + 1);
    if (d[i] > best) { best = d[i]; at = i; }
  }
  if (best <= 0) return null;
  const r = img.getBoundingClientRect();
  const s = Math.min(r.width / w, r.height / h);
  const left = r.left + (r.width - w * s) / 2, top = r.top + r.height - h * s;
  const x = left + (at % w + 0.5) * s, y = top + (Math.floor(at / w) + 0.5) * s;
  const boxes = ['.fox-root', '.fox-bubble', '.fox-menu'].map((q) => document.querySelector(q))
    .filter(Boolean).map((e) => { const b = e.getBoundingClientRect(); return { left: b.left, top: b.top, right: b.right, bottom: b.bottom }; });
  return { x, y, depth: best * s, boxes, dpr: devicePixelRatio,
    onFox: !!document.elementFromPoint(x, y)?.closest('.fox-root') };
})()`;

function foxWindow(app: RunningApp): WindowInfo {
  const w = app.windowInfo("fox");
  if (!w) throw new Error("no fox window");
  return w;
}

async function drawnFox(app: RunningApp): Promise<DrawnFox> {
  return waitFor(() => app.evaluate<DrawnFox | null>("fox", measureDrawnFox), "the fox's frame readable in its page");
}

/**
 * The point of the screen deepest inside the fox as it is drawn now (screen pixels). Fails when the
 * page has no fox under that point, or when the fox is drawn too thin there to be clicked surely.
 */
export async function foxDrawnPoint(app: RunningApp): Promise<ScreenPoint> {
  const fox = await drawnFox(app);
  if (!fox.onFox) throw new Error(`the fox page has no fox at its own drawn point ${fox.x},${fox.y}`);
  if (fox.depth * fox.dpr < 3) throw new Error(`the fox is drawn too thin to click (${fox.depth} px deep)`);
  const w = foxWindow(app);
  return { x: w.x + Math.round(fox.x * fox.dpr), y: w.y + Math.round(fox.y * fox.dpr) };
}

/**
 * A point of the fox window `inset` pixels from its top-left corner, where the page draws nothing
 * (no fox, bubble or menu within `inset` of it): a click there is not the fox's.
 */
export async function foxEmptyCorner(app: RunningApp, inset = 6): Promise<ScreenPoint> {
  const fox = await drawnFox(app);
  const x = inset / fox.dpr;
  const y = inset / fox.dpr;
  const near = fox.boxes.filter((b) => x > b.left - inset && x < b.right + inset && y > b.top - inset && y < b.bottom + inset);
  if (near.length > 0) throw new Error(`the fox window's corner is not empty: ${JSON.stringify(near)}`);
  const w = foxWindow(app);
  return { x: w.x + inset, y: w.y + inset };
}

/**
 * Moves the pointer to `at` and waits until the desktop puts it in the program's window `windowId`
 * there (the window that a click at that point reaches).
 */
export async function pointInto(at: ScreenPoint, windowId: string, what: string): Promise<void> {
  const wanted = topLevelWindow(windowId);
  movePointer(at.x, at.y);
  let under = "";
  await waitFor(
    () => {
      const p = pointerWindow();
      under = `${p.window} at ${p.x},${p.y}`;
      return topLevelWindow(p.window) === wanted;
    },
    `the pointer in ${what} (window ${wanted} at ${at.x},${at.y})`,
    5000,
    50,
  ).catch((e: Error) => {
    throw new Error(`${e.message}; the pointer is in window ${under}`);
  });
}
