#!/usr/bin/env node
// Draws every picture of the fox: the animation frames of all outfits, the tray image, the window
// icon and the page logo. Everything is drawn in palette colours on a half-resolution grid; the
// frames double each grid cell, the icons show the head at one (32 px) or sixteen (512 px) pixels
// per cell. The output is deterministic: the same script always writes the same bytes.
//
//   node scripts/gen-fox-art.mjs               rewrites the files in the repository
//   node scripts/gen-fox-art.mjs --out DIR     writes the same tree under DIR instead
//   node scripts/gen-fox-art.mjs --sheet DIR   also writes enlarged contact sheets to DIR (not for the repository)
//
// Changing the look: colours are in PALETTE, the shapes of the head, body, legs and tail in the
// part functions below, the poses in POSES and the walk in GAIT, the outfits in OUTFITS.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

// ---------------------------------------------------------------------------------------------
// Palette: one character per colour, used by the paint functions and the small hand-drawn patches.
// '.' is transparent (and in patches: leave the cell as it is).

const PALETTE = {
  "#": [42, 26, 20], // outline
  o: [232, 119, 46], // fur
  l: [247, 155, 82], // fur, lit
  d: [190, 84, 30], // fur, shaded
  D: [150, 62, 24], // fur on the far side
  c: [255, 244, 230], // cream (muzzle, chest, tail tip)
  s: [232, 212, 190], // cream, shaded
  k: [58, 37, 32], // dark fur (legs, ear tips)
  K: [36, 23, 20], // dark fur on the far side
  p: [240, 150, 140], // inner ear, tongue
  e: [30, 20, 16], // eye, nose, mouth
  w: [255, 255, 255], // eye shine
  v: [104, 70, 180], // wizard hat
  V: [66, 42, 128], // wizard hat, shaded
  y: [255, 214, 64], // stars, badges
  Y: [214, 150, 30], // gold, shaded
  r: [222, 52, 44], // helmet
  R: [150, 30, 26], // helmet, shaded
  n: [38, 60, 110], // police cap
  N: [22, 35, 70], // police cap, shaded
  x: [20, 20, 28], // visor
  g: [30, 30, 44], // glasses frame
  b: [196, 232, 250], // glasses lens
  B: [92, 112, 142], // glasses lens over closed eyes
  q: [255, 250, 200], // sparkle
};

const KEYS = ".#" + Object.keys(PALETTE).filter((k) => k !== "#").join("");
const INDEX = Object.fromEntries([...KEYS].map((k, i) => [k, i]));
const RGBA = [...KEYS].map((k) => (k === "." ? [0, 0, 0, 0] : [...PALETTE[k], 255]));

// ---------------------------------------------------------------------------------------------
// The grid and the drawing operations. Coordinates are grid cells; a shape is a test of a cell.

class Grid {
  constructor(w, h) {
    this.w = w;
    this.h = h;
    this.c = new Uint8Array(w * h);
  }
  get(x, y) {
    return x >= 0 && y >= 0 && x < this.w && y < this.h ? this.c[y * this.w + x] : 0;
  }
  set(x, y, key) {
    if (x >= 0 && y >= 0 && x < this.w && y < this.h) this.c[y * this.w + x] = INDEX[key];
  }
  mirrored() {
    const m = new Grid(this.w, this.h);
    for (let y = 0; y < this.h; y++) for (let x = 0; x < this.w; x++) m.c[y * this.w + x] = this.c[y * this.w + this.w - 1 - x];
    return m;
  }
  crop(x0, y0, w, h) {
    const m = new Grid(w, h);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) m.c[y * w + x] = this.get(x0 + x, y0 + y);
    return m;
  }
  /** Smallest box holding every drawn cell: [x0, y0, x1, y1] inclusive. */
  extent() {
    let x0 = this.w, y0 = this.h, x1 = -1, y1 = -1;
    for (let y = 0; y < this.h; y++)
      for (let x = 0; x < this.w; x++)
        if (this.c[y * this.w + x]) {
          x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
        }
    return [x0, y0, x1, y1];
  }
}

// Each shape carries the box [x0, y0, x1, y1] it lies in, so filling it only looks there.
const boxed = (box, test) => Object.assign(test, { box });
const ellipse = (cx, cy, rx, ry) =>
  boxed([cx - rx, cy - ry, cx + rx, cy + ry], (x, y) => ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1);
const circle = (cx, cy, r) => ellipse(cx, cy, r, r);
const rect = (x0, y0, x1, y1) => boxed([x0, y0, x1, y1], (x, y) => x >= x0 && x <= x1 && y >= y0 && y <= y1);
const union = (...shapes) =>
  boxed(
    [0, 1, 2, 3].map((i) => (i < 2 ? Math.min : Math.max)(...shapes.map((s) => s.box[i]))),
    (x, y) => shapes.some((s) => s(x, y)),
  );
