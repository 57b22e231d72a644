// The fox on a screen scaled by 1.5: the floor, the carry and the saved place are in physical pixels.
// One test, one program; the desktop is left as it was found (tests/e2e/setup.ts).
import { execFileSync } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startApp, waitFor, type RunningApp } from "./harness";
import { foxDrawnPoint, pointInto } from "./fox-points";

let app: RunningApp;

beforeAll(async () => {
  app = await startApp({ env: { QT_SCALE_FACTOR: "1.5" } });
});

afterAll(async () => {
  await app?.stop();
});

async function ask<T>(command: string): Promise<T> {
  const r = await app.invoke("fox", command);
  if (!r.ok) throw new Error(`${command} failed`);
  return r.value as T;
}

describe("the fox at a scale of 1.5", () => {
  it("stands on the work area's floor in physical pixels, and falls back there when dropped", async () => {
    expect(await ask<number>("window.scale_factor")).toBe(1.5);
    const monitor = await ask<any>("window.current_monitor");
    const area = monitor.workArea;
    const size = await ask<{ width: number; height: number }>("window.outer_size");
    expect(size).toEqual({ width: 204, height: 177 });
    const floor = area.position.y + area.size.height - size.height - 8;
    // window positions are whole logical pixels: the physical place may be half a logical pixel off
    const near = (y: number) => Math.abs(y - floor) <= 1;
    await waitFor(async () => near((await ask<{ y: number }>("window.outer_position")).y), "the fox on its floor");
    await app.evaluate("fox", `window.__tavoTest.emit("tavo://app-event", { type: "fox_sleep" }).then(() => true)`);

    // xdotool works in the screen's (physical) pixels; the fox is taken where it is drawn
    await waitFor(async () => (await app.evaluate<string>("fox", "document.querySelector('.fox-root').className")).includes("fox-sleep"), "the fox asleep");
    const at = await ask<{ x: number; y: number }>("window.outer_position");
    const { x: px, y: py } = await foxDrawnPoint(app);
    await pointInto({ x: px, y: py }, app.windowInfo("fox")!.id, "the fox window, on the fox");
    execFileSync("xdotool", ["mousedown", "1"]);
    // The press is taken, and the fox has read where it was grabbed: it asked the window's place and
    // scale as the press came, and the channel answers a page's calls in the order they were made.
    await waitFor(async () => (await app.evaluate<string>("fox", "document.querySelector('.fox-root').className")).includes("fox-held"), "the fox held");
    await ask("window.outer_position");
    await ask("window.scale_factor");
    for (let dy = 30; dy <= 300; dy += 30) {
      execFileSync("xdotool", ["mousemove", String(px), String(py - dy)]);
      await waitFor(async () => Math.abs((await ask<{ y: number }>("window.outer_position")).y - (at.y - dy)) <= 2, `the fox carried ${dy} pixels up`);
    }
    // carried 300 physical pixels up, give or take the rounding to logical pixels
    await waitFor(async () => Math.abs((await ask<{ y: number }>("window.outer_position")).y - (at.y - 300)) <= 2, "the fox carried");
    execFileSync("xdotool", ["mouseup", "1"]);
    await waitFor(async () => near((await ask<{ y: number }>("window.outer_position")).y), "the fox back on its floor", 5000);
    await waitFor(
      async () => (await app.evaluate<string>("fox", "document.querySelector('.fox-root').className")).includes("fox-idle"),
      "the fox standing",
    );
    const saved = await app.evaluate<string[]>(
      "main",
      `window.__tavoTest.invoke("sql.load", { db: "sqlite:tavo.db" }).then(() => window.__tavoTest.invoke("sql.select",
         { db: "sqlite:tavo.db", query: "SELECT value FROM settings WHERE key = 'fox.y'", values: [] }))
         .then((rows) => rows.map((r) => r.value))`,
    );
    expect(saved).toEqual([String(floor)]);
    execFileSync("xdotool", ["mousemove", "5", "5"]);
  });
});
