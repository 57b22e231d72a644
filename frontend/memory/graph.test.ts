import { afterEach, describe, expect, it, vi } from "vitest";
import { emptyMemoryGroups, memoryCategories, type MemoryCategory, type MemoryGroups, type MemoryRecord } from "./memories";
import {
  bridgeColor,
  buildMemoryGraph,
  driftStep,
  graphAnimationKey,
  layoutMemoryGraph,
  layoutStart,
  memoryCategoryColors,
  nodeScale,
  readGraphAnimation,
  shortLabel,
  stableHash,
  webLinks,
  type GraphLink,
  type GraphNode,
  type Positions,
} from "./graph";

const t = (key: string) => `<${key}>`;

let nextId = 1;
function record(value: string, category: MemoryCategory): MemoryRecord {
  const id = nextId++;
  return { id, key: null, value, category, confidence: 0.6, source: "chat", createdAt: "", updatedAt: "" };
}

/** Groups with `counts[c]` facts in category c. */
function groupsWith(counts: Partial<Record<MemoryCategory, number>>): MemoryGroups {
  const groups = emptyMemoryGroups();
  for (const c of memoryCategories) {
    for (let i = 0; i < (counts[c] ?? 0); i++) groups[c].push(record(`${c} fakta nomor ${i}`, c));
  }
  return groups;
}

const radius = (p: { x: number; y: number }) => Math.hypot(p.x, p.y);
const degrees = (p: { x: number; y: number }) => (Math.atan2(p.y, p.x) * 180) / Math.PI;

describe("stableHash and shortLabel", () => {
  it.each([
    ["", 0],
    ["a", 97 / 997],
    ["ab", ((97 * 31 + 98) % 997) / 997],
    // the running value wraps at 997 after every code unit, so long texts stay below 1
    ["abc", ((((97 * 31 + 98) % 997) * 31 + 99) % 997) / 997],
    // an emoji is two UTF-16 code units
    ["🦊", ((0xd83e * 31 + 0xdd8a) % 997) / 997],
  ])("stableHash(%j) = %f", (text, expected) => {
    expect(stableHash(text)).toBeCloseTo(expected, 12);
  });

  it("stays within [0, 1) for long texts", () => {
    for (const text of ["m:1", "m:1r", "x".repeat(5000), "🧠".repeat(300)]) {
      const h = stableHash(text);
      expect(h).toBeGreaterThanOrEqual(0);
      expect(h).toBeLessThan(1);
    }
  });

  it.each([
    ["  kerja   di\n\tagensi  ", 16, "kerja di agensi"],
    ["sixteen chars ok", 16, "sixteen chars ok"],
    ["seventeen chars!!", 16, "seventeen chars…"],
    ["abc", 2, "a…"],
    ["", 16, ""],
  ])("shortLabel(%j, %i) = %j", (text, n, expected) => {
    expect(shortLabel(text, n)).toBe(expected);
  });
});

describe("graph nodes", () => {
  it("shows the newest 14 facts of a category and counts all of them", () => {
    const groups = groupsWith({ identity: 20, habit: 2 });
    const model = buildMemoryGraph(groups, t);
    const identityFacts = model.nodes.filter((n) => n.kind === "fact" && n.cat === "identity");
    expect(identityFacts.map((n) => n.id)).toEqual(groups.identity.slice(0, 14).map((m) => `m:${m.id}`));
    expect(model.counts.identity).toBe(20);
    expect(model.nodes.slice(0, 2).map((n) => [n.id, n.label])).toEqual([
      ["you", "<mem.you>"],
      ["sec:identity", "<mem.section.identity>"],
    ]);
    // links: the centre to each section, each section to each of its shown facts
    expect(model.links.filter((l) => l.a === "you")).toHaveLength(5);
    expect(model.links.filter((l) => l.a === "sec:identity").map((l) => l.b)).toEqual(identityFacts.map((n) => n.id));
    expect(identityFacts[0]).toMatchObject({ label: "identity fakta …", full: "identity fakta nomor 0", source: "chat", conf: 0.6 });
  });

  it.each([
    [6, 1],
    [9, Math.sqrt(2)],
    [18, 1],
    [40, Math.sqrt(18 / 40)],
    [76, 0.5],
    [200, 0.5],
  ])("with %i nodes the drawing scale is min(1, %f) and at least 0.5", (n, raw) => {
    expect(nodeScale(n)).toBeCloseTo(Math.max(0.5, Math.min(1, raw)), 12);
  });
});

