// Start-up across runs: page storage kept by the persistent profile, a quick-add shortcut that
// another program already holds, and the window compositing when the engine's GPU use is off.
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { afterAll, describe, expect, it } from "vitest";
import { makeHome, sleep, startApp, waitFor, xdotoolKey, type RunningApp } from "./harness";

const running: RunningApp[] = [];
afterAll(async () => {
  for (const app of running) await app.stop();
});

describe("start-up", () => {
  it("keeps page storage between runs", async () => {
    const home = makeHome();
    try {
      const first = await startApp({ home });
      running.push(first);
      await first.evaluate("main", `localStorage.setItem("tavo.lastSeenVersion", "0.1.2"), true`);
      first.invoke("main", "quit_app").catch(() => {});
      expect(await first.waitForExit()).toBe(0);
      const second = await startApp({ home });
      running.push(second);
      expect(await second.evaluate("main", `localStorage.getItem("tavo.lastSeenVersion")`)).toBe("0.1.2");
      // Every window's page shares the one profile.
      expect(await second.evaluate("chat", `localStorage.getItem("tavo.lastSeenVersion")`)).toBe("0.1.2");
      await second.stop();
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  it("works without the shortcut when another program holds Ctrl+Shift+Space", async () => {
    const holder = await startApp();
    running.push(holder);
    const late = await startApp();
    running.push(late);
    // The late program's windows and commands all work.
    expect(await late.invoke("main", "is_fox_visible")).toEqual({ ok: true, value: true });
    expect(await late.invoke("quick_add", "window.is_visible")).toEqual({ ok: true, value: false });
    xdotoolKey("ctrl+shift+space");
    await waitFor(
      async () => {
        const shown = await holder.invoke("quick_add", "window.is_visible");
        return shown.ok && shown.value === true;
      },
      "the holder's quick_add shown",
    );
    // The late program must not show its own quick add a moment later: a span with nothing to wait for.
    await sleep(300);
    expect(await late.invoke("quick_add", "window.is_visible")).toEqual({ ok: true, value: false });
    expect(await late.invoke("main", "open_quick_add")).toEqual({ ok: true, value: null });
    expect(await late.invoke("quick_add", "window.is_visible")).toEqual({ ok: true, value: true });
  });

  it("composites without OpenGL when the engine's GPU use is off, and still shows the pages", async () => {
    // The harness starts the program with --disable-gpu, as on a desktop without a GPU.
    const app = await startApp();
    running.push(app);
    // No OpenGL driver (nor its shader compiler) is loaded into the program.
    const maps = readFileSync(`/proc/${app.proc.pid}/maps`, "utf8");
    expect(maps).not.toMatch(/_dri\.so|libLLVM|libGLX_mesa/);
    const info = await waitFor(() => {
      const i = app.windowInfo("main");
      return i?.mapped ? i : null;
    }, "main shown");
    // The window on screen shows the page, not an empty surface.
    const colours = await waitFor(() => {
      const n = Number(
        execFileSync("import", ["-window", info.id, "-format", "%k", "info:"], { encoding: "utf8" }).trim(),
      );
      return n > 20 ? n : null;
    }, "the main page on screen");
    expect(colours).toBeGreaterThan(20);
  });
});
