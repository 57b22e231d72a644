import { afterEach, describe, expect, it } from "vitest";
import { startNodePlatform } from "../testing/setup";
import { FakeClock, FakeDesktop, flush, monitor, scriptedRandom, seededRandom } from "../testing/fox";
import type { NodePlatform } from "../testing/nodePlatform";
import { getSetting, setSettings } from "../store/settings";
import { FoxController, type FoxPointerTarget, type FoxWanderMode } from "./foxController";
import { hostCommandsPort, pageWindowPort, storeSettingsPort } from "./foxPorts";

// One monitor of 1920 x 1080 with a 40 px task bar: in the small size the fox's window (136 x 118)
// stands on y = 1040 - 118 - 8 = 914 and may go from x = 0 to 1784.
const FLOOR = 914;

interface Fox {
  fox: FoxController;
  clock: FakeClock;
  desktop: FakeDesktop;
  platform: NodePlatform;
}

let stop: (() => void) | null = null;
let running: FoxController | null = null;
afterEach(() => {
  running?.unmount();
  running = null;
  stop?.();
  stop = null;
});

async function startFox(
  opts: {
    saved?: Record<string, string>;
    desktop?: FakeDesktop;
    random?: () => number;
    wander?: FoxWanderMode;
    commands?: Record<string, unknown>;
  } = {},
): Promise<Fox> {
  const page = await startNodePlatform({
    windowLabel: "fox",
    commands: { open_chat: null, open_main: null, open_quick_add: null, set_fox_size: null, show_fox: null, ...opts.commands },
  });
  stop = page.cleanup;
  await setSettings(Object.entries({ "fox.x": "500", ...opts.saved }));
  const clock = new FakeClock();
  const desktop = opts.desktop ?? new FakeDesktop();
  const fox = new FoxController({
    window: desktop,
    settings: storeSettingsPort,
    commands: hostCommandsPort,
    clock,
    random: opts.random ?? seededRandom(7),
    wander: opts.wander ?? "off",
  });
  running = fox;
  await fox.mount();
  await flush();
  return { fox, clock, desktop, platform: page.platform };
}

const saved = async () => [await getSetting("fox.x"), await getSetting("fox.y")];

/** A pointer target that records its capture. */
function pointerTarget(): FoxPointerTarget & { captured: Set<number> } {
  const captured = new Set<number>();
  return {
    captured,
    setPointerCapture: (id) => void captured.add(id),
    releasePointerCapture: (id) => void captured.delete(id),
    hasPointerCapture: (id) => captured.has(id),
  };
}

/**
 * Presses the fox at a screen point (page pixels), drags it by (dx, dy) page pixels and lets it go.
 * Gives the window's y just before the release.
 */
async function dragBy(f: Fox, dx: number, dy: number, release = true): Promise<number> {
  const target = pointerTarget();
  const at = { x: f.desktop.position.x / f.desktop.scale + 60, y: f.desktop.position.y / f.desktop.scale + 50 };
  f.fox.startFoxHold({ pointerId: 1, button: 0, screenX: at.x, screenY: at.y }, target);
  await flush();
  f.fox.dragFoxTo(1, at.x + dx / 2, at.y + dy / 2);
  f.fox.dragFoxTo(1, at.x + dx, at.y + dy);
  const y = f.desktop.position.y;
  if (release) f.fox.dropFox(1);
  await flush();
  return y;
}

async function ticks(f: Fox, n: number): Promise<void> {
  for (let i = 0; i < n; i++) await f.clock.advance(24);
}

describe("placement at start", () => {
  const cases: Array<[string, Record<string, string>, { x: number; y: number }]> = [
    ["a saved x on the screen, on the floor", { "fox.x": "500", "fox.y": "100" }, { x: 500, y: FLOOR }],
    ["a saved x off every screen: the right-most place", { "fox.x": "-50" }, { x: 1784, y: FLOOR }],
    ["a saved x far right", { "fox.x": "99999" }, { x: 1784, y: FLOOR }],
    ["sticky at a saved y on the screen", { "fox.gravityMode": "sticky", "fox.y": "300" }, { x: 500, y: 300 }],
    ["sticky with a saved y off the screens: on the floor", { "fox.gravityMode": "sticky", "fox.y": "5000" }, { x: 500, y: FLOOR }],
    ["sticky with a saved y above the screens: on the floor", { "fox.gravityMode": "sticky", "fox.y": "-50" }, { x: 500, y: FLOOR }],
    ["sticky at the top of the screens", { "fox.gravityMode": "sticky", "fox.y": "0" }, { x: 500, y: 0 }],
    ["sticky at the lowest y within the screens", { "fox.gravityMode": "sticky", "fox.y": "922" }, { x: 500, y: 922 }],
    ["big size, standing on its floor", { "fox.size": "big" }, { x: 500, y: 1040 - 228 - 8 }],
    ["taskbar size, over the task bar", { "fox.size": "taskbar" }, { x: 500, y: 1080 - 64 }],
    ["unknown stored values fall back to small, floor, base", { "fox.size": "huge", "fox.gravityMode": "up", "fox.x": "abc" }, { x: 0, y: FLOOR }],
  ];
  it.each(cases)("%s", async (_what, settings, at) => {
    const f = await startFox({ saved: settings });
    expect(f.desktop.position).toEqual(at);
    expect(f.fox.getView()).toMatchObject({ state: "idle", outfit: "base" });
    // the window takes the size of the saved size mode, and nothing is written back
    expect(f.desktop.sizes[0]).toEqual({ small: { width: 136, height: 118 }, big: { width: 264, height: 228 }, taskbar: { width: 96, height: 64 } }[f.fox.sizeMode]);
    expect(await getSetting("fox.x")).toBe(settings["fox.x"] ?? "500");
  });

  it("stays where the host put it when the window's size cannot be read", async () => {
    const desktop = new FakeDesktop();
    desktop.position = { x: 1760, y: 914 };
    desktop.failOuterSize = true;
    const f = await startFox({ desktop });
    expect(desktop.moves).toEqual([]);
    expect(f.fox.getView().state).toBe("idle");
  });

  it("stays where the host put it when the monitor it is on cannot be read", async () => {
    const desktop = new FakeDesktop();
    desktop.position = { x: 1760, y: 914 };
    desktop.failCurrentMonitor = true; // the list of monitors still reads
    await startFox({ desktop });
    expect(desktop.moves).toEqual([]);
  });
});

