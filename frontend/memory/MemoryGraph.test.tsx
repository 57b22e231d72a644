// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { renderAt, startPage } from "../views/test-support";
import { upsertMemory } from "./memories";
import { graphAnimationKey } from "./graph";
import { MemoryGraph } from "./MemoryGraph";

let stop: (() => void) | null = null;

/** Animation frames run only when the test says so. */
const frames = new Map<number, FrameRequestCallback>();
let nextFrame = 1;
let framesRun = 0;
function runFrame(ms: number) {
  const due = [...frames.values()];
  frames.clear();
  framesRun += due.length;
  act(() => due.forEach((cb) => cb(ms)));
}

let reducedMotion = false;

beforeEach(() => {
  frames.clear();
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
    frames.set(nextFrame, cb);
    return nextFrame++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
  reducedMotion = false;
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: query === "(prefers-reduced-motion: reduce)" && reducedMotion }));
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setVisibility("visible");
  stop?.();
  stop = null;
});

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}

async function open() {
  ({ cleanup: stop } = await startPage());
}

async function show() {
  const view = renderAt("/settings?tab=memory", <MemoryGraph />);
  await waitFor(() => expect(document.querySelector("[data-node='sec:knowledge']")).not.toBeNull());
  return view;
}

const svg = () => document.querySelector("svg.memgraph") as SVGSVGElement;
const node = (id: string) => document.querySelector(`[data-node='${id}']`) as SVGGElement;
const viewTransform = () => document.querySelector(".memgraph-view")!.getAttribute("transform");
const at = (id: string) => {
  const m = /translate\((\S+) (\S+)\)/.exec(node(id).getAttribute("transform") ?? "");
  if (!m) throw new Error(`${id} has no position`);
  return { x: Number(m[1]), y: Number(m[2]) };
};
const button = (name: string) => screen.getByRole("button", { name });
const factIds = () => [...document.querySelectorAll(".memgraph-fact-node")].map((el) => el.getAttribute("data-node"));