describe("layoutMemoryGraph", () => {
  it("starts the sections on a circle of 120 from straight above and each fact half as far again beyond its section", () => {
    const nodes: GraphNode[] = [
      { id: "you", kind: "center", label: "" },
      { id: "sec:habit", kind: "section", cat: "habit", label: "" },
      { id: "sec:knowledge", kind: "section", cat: "knowledge", label: "" },
      { id: "sec:identity", kind: "section", cat: "identity", label: "" },
      { id: "m:7", kind: "fact", cat: "knowledge", label: "" },
      { id: "m:lonely", kind: "fact", cat: "habit", label: "" },
    ];
    const links: GraphLink[] = [
      { a: "you", b: "sec:habit", cat: "habit" },
      { a: "sec:knowledge", b: "m:7", cat: "knowledge" },
    ];
    const start = layoutStart(nodes, links);
    expect(start.get("you")).toEqual({ x: 0, y: 0 });
    // three sections: -90°, 30°, 150°
    expect(["sec:habit", "sec:knowledge", "sec:identity"].map((id) => Math.round(degrees(start.get(id)!)))).toEqual([-90, 30, 150]);
    for (const id of ["sec:habit", "sec:knowledge", "sec:identity"]) expect(radius(start.get(id)!)).toBeCloseTo(120, 9);
    // a fact: 1.5 times its section's position plus 26..66 at its hashed angle
    const cases: Array<[string, { x: number; y: number }]> = [
      ["m:7", start.get("sec:knowledge")!],
      ["m:lonely", { x: 0, y: 0 }],
    ];
    for (const [id, parent] of cases) {
      const a = stableHash(id) * 2 * Math.PI;
      const d = 26 + stableHash(id + "r") * 40;
      expect(start.get(id)!.x).toBeCloseTo(1.5 * parent.x + d * Math.cos(a), 9);
      expect(start.get(id)!.y).toBeCloseTo(1.5 * parent.y + d * Math.sin(a), 9);
    }
  });

  it.each([
    ["of its own category", "habit", 0.45],
    ["of another category", "identity", 1],
  ] as Array<[string, MemoryCategory, number]>)(
    "settles a section and a fact %s where the spring of rest 48 balances their repulsion",
    (_name, factCat, k) => {
      const nodes: GraphNode[] = [
        { id: "sec:habit", kind: "section", cat: "habit", label: "" },
        { id: "m:1", kind: "fact", cat: factCat, label: "" },
      ];
      const links: GraphLink[] = [{ a: "sec:habit", b: "m:1", cat: "habit" }];
      const start = layoutStart(nodes, links);
      const end = layoutMemoryGraph(nodes, links);
      // equal and opposite forces keep the pair's midpoint; the final fit scales it with the rest
      const mid = (m: Positions) => ({ x: (m.get("sec:habit")!.x + m.get("m:1")!.x) / 2, y: (m.get("sec:habit")!.y + m.get("m:1")!.y) / 2 });
      const fit = radius(mid(end)) / radius(mid(start));
      expect(fit).toBeLessThanOrEqual(1 + 1e-9);
      const length = Math.hypot(end.get("m:1")!.x - end.get("sec:habit")!.x, end.get("m:1")!.y - end.get("sec:habit")!.y) / fit;
      let lo = 48;
      let hi = 200;
      for (let i = 0; i < 60; i++) {
        const mid = (lo + hi) / 2;
        if ((mid - 48) * 0.07 < (2600 * k) / (mid * mid)) lo = mid;
        else hi = mid;
      }
      expect(length).toBeCloseTo(lo, 2);
    },
  );

  it("without facts keeps the five sections on one circle at their start angles, at the spring's balance", () => {
    const model = buildMemoryGraph(emptyMemoryGroups(), t);
    const layout = layoutMemoryGraph(model.nodes, model.links);
    expect(layout.get("you")).toEqual({ x: 0, y: 0 });
    const sections = model.nodes.filter((n) => n.kind === "section").map((n) => layout.get(n.id)!);
    expect(sections.map(degrees).map((d) => Math.round(d * 1000) / 1000)).toEqual([-90, -18, 54, 126, -162]);
    // Balance of a section on a regular pentagon of radius R: the centre's spring (rest 120)
    // against the repulsion of the centre and of the four other sections.
    const push = (r: number) =>
      (2600 / (r * r)) * (1 + 1 / (2 * Math.sin(Math.PI / 5)) + 1 / (2 * Math.sin((2 * Math.PI) / 5)));
    let lo = 120;
    let hi = 215;
    for (let i = 0; i < 60; i++) {
      const mid = (lo + hi) / 2;
      if ((mid - 120) * 0.07 < push(mid)) lo = mid;
      else hi = mid;
    }
    for (const p of sections) expect(radius(p)).toBeCloseTo(lo, 2);
  });

  it("fits a full graph within radius 215, with the farthest node on it", () => {
    const model = buildMemoryGraph(groupsWith({ identity: 14, habit: 14, activity: 14, preference: 14, knowledge: 14 }), t);
    expect(model.nodes).toHaveLength(76);
    const layout = layoutMemoryGraph(model.nodes, model.links);
    const radii = [...layout.values()].map(radius);
    expect(Math.max(...radii)).toBeCloseTo(215, 9);
    // facts gather around their own section
    for (const n of model.nodes.filter((node) => node.kind === "fact")) {
      const p = layout.get(n.id)!;
      const nearest = model.nodes
        .filter((s) => s.kind === "section")
        .map((s) => ({ cat: s.cat, d: Math.hypot(layout.get(s.id)!.x - p.x, layout.get(s.id)!.y - p.y) }))
        .sort((a, b) => a.d - b.d)[0];
      expect(nearest.cat).toBe(n.cat);
    }
  });

  it.each([
    ["no facts", {}],
    ["30 facts", { identity: 9, habit: 7, activity: 6, preference: 5, knowledge: 3 }],
  ])("gives identical positions, web links and fill opacities on two runs with %s", (_name, counts) => {
    const groups = groupsWith(counts);
    const a = buildMemoryGraph(groups, t);
    const b = buildMemoryGraph(groups, t);
    expect(a.nodes.filter((n) => n.kind === "fact")).toHaveLength(Object.values(counts).reduce((sum: number, c) => sum + (c ?? 0), 0));
    const la = layoutMemoryGraph(a.nodes, a.links);
    const lb = layoutMemoryGraph(b.nodes, b.links);
    expect([...lb]).toEqual([...la]);
    expect(webLinks(b.nodes, lb)).toEqual(webLinks(a.nodes, la));
    expect(b.nodes.map((n) => stableHash(n.id + "o"))).toEqual(a.nodes.map((n) => stableHash(n.id + "o")));
    for (const p of la.values()) expect(radius(p)).toBeLessThanOrEqual(215 + 1e-9);
  });
});