describe("placement at start through the page's own window", () => {
  // The fox's window port over the host's window queries: a refused query of the monitor the window
  // is on stops the placement; an answer of no monitor lets the list of monitors place the fox.
  it.each<[string, unknown, unknown[]]>([
    ["refused", () => {
      throw new Error("window is gone");
    }, []],
    ["answered with no monitor", null, [{ x: 500, y: FLOOR }]],
  ])("with the current-monitor query %s", async (_what, currentMonitor, moves) => {
    const page = await startNodePlatform({
      windowLabel: "fox",
      commands: {
        "window.set_size": null,
        "window.outer_size": { width: 136, height: 118 },
        "window.current_monitor": currentMonitor,
        "window.available_monitors": [monitor({ x: 0, y: 0, width: 1920, height: 1080 })],
        "window.set_position": null,
        "window.set_input_region": null,
      },
    });
    stop = page.cleanup;
    await setSettings([["fox.x", "500"]]);
    const fox = new FoxController({
      window: pageWindowPort,
      settings: storeSettingsPort,
      commands: hostCommandsPort,
      clock: new FakeClock(),
      random: seededRandom(7),
      wander: "off",
    });
    running = fox;
    await fox.mount();
    await flush();
    expect(page.platform.calls.filter((c) => c.command === "window.current_monitor")).toHaveLength(1);
    expect(page.platform.calls.filter((c) => c.command === "window.set_position").map((c) => c.args)).toEqual(moves);
  });
});

describe("walking and wandering", () => {
  it("picks at least the minimum step, clamped to the end of the span", async () => {
    // A 1000 px span: the window (136 wide) may stand from 0 to 1000.
    const desktop = new FakeDesktop([monitor({ x: 0, y: 0, width: 1136, height: 800 })]);
    // each pick draws: the place, the direction of a push, the moonwalk, the speed
    const random = scriptedRandom([0.5, 0.9, 0.9, 0, 0.5, 0.1, 0.1, 1]);
    const f = await startFox({ desktop, saved: { "fox.x": "950" }, random });
    f.fox.pickWanderTarget();
    expect({ target: f.fox.targetX, moonwalk: f.fox.moonwalk, top: f.fox.topSpeed }).toEqual({ target: 1000, moonwalk: false, top: 1.05 });

    f.fox.pickWanderTarget();
    expect(f.fox.targetX).toBe(830);
    expect(f.fox.moonwalk).toBe(true);
    expect(f.fox.topSpeed).toBeCloseTo(2.05 * 0.72);
  });

  it("accelerates towards its target, walks in its direction, and stands when it arrives", async () => {
    const f = await startFox({ saved: { "fox.x": "500" } });
    f.fox.targetX = 520;
    f.fox.topSpeed = 1.05;
    f.fox.setFoxState("idle");
    // 0.1 px a tick faster each tick; once walking, the timer runs two ticks a wake (every 48 ms)
    const xs: number[] = [];
    for (const ms of [24, 48, 48, 48]) {
      await f.clock.advance(ms);
      xs.push(Number(f.fox.x.toFixed(2)));
    }
    expect(xs).toEqual([500.1, 500.6, 501.5, 502.8]);
    expect(f.fox.getView().state).toBe("walk_right");
    await ticks(f, 40);
    expect(f.fox.x).toBe(520);
    expect(f.fox.getView().state).toBe("idle");
    expect(f.desktop.position).toEqual({ x: 520, y: FLOOR });
    // the window follows on every other tick, in whole pixels, never twice to the same place
    const xsSent = f.desktop.moves.slice(1).map((m) => m.x);
    expect(xsSent.every((x, i) => Number.isInteger(x) && x !== (i ? xsSent[i - 1] : 500))).toBe(true);
    expect(xsSent.length).toBeLessThanOrEqual(12);
    expect(xsSent[xsSent.length - 1]).toBe(520);
    // walking is no interaction, and its steps are not saved
    expect(await saved()).toEqual(["500", "0"]);
  });

  it("walks on one repeating timer, not a new timer a wake, and runs none once it stands", async () => {
    const f = await startFox({ saved: { "fox.x": "500" } });
    let made = 0;
    const { setTimeout: once, setInterval: every } = f.clock;
    f.clock.setTimeout = (fn, ms) => (made++, once(fn, ms));
    f.clock.setInterval = (fn, ms) => (made++, every(fn, ms));
    f.fox.targetX = 700;
    f.fox.topSpeed = 2;
    f.fox.setFoxState("idle");
    await ticks(f, 20);
    expect(f.fox.getView().state).toBe("walk_right");
    expect(f.clock.repeating).toBe(1);
    await ticks(f, 200);
    expect(f.fox.x).toBe(700);
    // the start's timer ticks once at 24 ms and the walk's wakes every 48 ms are one new timer
    expect(made).toBe(1);
    expect(f.clock.repeating).toBe(0);
  });

  it("falls a tick every 24 ms when dropped high within a walk's wake", async () => {
    const f = await startFox({ saved: { "fox.x": "500" } });
    f.fox.targetX = 700;
    f.fox.topSpeed = 2;
    f.fox.setFoxState("idle");
    await ticks(f, 9); // walking, 24 ms into a 48 ms wake
    await dragBy(f, 0, -200);
    expect(f.fox.getView().state).toBe("fall");
    await f.clock.advance(48); // the walk's wake comes due and hands over to the fall's
    const ys: number[] = [];
    for (let i = 0; i < 6; i++) {
      const y = f.fox.y;
      await f.clock.advance(24);
      ys.push(f.fox.y - y);
    }
    expect(ys.every((dy) => dy > 0)).toBe(true);
  });

  it("sends the walk step it kept back when something stops the walk", async () => {
    const f = await startFox();
    f.fox.targetX = 700;
    f.fox.topSpeed = 2;
    f.fox.setFoxState("idle");
    await ticks(f, 25);
    f.fox.handleAppEvent({ type: "todo_overdue", todoId: 0 });
    await ticks(f, 1);
    expect(f.desktop.position.x).toBe(Math.round(f.fox.x));
  });

  it("moonwalks to the right with the moonwalk state", async () => {
    const f = await startFox();
    f.fox.targetX = 700;
    f.fox.moonwalk = true;
    f.fox.setFoxState("idle");
    await ticks(f, 3);
    expect(f.fox.getView().state).toBe("moonwalk_right");
  });

  it("keeps one floor until its middle crosses onto a monitor whose floor is 200 px higher", async () => {
    const desktop = new FakeDesktop([
      monitor({ x: 0, y: 0, width: 1920, height: 1080 }, { x: 0, y: 0, width: 1920, height: 1040 }),
      monitor({ x: 1920, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1920, height: 840 }),
    ]);
    const f = await startFox({ desktop, saved: { "fox.x": "1840" } });
    f.fox.targetX = 1900;
    f.fox.topSpeed = 2;
    f.fox.setFoxState("idle");
    const seen: Array<[number, number]> = [];
    for (let i = 0; i < 60 && f.fox.x < 1900; i++) {
      await f.clock.advance(24);
      seen.push([f.fox.x, f.fox.y]);
    }
    // the middle is at x + 68: on the boundary (x = 1852) still the left floor, past it the right one
    expect(seen.filter(([x]) => x + 68 <= 1920).every(([, y]) => y === FLOOR)).toBe(true);
    expect(seen.filter(([x]) => x + 68 > 1920).every(([, y]) => y === FLOOR - 200)).toBe(true);
    expect(seen.some(([x]) => x + 68 > 1920)).toBe(true);
  });

  it("wanders on its own but falls asleep 90 s after the last interaction all the same", async () => {
    const f = await startFox({ wander: "normal", random: seededRandom(42) });
    await f.clock.advance(20_000);
    expect(f.desktop.moves.length).toBeGreaterThan(10);
    await f.clock.advance(70_000 - 20_000 + 19_000);
    expect(f.fox.getView().state).not.toBe("sleep");
    await f.clock.advance(1100);
    expect(f.fox.getView().state).toBe("sleep");
    expect(f.fox.asleep).toBe(true);
    // asleep, it no longer wanders
    const moves = f.desktop.moves.length;
    await f.clock.advance(30_000);
    expect(f.desktop.moves.length).toBe(moves);
  });
});