const minus = (a, b) => boxed(a.box, (x, y) => a(x, y) && !b(x, y));
const within = (a, b) => boxed(a.box, (x, y) => a(x, y) && b(x, y));
function polygon(points) {
  const xs = points.map((p) => p[0]), ys = points.map((p) => p[1]);
  return boxed([Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)], (x, y) => {
    let inside = false;
    for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
      const [xi, yi] = points[i];
      const [xj, yj] = points[j];
      if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
  });
}
/** A thick line: every cell within r of the segment. */
function stroke(x0, y0, x1, y1, r) {
  const dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy || 1;
  return boxed([Math.min(x0, x1) - r, Math.min(y0, y1) - r, Math.max(x0, x1) + r, Math.max(y0, y1) + r], (x, y) => {
    const t = Math.max(0, Math.min(1, ((x - x0) * dx + (y - y0) * dy) / len2));
    return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= r * r;
  });
}
/** Evaluates a shape drawn on the left of the vertical line x = cx on both sides of it. */
const mirrorX = (cx, shape) => {
  const [x0, y0, x1, y1] = shape.box;
  const reach = Math.max(Math.abs(x0 - cx), Math.abs(x1 - cx));
  return boxed([cx - reach, y0, cx + reach, y1], (x, y) => shape(cx - Math.abs(x - cx), y));
};

/**
 * Fills a shape. paint is a palette key or a function (x, y) -> key (null leaves the cell).
 * With an outline, the cells just outside the shape (left, right, above, below) get the outline
 * colour first, so each part stands out against what was drawn before it.
 */
function fill(g, shape, paint, outline = "#") {
  const inside = new Uint8Array(g.w * g.h);
  const x0 = Math.max(0, Math.floor(shape.box[0])), x1 = Math.min(g.w - 1, Math.ceil(shape.box[2]));
  // nothing is drawn on the bottom row, which keeps the outline under the feet
  const y0 = Math.max(0, Math.floor(shape.box[1])), y1 = Math.min(g.h - 2, Math.ceil(shape.box[3]));
  for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) if (shape(x, y)) inside[y * g.w + x] = 1;
  const at = (x, y) => x >= 0 && y >= 0 && x < g.w && y < g.h && inside[y * g.w + x] === 1;
  if (outline)
    for (let y = y0 - 1; y <= y1 + 1; y++)
      for (let x = x0 - 1; x <= x1 + 1; x++)
        if (!at(x, y) && (at(x - 1, y) || at(x + 1, y) || at(x, y - 1) || at(x, y + 1))) g.set(x, y, outline);
  for (let y = y0; y <= y1; y++)
    for (let x = x0; x <= x1; x++)
      if (at(x, y)) {
        const key = typeof paint === "function" ? paint(x, y) : paint;
        if (key) g.set(x, y, key);
      }
}

/** Stamps a hand-drawn patch (rows of palette keys, '.' leaves the cell) with its top left at x, y. */
function stamp(g, rows, x, y, { flip = false } = {}) {
  const w = Math.max(...rows.map((r) => r.length));
  rows.forEach((row, j) => {
    [...row].forEach((key, i) => {
      if (key !== ".") g.set(flip ? x + w - 1 - i : x + i, y + j, key);
    });
  });
}
/** Stamps a patch centred on x (odd widths centre exactly) with its top row at y. */
function stampCentred(g, rows, x, y, opts) {
  const w = Math.max(...rows.map((r) => r.length));
  stamp(g, rows, Math.round(x - (w - 1) / 2), y, opts);
}

/**
 * Points along a smooth curve guided by control points (the first and last are its ends), each
 * with how far along the curve it lies (0 to 1). Three points make one quadratic arc.
 */
function curve(controls, stepsPerArc = 24) {
  const mid = (a, b) => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
  const n = controls.length - 1;
  const pts = [];
  for (let i = 1; i < n; i++) {
    const p0 = i === 1 ? controls[0] : mid(controls[i - 1], controls[i]);
    const p1 = controls[i];
    const p2 = i === n - 1 ? controls[n] : mid(controls[i], controls[i + 1]);
    for (let k = i === 1 ? 0 : 1; k <= stepsPerArc; k++) {
      const t = k / stepsPerArc, u = 1 - t;
      pts.push([u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0], u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]]);
    }
  }
  let length = 0;
  const at = pts.map((p, i) => (length += i ? Math.hypot(p[0] - pts[i - 1][0], p[1] - pts[i - 1][1]) : 0));
  return pts.map((p, i) => [p[0], p[1], at[i] / length]);
}

// ---------------------------------------------------------------------------------------------
// Face details, hand-drawn. Eyes are stamped unmirrored so both shine on the same side.

const EYES = {
  open: ["eew", "eee", "eee", ".e."],
  up: ["eew", "eee", "eee", "..."],
  closed: ["...", "...", "e.e", ".e."],
  happy: [".e.", "e.e", "...", "..."],
  wide: [".eee.", "ewwwe", "ewewe", "ewwwe", ".eee."],
  wideBehindGlass: ["eee", "ewe", "eee"], // the wide eye would fill a lens
};
// Eyebrows of the front head: the left one, the right one, and how high they sit over the eyes.
const BROWS = {
  wondering: { left: [".ee.", "e..e"], right: ["....", "eeee"], up: 5 },
};
// Nose and mouth of the front head, stamped centred under the eyes.
const MOUTHS_FRONT = {
  smile: [".eee.", "e.e.e", ".e.e."],
  open: [".eee.", "..e..", "eeeee", "epppe", ".eee."],
  o: [".eee.", "..e..", "..e..", ".e.e.", "..e.."],
  hmm: [".eee.", "..e..", ".ee.."],
};
const NOSE_SIDE = ["ee.", "wee", "eee"];

// ---------------------------------------------------------------------------------------------
// The head. Both heads return the points the outfits are anchored to: `crown` (top middle of the
// skull, where a hat sits) and `eyes` (between the eyes, or the eye in profile), plus the view.