describe("webLinks", () => {
  const fact = (id: string, cat: MemoryCategory): GraphNode => ({ id, kind: "fact", cat, label: id });
  const at = (entries: Array<[string, number, number]>): Positions => new Map(entries.map(([id, x, y]) => [id, { x, y }]));

  it("joins each fact to its three nearest of its category (ties in node order), each pair once", () => {
    const nodes = ["a", "b", "c", "d", "e"].map((id) => fact(id, "habit"));
    // b and c are equally near to a; e is the farthest from a
    const links = webLinks(nodes, at([["a", 0, 0], ["b", 10, 0], ["c", 0, 10], ["d", 20, 0], ["e", 100, 0]]));
    expect(links.every((l) => !l.bridge && l.color === memoryCategoryColors.habit)).toBe(true);
    expect(links.map((l) => `${l.a}-${l.b}`)).toEqual(["a-b", "a-c", "a-d", "b-d", "b-c", "c-d", "e-d", "e-b", "e-a"]);
  });

  it.each([
    [10999, true],
    [11000, false],
    [11001, false],
  ])("bridges facts of two categories at squared distance %i: %s", (distSq, bridged) => {
    const nodes = [fact("x", "identity"), fact("y", "knowledge")];
    const links = webLinks(nodes, at([["x", 0, 0], ["y", Math.sqrt(distSq), 0]]));
    expect(links).toEqual(bridged ? [{ a: "x", b: "y", color: bridgeColor, bridge: true }] : []);
  });

  it("bridges to the nearest fact of another category, the first of equals in node order", () => {
    const nodes = [fact("x", "identity"), fact("p", "habit"), fact("q", "activity")];
    const links = webLinks(nodes, at([["x", 0, 0], ["p", 50, 0], ["q", 0, 50]]));
    expect(links.map((l) => `${l.a}-${l.b}`)).toEqual(["x-p", "q-x"]);
  });
});