describe("sleeping and timers at rest", () => {
  it("sleeps after more than 90 s without interaction, and a press wakes it", async () => {
    const f = await startFox();
    await f.clock.advance(90_000);
    expect(f.fox.getView().state).toBe("idle");
    await f.clock.advance(1);
    expect(f.fox.getView().state).toBe("sleep");
    f.fox.startFoxHold({ pointerId: 3, button: 0, screenX: 0, screenY: 0 }, pointerTarget());
    expect(f.fox.getView().state).toBe("held");
    expect(f.fox.asleep).toBe(false);
  });

  it("falls asleep again 91 s after it was woken by a press and released", async () => {
    const f = await startFox();
    await f.clock.advance(90_001);
    expect(f.fox.getView().state).toBe("sleep");
    f.fox.startFoxHold({ pointerId: 5, button: 0, screenX: 560, screenY: 960 }, pointerTarget());
    await flush();
    f.fox.dropFox(5);
    expect(f.fox.getView().state).toBe("alert");
    await f.clock.advance(90_000);
    expect(f.fox.getView().state).toBe("idle");
    await f.clock.advance(1000);
    expect(f.fox.getView().state).toBe("sleep");
    expect(f.fox.asleep).toBe(true);
  });

  it("runs no timer at rest but its sleep watch, and none at all asleep", async () => {
    const f = await startFox();
    await ticks(f, 3);
    expect(f.clock.waits()).toEqual([90_001 - 72]);
    await f.clock.advance(90_000);
    expect(f.fox.getView().state).toBe("sleep");
    expect(f.clock.pending).toBe(0);
  });
});

