import { describe, expect, it } from "vitest";
import type { NodePlatform } from "../testing/nodePlatform";
import { useNodePlatform } from "../testing/setup";
import * as ops from "./windowOps";
import { decodeMonitor, decodeMonitors, decodePosition, decodeSize } from "./windowOps";

const monitorAnswer = {
  name: "HDMI-1",
  position: { x: 1920, y: 0 },
  size: { width: 2560, height: 1440 },
  workArea: { position: { x: 1920, y: 0 }, size: { width: 2560, height: 1400 } },
  scaleFactor: 1.25,
};

let platform: NodePlatform;
useNodePlatform((p) => (platform = p), { openDatabase: false });

/** The page's platform, answering the given host commands. */
function page(commands: Record<string, unknown>): NodePlatform {
  for (const [command, answer] of Object.entries(commands)) platform.script(command, answer);
  return platform;
}

describe("window answer decoding", () => {
  it.each([
    ["position", decodePosition, { x: -8, y: 40 }, { x: -8, y: 40 }],
    ["position without y", decodePosition, { x: 1 }, null],
    ["position with text", decodePosition, { x: "1", y: 2 }, null],
    ["position with infinity", decodePosition, { x: Infinity, y: 2 }, null],
    ["position null", decodePosition, null, null],
    ["position list", decodePosition, [1, 2], null],
    ["size", decodeSize, { width: 800, height: 600, extra: true }, { width: 800, height: 600 }],
    ["size without height", decodeSize, { width: 800 }, null],
    ["size as text", decodeSize, "800x600", null],
    ["monitor", decodeMonitor, monitorAnswer, monitorAnswer],
    ["monitor without work area", decodeMonitor, { ...monitorAnswer, workArea: undefined }, null],
    ["monitor with a broken work area", decodeMonitor, { ...monitorAnswer, workArea: { position: { x: 0, y: 0 } } }, null],
    ["monitor without a name", decodeMonitor, { ...monitorAnswer, name: 7 }, null],
    ["monitor without a scale", decodeMonitor, { ...monitorAnswer, scaleFactor: null }, null],
    ["monitor null (no screen)", decodeMonitor, null, null],
    ["monitors skip what is no monitor", decodeMonitors, [monitorAnswer, null, { name: "x" }], [monitorAnswer]],
    ["monitors empty", decodeMonitors, [], []],
    ["monitors not a list", decodeMonitors, monitorAnswer, null],
  ] as const)("%s", (_name, decode, answer, expected) => {
    expect((decode as (a: unknown) => unknown)(answer)).toEqual(expected);
  });
});

