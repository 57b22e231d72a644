// The memory map: the user at the centre, the five categories around it and the facts around their
// categories. Everything here is pure: the nodes and links built from the grouped memories, the
// deterministic force layout, the web of nearest-neighbour links between facts, the per-frame drift
// of the displayed positions and the stored animation switch.
import { memoryCategories, type MemoryCategory, type MemoryGroups } from "./memories";

export const memoryCategoryColors: Record<MemoryCategory, string> = {
  identity: "#4fc3f7",
  habit: "#b388ff",
  activity: "#ffb74d",
  preference: "#69f0ae",
  knowledge: "#f06292",
};

export const memoryCategoryEmoji: Record<MemoryCategory, string> = {
  identity: "🧑",
  habit: "🔁",
  activity: "🛠\u{FE0F}",
  preference: "❤\u{FE0F}",
  knowledge: "💡",
};

/** The picture's coordinate system: 760 by 500 units around the origin. */
export const graphViewBox = "-380 -250 760 500";
export const graphViewWidth = 760;
export const factsPerSection = 14;
export const graphMaxRadius = 215;
export const minZoom = 0.4;
export const maxZoom = 3.5;
export const graphAnimationKey = "tavo.memgraph.animate";
export const bridgeColor = "#8a93a3";
/** Squared layout distance below which a fact gets a bridge to its nearest fact of another category. */
export const bridgeMaxDistanceSq = 11000;

export const centerId = "you";

export type GraphNodeKind = "center" | "section" | "fact";

export interface GraphNode {
  id: string;
  kind: GraphNodeKind;
  cat?: MemoryCategory;
  label: string;
  /** Facts: the whole value, its source and its confidence. */
  full?: string;
  source?: string | null;
  conf?: number;
}

export interface GraphLink {
  a: string;
  b: string;
  cat: MemoryCategory;
}

export interface WebLink {
  a: string;
  b: string;
  color: string;
  bridge: boolean;
}

export interface Point {
  x: number;
  y: number;
}

export type Positions = Map<string, Point>;

/** A number in [0, 1) that depends only on the text. */
export function stableHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) % 997;
  return h / 997;
}

/** The text on one line, cut to `n` characters with an ellipsis. */
export function shortLabel(text: string, n: number): string {
  const line = text.replace(/\s+/g, " ").trim();
  return line.length > n ? line.slice(0, n - 1) + "…" : line;
}

export interface MemoryGraphModel {
  nodes: GraphNode[];
  links: GraphLink[];
  /** Size factor of the drawn nodes, smaller as the graph fills up. */
  scale: number;
  /** Every memory of each category, shown or not (the section labels count them all). */
  counts: Record<MemoryCategory, number>;
}

/** The scale of the drawn nodes for `n` nodes. */
export function nodeScale(n: number): number {
  const count = Math.min(76, Math.max(6, n));
  return Math.max(0.5, Math.min(1, Math.sqrt(18 / Math.max(count, 9))));
}

/**
 * The nodes and links of the map: the centre, then each category's section followed by its
 * newest `factsPerSection` facts.
 */
export function buildMemoryGraph(groups: MemoryGroups, t: (key: string) => string): MemoryGraphModel {
  const nodes: GraphNode[] = [{ id: centerId, kind: "center", label: t("mem.you") }];
  const links: GraphLink[] = [];
  const counts = {} as Record<MemoryCategory, number>;
  for (const cat of memoryCategories) {
    const sectionId = `sec:${cat}`;
    nodes.push({ id: sectionId, kind: "section", cat, label: t(`mem.section.${cat}`) });
    links.push({ a: centerId, b: sectionId, cat });
    counts[cat] = groups[cat].length;
    for (const m of groups[cat].slice(0, factsPerSection)) {
      const id = `m:${m.id}`;
      nodes.push({ id, kind: "fact", cat, label: shortLabel(m.value, 16), full: m.value, source: m.source, conf: m.confidence });
      links.push({ a: sectionId, b: id, cat });
    }
  }
  return { nodes, links, scale: nodeScale(nodes.length), counts };
}

const iterations = 200;

/**
 * Where the layout starts: the centre at the origin, the sections on a circle of radius 120 from
 * straight above, each fact beyond the node that links to it (the origin when none) at a hashed
 * angle and distance.
 */