/** Head seen from the front, centred on hx; hy is the eye line. */
function frontHead(g, hx, hy, face = {}) {
  const { eyes = "open", mouth = "smile", ears = "up" } = face;
  const L = (x, y) => [hx + x, hy + y]; // left-half coordinates (x <= 0) to grid
  // relaxed ears lean outwards and lose height
  const tip = ears === "up" ? L(-12, -17) : L(-15.5, -12.5);
  const innerTip = ears === "up" ? L(-10.5, -13.5) : L(-13, -10);
  const darkAbove = ears === "up" ? -12.5 : -9;
  const ear = mirrorX(hx, polygon([L(-11, -1), tip, L(-2.5, -8.5)]));
  const inner = mirrorX(hx, polygon([L(-9.5, -3), innerTip, L(-5, -8)]));
  fill(g, ear, (x, y) => (y - hy < darkAbove ? "k" : "o"));
  fill(g, inner, (x, y) => (y - hy < darkAbove ? null : "p"), null);
  const skull = ellipse(hx, hy - 1, 11.2, 8.6);
  const cheeks = mirrorX(hx, polygon([L(0.5, -2), L(-10, -2), L(-14.6, 2.6), L(-11.6, 3.6), L(-13.6, 6.4), L(-8.4, 8.2), L(-3, 9.8), L(0.5, 10.2)]));
  fill(g, union(skull, cheeks), (x, y) => {
    const ax = Math.abs(x - hx), dy = y - hy;
    if (dy >= 4 || (dy >= 1 && ax >= 2) || (ax >= 10 && dy >= 0)) return "c";
    if (((ax / 6) ** 2 + ((dy + 7.5) / 1.8) ** 2) <= 1) return "l";
    return "o";
  });
  const drawEyes = (swap = {}) => {
    const eye = EYES[swap[eyes] ?? eyes];
    const ew = eye[0].length;
    const ey = hy - 2 - (ew > 3 ? 1 : 0);
    stamp(g, eye, hx - 5 - Math.ceil(ew / 2), ey);
    stamp(g, eye, hx + 6 - Math.floor(ew / 2), ey);
    const brows = BROWS[face.brows];
    if (brows) {
      stamp(g, brows.left, hx - 8, hy - 2 - brows.up);
      stamp(g, brows.right, hx + 5, hy - 2 - brows.up);
    }
  };
  drawEyes();
  stampCentred(g, MOUTHS_FRONT[mouth], hx, hy + 3);
  return { view: "front", crown: [hx, hy - 10], eyes: [hx, hy - 0.5], closed: eyes === "closed", drawEyes };
}

/** Head in profile facing right; (hx, hy) is the middle of the skull at the eye line. */
function sideHead(g, hx, hy, face = {}) {
  const { eyes = "open" } = face;
  const P = (pts) => polygon(pts.map(([x, y]) => [hx + x, hy + y]));
  fill(g, P([[-1, -7], [4.5, -17.5], [6.5, -4]]), (x, y) => (y - hy < -12.5 ? "K" : "D"));
  fill(g, P([[-10.5, -2], [-9.5, -18], [-2, -8]]), (x, y) => (y - hy < -13 ? "k" : "o"));
  fill(g, P([[-8.5, -4], [-8.5, -14], [-4.5, -8]]), (x, y) => (y - hy < -13 ? null : "p"), null);
  const skull = ellipse(hx - 1, hy - 1, 10, 8.6);
  const snout = P([[2, -4.5], [9, -1.8], [14.6, 0.8], [14, 3.8], [9, 5.4], [1, 7.2]]);
  const jaw = P([[-8, 0], [-12.8, 4.6], [-9.4, 5.2], [-10.8, 8.2], [-4, 9.4], [3, 7.4], [2, 0]]);
  fill(g, union(skull, snout, jaw), (x, y) => {
    const dx = x - hx, dy = y - hy;
    if ((dx >= 3 && dy >= 2.5 - (dx - 3) * 0.12) || (dx < 3 && dy >= 4) || (dx < -7 && dy >= 2)) return dy >= 7 ? "s" : "c";
    if ((((dx + 2) / 6) ** 2 + ((dy + 7.5) / 1.8) ** 2) <= 1) return "l";
    return "o";
  });
  const drawEyes = (swap = {}) => {
    const eye = EYES[swap[eyes] ?? eyes];
    stamp(g, eye, hx + 4 - Math.floor(eye[0].length / 2), hy - 2 - (eye[0].length > 3 ? 1 : 0));
  };
  drawEyes();
  stamp(g, NOSE_SIDE, hx + 13, hy);
  stamp(g, ["e", ".eee"], hx + 9, hy + 5);
  return { view: "side", crown: [hx - 1, hy - 10], eyes: [hx + 5, hy - 1], closed: eyes === "closed", drawEyes };
}

// ---------------------------------------------------------------------------------------------
// Body parts.

const furShade = (cy, ry) => (x, y) => (y > cy + ry * 0.55 ? "d" : y < cy - ry * 0.6 ? "l" : "o");

/** A bushy tail along a curve; the last part of it is cream. */
function tail(g, controls, { thick = 5.5, tip = 0.72 } = {}) {
  const pts = curve(controls).map(([x, y, t]) => [x, y, t, (1.6 + thick * Math.sin(Math.PI * Math.min(1, t * 0.92 + 0.06)) ** 0.7) ** 2]);
  const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]), m = thick + 1.6;
  /** The position along the tail (0 at the root, 1 at the tip) of the disc a cell lies deepest in, or -1. */
  const along = (x, y) => {
    let best = -1, depth = 0;
    for (const [px, py, t, r2] of pts) {
      const d = r2 - ((x - px) ** 2 + (y - py) ** 2);
      if (d >= 0 && d >= depth) { depth = d; best = t; }
    }
    return best;
  };
  const shape = boxed([Math.min(...xs) - m, Math.min(...ys) - m, Math.max(...xs) + m, Math.max(...ys) + m], (x, y) => along(x, y) >= 0);
  fill(g, shape, (x, y) => (along(x, y) >= tip ? "c" : "o"));
}