describe("drop, fall and bounce", () => {
  it("falls from 100 px with one bounce, lands at tick 25, saves the landing place and stands 460 ms later", async () => {
    const f = await startFox();
    const dropY = await dragBy(f, 0, -100);
    expect(dropY).toBe(FLOOR - 100);
    expect(f.fox.getView().state).toBe("fall");
    const ys: number[] = [];
    const states: string[] = [];
    for (let i = 1; i <= 25; i++) {
      await f.clock.advance(24);
      ys.push(Number(f.fox.y.toFixed(2)));
      states.push(f.fox.getView().state);
    }
    // gravity 0.95 px per tick: 114 px after 15 ticks, past the floor at 14.25 px per tick
    expect(ys[13]).toBeCloseTo(FLOOR - 100 + 0.95 * 105);
    expect(ys[14]).toBe(FLOOR); // the bounce, still falling
    expect(states[14]).toBe("fall");
    // back up at 0.36 of the impact speed: 11.4 px at the top (tick 20), down again at tick 25
    expect(Math.min(...ys.slice(15))).toBeCloseTo(FLOOR - 11.4, 5);
    expect(ys.slice(15, 24).every((y) => y < FLOOR)).toBe(true);
    expect(states[23]).toBe("fall");
    expect(states[24]).toBe("land");
    const landX = Math.round(500 + Math.sin(25 * 0.42) * 8);
    expect(f.desktop.position).toEqual({ x: landX, y: FLOOR });
    expect(await saved()).toEqual([String(landX), String(FLOOR)]);
    await f.clock.advance(459);
    expect(f.fox.getView().state).toBe("land");
    await f.clock.advance(1);
    expect(f.fox.getView().state).toBe("idle");
  });

  it("snaps onto the floor from 8 px above, and falls from 9 px, landing without a bounce", async () => {
    const f = await startFox();
    await dragBy(f, 0, -8);
    expect(f.fox.getView().state).toBe("idle");
    expect(f.desktop.position.y).toBe(FLOOR);
    expect(await getSetting("fox.y")).toBe(String(FLOOR));

    await dragBy(f, 0, -9);
    expect(f.fox.getView().state).toBe("fall");
    await ticks(f, 3);
    expect(f.fox.getView().state).toBe("fall");
    await ticks(f, 1); // 3.8 px per tick at the floor: no bounce
    expect(f.fox.getView().state).toBe("land");
    expect(f.fox.y).toBe(FLOOR);
  });

  it("snaps a drop below the floor back onto it; in sticky mode stays where it was dropped", async () => {
    const f = await startFox();
    await dragBy(f, -40, 0);
    expect(f.desktop.position).toEqual({ x: 460, y: FLOOR });
    await f.fox.applyGravityMode("sticky");
    await dragBy(f, 0, -300);
    expect(f.fox.getView().state).toBe("idle");
    expect(f.desktop.position).toEqual({ x: 460, y: FLOOR - 300 });
    expect(await saved()).toEqual(["460", String(FLOOR - 300)]);
  });

  it("stops a fall when the gravity mode changes, rests and saves, but keeps the fall pose", async () => {
    const f = await startFox();
    await dragBy(f, 0, -200);
    await ticks(f, 3);
    await f.fox.applyGravityMode("floor");
    expect(f.fox.falling).toBe(false);
    expect(f.desktop.position.y).toBe(FLOOR);
    expect(await getSetting("fox.y")).toBe(String(FLOOR));
    expect(f.fox.getView().state).toBe("fall");
  });

  it("carries in physical pixels at a scale of 1.5", async () => {
    const desktop = new FakeDesktop(
      [monitor({ x: 0, y: 0, width: 2880, height: 1620 }, { x: 0, y: 0, width: 2880, height: 1560 }, 1.5)],
      1.5,
    );
    const f = await startFox({ desktop, saved: { "fox.x": "600" } });
    const floor = 1560 - 177 - 8; // the window is 204 x 177 physical
    expect(desktop.position).toEqual({ x: 600, y: floor });
    const y = await dragBy(f, 0, -100, false); // 100 page pixels are 150 physical
    expect(y).toBe(floor - 150);
    expect(desktop.position.x).toBe(600);
    f.fox.dropFox(1);
    expect(f.fox.getView().state).toBe("fall");
  });
});

describe("holding", () => {
  it("ends a 12 s hold by itself: back at rest, saved, later moves and the release ignored", async () => {
    const f = await startFox();
    await dragBy(f, 100, -200, false);
    expect(f.fox.getView().state).toBe("held");
    await f.clock.advance(11_999);
    expect(f.fox.getView().state).toBe("held");
    await f.clock.advance(1);
    expect(f.fox.getView().state).toBe("idle");
    expect(f.desktop.position).toEqual({ x: 600, y: FLOOR });
    expect(await saved()).toEqual(["600", String(FLOOR)]);
    expect(f.fox.dragFoxTo(1, 0, 0)).toBe(false);
    f.fox.dropFox(1);
    expect(f.desktop.position).toEqual({ x: 600, y: FLOOR });
    expect(f.fox.getView().state).toBe("idle");
  });

  // The pointer of a click may slip a little before the release: up to 6 px it is still a click
  // (the fox looks up), beyond that a drag.
  it.each([
    ["6 px to the right: a click", 6, 0, "alert"],
    ["4 px each way (5.7 px): a click", 4, -4, "alert"],
    ["7 px to the right: a drag", 7, 0, "idle"],
    ["7 px up: a drag", 0, -7, "idle"],
  ] as const)("a press that moves %s", async (_what, dx, dy, state) => {
    const f = await startFox();
    await dragBy(f, dx, dy);
    expect(f.fox.getView().state).toBe(state);
    // a drag puts it down on the floor under where it was carried, and keeps that place
    expect(await saved()).toEqual(state === "idle" ? [String(500 + dx), String(FLOOR)] : ["500", "0"]);
  });

  it("counts a press after a failed position query as a click", async () => {
    const f = await startFox();
    f.desktop.failOuterPosition = true;
    const target = pointerTarget();
    f.fox.startFoxHold({ pointerId: 4, button: 0, screenX: 600, screenY: 960 }, target);
    await flush();
    expect(target.captured.has(4)).toBe(true);
    expect(f.fox.dragFoxTo(4, 600, 700)).toBe(false);
    f.fox.dropFox(4);
    expect(target.captured.has(4)).toBe(false);
    expect(f.fox.getView().state).toBe("alert");
  });

  it("ignores presses of other buttons, and the lost capture after a normal release", async () => {
    const f = await startFox();
    expect(f.fox.startFoxHold({ pointerId: 1, button: 2, screenX: 0, screenY: 0 }, pointerTarget())).toBe(false);
    expect(f.fox.getView().state).toBe("idle");
    // a drop that starts a fall; the capture it lost afterwards must not end the fall
    await dragBy(f, 0, -100);
    f.fox.cancelFoxHold(1);
    expect(f.fox.getView().state).toBe("fall");
    expect(f.fox.falling).toBe(true);
  });
});

describe("clicks", () => {
  async function click(f: Fox, id: number) {
    f.fox.startFoxHold({ pointerId: id, button: 0, screenX: 560, screenY: 960 }, pointerTarget());
    await flush();
    f.fox.dropFox(id);
  }
  const chats = (f: Fox) => f.platform.calls.filter((c) => c.command === "open_chat").length;

  it("looks up at a click and opens the chat on a double click; a third quick click is single again", async () => {
    const f = await startFox();
    await click(f, 1);
    expect(f.fox.getView().state).toBe("alert");
    await f.clock.advance(300);
    await click(f, 2);
    expect(f.fox.getView().state).toBe("idle");
    expect(chats(f)).toBe(1);
    await f.clock.advance(100);
    await click(f, 3);
    expect(f.fox.getView().state).toBe("alert");
    expect(chats(f)).toBe(1);
    // the look up ends after 1.2 s; the window stayed where it was
    await f.clock.advance(1200);
    expect(f.fox.getView().state).toBe("idle");
    expect(f.desktop.position).toEqual({ x: 500, y: FLOOR });
  });

  it("takes two clicks 350 ms apart as two single clicks", async () => {
    const f = await startFox();
    await click(f, 1);
    await f.clock.advance(350);
    await click(f, 2);
    expect(f.fox.getView().state).toBe("alert");
    expect(chats(f)).toBe(0);
  });
});

