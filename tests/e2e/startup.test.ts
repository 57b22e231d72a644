// Start-up across runs: page storage kept by the persistent profile, and a quick-add shortcut that
// another program already holds.
import { rmSync } from "node:fs";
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
    expect(await late.invoke("fox", "window.is_visible", { label: "quick_add" })).toEqual({ ok: true, value: false });
    xdotoolKey("ctrl+shift+space");
    await waitFor(
      async () => (await holder.invoke("main", "window.is_visible", { label: "quick_add" })).ok &&
        (await holder.invoke("main", "window.is_visible", { label: "quick_add" }) as { value: unknown }).value === true,
      "the holder's quick_add shown",
    );
    await sleep(300);
    expect(await late.invoke("main", "window.is_visible", { label: "quick_add" })).toEqual({ ok: true, value: false });
    expect(await late.invoke("main", "open_quick_add")).toEqual({ ok: true, value: null });
    expect(await late.invoke("main", "window.is_visible", { label: "quick_add" })).toEqual({ ok: true, value: true });
  });
});