export function layoutStart(nodes: readonly GraphNode[], links: readonly GraphLink[]): Positions {
  const out: Positions = new Map();
  const sections = nodes.filter((node) => node.kind === "section");
  const sectionCount = Math.max(1, sections.length);
  sections.forEach((node, i) => {
    const a = ((-90 + i * (360 / sectionCount)) * Math.PI) / 180;
    out.set(node.id, { x: 120 * Math.cos(a), y: 120 * Math.sin(a) });
  });
  const parent = new Map<string, string>();
  for (const link of links) parent.set(link.b, link.a);
  for (const node of nodes) {
    if (node.kind === "section") continue;
    if (node.kind !== "fact") {
      out.set(node.id, { x: 0, y: 0 });
      continue;
    }
    const p = out.get(parent.get(node.id) ?? "") ?? { x: 0, y: 0 };
    const a = stableHash(node.id) * 2 * Math.PI;
    const d = 26 + stableHash(node.id + "r") * 40;
    out.set(node.id, { x: 1.5 * p.x + d * Math.cos(a), y: 1.5 * p.y + d * Math.sin(a) });
  }
  return out;
}

/** Deterministic force layout: the same nodes and links always give the same positions. */
export function layoutMemoryGraph(nodes: readonly GraphNode[], links: readonly GraphLink[]): Positions {
  const n = nodes.length;
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  const index = new Map<string, number>();
  const start = layoutStart(nodes, links);
  nodes.forEach((node, i) => {
    index.set(node.id, i);
    xs[i] = start.get(node.id)!.x;
    ys[i] = start.get(node.id)!.y;
  });

  const cats = nodes.map((node) => node.cat);
  const springs = links
    .map((link) => ({ a: index.get(link.a), b: index.get(link.b), rest: link.a === centerId ? 120 : 48 }))
    .filter((s): s is { a: number; b: number; rest: number } => s.a !== undefined && s.b !== undefined);
  const fx = new Float64Array(n);
  const fy = new Float64Array(n);
  const clamp = (v: number) => Math.max(-20, Math.min(20, v));

  for (let t = 0; t < iterations; t++) {
    fx.fill(0);
    fy.fill(0);
    for (let i = 0; i < n; i++) {
      for (let j = i + 1; j < n; j++) {
        let dx = xs[i] - xs[j];
        let dy = ys[i] - ys[j];
        let q = dx * dx + dy * dy;
        if (q < 1) {
          dx = i - j;
          dy = 1;
          q = 2;
        }
        const k = cats[i] !== undefined && cats[i] === cats[j] ? 0.45 : 1;
        const p = (2600 * k) / q;
        const s = Math.sqrt(q);
        const ux = (dx / s) * p;
        const uy = (dy / s) * p;
        fx[i] += ux;
        fy[i] += uy;
        fx[j] -= ux;
        fy[j] -= uy;
      }
    }
    for (const { a, b, rest } of springs) {
      const dx = xs[b] - xs[a];
      const dy = ys[b] - ys[a];
      const l = Math.sqrt(dx * dx + dy * dy) || 1;
      const y = (l - rest) * 0.07;
      fx[a] += (dx / l) * y;
      fy[a] += (dy / l) * y;
      fx[b] -= (dx / l) * y;
      fy[b] -= (dy / l) * y;
    }
    const c = Math.max(0.15, 1 - t / iterations);
    for (let i = 0; i < n; i++) {
      if (nodes[i].kind === "center") continue;
      xs[i] += clamp(fx[i] * c);
      ys[i] += clamp(fy[i] * c);
    }
  }

  // Fit the whole map within the largest radius.
  let r = 1;
  for (let i = 0; i < n; i++) r = Math.max(r, Math.hypot(xs[i], ys[i]));
  const fit = graphMaxRadius / r < 1 ? graphMaxRadius / r : 1;
  const out: Positions = new Map();
  nodes.forEach((node, i) => out.set(node.id, { x: xs[i] * fit, y: ys[i] * fit }));
  return out;
}

/**
 * The links drawn between facts: each fact to its three nearest facts of its own category, and a
 * bridge from each fact to the nearest fact of another category when that one lies close enough.
 */