describe("memory map", () => {
  it("shows the newest 14 facts of a category, counts all of them, and shows memory texts only as text", async () => {
    await open();
    localStorage.setItem(graphAnimationKey, "false");
    for (let i = 0; i < 20; i++) await upsertMemory({ key: `k${i}`, value: `fakta ${i}`, category: "identity", confidence: 1, source: "manual" });
    const html = '<img src=x onerror="window.hit=1"><b>tebal</b>';
    await upsertMemory({ value: html, category: "habit", confidence: 0.6, source: "chat" });
    await show();
    await waitFor(() => expect(factIds()).toHaveLength(15));
    expect(node("sec:identity").textContent).toBe("Identitas · 20");
    expect(node("sec:habit").textContent).toBe("Kebiasaan · 1");
    expect(screen.queryByText("Tavo belum tau apa-apa di sini.")).toBeNull();
    // web links join facts; with 14 identity facts each one has its three nearest
    expect(document.querySelectorAll("line[data-a^='m:']").length).toBeGreaterThanOrEqual(14);

    const habitFact = node(factIds().at(-1)!);
    fireEvent.pointerOver(habitFact, { clientX: 200, clientY: 120 });
    expect(habitFact.querySelector("text")!.textContent).toBe("<img src=x oner…");
    const tip = document.querySelector(".memgraph-tip") as HTMLElement;
    expect(tip.querySelector(".memgraph-tip-value")!.textContent).toBe(html);
    expect(tip.querySelector(".memgraph-tip-meta")!.textContent).toBe("chat · 60%");
    expect([tip.style.left, tip.style.top]).toEqual(["212px", "132px"]);
    // others fade: an identity fact and the identity section
    expect(node("sec:identity").getAttribute("opacity")).toBe("0.12");
    expect(node("sec:habit").getAttribute("opacity")).toBe("1");
    expect(node("you").getAttribute("opacity")).toBeNull();
    expect(document.querySelectorAll("img, b, foreignObject")).toHaveLength(0);

    fireEvent.pointerOut(habitFact);
    expect(document.querySelector(".memgraph-tip")).toBeNull();
    expect(node("sec:identity").getAttribute("opacity")).toBe("1");
  });

  it("with no memories shows the centre, five sections, the empty text and no web links", async () => {
    await open();
    await show();
    await screen.findByText("Tavo belum tau apa-apa di sini.");
    expect([...document.querySelectorAll("[data-node]")].map((el) => el.getAttribute("data-node"))).toEqual([
      "sec:identity",
      "sec:habit",
      "sec:activity",
      "sec:preference",
      "sec:knowledge",
      "you",
    ]);
    expect(document.querySelectorAll("line")).toHaveLength(5);
    expect([...document.querySelectorAll(".memgraph-legend-item")].map((el) => el.textContent)).toEqual([
      "Identitas",
      "Kebiasaan",
      "Aktivitas",
      "Preferensi",
      "Pengetahuan",
    ]);
  });

  it("keeps zoom within 0.4..3.5 for the buttons and the wheel, and the wheel does not scroll the page", async () => {
    await open();
    localStorage.setItem(graphAnimationKey, "false");
    await show();
    expect(viewTransform()).toBe("translate(0 0) scale(1)");
    fireEvent.click(button("+"));
    expect(viewTransform()).toBe("translate(0 0) scale(1.2)");
    for (let i = 0; i < 12; i++) fireEvent.click(button("+"));
    expect(viewTransform()).toBe("translate(0 0) scale(3.5)");
    for (let i = 0; i < 30; i++) fireEvent.click(button("−"));
    expect(viewTransform()).toBe("translate(0 0) scale(0.4)");

    // scrolling up zooms in by 1.12, down out by 0.89; the event's default (scrolling) is cancelled
    expect(fireEvent.wheel(svg(), { deltaY: -100 })).toBe(false);
    expect(viewTransform()).toBe(`translate(0 0) scale(${0.4 * 1.12})`);
    for (let i = 0; i < 40; i++) fireEvent.wheel(svg(), { deltaY: -100 });
    expect(viewTransform()).toBe("translate(0 0) scale(3.5)");
    fireEvent.wheel(svg(), { deltaY: 30 });
    expect(viewTransform()).toBe(`translate(0 0) scale(${3.5 * 0.89})`);
    for (let i = 0; i < 40; i++) fireEvent.wheel(svg(), { deltaY: 30 });
    expect(viewTransform()).toBe("translate(0 0) scale(0.4)");
  });

  it("pans by the background and the centre, drags a node by the pointer's view distance over the zoom, and resets", async () => {
    await open();
    localStorage.setItem(graphAnimationKey, "false");
    await upsertMemory({ value: "suka kopi", category: "habit" });
    await show();
    await waitFor(() => expect(factIds()).toHaveLength(1));
    // the picture is 380 px wide on screen: one pixel is two view units
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue({ width: 380, height: 250 } as DOMRect);

    fireEvent.pointerDown(svg(), { clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(svg(), { clientX: 110, clientY: 95, pointerId: 1 });
    fireEvent.pointerMove(svg(), { clientX: 112, clientY: 95, pointerId: 1 });
    fireEvent.pointerUp(svg(), { pointerId: 1 });
    expect(viewTransform()).toBe("translate(24 -10) scale(1)");
    // pressing on the centre pans too
    fireEvent.pointerDown(node("you"), { clientX: 0, clientY: 0, pointerId: 2 });
    fireEvent.pointerMove(svg(), { clientX: -12, clientY: 5, pointerId: 2 });
    fireEvent.pointerUp(svg(), { pointerId: 2 });
    expect(viewTransform()).toBe("translate(0 0) scale(1)");
    expect(at("you")).toEqual({ x: 0, y: 0 });

    const fact = factIds()[0]!;
    const start = at(fact);
    fireEvent.click(button("+"));
    fireEvent.click(button("+"));
    fireEvent.pointerDown(node(fact), { clientX: 50, clientY: 50, pointerId: 3 });
    fireEvent.pointerMove(svg(), { clientX: 86, clientY: 50 - 7.2, pointerId: 3 });
    // the press on the node did not start a pan
    expect(viewTransform()).toBe(`translate(0 0) scale(${1.2 * 1.2})`);
    fireEvent.pointerUp(svg(), { pointerId: 3 });
    const moved = at(fact);
    expect(moved.x - start.x).toBeCloseTo(50, 0);
    expect(moved.y - start.y).toBeCloseTo(-10, 0);
    // the pin holds when the node is dragged again: movement adds to the pinned position
    fireEvent.pointerDown(node(fact), { clientX: 0, clientY: 0, pointerId: 4 });
    fireEvent.pointerMove(svg(), { clientX: -7.2, clientY: 0, pointerId: 4 });
    fireEvent.pointerUp(svg(), { pointerId: 4 });
    expect(at(fact).x - start.x).toBeCloseTo(40, 0);

    fireEvent.pointerDown(svg(), { clientX: 0, clientY: 0, pointerId: 5 });
    fireEvent.pointerMove(svg(), { clientX: 5, clientY: 5, pointerId: 5 });
    fireEvent.pointerUp(svg(), { pointerId: 5 });
    fireEvent.click(button("Reset tampilan"));
    expect(viewTransform()).toBe("translate(0 0) scale(1)");
    expect(at(fact)).toEqual(start);
  });
});

describe("drift animation", () => {
  // From here on the loop's waits and clock run on the test's clock.
  const fakeClock = () => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
  afterEach(() => vi.useRealTimers());
  /** Lets `ms` of display time pass, 16 ms a frame, running the frames asked for. */
  function drive(ms: number) {
    for (let t = 0; t < ms; t += 16) {
      vi.advanceTimersByTime(16);
      if (frames.size > 0) runFrame(performance.now());
    }
  }
  /** Frames asked for once a wait between steps, if one is pending, has passed. */
  const pending = () => {
    vi.advanceTimersByTime(100);
    return frames.size;
  };
  /** Drives until a wait between steps is pending (no frame is asked for). */
  function untilWaiting() {
    for (let i = 0; i < 100 && frames.size > 0; i++) drive(16);
    expect(frames.size).toBe(0);
  }

  it("starts off under reduced motion, is stored when switched, and runs only while switched on and shown", async () => {
    await open();
    reducedMotion = true;
    await upsertMemory({ value: "suka kopi", category: "habit" });
    await show();
    await waitFor(() => expect(factIds()).toHaveLength(1));
    fakeClock();
    const fact = factIds()[0]!;
    expect(button("▶ Animasi").className).not.toContain("primary");
    expect(pending()).toBe(0);
    const target = at(fact);

    fireEvent.click(button("▶ Animasi"));
    expect(localStorage.getItem(graphAnimationKey)).toBe("true");
    expect(button("⏸ Animasi").className).toContain("primary");
    expect(button("⏸ Animasi").title).toBe("Animasi");
    expect(frames.size).toBe(1);
    drive(3000);
    expect(at(fact)).not.toEqual(target);

    // the main window hidden while the loop waits between steps: nothing more is asked for
    untilWaiting();
    act(() => setVisibility("hidden"));
    expect(pending()).toBe(0);
    drive(2000);
    expect(frames.size).toBe(0);
    act(() => setVisibility("visible"));
    expect(frames.size).toBe(1);

    // switched off: the steps stop and every node sits on its target
    fireEvent.click(button("⏸ Animasi"));
    expect(localStorage.getItem(graphAnimationKey)).toBe("false");
    expect(pending()).toBe(0);
    expect(at(fact)).toEqual(target);

    // the stored choice wins over reduced motion from now on; leaving the view stops the steps
    cleanup();
    localStorage.setItem(graphAnimationKey, "true");
    const view = renderAt("/settings?tab=memory", <MemoryGraph />);
    expect(frames.size).toBe(1);
    drive(1000);
    untilWaiting();
    view.unmount();
    expect(pending()).toBe(0);
  });

  it("moves on every frame while nodes spread out, then only now and then for the slow drift", async () => {
    await open();
    localStorage.setItem(graphAnimationKey, "true");
    await upsertMemory({ value: "suka kopi", category: "habit" });
    await upsertMemory({ value: "kerja di agensi", category: "identity" });
    await show();
    await waitFor(() => expect(factIds()).toHaveLength(2));
    fakeClock();
    const fact = factIds()[0]!;
    const first = at(fact);
    // spreading out from near the centre: a step and a redraw every frame
    framesRun = 0;
    drive(320);
    expect(framesRun).toBeGreaterThanOrEqual(19);
    drive(5000);
    const settled = at(fact);
    // near its layout position (within the drift), about 1 / 0.3 as far out as it started
    const ratio = Math.hypot(settled.x, settled.y) / Math.hypot(first.x, first.y);
    expect(ratio).toBeGreaterThan(2.8);
    expect(ratio).toBeLessThan(3.8);
    // the drift alone: a few frames a second, and the nodes still move
    framesRun = 0;
    drive(3000);
    expect(framesRun).toBeGreaterThan(0);
    expect(framesRun).toBeLessThan(3 * 12);
    expect(at(fact)).not.toEqual(settled);
  });

  it("keeps a dragged node on the pointer while the others drift", async () => {
    await open();
    localStorage.setItem(graphAnimationKey, "true");
    await upsertMemory({ value: "suka kopi", category: "habit" });
    await show();
    await waitFor(() => expect(factIds()).toHaveLength(1));
    fakeClock();
    drive(3000);
    const fact = factIds()[0]!;
    const section = at("sec:habit");
    fireEvent.pointerDown(node(fact), { clientX: 0, clientY: 0, pointerId: 1 });
    fireEvent.pointerMove(svg(), { clientX: 30, clientY: 0, pointerId: 1 });
    const pinned = at(fact);
    drive(3000);
    expect(at(fact)).toEqual(pinned);
    expect(at("sec:habit")).not.toEqual(section);
    fireEvent.pointerUp(svg(), { pointerId: 1 });
  });
});