/** A paw: a small dark oval resting at (x, y). */
const paw = (x, y, rx = 2.4, ry = 1.5) => ellipse(x, y, rx, ry);

/**
 * A leg from hip to foot, bent at the knee (halfway if not given): fur at the top, the last `dark`
 * part of its length dark, ending in a paw.
 */
function leg(g, hip, foot, { r = 1.7, dark = 0.45, far = false, knee = null } = {}) {
  const mid = knee || [(hip[0] + foot[0]) / 2, (hip[1] + foot[1]) / 2];
  const segments = [[hip, mid, r + 0.4], [mid, foot, r]];
  const lengths = segments.map(([a, b]) => Math.hypot(b[0] - a[0], b[1] - a[1]));
  const total = lengths[0] + lengths[1] || 1;
  /** How far along the leg (0 at the hip, 1 at the paw) the point nearest to a cell lies. */
  const along = (x, y) => {
    let best = 0, bd = Infinity, before = 0;
    segments.forEach(([a, b], i) => {
      const dx = b[0] - a[0], dy = b[1] - a[1];
      const t = Math.max(0, Math.min(1, ((x - a[0]) * dx + (y - a[1]) * dy) / (dx * dx + dy * dy || 1)));
      const d = (x - a[0] - t * dx) ** 2 + (y - a[1] - t * dy) ** 2;
      if (d < bd) { bd = d; best = (before + t * lengths[i]) / total; }
      before += lengths[i];
    });
    return best;
  };
  const shape = union(...segments.map(([a, b, w]) => stroke(a[0], a[1], b[0], b[1], w)), paw(foot[0] + 0.6, foot[1], r + 0.9, 1.4));
  fill(g, shape, (x, y) => (along(x, y) >= 1 - dark ? (far ? "K" : "k") : far ? "D" : "o"));
}

/** Sparkles around a celebrating fox. */
const SPARKLE = ["..#..", ".#y#.", "#yqy#", ".#y#.", "..#.."];
const SPARKLE_BIG = ["...#...", "..#y#..", ".#yqy#.", "#yqqqy#", ".#yqy#.", "..#y#..", "...#..."];
/** Short strokes beside a paw that taps. */
const TAP = ["#...", ".#..", "....", "....", "###.", "....", "....", ".#..", "#..."];

// ---------------------------------------------------------------------------------------------
// Outfits. Each has a front and a profile drawing, placed by the head's anchor points. The
// profile drawings face right like the head; walking left mirrors the whole frame (no outfit
// carries text, so a mirrored outfit reads the same).

