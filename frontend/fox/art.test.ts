// The fox's pictures: every frame of every outfit is there at its size, in 8-bit RGBA with a
// transparent background, the walk is six different frames each way, outfits show on every frame,
// and the drawing script reproduces the committed files exactly.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { inflateSync } from "node:zlib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { foxAppearances } from "../store/settings";
import { foxFrameKinds } from "./foxFrames";
import { foxSizes } from "./foxSizes";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
// The pictures the pages load: every outfit, every kind with its size.
const outfits: string[] = [...foxAppearances];
const steps = [0, 1, 2, 3, 4, 5];
const kinds: [string, number, number][] = foxFrameKinds.map((k) => [k.kind, k.width, k.height]);

interface Picture {
  width: number;
  height: number;
  bitDepth: number;
  colourType: number;
  pixels: Uint8Array; // RGBA, row by row
}

/** Decodes a non-interlaced PNG (enough for the pictures the script writes). */
function decodePng(bytes: Buffer): Picture {
  expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  let at = 8;
  let header: Buffer | null = null;
  const data: Buffer[] = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("ascii", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") header = body;
    if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  if (!header) throw new Error("no IHDR chunk");
  const width = header.readUInt32BE(0), height = header.readUInt32BE(4);
  const bitDepth = header[8], colourType = header[9];
  expect(header[12]).toBe(0); // not interlaced
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const pixels = new Uint8Array(stride * height);
  if (bitDepth !== 8 || colourType !== 6) return { width, height, bitDepth, colourType, pixels };
  expect(raw.length).toBe((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = y * stride;
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? pixels[out + i - 4] : 0;
      const b = y > 0 ? pixels[out - stride + i] : 0;
      const c = i >= 4 && y > 0 ? pixels[out - stride + i - 4] : 0;
      let predicted: number;
      if (filter === 0) predicted = 0;
      else if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else throw new Error(`unknown filter ${filter}`);
      pixels[out + i] = (line[i] + predicted) & 0xff;
    }
  }
  return { width, height, bitDepth, colourType, pixels };
}

const read = (...parts: string[]) => decodePng(readFileSync(join(root, ...parts)));
const decoded = new Map<string, Picture>();
function frame(outfit: string, kind: string): Picture {
  const key = `${outfit}/${kind}`;
  if (!decoded.has(key)) decoded.set(key, read("assets", "fox", outfit, `${kind}.png`));
  return decoded.get(key)!;
}
const alphaAt = (p: Picture, x: number, y: number) => p.pixels[(y * p.width + x) * 4 + 3];
const same = (a: Picture, b: Picture) => Buffer.from(a.pixels).equals(Buffer.from(b.pixels));

function mirrored(p: Picture): Uint8Array {
  const out = new Uint8Array(p.pixels.length);
  for (let y = 0; y < p.height; y++)
    for (let x = 0; x < p.width; x++)
      out.set(p.pixels.subarray((y * p.width + x) * 4, (y * p.width + x) * 4 + 4), (y * p.width + p.width - 1 - x) * 4);
  return out;
}

describe("fox frames", () => {
  it.each(outfits)("%s has every kind at its size, in 8-bit RGBA, drawn on a transparent background", (outfit) => {
    expect(readdirSync(join(root, "assets", "fox", outfit)).sort()).toEqual(kinds.map(([kind]) => `${kind}.png`).sort());
    for (const [kind, width, height] of kinds) {
      const p = frame(outfit, kind);
      expect({ kind, width: p.width, height: p.height, bitDepth: p.bitDepth, colourType: p.colourType }).toEqual({
        kind, width, height, bitDepth: 8, colourType: 6,
      });
      for (const [x, y] of [[0, 0], [width - 1, 0], [0, height - 1], [width - 1, height - 1]]) expect(alphaAt(p, x, y)).toBe(0);
      let opaque = 0;
      for (let i = 3; i < p.pixels.length; i += 4) if (p.pixels[i] === 255) opaque++;
      // the fox fills a good part of the frame, and the rest is see-through
      expect(opaque / (width * height)).toBeGreaterThan(0.12);
      expect(opaque / (width * height)).toBeLessThan(0.7);
      // the fox stands on the bottom edge: its outline is in the last row
      let bottom = 0;
      for (let x = 0; x < width; x++) if (alphaAt(p, x, height - 1) === 255) bottom++;
      expect(bottom, `${outfit}/${kind} touches the floor`).toBeGreaterThan(0);
    }
  });

  it.each(outfits)("%s walks in six different frames each way, the left ones mirroring the right", (outfit) => {
    for (const side of ["left", "right"]) {
      const walk = steps.map((i) => frame(outfit, `walk-${side}-${i}`));
      for (let i = 0; i < 6; i++) for (let j = i + 1; j < 6; j++) expect(same(walk[i], walk[j]), `${side} ${i} vs ${j}`).toBe(false);
    }
    for (const i of steps) {
      const left = frame(outfit, `walk-left-${i}`);
      expect(Buffer.from(left.pixels).equals(Buffer.from(mirrored(frame(outfit, `walk-right-${i}`)))), `step ${i}`).toBe(true);
    }
  });

  it("is drawn at one scale in every pose and size: the page fits each picture to the fox's box", () => {
    for (const mode of ["taskbar", "small", "big"] as const) {
      const box = foxSizes[mode];
      const scales = new Set(
        outfits.flatMap((o) =>
          kinds.map(([kind]) => {
            const p = frame(o, kind);
            return Math.min(box.characterWidth / p.width, box.characterHeight / p.height).toFixed(6);
          }),
        ),
      );
      expect([...scales], mode).toHaveLength(1);
    }
  });

  it("shows a sleeping fox with glasses behind dark lenses, and an awake one behind light ones", () => {
    const lightLens = (p: Picture) => {
      let n = 0;
      for (let i = 0; i < p.pixels.length; i += 4) if (p.pixels[i] === 196 && p.pixels[i + 1] === 232 && p.pixels[i + 2] === 250) n++;
      return n;
    };
    expect(lightLens(frame("glasses", "sleep"))).toBe(0);
    for (const kind of ["idle", "thinking", "wake"]) expect(lightLens(frame("glasses", kind)), kind).toBeGreaterThan(20);
  });

  it("keeps the firefighter's ears under the helmet while walking: no fur above the helmet in any of its columns", () => {
    const helmet = new Set(["222,52,44", "150,30,26", "255,214,64", "214,150,30"]);
    const fur = new Set(["232,119,46", "247,155,82", "190,84,30", "150,62,24", "58,37,32", "36,23,20", "240,150,140"]);
    for (const side of ["left", "right"])
      for (const i of steps) {
        const p = frame("firefighter", `walk-${side}-${i}`);
        const at = (x: number, y: number) => [...p.pixels.subarray((y * p.width + x) * 4, (y * p.width + x) * 4 + 3)].join(",");
        for (let x = 0; x < p.width; x++) {
          let top = -1;
          for (let y = 0; y < p.height && top < 0; y++) if (helmet.has(at(x, y))) top = y;
          for (let y = 0; y < top; y++) expect(fur.has(at(x, y)), `walk-${side}-${i} at ${x},${y}`).toBe(false);
        }
      }
  });

  it.each(outfits.filter((o) => o !== "base"))("%s changes every frame of the base fox", (outfit) => {
    for (const [kind] of kinds) expect(same(frame(outfit, kind), frame("base", kind)), kind).toBe(false);
  });
});

describe("tray image, window icon and logo", () => {
  it("are the fox head at 512 and 32 pixels, and the pages' images are the tray image", () => {
    const tray = read("assets", "tray", "fox-head-512.png");
    const icon = read("assets", "tray", "fox-head-32.png");
    expect([tray.width, tray.height, tray.bitDepth, tray.colourType]).toEqual([512, 512, 8, 6]);
    expect([icon.width, icon.height, icon.bitDepth, icon.colourType]).toEqual([32, 32, 8, 6]);
    expect(alphaAt(icon, 0, 0)).toBe(0);
    // the large image is the small one with every pixel a 16 x 16 block
    const blown = new Uint8Array(512 * 512 * 4);
    for (let y = 0; y < 512; y++)
      for (let x = 0; x < 512; x++) blown.set(icon.pixels.subarray(((y >> 4) * 32 + (x >> 4)) * 4, ((y >> 4) * 32 + (x >> 4)) * 4 + 4), (y * 512 + x) * 4);
    expect(Buffer.from(tray.pixels).equals(Buffer.from(blown))).toBe(true);
    const trayBytes = readFileSync(join(root, "assets", "tray", "fox-head-512.png"));
    for (const page of ["logo.png", "fox-head-transparent.png"]) expect(readFileSync(join(root, "public", page)).equals(trayBytes)).toBe(true);
  });
});

describe("the drawing script", () => {
  let out = "";
  beforeAll(() => {
    out = mkdtempSync(join(tmpdir(), "fox-art-"));
  });
  afterAll(() => rmSync(out, { recursive: true, force: true }));

  it("writes exactly the committed files, byte for byte", () => {
    const run = spawnSync(process.execPath, [join(root, "scripts", "gen-fox-art.mjs"), "--out", out], { encoding: "utf8" });
    expect(run.stderr).toBe("");
    expect(run.status).toBe(0);
    const files = (dir: string): string[] =>
      readdirSync(dir).flatMap((name) => (statSync(join(dir, name)).isDirectory() ? files(join(dir, name)) : [join(dir, name)]));
    const written = files(out).map((f) => relative(out, f)).sort();
    expect(written).toEqual(
      [
        ...outfits.flatMap((o) => kinds.map(([kind]) => join("assets", "fox", o, `${kind}.png`))),
        join("assets", "tray", "fox-head-32.png"),
        join("assets", "tray", "fox-head-512.png"),
        join("public", "fox-head-transparent.png"),
        join("public", "logo.png"),
      ].sort(),
    );
    const differing = written.filter((f) => !readFileSync(join(out, f)).equals(readFileSync(join(root, f))));
    expect(differing).toEqual([]);
  });
});
