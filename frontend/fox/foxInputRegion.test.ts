// @vitest-environment jsdom
// The fox window's input region as measured from the page: the fox's outline band by band, scaled
// and placed as the sprite box draws its picture, the walk's six frames together, the whole box for
// the poses that jump, and the mark, bubble and menu. The page's layout and the pictures' pixels
// are given by hand (the test page lays nothing out and has no canvas).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { foxSpriteSets } from "./foxFrames";
import { measureFoxRegion, type RegionRect } from "./foxInputRegion";
import type { FoxState } from "./foxStates";

/** The pixels of each test picture: 16 x 16, drawn where `drawn` says. */
const pictures = new Map<string, (x: number, y: number) => boolean>();

class FakeCanvas {
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  getContext() {
    let src = "";
    return {
      drawImage: (img: HTMLImageElement) => void (src = img.src),
      getImageData: (_x: number, _y: number, w: number, h: number) => {
        const data = new Uint8ClampedArray(w * h * 4);
        const drawn = pictures.get(src) ?? (() => false);
        for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) if (drawn(x, y)) data[(y * w + x) * 4 + 3] = 255;
        return { data };
      },
    };
  }
}

let seq = 0;
beforeEach(() => {
  (globalThis as Record<string, unknown>).OffscreenCanvas = FakeCanvas;
});
afterEach(() => {
  delete (globalThis as Record<string, unknown>).OffscreenCanvas;
  document.body.innerHTML = "";
  pictures.clear();
});

function place(el: Element, rect: RegionRect, offsetParent?: Element): void {
  el.getBoundingClientRect = () => ({ ...rect, left: rect.x, top: rect.y, right: rect.x + rect.width, bottom: rect.y + rect.height, toJSON: () => rect }) as DOMRect;
  const p = offsetParent?.getBoundingClientRect() ?? { x: 0, y: 0 };
  for (const [key, value] of Object.entries({
    offsetLeft: rect.x - p.x,
    offsetTop: rect.y - p.y,
    offsetWidth: rect.width,
    offsetHeight: rect.height,
    offsetParent: offsetParent ?? null,
  })) {
    Object.defineProperty(el, key, { configurable: true, value });
  }
}

/**
 * A fox view: the drag area at (0, 0) of 136 x 118, the sprite box of 32 x 32 at (50, 80) with a
 * layer per picture, `shown` the one shown. Pictures are 16 x 16 (so drawn twice their size).
 */
function foxPage(frames: Array<{ url: string; drawn: (x: number, y: number) => boolean; loaded?: boolean }>, shown: string): HTMLElement {
  const page = document.createElement("div");
  page.className = "fox-window";
  const drag = document.createElement("div");
  drag.className = "fox-drag";
  const root = document.createElement("div");
  root.className = "fox-root";
  for (const f of frames) {
    const url = `${f.url}?t=${++seq}`;
    pictures.set(`http://localhost:3000${f.url.startsWith("/") ? "" : "/"}${url}`, f.drawn);
    const layer = document.createElement("div");
    layer.className = `fox-frame${f.url === shown ? " fox-frame-shown" : ""}`;
    layer.dataset.frame = f.url;
    const img = document.createElement("img");
    img.src = url;
    Object.defineProperty(img, "complete", { value: f.loaded ?? true });
    Object.defineProperty(img, "naturalWidth", { value: 16 });
    Object.defineProperty(img, "naturalHeight", { value: 16 });
    layer.appendChild(img);
    root.appendChild(layer);
  }
  drag.appendChild(root);
  page.appendChild(drag);
  document.body.appendChild(page);
  place(drag, { x: 0, y: 0, width: 136, height: 118 });
  place(root, { x: 50, y: 80, width: 32, height: 32 }, drag);
  return page;
}

/** A block of pixels: columns x0..x1, rows y0..y1. */
const block = (x0: number, x1: number, y0: number, y1: number) => (x: number, y: number) => x >= x0 && x <= x1 && y >= y0 && y <= y1;