const OUTFITS = {
  base: null,
  wizard: {
    front(g, { crown: [x, y] }) {
      fill(g, polygon([[x - 7.5, y + 0.5], [x + 7.5, y + 0.5], [x + 2.5, y - 12], [x + 8, y - 17.5], [x + 0.5, y - 15.5], [x - 3, y - 11]]),
        (px, py) => (py > y - 2.5 ? "V" : px > x + 2 ? "V" : "v"));
      fill(g, ellipse(x, y + 1, 14, 2.4), (px, py) => (py > y + 1 ? "V" : "v"));
      stampCentred(g, SPARKLE, x - 1, y - 8);
      stampCentred(g, ["y"], x + 3, y - 4);
    },
    side(g, { crown: [x, y] }) {
      fill(g, polygon([[x - 8, y + 0.5], [x + 7, y + 0.5], [x + 0, y - 12], [x - 6, y - 17], [x - 3, y - 10.5]]),
        (px, py) => (py > y - 2.5 ? "V" : px < x - 3 ? "V" : "v"));
      fill(g, ellipse(x, y + 1, 14.5, 2.2), (px, py) => (py > y + 1 ? "V" : "v"));
      stampCentred(g, SPARKLE, x + 0, y - 7);
    },
  },
  firefighter: {
    front(g, { crown: [x, y] }) {
      fill(g, ellipse(x, y + 2, 15, 2.6), (px, py) => (py > y + 2 ? "R" : "r"));
      fill(g, within(ellipse(x, y + 1, 10.5, 9), (px, py) => py <= y + 1), (px, py) => (px > x + 5 ? "R" : "r"));
      fill(g, polygon([[x - 3.5, y - 5], [x + 3.5, y - 5], [x + 3.5, y - 1], [x, y + 1.5], [x - 3.5, y - 1]]), (px, py) => (py > y - 1 ? "Y" : "y"));
      stampCentred(g, ["e"], x, y - 3);
    },
    side(g, { crown: [x, y] }) {
      // The ears fold under the helmet: nothing of them stays above the brim outside the dome.
      const dome = ellipse(x, y + 1, 10.5, 9);
      for (let py = Math.floor(y - 12); py <= y; py++)
        for (let px = Math.floor(x - 14); px <= Math.ceil(x + 14); px++) if (!dome(px, py)) g.set(px, py, ".");
      fill(g, polygon([[x - 16, y + 4.5], [x - 9, y + 0.5], [x + 11, y + 0.5], [x + 12, y + 2.5], [x - 9, y + 3], [x - 15, y + 6]]), (px, py) => (py > y + 1.5 ? "R" : "r"));
      fill(g, within(dome, (px, py) => py <= y + 1), (px, py) => (px < x - 5 ? "R" : "r"));
      fill(g, polygon([[x + 7, y - 6], [x + 10, y - 4], [x + 10, y + 0.5], [x + 7, y + 0.5]]), "y");
    },
  },
  police: {
    front(g, { crown: [x, y] }) {
      fill(g, polygon([[x - 9.5, y - 4.5], [x + 9.5, y - 4.5], [x + 7.5, y + 1], [x - 7.5, y + 1]]), (px, py) => (py > y - 1.5 ? "N" : "n"));
      fill(g, ellipse(x, y - 5, 9.5, 2.4), (px, py) => (py < y - 5.5 ? "n" : "N"));
      fill(g, within(ellipse(x, y + 1.5, 8.5, 2.6), (px, py) => py >= y + 1), "x");
      fill(g, polygon([[x - 2.5, y - 5], [x + 2.5, y - 5], [x + 2.5, y - 2], [x, y], [x - 2.5, y - 2]]), (px, py) => (py > y - 2 ? "Y" : "y"));
    },
    side(g, { crown: [x, y] }) {
      fill(g, polygon([[x - 12, y - 6], [x + 9, y - 7], [x + 8, y + 1], [x - 9, y + 1]]), (px, py) => (py > y - 2 ? "N" : "n"));
      fill(g, ellipse(x - 1, y - 7, 11.5, 2.2), (px, py) => (py < y - 7 ? "n" : "N"));
      fill(g, polygon([[x + 5, y], [x + 14, y + 1.5], [x + 13, y + 3], [x + 5, y + 2]]), "x");
      fill(g, polygon([[x + 4, y - 6], [x + 7, y - 6], [x + 7, y - 3], [x + 5.5, y - 1.5], [x + 4, y - 3]]), "y");
    },
  },
  glasses: {
    // Over closed eyes the lenses are dark and the glasses have slid a little down the nose, so
    // that a sleeping fox does not seem to stare out of two light lenses.
    front(g, { eyes: [x, y0], closed, drawEyes }) {
      const y = closed ? y0 + 1 : y0;
      for (const side of [-1, 1]) {
        const cx = x + side * 6;
        fill(g, minus(circle(cx, y, 4.4), circle(cx, y, 2.6)), "g", null);
        fill(g, circle(cx, y, 2.6), closed ? "B" : "b", null);
      }
      fill(g, rect(x - 1, y - 1, x + 1, y - 1), "g", null);
      drawEyes({ wide: "wideBehindGlass" });
    },
    side(g, { eyes: [x, y0], closed, drawEyes }) {
      const y = closed ? y0 + 1 : y0;
      fill(g, minus(circle(x, y, 4.4), circle(x, y, 2.6)), "g", null);
      fill(g, circle(x, y, 2.6), closed ? "B" : "b", null);
      fill(g, stroke(x - 4, y - 1, x - 11, y - 2, 0.6), "g", null);
      drawEyes({ wide: "wideBehindGlass" });
    },
  },
};

/** Draws a head of the given view and its outfit on top. */
function headWithOutfit(g, view, hx, hy, face, outfit) {
  const draw = view === "front" ? frontHead : sideHead;
  const anchors = draw(g, hx, hy, face);
  OUTFITS[outfit]?.[view](g, anchors);
  return anchors;
}

// ---------------------------------------------------------------------------------------------
// Poses. Each draws the fox on a grid of half the frame's size, back to front.

/** The walk: per frame, each leg's foot offset from its hip and lift off the ground. */
const GAIT = {
  // one leg's cycle over the six frames: forward and planted, pushed back, lifted, swung forward
  step: [
    { dx: 4, lift: 0 },
    { dx: 1.5, lift: 0 },
    { dx: -1, lift: 0 },
    { dx: -3.5, lift: 0 },
    { dx: -3, lift: 2 },
    { dx: 1.5, lift: 3 },
  ],
  // where each leg is in that cycle at frame 0 (a four-beat walk: hind, front, other hind, other front)
  phase: { nearHind: 0, nearFront: 2, farHind: 3, farFront: 5 },
  bob: [0, -1, 0, 0, -1, 0], // body height per frame
  headBob: [0, 0, -1, 0, 0, -1],
  tailSwing: [-3, -1, 1, 3, 1, -1], // tail tip height per frame
};

function walkPose(g, outfit, frame) {
  const ground = g.h - 2;
  const bx = 46, by = ground - 21 + GAIT.bob[frame];
  const legAt = (name, hip, far) => {
    const s = GAIT.step[(frame + GAIT.phase[name]) % 6];
    return { hip, foot: [hip[0] + s.dx, ground - s.lift], far };
  };
  const hindHip = [bx - 9, by + 1], frontHip = [bx + 8, by + 3];
  const hindLeg = ({ hip, foot, far }) =>
    leg(g, hip, foot, { far, dark: 0.5, knee: [hip[0] - 2 + (foot[0] - hip[0]) * 0.4, hip[1] + 11] });
  const frontLeg = ({ hip, foot, far }) => leg(g, hip, foot, { far, dark: 0.55 });
  // legs hang from under the body: far ones first, in shade
  hindLeg(legAt("farHind", [hindHip[0] + 3, hindHip[1]], true));
  frontLeg(legAt("farFront", [frontHip[0] + 2, frontHip[1]], true));
  hindLeg(legAt("nearHind", hindHip, false));
  frontLeg(legAt("nearFront", frontHip, false));
  const sw = GAIT.tailSwing[frame];
  tail(g, [[bx - 11, by - 2], [bx - 24, by + 1 + sw * 0.5], [bx - 33, by - 8 + sw]], { thick: 6 });
  const body = union(ellipse(bx, by, 13, 7.4), ellipse(bx + 9, by - 1, 6.5, 7.2), ellipse(hindHip[0] + 1, hindHip[1] + 1, 6, 7));
  fill(g, body, (x, y) => {
    if (x > bx + 6 && y > by - 3) return "c";
    if (y > by + 4.5 && x > hindHip[0] + 5) return "s";
    return furShade(by, 7.4)(x, y);
  });
  headWithOutfit(g, "side", bx + 15, by - 12 + GAIT.headBob[frame], {}, outfit);
}