describe("reactions", () => {
  it("celebrates everything done for 3 s, then sleeps; the bubble stays its 4 s", async () => {
    const f = await startFox();
    f.fox.handleAppEvent({ type: "all_done" });
    expect(f.fox.getView()).toMatchObject({ state: "celebrate", bubble: "Semua done. Gue tidur dulu." });
    await f.clock.advance(2999);
    expect(f.fox.getView().state).toBe("celebrate");
    await f.clock.advance(1);
    expect(f.fox.getView().state).toBe("sleep");
    expect(f.fox.asleep).toBe(true);
    expect(f.fox.getView().bubble).not.toBeNull();
    await f.clock.advance(1000);
    expect(f.fox.getView().bubble).toBeNull();
    expect(f.fox.getView().state).toBe("sleep");
  });

  it("stops a fall in mid-air at a new todo, thinks for 2 s, then walks back to its target", async () => {
    const f = await startFox();
    await dragBy(f, 0, -200);
    await ticks(f, 5);
    const y = f.fox.y;
    f.fox.handleAppEvent({ type: "todo_created", todoId: 3 });
    expect(f.fox.getView()).toMatchObject({ state: "thinking", bubble: "Todo baru masuk 🦊" });
    await ticks(f, 10);
    expect(f.fox.y).toBe(y);
    await f.clock.advance(2000);
    expect(f.fox.getView().state).not.toBe("thinking");
    // its x swayed off its target during the fall: the next tick puts it back on the floor
    await ticks(f, 30);
    expect(f.desktop.position.y).toBe(FLOOR);
  });

  it("shows a reply as its text, markup and all, and plays the pose without words for an empty one", async () => {
    const f = await startFox();
    f.fox.handleAppEvent({ type: "chat_assistant_reply", message: '  <img src=x onerror="alert(1)">\n\n**hai**  ' });
    expect(f.fox.getView()).toMatchObject({ state: "chat_reply", bubble: '<img src=x onerror="alert(1)"> **hai**' });
    await f.clock.advance(5000);
    f.fox.handleAppEvent({ type: "chat_assistant_reply", message: "   " });
    expect(f.fox.getView()).toMatchObject({ state: "chat_reply", bubble: null });
    await f.clock.advance(1600);
    expect(f.fox.getView().state).toBe("idle");
  });

  it("wakes for 1 s on the host's wake, sleeps on fox_sleep, and lets other events pass", async () => {
    const f = await startFox();
    f.fox.handleAppEvent({ type: "fox_sleep" });
    expect(f.fox.getView().state).toBe("sleep");
    f.fox.handleAppEvent({ type: "todo_updated", todoId: 1 });
    f.fox.handleAppEvent({ type: "open_settings" });
    expect(f.fox.getView().state).toBe("sleep");
    f.fox.handleWakeEvent();
    expect(f.fox.getView().state).toBe("wake");
    await f.clock.advance(1000);
    expect(f.fox.getView().state).toBe("idle");
  });

  it("keeps a held fox in the hand through a reaction; the release is handled as usual", async () => {
    const f = await startFox();
    await dragBy(f, 0, -150, false);
    f.fox.handleAppEvent({ type: "todo_completed", todoId: 1 });
    expect(f.fox.getView().state).toBe("celebrate");
    f.fox.dropFox(1);
    expect(f.fox.getView().state).toBe("fall");
  });
});

describe("input region", () => {
  it("passes the region the view measured to the window only when it changed", async () => {
    const f = await startFox();
    const fox = [{ x: 10, y: 30, width: 100, height: 80 }];
    f.fox.setInputRegion(fox);
    f.fox.setInputRegion([{ ...fox[0] }]);
    f.fox.setInputRegion([...fox, { x: 0, y: 0, width: 136, height: 30 }]);
    f.fox.setInputRegion(fox);
    await flush();
    expect(f.desktop.regions).toEqual([fox, [...fox, { x: 0, y: 0, width: 136, height: 30 }], fox]);
  });
});

describe("while hidden", () => {
  it("moves nothing, but its reaction timers go on", async () => {
    const f = await startFox();
    f.fox.targetX = 900;
    f.fox.topSpeed = 2;
    f.fox.setFoxState("idle");
    await ticks(f, 10);
    f.fox.setVisible(false);
    const moves = f.desktop.moves.length;
    f.fox.handleAppEvent({ type: "todo_created", todoId: 1 });
    expect(f.clock.repeating).toBe(0); // no motion timer runs while hidden
    await f.clock.advance(2000);
    expect(f.fox.getView().state).toBe("idle");
    expect(f.desktop.moves.length).toBe(moves);
    f.fox.setVisible(true);
    await ticks(f, 5);
    expect(f.desktop.moves.length).toBeGreaterThan(moves);
    // nor once the page is gone, whatever arrives late
    f.fox.unmount();
    expect(f.clock.repeating).toBe(0);
    f.fox.handleAppEvent({ type: "todo_created", todoId: 2 });
    expect(f.clock.repeating).toBe(0);
  });
});