describe("the fox window's input region", () => {
  it("follows the shown picture's outline band by band, twice its size at the bottom of the box, with 4 px around", () => {
    const idle = foxSpriteSets.base.still.idle;
    const page = foxPage(
      [
        // a head (rows 2-5, columns 6-9) over a body (rows 8-15, columns 2-13)
        { url: idle, drawn: (x, y) => block(6, 9, 2, 5)(x, y) || block(2, 13, 8, 15)(x, y) },
        { url: foxSpriteSets.base.still.sleep, drawn: block(0, 15, 0, 15) },
      ],
      idle,
    );
    expect(measureFoxRegion(page, "idle", "base")).toEqual([
      { x: 50 + 12 - 4, y: 80 - 4, width: 8 + 8, height: 16 + 8 }, // rows 0-7 (the head's band)
      { x: 50 + 4 - 4, y: 80 + 16 - 4, width: 24 + 8, height: 16 + 8 }, // rows 8-15 (the body's)
    ]);
  });

  it("takes one region for a whole walk: the six frames of its direction together", () => {
    const set = foxSpriteSets.base.walk;
    const frames = [
      ...set.right.map((url, i) => ({ url, drawn: block(i, 8 + i, 8, 15) })),
      ...set.left.map((url) => ({ url, drawn: block(0, 15, 0, 15) })),
    ];
    const page = foxPage(frames, set.right[2]);
    // columns 0 to 13 of rows 8-15, whichever frame is shown
    expect(measureFoxRegion(page, "walk_right", "base")).toEqual([{ x: 50 - 4, y: 80 + 16 - 4, width: 28 + 8, height: 16 + 8 }]);
    // a moonwalk to the left shows the right-facing frames
    expect(measureFoxRegion(page, "moonwalk_left", "base")).toEqual(measureFoxRegion(page, "walk_right", "base"));
  });

  const wholeBox: Array<[FoxState, boolean]> = [
    ["held", true],
    ["celebrate", true],
    ["chat_reply", true],
    ["idle", false],
  ];
  it.each(wholeBox)("%s: the whole sprite box (with room above for a jump) when the pose moves or the picture is not there yet", (state, moving) => {
    const idle = foxSpriteSets.base.still.idle;
    const wake = foxSpriteSets.base.still.wake;
    const page = foxPage(
      [
        { url: idle, drawn: block(4, 11, 8, 15), loaded: moving },
        { url: wake, drawn: block(4, 11, 8, 15) },
      ],
      state === "held" ? wake : idle,
    );
    expect(measureFoxRegion(page, state, "base")).toEqual([{ x: 46, y: 80 - (moving ? 20 : 4), width: 40, height: 32 + (moving ? 24 : 8) }]);
  });

  it("adds the mark, the bubble with its tail, and the menu once it is placed", () => {
    const idle = foxSpriteSets.base.still.idle;
    const page = foxPage([{ url: idle, drawn: block(0, 15, 8, 15) }], idle);
    const root = page.querySelector(".fox-root")!;
    const mark = document.createElement("span");
    root.appendChild(mark);
    place(mark, { x: 70, y: 82, width: 24, height: 28 }, root);
    const bubble = document.createElement("div");
    bubble.className = "fox-bubble";
    page.appendChild(bubble);
    place(bubble, { x: 20.5, y: 2, width: 95, height: 20.2 });
    const menu = document.createElement("div");
    menu.className = "fox-menu";
    menu.style.visibility = "hidden";
    page.appendChild(menu);
    place(menu, { x: 60, y: 0, width: 160, height: 250 });
    const fox = { x: 46, y: 92, width: 40, height: 24 };
    const markRect = { x: 66, y: 66, width: 32, height: 48 }; // 16 px above for the rising "!"
    const bubbleRect = { x: 16, y: -2, width: 104, height: 35 }; // whole pixels outwards, 10 px below for the tail
    expect(measureFoxRegion(page, "alert", "base")).toEqual([fox, markRect, bubbleRect]);
    menu.style.visibility = "";
    expect(measureFoxRegion(page, "alert", "base")).toEqual([fox, markRect, bubbleRect, { x: 58, y: -2, width: 164, height: 254 }]);
  });
});