/** Sitting, seen from the front, with the tail curled round to the right. `legs` lists the front legs on the ground. */
function sittingBody(g, cx, ground, { height = 28, legs = [-1, 1] } = {}) {
  const by = ground - height / 2;
  tail(g, [[cx + 7, ground - 9], [cx + 26, ground - 12], [cx + 20, ground - 1.5]], { thick: 5 });
  for (const side of [-1, 1]) fill(g, ellipse(cx + side * 9.5, ground - 6.5, 7, 6.5), furShade(ground - 6.5, 6.5));
  for (const side of [-1, 1]) fill(g, paw(cx + side * 13, ground - 1.2, 3.2, 1.4), "k");
  fill(g, ellipse(cx, by, 10.5, height / 2), (x, y) => {
    if (ellipse(cx, by - height * 0.14, 6, height * 0.34)(x, y)) return "c";
    return furShade(by, height / 2)(x, y);
  });
  for (const side of legs) {
    const lx = cx + side * 4.5;
    fill(g, union(rect(lx - 1.5, by, lx + 1.5, ground - 2), paw(lx + side * 0.5, ground - 1.3, 2.6, 1.4)), (x, y) => (y > by + height * 0.18 ? "k" : "o"));
  }
  return { shoulderY: by - height / 2 + 5 };
}

/** A front leg raised from the shoulder: fur, then a dark forearm and paw. */
function arm(g, shoulder, elbow, pawAt, far = false) {
  leg(g, shoulder, pawAt, { r: 1.8, dark: 0.22, knee: elbow, far });
}

const POSES = {
  idle(g, outfit) {
    const cx = 41, ground = g.h - 2;
    sittingBody(g, cx, ground, { height: 30 });
    headWithOutfit(g, "front", cx, ground - 38, { eyes: "open", mouth: "smile" }, outfit);
  },
  sleep(g, outfit) {
    // curled up: the back is a low mound, the head rests on the tail that wraps round the front
    const cx = 41, ground = g.h - 2;
    fill(g, ellipse(cx + 8, ground - 10, 20, 10.5), furShade(ground - 10, 10.5));
    tail(g, [[cx + 20, ground - 16], [cx + 32, ground - 12], [cx + 28, ground - 1], [cx + 12, ground - 3], [cx + 3, ground - 7]], { thick: 4.4, tip: 0.78 });
    headWithOutfit(g, "front", cx - 13, ground - 14, { eyes: "closed", mouth: "smile", ears: "relaxed" }, outfit);
  },
  wake(g, outfit) {
    // startled: arms flung out, tail puffed up, eyes wide
    const cx = 41, ground = g.h - 2;
    tail(g, [[cx + 5, ground - 8], [cx + 20, ground - 10], [cx + 24, ground - 28]], { thick: 6.5 });
    const { shoulderY } = sittingBody(g, cx, ground, { height: 26 });
    for (const side of [-1, 1]) arm(g, [cx + side * 7, shoulderY], [cx + side * 13, shoulderY - 2], [cx + side * 19, shoulderY - 9]);
    headWithOutfit(g, "front", cx, ground - 33, { eyes: "wide", mouth: "o" }, outfit);
  },
  celebrate(g, outfit) {
    // a jump for joy: both arms up, legs apart, tail high
    const cx = 41, ground = g.h - 2;
    tail(g, [[cx + 6, ground - 10], [cx + 22, ground - 14], [cx + 22, ground - 30]], { thick: 6 });
    for (const side of [-1, 1]) leg(g, [cx + side * 5, ground - 10], [cx + side * 11, ground - 0.5], { r: 1.9, dark: 0.5 });
    fill(g, ellipse(cx, ground - 15, 10, 12), (x, y) => (ellipse(cx, ground - 18, 6, 8)(x, y) ? "c" : furShade(ground - 15, 12)(x, y)));
    for (const side of [-1, 1]) arm(g, [cx + side * 7, ground - 21], [cx + side * 14, ground - 27], [cx + side * 18, ground - 40]);
    headWithOutfit(g, "front", cx, ground - 34, { eyes: "happy", mouth: "open" }, outfit);
    stampCentred(g, SPARKLE_BIG, cx - 30, 14);
    stampCentred(g, SPARKLE, cx + 31, 24);
    stampCentred(g, SPARKLE, cx - 34, 40);
  },
  nudge(g, outfit) {
    // sitting sideways, tapping at the viewer with a front paw
    const cx = 36, ground = g.h - 2;
    tail(g, [[cx - 8, ground - 6], [cx - 22, ground - 8], [cx - 30, ground - 20]], { thick: 5.5 });
    leg(g, [cx + 4, ground - 14], [cx + 6, ground - 1], { far: true, dark: 0.5 });
    fill(g, union(ellipse(cx + 1, ground - 14, 9, 13), ellipse(cx - 3, ground - 7, 9.5, 7)), (x, y) =>
      x > cx + 3 && y < ground - 9 ? "c" : furShade(ground - 14, 13)(x, y));
    fill(g, ellipse(cx - 4, ground - 7.5, 7, 6), furShade(ground - 7.5, 6));
    fill(g, paw(cx + 2, ground - 1.2, 3.6, 1.4), "k");
    headWithOutfit(g, "side", cx + 4, ground - 36, {}, outfit);
    arm(g, [cx + 4, ground - 19], [cx + 11, ground - 19], [cx + 20, ground - 24]);
    stamp(g, TAP, cx + 25, ground - 31);
  },
  thinking(g, outfit) {
    // sitting, one paw at the chin, eyes turned up
    const cx = 41, ground = g.h - 2;
    const { shoulderY } = sittingBody(g, cx, ground, { height: 28, legs: [1] });
    const hy = ground - 36;
    headWithOutfit(g, "front", cx, hy, { eyes: "up", mouth: "hmm", brows: "wondering" }, outfit);
    arm(g, [cx - 6, shoulderY + 1], [cx - 11, ground - 11], [cx - 4, hy + 8.5]);
  },
};