describe("size, gravity and outfit", () => {
  it("re-seats itself on the floor of a new size from the host's fox://size, and ignores unknown sizes", async () => {
    const f = await startFox();
    f.fox.handleSizeEvent("huge");
    f.fox.handleSizeEvent(42);
    await flush();
    expect(f.fox.sizeMode).toBe("small");
    f.fox.handleSizeEvent("big");
    await flush();
    expect(f.desktop.position).toEqual({ x: 500, y: 1040 - 228 - 8 });
    expect(await getSetting("fox.size")).toBe("big");
    expect(await getSetting("fox.y")).toBe("0"); // size changes save no position

    // in sticky mode it keeps its height
    await f.fox.applyGravityMode("sticky");
    await dragBy(f, 0, -300);
    f.fox.handleSizeEvent("taskbar");
    await flush();
    expect(f.desktop.position).toEqual({ x: 500, y: 1040 - 228 - 8 - 300 });
  });

  it("keeps its old floor when the monitors cannot be read", async () => {
    const f = await startFox();
    f.desktop.monitors = [monitor({ x: 0, y: 0, width: 1920, height: 1080 }, { x: 0, y: 0, width: 1920, height: 700 })];
    f.desktop.failMonitors = true;
    f.desktop.failCurrentMonitor = true;
    await f.fox.applyFoxSize("small");
    expect(f.desktop.position.y).toBe(FLOOR);
  });

  // The list of monitors that fails or is empty gives way to the monitor the window is on; with
  // no monitor at all the old screens stay, and the fox is seated on them again.
  it.each<[string, (d: FakeDesktop) => void, number]>([
    ["fails", (d) => (d.failMonitors = true), 700 - 118 - 8],
    ["is empty", (d) => (d.availableMonitors = async () => []), 700 - 118 - 8],
    ["is empty and the window is on no monitor", (d) => (d.monitors = []), FLOOR],
  ])("re-seats itself by the monitor it is on when the list of monitors %s", async (_what, change, floor) => {
    const f = await startFox();
    f.desktop.monitors = [monitor({ x: 0, y: 0, width: 1920, height: 1080 }, { x: 0, y: 0, width: 1920, height: 700 })];
    change(f.desktop);
    const before = f.desktop.moves.length;
    await f.fox.applyFoxSize("small");
    expect(f.desktop.moves.slice(before)).toEqual([{ x: 500, y: floor }]);
    expect(f.fox.floorYAt(500)).toBe(floor);
  });

  // A failed query is not "no monitor": the measurement stops, and the list of monitors (which
  // still reads) is not taken in its place.
  it.each<[string, (f: Fox) => Promise<void>]>([
    ["a new size", (f) => f.fox.applyFoxSize("big")],
    ["a new gravity mode", (f) => f.fox.applyGravityMode("sticky")],
  ])("a failed current-monitor query stops the measurement for %s: the old floor stays, nothing moves", async (_what, change) => {
    const f = await startFox();
    const before = f.desktop.moves.length;
    f.desktop.monitors = [monitor({ x: 0, y: 0, width: 1920, height: 1080 }, { x: 0, y: 0, width: 1920, height: 700 })];
    f.desktop.failCurrentMonitor = true;
    await change(f);
    await flush();
    expect(f.desktop.moves.slice(before)).toEqual([]);
    expect(f.fox.floorYAt(500)).toBe(FLOOR);
    expect(await saved()).toEqual(["500", "0"]);
  });

  it("keeps a size, gravity mode and outfit chosen while the stored settings were read at start", async () => {
    const page = await startNodePlatform({ windowLabel: "fox", commands: { set_fox_size: null } });
    stop = page.cleanup;
    await setSettings([["fox.x", "500"]]);
    // The read at start has the stored (older) settings in hand when the choices arrive.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const settings = {
      ...storeSettingsPort,
      read: async () => {
        const stored = await storeSettingsPort.read();
        await held;
        return stored;
      },
    };
    const desktop = new FakeDesktop();
    const fox = new FoxController({
      window: desktop,
      settings,
      commands: hostCommandsPort,
      clock: new FakeClock(),
      random: seededRandom(7),
      wander: "off",
    });
    running = fox;
    const mounted = fox.mount();
    await flush();
    fox.handleSizeEvent("big");
    await fox.applyGravityMode("sticky");
    fox.applyAppearance("wizard");
    await flush();
    release();
    await mounted;
    await flush();
    expect(fox.getView()).toMatchObject({ size: "big", gravity: "sticky", outfit: "wizard" });
    expect(desktop.sizes.at(-1)).toEqual({ width: 264, height: 228 });
    expect(await getSetting("fox.size")).toBe("big");
  });

  it("follows the appearance page, then the stored settings, skipping unknown values", async () => {
    const f = await startFox();
    await setSettings([["fox.appearance", "wizard"], ["fox.size", "enormous"]]);
    await f.fox.syncFoxSettings({ size: "small", gravityMode: "sideways" });
    expect(f.fox.getView()).toMatchObject({ outfit: "wizard", size: "small", gravity: "floor" });
    // as the appearance page does: the outfit is stored, then announced; another change waits in the store
    await setSettings([["fox.appearance", "police"], ["fox.gravityMode", "sticky"]]);
    await f.fox.syncFoxSettings({ appearance: "police" });
    expect(f.fox.getView()).toMatchObject({ outfit: "police", gravity: "sticky" });
    expect(await getSetting("fox.appearance")).toBe("police");
  });
});