export function webLinks(nodes: readonly GraphNode[], positions: Positions): WebLink[] {
  const facts = nodes.filter((node) => node.kind === "fact" && positions.has(node.id));
  const at = (node: GraphNode) => positions.get(node.id)!;
  const distSq = (a: GraphNode, b: GraphNode) => {
    const p = at(a);
    const q = at(b);
    return (p.x - q.x) ** 2 + (p.y - q.y) ** 2;
  };
  const out: WebLink[] = [];
  const seen = new Set<string>();
  const add = (a: string, b: string, color: string, bridge: boolean) => {
    if (a === b) return;
    const pair = a < b ? `${a}\n${b}` : `${b}\n${a}`;
    if (seen.has(pair)) return;
    seen.add(pair);
    out.push({ a, b, color, bridge });
  };

  for (const cat of memoryCategories) {
    const own = facts.filter((node) => node.cat === cat);
    for (const fact of own) {
      const nearest = own
        .filter((other) => other !== fact)
        .map((other, order) => ({ other, order, d: distSq(fact, other) }))
        .sort((x, y) => x.d - y.d || x.order - y.order)
        .slice(0, 3);
      for (const { other } of nearest) add(fact.id, other.id, memoryCategoryColors[cat], false);
    }
  }

  for (const fact of facts) {
    let best: GraphNode | null = null;
    let bestD = Infinity;
    for (const other of facts) {
      if (other.cat === fact.cat) continue;
      const d = distSq(fact, other);
      if (d < bestD) {
        best = other;
        bestD = d;
      }
    }
    if (best && bestD < bridgeMaxDistanceSq) add(fact.id, best.id, bridgeColor, true);
  }
  return out;
}

/** Where a node is headed: the centre stays at the origin, a pinned node at its pin. */
export function targetOf(id: string, layout: Positions, pins: Positions): Point {
  if (id === centerId) return { x: 0, y: 0 };
  return pins.get(id) ?? layout.get(id) ?? { x: 0, y: 0 };
}

/**
 * The displayed positions after a new layout: known nodes stay where they are shown, new ones
 * start at 0.3 of their layout position (they spread out from the centre).
 */
export function carryDisplayed(previous: Positions, layout: Positions): Positions {
  const out: Positions = new Map();
  for (const [id, p] of layout) out.set(id, previous.get(id) ?? { x: p.x * 0.3, y: p.y * 0.3 });
  return out;
}

const easing = 0.07;
const driftAmplitude = 2.6;

/**
 * One animation step at time `seconds`: the dragged node sits on its target, every other node
 * moves 7 % of the way to its target plus a slow drift per display frame of 1/60 s. `frames` is
 * the number of such frames the step stands for (the loop skips frames while nothing moves
 * visibly), so the nodes move the same way whatever the pace of the steps. Changes `displayed`
 * in place.
 */
export function driftStep(
  displayed: Positions,
  layout: Positions,
  pins: Positions,
  dragged: string | null,
  seconds: number,
  frames = 1,
): void {
  const k = frames === 1 ? easing : 1 - Math.pow(1 - easing, frames);
  for (const id of layout.keys()) {
    const target = targetOf(id, layout, pins);
    if (id === dragged) {
      displayed.set(id, { ...target });
      continue;
    }
    const phase = stableHash(id) * 2 * Math.PI;
    const amp = id === centerId ? 0 : driftAmplitude;
    const gx = target.x + amp * Math.sin(0.7 * seconds + phase);
    const gy = target.y + amp * Math.cos(0.6 * seconds + 1.4 * phase);
    const p = displayed.get(id) ?? target;
    displayed.set(id, { x: p.x + (gx - p.x) * k, y: p.y + (gy - p.y) * k });
  }
}

export function clampZoom(zoom: number): number {
  return Math.min(maxZoom, Math.max(minZoom, zoom));
}

/** The zoom after one wheel step: in when scrolling up (a negative delta), out otherwise. */
export function wheelZoom(zoom: number, deltaY: number): number {
  return clampZoom(zoom * (deltaY < 0 ? 1.12 : 0.89));
}

export function prefersReducedMotion(): boolean {
  try {
    return typeof window !== "undefined" && typeof window.matchMedia === "function"
      ? window.matchMedia("(prefers-reduced-motion: reduce)").matches
      : false;
  } catch {
    return false;
  }
}

/** The stored animation switch; without one, on unless the system asks for reduced motion. */
export function readGraphAnimation(): boolean {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(graphAnimationKey);
  } catch {
    stored = null;
  }
  if (stored === "true") return true;
  if (stored === "false") return false;
  return !prefersReducedMotion();
}

export function writeGraphAnimation(on: boolean): void {
  try {
    window.localStorage.setItem(graphAnimationKey, on ? "true" : "false");
  } catch {
    // a page without storage keeps the switch for this view only
  }
}