// ---------------------------------------------------------------------------------------------
// Frames: kind, pixel size (twice the grid) and how to draw it.

// Every frame is one picture size, so that the page, which fits a frame to the fox's box, draws
// every pose at one scale and the fox keeps its size. Each pose is drawn on a grid of its own
// (`w` x `h` pixels, the room it needs) and put on the frame at the bottom, in the middle.
const FRAME_W = 184;
const FRAME_H = 158;

const FRAMES = [
  { kind: "idle", w: 166, h: 158, draw: POSES.idle },
  { kind: "sleep", w: 166, h: 124, draw: POSES.sleep },
  { kind: "wake", w: 166, h: 142, draw: POSES.wake },
  { kind: "celebrate", w: 166, h: 148, draw: POSES.celebrate },
  { kind: "nudge", w: 166, h: 146, draw: POSES.nudge },
  { kind: "thinking", w: 166, h: 146, draw: POSES.thinking },
  ...[0, 1, 2, 3, 4, 5].map((i) => ({ kind: `walk-right-${i}`, w: 184, h: 146, draw: (g, o) => walkPose(g, o, i) })),
  ...[0, 1, 2, 3, 4, 5].map((i) => ({ kind: `walk-left-${i}`, w: 184, h: 146, draw: (g, o) => walkPose(g, o, i), mirror: true })),
];
const OUTFIT_NAMES = Object.keys(OUTFITS);

function drawFrame(frame, outfit) {
  const pose = new Grid(frame.w / 2, frame.h / 2);
  frame.draw(pose, outfit);
  const gw = FRAME_W / 2, gh = FRAME_H / 2;
  let g = pose.crop(-Math.floor((gw - pose.w) / 2), pose.h - gh, gw, gh);
  if (frame.mirror) g = g.mirrored();
  return g;
}

/** The head alone, in a 32 x 32 grid, for the icons. */
function drawIconHead() {
  const g = new Grid(48, 48);
  frontHead(g, 24, 26, { eyes: "open", mouth: "smile" });
  const [x0, y0, x1, y1] = g.extent();
  const w = x1 - x0 + 1, h = y1 - y0 + 1;
  return g.crop(x0 - Math.floor((32 - w) / 2), y0 - Math.floor((32 - h) / 2), 32, 32);
}

// ---------------------------------------------------------------------------------------------
// PNG output: 8-bit RGBA, the best filter per row, maximum compression.

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), body.length + 4);
  return out;
}
function paeth(a, b, c) {
  const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}
/** Encodes a grid, each cell `scale` pixels square. */
function encodePng(g, scale) {
  const width = g.w * scale, height = g.h * scale, stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  let prev = new Uint8Array(stride);
  let row = new Uint8Array(stride);
  const candidate = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const gy = Math.floor(y / scale);
    for (let x = 0; x < width; x++) row.set(RGBA[g.c[gy * g.w + Math.floor(x / scale)]], x * 4);
    const at = y * (stride + 1);
    // the filter whose output has the smallest sum of magnitudes; a repeated row is all zeros with "up"
    let best = 0, bestCost = Infinity;
    for (let f = 0; f < 5 && bestCost > 0; f++) {
      let cost = 0;
      for (let i = 0; i < stride; i++) {
        const a = i >= 4 ? row[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
        const predicted = f === 0 ? 0 : f === 1 ? a : f === 2 ? b : f === 3 ? (a + b) >> 1 : paeth(a, b, c);
        const v = (row[i] - predicted) & 0xff;
        candidate[i] = v;
        cost += v < 128 ? v : 256 - v;
        if (cost >= bestCost) break;
      }
      if (cost < bestCost) {
        bestCost = cost;
        best = f;
        raw.set(candidate, at + 1);
      }
    }
    raw[at] = best;
    [prev, row] = [row, prev];
  }
  return pngFile(width, height, deflateSync(raw, { level: 9, memLevel: 9 }));
}

/** The file around compressed, filtered rows of 8-bit RGBA pixels. */
function pngFile(width, height, compressed) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, standard filters, not interlaced
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", compressed),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// ---------------------------------------------------------------------------------------------
// Contact sheets: every frame enlarged on a checkered background, and the taskbar size as the
// page shows it (scaled to fit with nearest-neighbour sampling).