describe("own window operations", () => {
  const refuse = () => {
    throw new Error("window is gone");
  };

  it.each([
    ["setOwnWindowSize", () => ops.setOwnWindowSize(320.5, 200), "window.set_size", { width: 320.5, height: 200 }],
    ["setOwnWindowPosition", () => ops.setOwnWindowPosition(-10, 40), "window.set_position", { x: -10, y: 40 }],
    ["moveOwnWindow", async () => ops.moveOwnWindow(-10, 40), "window.set_position", { x: -10, y: 40 }],
    ["showOwnWindow", () => ops.showOwnWindow(), "window.show", {}],
    ["hideOwnWindow", () => ops.hideOwnWindow(), "window.hide", {}],
    ["focusOwnWindow", () => ops.focusOwnWindow(), "window.set_focus", {}],
    ["centerOwnWindow", () => ops.centerOwnWindow(), "window.center", {}],
    ["setOwnWindowAlwaysOnTop", () => ops.setOwnWindowAlwaysOnTop(true), "window.set_always_on_top", { value: true }],
    ["setOwnWindowSkipTaskbar", () => ops.setOwnWindowSkipTaskbar(false), "window.set_skip_taskbar", { value: false }],
    ["startOwnWindowDrag", () => ops.startOwnWindowDrag(), "window.start_dragging", {}],
    ["setOwnInputRegion", () => ops.setOwnInputRegion([{ x: 1, y: 2, width: 30, height: 40 }]), "window.set_input_region", { rects: [{ x: 1, y: 2, width: 30, height: 40 }] }],
    ["setOwnInputRegion (the whole window)", () => ops.setOwnInputRegion(null), "window.set_input_region", { rects: null }],
  ] as const)("%s sends its command and resolves even when the host refuses", async (_name, run, command, args) => {
    const p = page({ [command]: refuse });
    await expect(run()).resolves.toBeUndefined();
    expect(p.calls).toEqual([{ command, args }]);
  });

  it.each([
    ["ownOuterPosition", () => ops.ownOuterPosition(), "window.outer_position", { x: 5, y: 6 }, { x: 5, y: 6 }],
    ["ownInnerPosition", () => ops.ownInnerPosition(), "window.inner_position", { x: 5, y: 30 }, { x: 5, y: 30 }],
    ["ownOuterSize", () => ops.ownOuterSize(), "window.outer_size", { width: 10, height: 20 }, { width: 10, height: 20 }],
    ["ownInnerSize", () => ops.ownInnerSize(), "window.inner_size", { width: 10, height: 4 }, { width: 10, height: 4 }],
    ["ownScaleFactor", () => ops.ownScaleFactor(), "window.scale_factor", 1.5, 1.5],
    ["isOwnWindowVisible", () => ops.isOwnWindowVisible(), "window.is_visible", false, false],
    ["currentMonitor", () => ops.currentMonitor(), "window.current_monitor", monitorAnswer, monitorAnswer],
    ["primaryMonitor", () => ops.primaryMonitor(), "window.primary_monitor", monitorAnswer, monitorAnswer],
    ["availableMonitors", () => ops.availableMonitors(), "window.available_monitors", [monitorAnswer], [monitorAnswer]],
    ["cursorPosition", () => ops.cursorPosition(), "window.cursor_position", { x: 0, y: 0 }, { x: 0, y: 0 }],
  ] as const)("%s decodes the answer, and resolves null when refused or malformed", async (_name, run, command, answer, decoded) => {
    const p = page({ [command]: answer });
    await expect(run()).resolves.toEqual(decoded);
    expect(p.calls).toEqual([{ command, args: {} }]);

    p.script(command, refuse);
    await expect(run()).resolves.toBeNull();

    p.script(command, "not the record");
    await expect(run()).resolves.toBeNull();
  });

  it("readCurrentMonitor tells a window on no monitor from a failed query", async () => {
    const p = page({ "window.current_monitor": monitorAnswer });
    await expect(ops.readCurrentMonitor()).resolves.toEqual(monitorAnswer);
    p.script("window.current_monitor", null);
    await expect(ops.readCurrentMonitor()).resolves.toBeNull();
    p.script("window.current_monitor", refuse);
    await expect(ops.readCurrentMonitor()).rejects.toThrow(ops.WindowQueryFailed);
    p.script("window.current_monitor", { name: "HDMI-1" });
    await expect(ops.readCurrentMonitor()).rejects.toThrow(ops.WindowQueryFailed);
    expect(p.calls.map((c) => c.command)).toEqual(Array(4).fill("window.current_monitor"));
  });

  it("a drag region starts a drag only for a main-button press outside its controls", async () => {
    const p = page({ "window.start_dragging": null });
    const press = (button: number, closest: string | null) => {
      let prevented = false;
      const target = { closest: () => closest };
      ops.startWindowDrag({ button, target, preventDefault: () => (prevented = true) } as never);
      return prevented;
    };
    expect(press(2, null)).toBe(false);
    expect(press(0, "button")).toBe(false);
    expect(press(0, null)).toBe(true);
    await Promise.resolve();
    expect(p.calls.map((c) => c.command)).toEqual(["window.start_dragging"]);
  });
});
