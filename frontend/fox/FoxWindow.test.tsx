// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { startNodePlatform } from "../testing/setup";
import { FakeClock, FakeDesktop, flush, seededRandom } from "../testing/fox";
import { getSetting } from "../store/settings";
import { emitAppEvent } from "../bridge/events";
import type { NodePlatform } from "../testing/nodePlatform";
import { FoxSprite } from "./FoxSprite";
import { FoxBubble } from "./FoxBubble";
import { FoxWindow } from "./FoxWindow";
import { hostCommandsPort, storeSettingsPort } from "./foxPorts";
import type { FoxState } from "./foxStates";

let stop: (() => void) | null = null;
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  stop?.();
  stop = null;
});

const frame = () => (document.querySelector(".fox-sprite") as HTMLImageElement).getAttribute("src");
const root = () => document.querySelector(".fox-root") as HTMLElement;

describe("FoxSprite", () => {
  const looks: Array<[FoxState, string, string | null]> = [
    ["idle", "fox-root fox-small fox-idle", null],
    ["walk_left", "fox-root fox-small fox-walk_left fox-walking", null],
    ["moonwalk_right", "fox-root fox-small fox-moonwalk_right fox-walking fox-moonwalking", null],
    ["alert", "fox-root fox-small fox-alert", "fox-alert-mark:!"],
    ["held", "fox-root fox-small fox-held", "fox-scream-mark:!!"],
    ["sleep", "fox-root fox-small fox-sleep", "fox-zzz:Zzz"],
    ["thinking", "fox-root fox-small fox-thinking", "fox-thought-dots:..."],
  ];
  it.each(looks)("%s: classes %s, mark %s", (state, classes, mark) => {
    render(<FoxSprite sizeMode="small" state={state} outfit="base" />);
    expect(root().className).toBe(classes);
    expect(root().style.width).toBe("122px");
    expect(root().style.height).toBe("96px");
    // the frame shown is the one picture announced; the other frames wait in the box, unseen
    const img = screen.getByAltText("Tavo fox");
    expect(img.classList.contains("fox-sprite")).toBe(true);
    expect(img.getAttribute("draggable")).toBe("false");
    expect(root().querySelectorAll(".fox-sprite")).toHaveLength(1);
    const spare = [...root().querySelectorAll("img:not(.fox-sprite)")];
    expect(spare.length).toBeGreaterThan(12);
    expect(spare.every((i) => i.getAttribute("aria-hidden") === "true" && i.getAttribute("alt") === "")).toBe(true);
    const marks = [...root().querySelectorAll("span")];
    expect(marks.map((m) => `${m.className}:${m.textContent}`)).toEqual(mark ? [mark] : []);
    for (const m of marks) expect(m.getAttribute("aria-hidden")).toBe("true");
  });

  it("paints besides the frame shown only the other frames of the walk cycle being walked", () => {
    vi.useFakeTimers();
    const ready = () =>
      [...root().querySelectorAll<HTMLElement>(".fox-frame-ready")].map((l) => l.dataset.frame!.replace("/assets/fox/police/", "")).sort();
    const shown = () => [...root().querySelectorAll<HTMLElement>(".fox-frame-shown")].map((l) => l.dataset.frame);
    const cycle = (facing: string) => [0, 1, 2, 3, 4, 5].map((i) => `walk-${facing}-${i}.png`);
    const steps: Array<[FoxState, string[]]> = [
      ["idle", []],
      ["walk_left", cycle("left")],
      ["walk_right", cycle("right")],
      ["moonwalk_right", cycle("left")],
      ["celebrate", []],
      ["sleep", []],
    ];
    const { rerender } = render(<FoxSprite sizeMode="small" state="idle" outfit="police" />);
    for (const [state, frames] of steps) {
      rerender(<FoxSprite sizeMode="small" state={state} outfit="police" />);
      act(() => void vi.advanceTimersByTime(3 * 115));
      expect(ready(), state).toEqual(frames);
      // the frame shown is always one, and one of the cycle while walking
      expect(shown(), state).toEqual([frame()]);
      if (frames.length) expect(frames).toContain(frame()!.replace("/assets/fox/police/", ""));
    }
  });

  it("keeps the frame index across a turn, resets it when stopping, and moonwalks at 135 ms a frame", () => {
    vi.useFakeTimers();
    const { rerender } = render(<FoxSprite sizeMode="big" state="walk_left" outfit="wizard" />);
    act(() => void vi.advanceTimersByTime(4 * 115));
    expect(frame()).toBe("/assets/fox/wizard/walk-left-4.png");
    rerender(<FoxSprite sizeMode="big" state="walk_right" outfit="wizard" />);
    expect(frame()).toBe("/assets/fox/wizard/walk-right-4.png");
    act(() => void vi.advanceTimersByTime(115));
    expect(frame()).toBe("/assets/fox/wizard/walk-right-5.png");
    rerender(<FoxSprite sizeMode="big" state="idle" outfit="wizard" />);
    expect(frame()).toBe("/assets/fox/wizard/idle.png");
    rerender(<FoxSprite sizeMode="big" state="moonwalk_right" outfit="wizard" />);
    expect(frame()).toBe("/assets/fox/wizard/walk-left-0.png");
    act(() => void vi.advanceTimersByTime(134));
    expect(frame()).toBe("/assets/fox/wizard/walk-left-0.png");
    act(() => void vi.advanceTimersByTime(1));
    expect(frame()).toBe("/assets/fox/wizard/walk-left-1.png");
  });

  it("bobs while walking, and writes the bob only when it changes", () => {
    vi.useFakeTimers();
    render(<FoxSprite sizeMode="small" state="walk_right" outfit="base" />);
    // every write of the box's transform, the same value included
    const style = root().style;
    let proto = Object.getPrototypeOf(style);
    while (!Object.getOwnPropertyDescriptor(proto, "transform")) proto = Object.getPrototypeOf(proto);
    const transform = Object.getOwnPropertyDescriptor(proto, "transform")!;
    const writes: string[] = [];
    Object.defineProperty(style, "transform", {
      configurable: true,
      get: () => transform.get!.call(style),
      set: (v: string) => {
        writes.push(v);
        transform.set!.call(style, v);
      },
    });
    const looks: string[] = [];
    for (let i = 0; i < 12; i++) {
      looks.push(root().style.transform);
      act(() => void vi.advanceTimersByTime(115));
    }
    const cycle = ["0", "-1", "-1", "-1", "0", "0"].map((y) => `translateY(${y}px)`);
    expect(looks).toEqual([...cycle, ...cycle]);
    // up at the second frame and down at the fifth, in each of the two cycles
    expect(writes).toHaveLength(4);
  });

  it("bobs a standing fox from a timer a few times a loop, and runs no timer while hidden", () => {
    vi.useFakeTimers();
    const { rerender } = render(<FoxSprite sizeMode="small" state="idle" outfit="base" />);
    const looks: string[] = [];
    for (let t = 0; t < 6000; t += 50) {
      looks.push(root().style.transform);
      act(() => void vi.advanceTimersByTime(50));
    }
    const changes = looks.filter((l, i) => i > 0 && l !== looks[i - 1]).length;
    expect(new Set(looks)).toEqual(new Set(["translateY(0px)", "translateY(-1px)", "translateY(-2px)"]));
    expect(changes).toBe(7); // up 1, up 2, down 1, down: four changes a 3 s loop, two loops
    rerender(<FoxSprite sizeMode="small" state="sleep" outfit="base" running={false} />);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("lets its Zzz fade in, rise and fade out every 2.5 s asleep, in three whole-pixel steps that carry the breath too", () => {
    vi.useFakeTimers();
    render(<FoxSprite sizeMode="small" state="sleep" outfit="base" />);
    const zzz = root().querySelector(".fox-zzz") as HTMLElement;
    const looks: Array<{ box: string; y: number; scale: number; opacity: number }> = [];
    for (let t = 0; t < 10_000; t += 25) {
      const m = /^translateY\((-?\d+)px\) scale\(([\d.]+)\)$/.exec(zzz.style.transform);
      expect(m, zzz.style.transform).not.toBeNull();
      looks.push({ box: root().style.transform, y: Number(m![1]), scale: Number(m![2]), opacity: Number(zzz.style.opacity) });
      act(() => void vi.advanceTimersByTime(25));
    }
    const key = (l: (typeof looks)[number]) => JSON.stringify(l);
    const changes = looks.map((l, i) => i > 0 && key(l) !== key(looks[i - 1])).filter(Boolean).length;
    // a change every 833 ms at most: 11 in 10 s, and whatever else changes, changes with the Zzz
    expect(changes).toBeLessThanOrEqual(12);
    const zzzChanges = looks.filter((l, i) => i > 0 && (l.y !== looks[i - 1].y || l.opacity !== looks[i - 1].opacity)).length;
    expect(zzzChanges).toBe(changes);
    // each 2.5 s: faint and low, then clearer, then high and fading away
    const cycle = looks.slice(0, 100);
    for (let k = 1; k < 4; k++) expect(looks.slice(100 * k, 100 * (k + 1)).map((l) => [l.y, l.opacity])).toEqual(cycle.map((l) => [l.y, l.opacity]));
    const [first, last] = [cycle[0], cycle[99]];
    const peak = Math.max(...cycle.map((l) => l.opacity));
    expect(first.opacity).toBeLessThan(peak);
    expect(last.opacity).toBeLessThan(0.3);
    expect(peak).toBeGreaterThan(0.65);
    expect(first.y - last.y).toBeGreaterThanOrEqual(12);
    expect(cycle.every((l, i) => i === 0 || (l.y <= cycle[i - 1].y && l.scale >= cycle[i - 1].scale))).toBe(true);
    // the breath: in and out, about half the time each
    expect(new Set(looks.map((l) => l.box))).toEqual(new Set(["scale(1.00)", "scale(1.03)"]));
    const inhaled = looks.filter((l) => l.box === "scale(1.03)").length / looks.length;
    expect(inhaled).toBeGreaterThan(0.35);
    expect(inhaled).toBeLessThan(0.65);
  });

  const marksAfterSleep: Array<[FoxState, string]> = [
    ["held", "fox-scream-mark"],
    ["thinking", "fox-thought-dots"],
  ];
  it.each(marksAfterSleep)("shows the %s mark in its own look after the Zzz has faded half way", (state, className) => {
    vi.useFakeTimers();
    const { rerender } = render(<FoxSprite sizeMode="small" state="sleep" outfit="base" />);
    act(() => void vi.advanceTimersByTime(1700));
    expect(Number((root().querySelector(".fox-zzz") as HTMLElement).style.opacity)).toBeLessThan(1);
    rerender(<FoxSprite sizeMode="small" state={state} outfit="base" />);
    const mark = root().querySelector(`.${className}`) as HTMLElement;
    expect({ opacity: mark.style.opacity, transform: mark.style.transform }).toEqual({ opacity: "", transform: "" });
  });

  it("shows the standing base fox when a frame cannot be loaded, and the fox's head when that fails too", () => {
    render(<FoxSprite sizeMode="small" state="celebrate" outfit="police" />);
    fireEvent.error(screen.getByAltText("Tavo fox"));
    expect(frame()).toBe("/assets/fox/base/idle.png");
    fireEvent.error(screen.getByAltText("Tavo fox"));
    expect(frame()).toBe("/fox-head-transparent.png");
    fireEvent.error(screen.getByAltText("Tavo fox"));
    expect(frame()).toBe("/fox-head-transparent.png");
  });
});

describe("FoxBubble", () => {
  // the page's own styles, so that what is seen can be asked of the page
  beforeEach(() => {
    const style = document.createElement("style");
    style.textContent = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "fox.css"), "utf8");
    document.head.append(style);
    return () => style.remove();
  });
  /** The text of the bubble that can be seen. */
  const seen = (bubble: HTMLElement) =>
    [...bubble.querySelectorAll<HTMLElement>(".fox-bubble-text > span")]
      .filter((s) => getComputedStyle(s).visibility !== "hidden" && !s.classList.contains("fox-bubble-caret"))
      .map((s) => s.textContent)
      .join("");
  const type = (steps: number) => {
    for (let i = 0; i < steps; i++) act(() => void vi.advanceTimersByTime(24));
  };

  it("types the message out as text, one character each 24 ms, with a caret while typing", () => {
    vi.useFakeTimers();
    const message = '<img src=x onerror="alert(1)"> 🦊';
    const { rerender } = render(<FoxBubble message={message} />);
    const bubble = screen.getByRole("status");
    expect(bubble.className).toBe("fox-bubble");
    type(4);
    expect(seen(bubble)).toBe("<img");
    expect(bubble.querySelector(".fox-bubble-caret")).not.toBeNull();
    // hidden, the whole message shows and the typing waits; shown again, it goes on where it was
    rerender(<FoxBubble message={message} running={false} />);
    expect(seen(bubble)).toBe(message);
    expect(bubble.querySelector(".fox-bubble-caret")).toBeNull();
    type(10);
    rerender(<FoxBubble message={message} />);
    expect(seen(bubble)).toBe("<img");
    expect(bubble.querySelector(".fox-bubble-caret")).not.toBeNull();
    // the same message again goes on typing where it was
    rerender(<FoxBubble message={message} />);
    type(27);
    expect(seen(bubble)).toBe(message.slice(0, 31));
    type(1); // the fox's two halves come in one step
    expect(seen(bubble)).toBe(message);
    expect(bubble.querySelector("img")).toBeNull();
    expect(bubble.querySelector(".fox-bubble-caret")).toBeNull();
    rerender(<FoxBubble message="Baru" />);
    expect(seen(bubble)).toBe("");
  });

  it("blinks its caret while typing: shown for the first 45 % of each 0.8 s", () => {
    vi.useFakeTimers();
    render(<FoxBubble message={"x".repeat(60)} />);
    const bubble = screen.getByRole("status");
    const looks: string[] = [];
    for (let step = 0; step < 50; step++) {
      const caret = bubble.querySelector<HTMLElement>(".fox-bubble-caret");
      looks.push(caret && getComputedStyle(caret).visibility !== "hidden" ? "|" : " ");
      type(1);
    }
    // a step every 24 ms: shown from 0 to 336 ms, hidden from 360 to 792 ms, shown from 816 to 1152 ms
    expect(looks.join("")).toBe("|".repeat(15) + " ".repeat(19) + "|".repeat(15) + " ");
  });

  it("lays the whole message out from the start: typing changes no text and adds nothing, it only lets more be seen", () => {
    vi.useFakeTimers();
    const message = "Siap, besok jam 9 gue ingetin ya 🦊 jangan lupa.";
    render(<FoxBubble message={message} />);
    const text = screen.getByRole("status").querySelector(".fox-bubble-text") as HTMLElement;
    const words = () => [...text.querySelectorAll("span:not(.fox-bubble-caret)")].map((s) => s.textContent).join("");
    expect(words()).toBe(message);
    const changes: MutationRecord[] = [];
    const watch = new MutationObserver((records) => changes.push(...records));
    watch.observe(text, { subtree: true, childList: true, characterData: true });
    const steps = [...message].length;
    type(10);
    expect(seen(screen.getByRole("status"))).toBe(message.slice(0, 10));
    type(steps - 11);
    expect(seen(screen.getByRole("status"))).toBe(message.slice(0, -1));
    changes.push(...watch.takeRecords());
    watch.disconnect();
    expect(changes.map((c) => c.type)).toEqual([]);
    expect(words()).toBe(message);
    type(1);
    expect(seen(screen.getByRole("status"))).toBe(message);
  });

  it("types a message from one timer, and runs none once it is typed out or paused", () => {
    vi.useFakeTimers();
    const made = vi.spyOn(globalThis, "setTimeout");
    const repeating = vi.spyOn(globalThis, "setInterval");
    const { rerender } = render(<FoxBubble message="Halo, tugas kamu banyak" />);
    type(10);
    expect(vi.getTimerCount()).toBe(1);
    rerender(<FoxBubble message="Halo, tugas kamu banyak" running={false} />);
    expect(vi.getTimerCount()).toBe(0);
    rerender(<FoxBubble message="Halo, tugas kamu banyak" />);
    type(13);
    expect(seen(screen.getByRole("status"))).toBe("Halo, tugas kamu banyak");
    expect(vi.getTimerCount()).toBe(0);
    // one timer for the typing before the pause and one after it, none a character
    expect(made).not.toHaveBeenCalled();
    expect(repeating).toHaveBeenCalledTimes(2);
    made.mockRestore();
    repeating.mockRestore();
  });

  it("starts a new message from nothing, even over one half typed, and types it out", () => {
    vi.useFakeTimers();
    const { rerender } = render(<FoxBubble message="Halo, tugas kamu banyak" />);
    const bubble = screen.getByRole("status");
    type(6);
    expect(seen(bubble)).toBe("Halo, ");
    rerender(<FoxBubble message="Baru" />);
    expect(seen(bubble)).toBe("");
    expect(bubble.querySelector(".fox-bubble-caret")).not.toBeNull();
    type(2);
    expect(seen(bubble)).toBe("Ba");
    type(2);
    expect(seen(bubble)).toBe("Baru");
    // a new message after one typed out starts from nothing too
    rerender(<FoxBubble message="Lagi" />);
    expect(seen(bubble)).toBe("");
    type(1);
    expect(seen(bubble)).toBe("L");
  });

  it("puts its caret just after the last typed character, on that character's line, and hides it from screen readers", () => {
    vi.useFakeTimers();
    // jsdom lays nothing out: each character of the message is 6 px wide, 10 to a line of 14 px,
    // with 2 px before the first
    const place = (el: HTMLElement) => {
      const at = [...(el.parentElement?.children ?? [])].indexOf(el);
      return { left: 2 + (at % 10) * 6, top: Math.floor(at / 10) * 14 };
    };
    const spies = [
      vi.spyOn(HTMLElement.prototype, "offsetLeft", "get").mockImplementation(function (this: HTMLElement) {
        return place(this).left;
      }),
      vi.spyOn(HTMLElement.prototype, "offsetTop", "get").mockImplementation(function (this: HTMLElement) {
        return place(this).top;
      }),
      vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(6),
    ];
    onTestFinished(() => spies.forEach((s) => s.mockRestore()));
    render(<FoxBubble message={"abcdefghijklmnopqrstuvwxy"} />);
    const caret = () => screen.getByRole("status").querySelector<HTMLElement>(".fox-bubble-caret")!;
    expect(caret().getAttribute("aria-hidden")).toBe("true");
    const where: string[] = [caret().style.transform];
    for (const steps of [1, 2, 7, 1, 13]) {
      type(steps);
      where.push(caret().style.transform);
    }
    expect(where).toEqual([
      "translate(2px, 0px)", // nothing typed: before the first character
      "translate(8px, 0px)", // after "a"
      "translate(20px, 0px)", // after "abc"
      "translate(62px, 0px)", // after "j", the end of the first line
      "translate(8px, 14px)", // after "k", first on the second line
      "translate(26px, 28px)", // after "x", the one before the last
    ]);
  });

  it("stops typing at the end: no timer is left, nor started when the typed-out message is shown again", () => {
    vi.useFakeTimers();
    const message = "Oke, udah kecatet 🦊";
    const { rerender } = render(<FoxBubble message={message} />);
    const bubble = screen.getByRole("status");
    type([...message].length);
    expect(seen(bubble)).toBe(message);
    expect(vi.getTimerCount()).toBe(0);
    rerender(<FoxBubble message={message} running={false} />);
    rerender(<FoxBubble message={message} />);
    expect(seen(bubble)).toBe(message);
    expect(bubble.querySelector(".fox-bubble-caret")).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("FoxWindow", () => {
  async function openFox(): Promise<{ platform: NodePlatform; clock: FakeClock; desktop: FakeDesktop }> {
    const page = await startNodePlatform({ windowLabel: "fox", commands: { set_fox_size: null, open_main: null } });
    stop = page.cleanup;
    const clock = new FakeClock();
    const desktop = new FakeDesktop();
    const deps = { window: desktop, settings: storeSettingsPort, commands: hostCommandsPort, clock, random: seededRandom(1), wander: "off" as const };
    render(<FoxWindow deps={deps} />);
    await act(async () => {
      await flush();
      await flush();
    });
    return { platform: page.platform, clock, desktop };
  }

  it("stands in a transparent page with its gravity class", async () => {
    await openFox();
    const win = document.querySelector(".fox-window") as HTMLElement;
    expect(win.className).toBe("fox-window fox-gravity-floor");
    expect(win.querySelector(".fox-drag .fox-root.fox-idle")).not.toBeNull();
    expect(document.body.style.background).toBe("transparent");
  });

  it("reacts to the app's events with its pose and bubble, and to the host's size event", async () => {
    const { platform, desktop } = await openFox();
    await act(async () => {
      await emitAppEvent({ type: "todo_created", todoId: 1 });
      await flush();
    });
    expect(root().className).toContain("fox-thinking");
    expect(screen.getByRole("status")).toBeTruthy();
    await act(async () => {
      platform.bus.emitFromHost("fox://size", "big");
      await flush();
    });
    expect(root().className).toContain("fox-big");
    expect(desktop.logical).toEqual({ width: 264, height: 228 });
  });

  it("leaves its garbage to the engine: no forced collection through a reaction, its bubble and sleep, even where the page could ask", async () => {
    const gc = vi.fn();
    vi.stubGlobal("gc", gc);
    const { clock } = await openFox();
    await act(async () => clock.advance(120_000));
    await act(async () => {
      await emitAppEvent({ type: "chat_assistant_reply", message: "Siap, besok jam 9 gue ingetin ya." });
      await flush();
    });
    expect(screen.getByRole("status")).toBeTruthy();
    await act(async () => clock.advance(600_000));
    expect(root().className).toContain("fox-sleep");
    expect(gc).not.toHaveBeenCalled();
  });

  it("opens its own menu on a right click with the eight items, acts on one and closes when the pointer leaves", async () => {
    const { platform, desktop } = await openFox();
    desktop.cursor = { x: 1500, y: 200 }; // away from the fox and its menu
    const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 30, clientY: 40 });
    act(() => void document.querySelector(".fox-drag")!.dispatchEvent(ev));
    expect(ev.defaultPrevented).toBe(true);
    await act(async () => flush());
    const items = screen.getAllByRole("menuitem").map((b) => b.textContent);
    expect(items).toEqual([
      "Buka Tavo",
      "Tambah tugas cepat",
      "Ukuran: taskbar",
      "Ukuran: desktop",
      "Ukuran: besar",
      "Gravitasi: turun ke bawah",
      "Gravitasi: tetap di posisi",
      "Sembunyikan fox",
    ]);
    await act(async () => {
      fireEvent.click(screen.getByText("Ukuran: besar"));
      await flush();
    });
    expect(await getSetting("fox.size")).toBe("big");
    expect(platform.calls.find((c) => c.command === "set_fox_size")?.args).toEqual({ width: 264, height: 228 });
    expect(screen.queryByRole("menu")).toBeNull();

    const open = async () => {
      act(() => void document.querySelector(".fox-drag")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
      await act(async () => flush());
      expect(screen.getByRole("menu").style.visibility).toBe("");
    };
    await open();
    fireEvent.pointerLeave(screen.getByRole("menu"));
    await act(async () => flush());
    expect(screen.queryByRole("menu")).toBeNull();
    // the pointer moving on the menu keeps it; anywhere else in the page, or out of the window, closes it
    await open();
    fireEvent.pointerMove(screen.getByText("Buka Tavo"));
    expect(screen.queryByRole("menu")).not.toBeNull();
    fireEvent.pointerMove(document.querySelector(".fox-drag")!);
    await act(async () => flush());
    expect(screen.queryByRole("menu")).toBeNull();
    await open();
    fireEvent.mouseLeave(document.documentElement);
    await act(async () => flush());
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