function sheet(cells, columns, scale, gap = 8) {
  const cw = Math.max(...cells.map((c) => c.w)) * scale, ch = Math.max(...cells.map((c) => c.h)) * scale;
  const rows = Math.ceil(cells.length / columns);
  const w = columns * (cw + gap) + gap, h = rows * (ch + gap) + gap;
  const px = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const v = ((x >> 3) + (y >> 3)) & 1 ? 214 : 236;
      px.set([v, v, v + 6, 255], (y * w + x) * 4);
    }
  cells.forEach((cell, i) => {
    const ox = gap + (i % columns) * (cw + gap), oy = gap + Math.floor(i / columns) * (ch + gap);
    for (let y = 0; y < cell.h * scale; y++)
      for (let x = 0; x < cell.w * scale; x++) {
        const c = cell.rgba(Math.floor(x / scale), Math.floor(y / scale));
        if (c[3]) px.set(c, ((oy + ch - cell.h * scale + y) * w + ox + x) * 4);
      }
  });
  return { w, h, px };
}
function rawPng(w, h, px) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) raw.set(px.subarray(y * w * 4, (y + 1) * w * 4), y * (w * 4 + 1) + 1);
  return pngFile(w, h, deflateSync(raw, { level: 1 }));
}
const gridCell = (g) => ({ w: g.w * 2, h: g.h * 2, rgba: (x, y) => RGBA[g.c[(y >> 1) * g.w + (x >> 1)]] });
/** The frame as the page shows it in a box of bw x bh: contained, nearest-neighbour. */
function fitted(g, bw, bh) {
  const s = Math.min(bw / (g.w * 2), bh / (g.h * 2));
  const w = Math.round(g.w * 2 * s), h = Math.round(g.h * 2 * s);
  return { w, h, rgba: (x, y) => RGBA[g.c[Math.floor(Math.floor((y + 0.5) / s) / 2) * g.w + Math.floor(Math.floor((x + 0.5) / s) / 2)]] };
}

function writeSheets(dir, frames) {
  mkdirSync(dir, { recursive: true });
  for (const outfit of OUTFIT_NAMES) {
    const cells = FRAMES.map((f) => gridCell(frames[outfit][f.kind]));
    const s = sheet(cells, 6, 1);
    writeFileSync(join(dir, `sheet-${outfit}.png`), rawPng(s.w, s.h, s.px));
    for (const [part, from] of [["a", 0], ["b", 6]]) {
      const z = sheet(cells.slice(from, from + 6), 3, 2);
      writeFileSync(join(dir, `zoom-${outfit}-${part}.png`), rawPng(z.w, z.h, z.px));
    }
  }
  const walk = OUTFIT_NAMES.map((o) => [0, 1, 2, 3, 4, 5].map((i) => gridCell(frames[o][`walk-right-${i}`]))).flat();
  let s = sheet(walk, 6, 1);
  writeFileSync(join(dir, "sheet-walk.png"), rawPng(s.w, s.h, s.px));
  for (const [mode, bw, bh] of [["taskbar", 72, 48], ["small", 122, 96]]) {
    const cells = OUTFIT_NAMES.map((o) => FRAMES.slice(0, 12).map((f) => fitted(frames[o][f.kind], bw, bh))).flat();
    const zoom = mode === "taskbar" ? 4 : 2;
    const big = cells.map((c) => ({ w: c.w * zoom, h: c.h * zoom, rgba: (x, y) => c.rgba(Math.floor(x / zoom), Math.floor(y / zoom)) }));
    for (let part = 0; part < 2; part++) {
      s = sheet(big.filter((_, i) => Math.floor(i / 6) % 2 === part), 6, 1);
      writeFileSync(join(dir, `sheet-${mode}-x${zoom}-${part ? "walk" : "still"}.png`), rawPng(s.w, s.h, s.px));
    }
  }
}

// ---------------------------------------------------------------------------------------------

function main() {
  const options = {};
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i += 2) {
    if (!["--out", "--sheet"].includes(args[i]) || !args[i + 1]) {
      console.error("usage: gen-fox-art.mjs [--out DIR] [--sheet DIR]");
      process.exit(2);
    }
    options[args[i]] = args[i + 1];
  }
  const root = resolve(options["--out"] ?? join(dirname(fileURLToPath(import.meta.url)), ".."));
  const frames = {};
  for (const outfit of OUTFIT_NAMES) {
    frames[outfit] = {};
    mkdirSync(join(root, "assets/fox", outfit), { recursive: true });
    for (const frame of FRAMES) {
      const g = drawFrame(frame, outfit);
      frames[outfit][frame.kind] = g;
      writeFileSync(join(root, "assets/fox", outfit, `${frame.kind}.png`), encodePng(g, 2));
    }
  }
  const head = drawIconHead();
  const big = encodePng(head, 16);
  mkdirSync(join(root, "assets/tray"), { recursive: true });
  mkdirSync(join(root, "public"), { recursive: true });
  writeFileSync(join(root, "assets/tray/fox-head-32.png"), encodePng(head, 1));
  writeFileSync(join(root, "assets/tray/fox-head-512.png"), big);
  writeFileSync(join(root, "public/fox-head-transparent.png"), big);
  writeFileSync(join(root, "public/logo.png"), big);
  if (options["--sheet"]) writeSheets(resolve(options["--sheet"]), frames);
}

main();