describe("drift", () => {
  it("puts the dragged node on its pin and moves the others 7 % towards target plus drift", () => {
    const layout: Positions = new Map([
      ["you", { x: 0, y: 0 }],
      ["sec:habit", { x: 100, y: 0 }],
      ["m:1", { x: 0, y: 100 }],
    ]);
    const pins: Positions = new Map([["m:1", { x: 50, y: 50 }]]);
    const displayed: Positions = new Map([
      ["you", { x: 10, y: 0 }],
      ["sec:habit", { x: 0, y: 0 }],
      ["m:1", { x: 0, y: 0 }],
    ]);
    driftStep(displayed, layout, pins, "m:1", 0);
    expect(displayed.get("m:1")).toEqual({ x: 50, y: 50 });
    // the centre has no drift and heads for the origin
    expect(displayed.get("you")).toEqual({ x: 10 * 0.93, y: 0 });
    const phase = stableHash("sec:habit") * 2 * Math.PI;
    expect(displayed.get("sec:habit")!.x).toBeCloseTo((100 + 2.6 * Math.sin(phase)) * 0.07, 12);
    expect(displayed.get("sec:habit")!.y).toBeCloseTo(2.6 * Math.cos(1.4 * phase) * 0.07, 12);
  });
});

describe("readGraphAnimation", () => {
  afterEach(() => vi.unstubAllGlobals());

  function page(stored: string | null | Error, reduced: boolean | Error | undefined) {
    vi.stubGlobal("window", {
      localStorage: {
        getItem: (key: string) => {
          if (stored instanceof Error) throw stored;
          return key === graphAnimationKey ? stored : null;
        },
      },
      matchMedia:
        reduced === undefined
          ? undefined
          : (query: string) => {
              if (reduced instanceof Error) throw reduced;
              return { matches: query === "(prefers-reduced-motion: reduce)" && reduced };
            },
    });
  }

  it.each([
    ["true", true, true],
    ["false", false, false],
    [null, false, true],
    [null, true, false],
    ["yes", true, false],
    [new Error("storage blocked"), true, false],
    [new Error("storage blocked"), false, true],
    [null, undefined, true],
    [null, new Error("no media queries"), true],
  ] as Array<[string | null | Error, boolean | Error | undefined, boolean]>)(
    "stored %s with reduced motion %s reads %s",
    (stored, reduced, expected) => {
      page(stored, reduced);
      expect(readGraphAnimation()).toBe(expected);
    },
  );
});