describe("menu", () => {
  it("writes and applies a size, a gravity mode, and hides the fox", async () => {
    const f = await startFox();
    f.fox.openMenu(20, 20);
    await f.fox.chooseSize("big");
    await flush();
    expect(await getSetting("fox.size")).toBe("big");
    expect(f.platform.calls.find((c) => c.command === "set_fox_size")?.args).toEqual({ width: 264, height: 228 });
    expect(f.fox.getView().menu).toBeNull();
    expect(f.desktop.position.y).toBe(1040 - 228 - 8);

    f.fox.openMenu(20, 20);
    await f.fox.chooseGravity("sticky");
    await flush();
    expect(await getSetting("fox.gravityMode")).toBe("sticky");
    expect(f.fox.gravityMode).toBe("sticky");

    f.fox.openMenu(20, 20);
    await f.fox.hideFox();
    expect(await getSetting("fox.enabled")).toBe("false");
    expect(f.platform.calls.filter((c) => c.command === "show_fox").map((c) => c.args)).toEqual([{ visible: false }]);
    expect(f.fox.getView().menu).toBeNull();
  });

  it("stays open when hiding fails", async () => {
    const f = await startFox({
      commands: {
        show_fox: () => {
          throw new Error("nope");
        },
      },
    });
    f.fox.openMenu(20, 20);
    await f.fox.hideFox();
    expect(f.fox.getView().menu).not.toBeNull();
  });

  it("opens the main and quick-add windows", async () => {
    const f = await startFox();
    f.fox.openMenu(5, 5);
    f.fox.openMainWindow();
    f.fox.openMenu(5, 5);
    f.fox.openQuickAdd();
    await flush();
    expect(f.platform.calls.map((c) => c.command)).toEqual(["open_main", "open_quick_add"]);
  });

  // A menu of 160 x 250 page pixels opens with its corner 4 px off the point of the right click:
  // down and to the right where there is room, else up or to the left; the window grows around the
  // fox and the menu in every size.
  const grow: Array<[string, Record<string, string>, { x: number; y: number }, object, object, object]> = [
    // saved settings, right-click point; then: grown window (logical size, physical place), the fox's box in it, the menu in it
    ["small, on the floor: opens upwards", { "fox.x": "500" }, { x: 68, y: 60 }, { size: { width: 224, height: 304 }, at: { x: 500, y: 728 } }, { left: 0, top: 186 }, { x: 64, y: 0 }],
    ["big, on the floor", { "fox.size": "big" }, { x: 132, y: 150 }, { size: { width: 288, height: 324 }, at: { x: 500, y: 708 } }, { left: 0, top: 96 }, { x: 128, y: 0 }],
    ["taskbar, over the task bar", { "fox.size": "taskbar" }, { x: 48, y: 40 }, { size: { width: 204, height: 270 }, at: { x: 500, y: 810 } }, { left: 0, top: 206 }, { x: 44, y: 0 }],
    ["small, at the right edge: opens to the left", { "fox.x": "1784" }, { x: 100, y: 20 }, { size: { width: 192, height: 344 }, at: { x: 1728, y: 688 } }, { left: 56, top: 226 }, { x: 0, y: 0 }],
    ["small, at the top of the screen: opens downwards", { "fox.gravityMode": "sticky", "fox.y": "10" }, { x: 68, y: 60 }, { size: { width: 224, height: 306 }, at: { x: 500, y: 10 } }, { left: 0, top: 0 }, { x: 64, y: 56 }],
  ];
  it.each(grow)("grows the window around the menu at the pointer, %s, and puts it back on close", async (_w, settings, click, win, stage, menu) => {
    const f = await startFox({ saved: settings });
    const home = { ...f.desktop.position };
    const own = { ...f.desktop.logical };
    f.fox.openMenu(click.x, click.y);
    expect(f.fox.getView().menu).toEqual({ ...click, placed: false });
    await f.fox.placeMenu(160, 250);
    await flush();
    expect({ size: f.desktop.logical, at: f.desktop.position }).toEqual(win);
    const view = f.fox.getView();
    expect(view.stage).toEqual({ ...stage, ...own });
    expect(view.menu).toEqual({ ...menu, placed: true });
    // the fox's box stays where the window was
    expect({ x: f.desktop.position.x + view.stage!.left, y: f.desktop.position.y + view.stage!.top }).toEqual(home);
    // the pointer is on the menu, 4 px inside one of its corners
    const pointer = { x: view.stage!.left + click.x, y: view.stage!.top + click.y };
    const m = view.menu!;
    const inside = [pointer.x - m.x, m.x + 160 - pointer.x, pointer.y - m.y, m.y + 250 - pointer.y];
    expect(inside.every((d) => d >= 4)).toBe(true);
    expect(Math.min(inside[0], inside[1])).toBe(4);
    expect(Math.min(inside[2], inside[3])).toBe(4);
    f.fox.closeMenu();
    await flush();
    expect({ size: f.desktop.logical, at: f.desktop.position }).toEqual({ size: own, at: home });
    expect(f.fox.getView().stage).toBeNull();
  });

  it("closes when the pointer is found off the menu, at a sign of leaving or within 300 ms, and stays while it is on it", async () => {
    const f = await startFox();
    f.fox.openMenu(68, 60);
    await f.fox.placeMenu(160, 250);
    await flush();
    // small, on the floor: the menu lies at 564..724 x 728..978 on the screen (see the table above)
    f.desktop.cursor = { x: 568, y: 974 };
    await f.clock.advance(3000);
    expect(f.fox.getView().menu).not.toBeNull();
    // a sign of leaving that the screen does not bear out (the window's own growing sends one)
    f.desktop.cursor = { x: 723, y: 728 };
    await f.fox.checkPointer();
    expect(f.fox.getView().menu).not.toBeNull();
    f.desktop.cursor = { x: 724, y: 800 };
    await f.fox.checkPointer();
    expect(f.fox.getView().menu).toBeNull();
    expect(f.desktop.logical).toEqual({ width: 136, height: 118 });

    // no sign at all (the pointer left the window at once): the watch finds it
    f.fox.openMenu(68, 60);
    await f.fox.placeMenu(160, 250);
    await flush();
    f.desktop.cursor = { x: 568, y: 974 };
    await f.clock.advance(900);
    expect(f.fox.getView().menu).not.toBeNull();
    f.desktop.cursor = { x: 100, y: 100 };
    await f.clock.advance(299);
    expect(f.fox.getView().menu).not.toBeNull();
    await f.clock.advance(1);
    expect(f.fox.getView().menu).toBeNull();
    expect(f.desktop.position).toEqual({ x: 500, y: FLOOR });
    // and stops watching: once the tick has found nothing to do, only the sleep watch waits
    await ticks(f, 2);
    expect(f.clock.waits()).toHaveLength(1);
    expect(f.clock.waits()[0]).toBeGreaterThan(80_000);
  });

  // At a scale of 2 (physical pixels twice the page's): the same menus as in the table above, on a
  // screen of 1920 x 1080 page pixels. Each is found on the menu at its inner corners and off it one
  // pixel past each edge.
  const scaled: Array<[string, Record<string, string>, { x: number; y: number }, object, object, object, { x: number; y: number }]> = [
    // saved settings, right-click point; then: grown window (logical size, physical place), the fox's box in it, the menu in it, the menu's physical corner
    ["on the floor: opens upwards", { "fox.x": "1000" }, { x: 68, y: 60 }, { size: { width: 224, height: 304 }, at: { x: 1000, y: 1464 } }, { left: 0, top: 186 }, { x: 64, y: 0 }, { x: 1128, y: 1464 }],
    ["at the right edge: opens to the left", { "fox.x": "3568" }, { x: 100, y: 20 }, { size: { width: 192, height: 344 }, at: { x: 3456, y: 1384 } }, { left: 56, top: 226 }, { x: 0, y: 0 }, { x: 3456, y: 1384 }],
    ["at the top of the screen: opens downwards", { "fox.x": "1000", "fox.gravityMode": "sticky", "fox.y": "20" }, { x: 68, y: 60 }, { size: { width: 224, height: 306 }, at: { x: 1000, y: 20 } }, { left: 0, top: 0 }, { x: 64, y: 56 }, { x: 1128, y: 132 }],
  ];
  it.each(scaled)("at a scale of 2 places the menu %s, and finds the pointer on it or off it", async (_w, settings, click, win, stage, menu, corner) => {
    const desktop = new FakeDesktop([monitor({ x: 0, y: 0, width: 3840, height: 2160 }, { x: 0, y: 0, width: 3840, height: 2080 })], 2);
    const f = await startFox({ saved: settings, desktop });
    const home = { ...desktop.position };
    const open = async () => {
      f.fox.openMenu(click.x, click.y);
      await f.fox.placeMenu(160, 250);
      await flush();
    };
    await open();
    expect({ size: desktop.logical, at: desktop.position }).toEqual(win);
    expect(f.fox.getView().stage).toEqual({ ...stage, width: 136, height: 118 });
    expect(f.fox.getView().menu).toEqual({ ...menu, placed: true });
    // the menu is 160 x 250 page pixels: 320 x 500 physical
    for (const on of [corner, { x: corner.x + 319, y: corner.y + 499 }]) {
      desktop.cursor = on;
      await f.fox.checkPointer();
      expect(f.fox.getView().menu).not.toBeNull();
    }
    for (const off of [
      { x: corner.x - 1, y: corner.y + 200 },
      { x: corner.x + 320, y: corner.y + 200 },
      { x: corner.x + 100, y: corner.y - 1 },
      { x: corner.x + 100, y: corner.y + 500 },
    ]) {
      if (!f.fox.getView().menu) await open();
      desktop.cursor = off;
      await f.fox.checkPointer();
      expect(f.fox.getView().menu).toBeNull();
      await flush();
      expect(desktop.position).toEqual(home);
    }
  });

  it("places the menu within its own window when the monitor it is on cannot be read", async () => {
    const f = await startFox();
    f.desktop.failCurrentMonitor = true;
    f.fox.openMenu(68, 60);
    await f.fox.placeMenu(160, 250);
    expect(f.fox.getView().menu).toEqual({ x: 0, y: 0, placed: true });
    expect(f.desktop.sizes).toHaveLength(1);
  });

  it("places a menu that fits in the window at the pointer without growing the window", async () => {
    const f = await startFox({ saved: { "fox.size": "big" } });
    f.fox.openMenu(20, 30);
    await f.fox.placeMenu(100, 80);
    expect(f.fox.getView().menu).toEqual({ x: 16, y: 26, placed: true });
    expect(f.fox.getView().stage).toBeNull();
    expect(f.desktop.sizes).toHaveLength(1);
  });

  it("stops a walk where the fox is while the menu is open, and lets it walk again after", async () => {
    const f = await startFox();
    f.fox.targetX = 900;
    f.fox.topSpeed = 2;
    f.fox.moonwalk = true;
    f.fox.setFoxState("idle");
    await ticks(f, 20);
    expect(f.fox.getView().state).toBe("moonwalk_right");
    f.fox.openMenu(68, 60);
    // it stands at once, where the window is (no moonwalk in place)
    expect(f.fox.getView().state).toBe("idle");
    expect(f.desktop.position.x).toBe(Math.round(f.fox.x));
    await f.fox.placeMenu(160, 250);
    const moves = f.desktop.moves.length;
    await ticks(f, 20);
    expect(f.desktop.moves.length).toBe(moves);
    expect(f.fox.getView().state).toBe("idle");
    f.fox.closeMenu();
    f.fox.pickWanderTarget();
    await ticks(f, 5);
    expect(f.fox.getView().state).toMatch(/walk/);
  });

  it("goes on falling while the menu is open, the grown window with it, and lands where it would have", async () => {
    const f = await startFox();
    await dragBy(f, 0, -200);
    await ticks(f, 3);
    expect(f.fox.getView().state).toBe("fall");
    f.fox.openMenu(68, 60);
    await f.fox.placeMenu(160, 250);
    await flush();
    const stage = f.fox.getView().stage!;
    const grown = { at: { ...f.desktop.position }, size: { ...f.desktop.logical } };
    expect(grown.size.height).toBeGreaterThan(250);
    await ticks(f, 3);
    // the window, grown, falls with the fox
    expect(f.desktop.position.y).toBeGreaterThan(grown.at.y);
    expect(f.desktop.position.y + stage.top).toBe(Math.round(f.fox.y));
    expect(f.desktop.logical).toEqual(grown.size);
    await ticks(f, 60);
    expect(f.fox.getView().state).not.toBe("fall");
    expect(f.fox.y).toBe(FLOOR);
    expect(await getSetting("fox.y")).toBe(String(FLOOR));
    f.fox.closeMenu();
    await flush();
    expect(f.desktop.position).toEqual({ x: Math.round(f.fox.x), y: FLOOR });
    expect(f.desktop.logical).toEqual({ width: 136, height: 118 });
  });
});
