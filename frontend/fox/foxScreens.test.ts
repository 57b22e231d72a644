import { describe, expect, it } from "vitest";
import { monitor } from "../testing/fox";
import { boundsOf, clampX, clampY, floorYAt, restYAt, screenAreas } from "./foxScreens";

// Two monitors side by side, 1920 wide each; the right one's work area ends 200 px higher.
const left = monitor({ x: 0, y: 0, width: 1920, height: 1080 }, { x: 0, y: 0, width: 1920, height: 1040 });
const right = monitor({ x: 1920, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1920, height: 840 });

describe("screen areas", () => {
  it("stand on the work area 8 px up, or on the monitor's own edge in taskbar size", () => {
    const [small] = screenAreas([left], 136, 118, "small");
    expect(small).toEqual({
      left: 0, right: 1920, top: 0, bottom: 1040,
      minX: 0, maxX: 1784, minY: 0, maxY: 922, floorY: 914,
    });
    const [taskbar] = screenAreas([left], 96, 64, "taskbar");
    expect(taskbar).toMatchObject({ bottom: 1080, maxY: 1016, floorY: 1016 });
  });

  it("never put the floor above the top of an area smaller than the window", () => {
    const tiny = monitor({ x: 10, y: 20, width: 100, height: 100 }, { x: 10, y: 20, width: 100, height: 100 });
    expect(screenAreas([tiny], 136, 118, "big")[0]).toMatchObject({ minX: 10, maxX: 10, minY: 20, maxY: 20, floorY: 20 });
  });

  it("bound the window over all monitors at once", () => {
    const b = boundsOf(screenAreas([left, right], 136, 118, "small"));
    expect(b).toEqual({ minX: 0, maxX: 3704, minY: 0, maxY: 922 });
    expect([clampX(b, -5), clampX(b, 9999), clampY(b, -1), clampY(b, 2000)]).toEqual([0, 3704, 0, 922]);
  });
});

describe("the floor under the fox", () => {
  const screens = screenAreas([left, right], 136, 118, "small");
  const bounds = boundsOf(screens);
  const W = 136;
  const cases: Array<[string, number, number]> = [
    ["middle on the left monitor", 1000, 914],
    ["middle exactly on the boundary: the monitor listed first", 1920 - 68, 914],
    ["middle one pixel past the boundary", 1920 - 67, 714],
    ["far right", 3704, 714],
  ];
  it.each(cases)("%s", (_what, x, floor) => {
    expect(floorYAt(screens, bounds, x, W)).toBe(floor);
  });

  it("in a gap between monitors takes the monitor whose middle is nearer, the first on a tie", () => {
    const a = monitor({ x: 0, y: 0, width: 1000, height: 1000 }, { x: 0, y: 0, width: 1000, height: 900 });
    const b = monitor({ x: 1200, y: 0, width: 1000, height: 1000 }, { x: 1200, y: 0, width: 1000, height: 700 });
    const s = screenAreas([a, b], 100, 100, "small");
    const bb = boundsOf(s);
    // middles at 500 and 1700; the fox's middle at 1050 is nearer a, at 1150 nearer b, at 1100 a tie
    expect(floorYAt(s, bb, 1000, 100)).toBe(792);
    expect(floorYAt(s, bb, 1100, 100)).toBe(592);
    expect(floorYAt(s, bb, 1050, 100)).toBe(792);
  });

  it("with no screens is the bounds' lowest y", () => {
    expect(floorYAt([], { minX: 0, maxX: 0, minY: 0, maxY: 77 }, 10, 136)).toBe(77);
  });

  it("rests on the floor in floor mode and at the clamped rest y in sticky mode", () => {
    expect(restYAt(screens, bounds, "floor", 3000, W, 100)).toBe(714);
    expect(restYAt(screens, bounds, "sticky", 3000, W, 100)).toBe(100);
    expect(restYAt(screens, bounds, "sticky", 3000, W, 5000)).toBe(922);
  });
});
