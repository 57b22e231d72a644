// The program's windows, page channel, capabilities, events, close-to-hide and the quick-add
// shortcut, driven for real under a private X display.
//
// One program serves every test of this file, in order (the last one quits it). Each test of "close
// to hide" may assume the main window shown and the quick-add window hidden (its afterEach puts them
// back after a test that failed); once the fox window is closed for good, it stays gone.
import { execFileSync } from "node:child_process";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  LABELS,
  startApp,
  screenSize,
  sleep,
  waitFor,
  xdotoolKey,
  type RunningApp,
} from "./harness";

let app: RunningApp;

beforeAll(async () => {
  app = await startApp();
});

afterAll(async () => {
  await app?.stop();
});

describe("windows at start", () => {
  it("creates all four windows: main and fox shown, quick_add and chat hidden", async () => {
    const shown = (label: "main" | "fox") => {
      const info = app.windowInfo(label);
      return info?.mapped ? info : null;
    };
    const main = await waitFor(() => shown("main"), "main shown");
    const fox = await waitFor(() => shown("fox"), "fox shown");
    expect({ w: main.width, h: main.height }).toEqual({ w: 1100, h: 760 });
    expect({ w: fox.width, h: fox.height }).toEqual({ w: 136, h: 118 });
    for (const label of ["quick_add", "chat"] as const) {
      const info = app.windowInfo(label);
      expect(info, `${label} exists`).not.toBeNull();
      expect(info!.mapped, `${label} hidden`).toBe(false);
    }
  });

  it("gives every page its own window label", async () => {
    for (const label of LABELS) {
      expect(await app.evaluate(label, "window.__tavoTest.label")).toBe(label);
    }
  });

  it("loads in each window only the code of its own view; the main window's other pages wait until opened", async () => {
    // the parts a page has loaded, by name: its entry, and each part the entry's loader brought in
    const parts = async (label: (typeof LABELS)[number]) =>
      new Set(
        (
          await app.evaluate<string[]>(
            label,
            `[...document.querySelectorAll("script[src], link[rel=modulepreload]")].map((e) => e.src || e.href)`,
          )
        ).map((url) => /\/assets\/([A-Za-z]+)-[^/]*\.js$/.exec(url)?.[1] ?? url),
      );
    const views = ["MainApp", "FoxWindow", "QuickAddWindow", "ChatWindow"];
    const own: Record<string, string> = { main: "MainApp", fox: "FoxWindow", quick_add: "QuickAddWindow", chat: "ChatWindow" };
    for (const label of LABELS) {
      const loaded = await waitFor(async () => {
        const p = await parts(label);
        return p.has(own[label]) ? p : null;
      }, `the ${label} view loaded`);
      expect(views.filter((v) => loaded.has(v)), label).toEqual([own[label]]);
      // the agent loop, the settings (with the memory map) and the chat and appearance pages
      for (const later of ["runChat", "SettingsPage", "MemoryGraph", "ChatPage", "AppearancePage"]) {
        expect(loaded.has(later), `${label} has ${later}`).toBe(false);
      }
    }
  });

  it("stands the fox on the floor of the work area, 8 px above its bottom, within the work area", async () => {
    // The host puts the fox at the bottom right (its own test covers that); the fox page then moves it
    // along the same floor to its saved place.
    const monitor = (await app.invoke("fox", "window.primary_monitor")) as { ok: true; value: any };
    expect(monitor.ok).toBe(true);
    const area = monitor.value.workArea;
    const pos = await waitFor(async () => {
      const r = (await app.invoke("fox", "window.outer_position")) as { ok: true; value: { x: number; y: number } };
      return r.value.y === area.position.y + area.size.height - 118 - 8 ? r.value : null;
    }, "the fox on its floor");
    expect(pos.x).toBeGreaterThanOrEqual(area.position.x);
    expect(pos.x).toBeLessThanOrEqual(area.position.x + area.size.width - 136);
  });

  it("serves the page with the content policy and refuses unknown asset paths", async () => {
    const csp = await app.evaluate<string>(
      "main",
      `document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content")`,
    );
    expect(csp).toMatch(/^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; style-src/);
    const load = (path: string) =>
      app.evaluate<string>(
        "main",
        `new Promise((resolve) => { const img = new Image(); img.onload = () => resolve("loaded");
           img.onerror = () => resolve("not found"); img.src = ${JSON.stringify(path)}; })`,
      );
    expect(await load("/logo.png")).toBe("loaded");
    expect(await load("/no-such-file.png")).toBe("not found");
    expect(await load("/LOGO.PNG")).toBe("not found");
    // Only plain table paths: no query, no encoded slash, no empty segment.
    expect(await load("/logo.png?v=1")).toBe("not found");
    expect(await load("/assets%2F..%2Flogo.png")).toBe("not found");
    expect(await load("/assets//logo.png")).toBe("not found");
    const frozen = await app.evaluate<boolean>("main", "Object.isFrozen(Object.prototype)");
    expect(frozen).toBe(true);
  });
});

describe("page channel", () => {
  it("lets every page call the program's own commands", async () => {
    for (const label of LABELS) {
      expect(await app.invoke(label, "is_fox_visible")).toEqual({ ok: true, value: true });
      expect(await app.invoke(label, "open_main")).toEqual({ ok: true, value: null });
    }
  });

  it("answers an unknown command and a bad argument with the exact texts, changing nothing", async () => {
    expect(await app.invoke("main", "openMain")).toEqual({ ok: false, error: "Command openMain not found" });
    expect(await app.invoke("fox", "show_fox", { visible: 1 })).toEqual({
      ok: false,
      error: "invalid args `visible` for command `show_fox`: invalid type: integer `1`, expected a boolean",
    });
    expect(await app.invoke("main", "set_fox_size", { width: "136", height: 118 })).toEqual({
      ok: false,
      error: 'invalid args `width` for command `set_fox_size`: invalid type: string "136", expected f64',
    });
    expect(app.windowInfo("fox")?.mapped).toBe(true);
  });

  it("refuses shell commands a window is not granted, with the exact text", async () => {
    expect(await app.invoke("fox", "http.fetch", { url: "https://example.com/" })).toEqual({
      ok: false,
      error: "Command http.fetch not allowed by ACL",
    });
    expect(await app.invoke("quick_add", "notification.show", { title: "x", body: "y" })).toEqual({
      ok: false,
      error: "Command notification.show not allowed by ACL",
    });
    expect(await app.invoke("chat", "process.restart")).toEqual({
      ok: false,
      error: "Command process.restart not allowed by ACL",
    });
    expect(await app.invoke("fox", "secrets.protect", { key: "llm.apiKey", value: "x" })).toEqual({
      ok: false,
      error: "Command secrets.protect not allowed by ACL",
    });
    // Granted commands get through to their handlers.
    expect(await app.invoke("fox", "window.is_visible")).toEqual({ ok: true, value: true });
  });

  it("runs a post's command and sends nothing back for it", async () => {
    await app.evaluate(
      "main",
      `window.__posted = []; window.__tavoTest.listen("x://posted", (p) => window.__posted.push(p)).then(() => true)`,
    );
    // The kind of every message the quick-add page's channel receives (10: the answer to a method call).
    await app.evaluate(
      "quick_add",
      `(() => {
         const t = qt.webChannelTransport;
         const on = t.onmessage;
         window.__kinds = [];
         t.onmessage = (m) => {
           window.__kinds.push(JSON.parse(typeof m.data === "string" ? m.data : JSON.stringify(m.data)).type);
           return on(m);
         };
         return true;
       })()`,
    );
    // Two posts, then a call: answers come back in order, so once the call's has come, a post's would
    // have come before it.
    await app.evaluate(
      "quick_add",
      `window.__tavoChannel.then((b) => {
         b.post("event.emit", JSON.stringify({ event: "x://posted", payload: 1 }));
         b.post("event.emit", JSON.stringify({ event: "x://posted", payload: 2 }));
         b.call("post-check", "is_fox_visible", "{}");
         return true;
       })`,
    );
    await waitFor(async () => (await app.evaluate<number[]>("quick_add", "window.__kinds")).includes(10), "the call's answer");
    await waitFor(async () => (await app.evaluate<unknown[]>("main", "window.__posted")).length === 2, "the posted events in main");
    expect(await app.evaluate("main", "window.__posted")).toEqual([1, 2]);
    expect((await app.evaluate<number[]>("quick_add", "window.__kinds")).filter((k) => k === 10)).toEqual([10]);
  });

  it("keeps every page on the app's own origin", async () => {
    await app.evaluate("quick_add", `location.href = "https://example.com/"; true`);
    await app.evaluate("quick_add", `location.href = "file:///etc/hostname"; true`);
    expect(await app.evaluate("quick_add", "window.open('https://example.com/') === null")).toBe(true);
    // A refused navigation leaves no trace to wait for: the page must still be ours after a span.
    await sleep(500);
    expect(await app.evaluate("quick_add", "location.href")).toBe("tavo://localhost/index.html");
    expect(await app.evaluate("quick_add", "window.__tavoTest.label")).toBe("quick_add");
  });

  it("gives a reloaded page a working channel again", async () => {
    // A reload gives a fresh page that must still work and must not see stale answers.
    await app.evaluate("chat", "location.reload(), true");
    await waitFor(async () => (await app.evaluate("chat", "!!window.__tavoTest")) === true, "chat page back");
    await waitFor(async () => (await app.invoke("chat", "is_fox_visible")).ok, "chat channel back");
    expect(await app.invoke("chat", "is_fox_visible")).toEqual({ ok: true, value: true });
  });
});

describe("events", () => {
  it("delivers an app event from one page to all four pages, the sender and hidden windows included", async () => {
    for (const label of LABELS) {
      await app.evaluate(
        label,
        `window.__got = [];
         window.__tavoTest.listen("tavo://app-event", (p) => window.__got.push(p)).then(() => true)`,
      );
    }
    expect(await app.evaluate("quick_add", `window.__tavoTest.emit("tavo://app-event", { type: "todo_created", todoId: 7 }).then(() => "sent")`)).toBe("sent");
    for (const label of LABELS) {
      const got = await waitFor(async () => {
        const g = await app.evaluate<unknown[]>(label, "window.__got");
        return g.length > 0 ? g : null;
      }, `event in ${label}`);
      expect(got).toEqual([{ type: "todo_created", todoId: 7 }]);
    }
  });

  it("sends an event to one window only with emit_to", async () => {
    for (const label of LABELS) {
      await app.evaluate(
        label,
        `window.__one = []; window.__after = false;
         Promise.all([window.__tavoTest.listen("x://one", (p) => window.__one.push(p)),
                      window.__tavoTest.listen("x://after", () => { window.__after = true; })]).then(() => true)`,
      );
    }
    await app.evaluate("fox", `window.__tavoTest.emitTo("main", "x://one", 60).then(() => true)`);
    await waitFor(async () => (await app.evaluate<unknown[]>("main", "window.__one")).length === 1, "event in main");
    // Events reach each page in the order they were sent: once an event sent to every window after
    // it has arrived everywhere, the first one would have arrived too where it was (wrongly) sent.
    await app.evaluate("fox", `window.__tavoTest.emit("x://after", null).then(() => true)`);
    for (const label of LABELS) await waitFor(() => app.evaluate<boolean>(label, "window.__after"), `the later event in ${label}`);
    expect(await app.evaluate("main", "window.__one")).toEqual([60]);
    for (const label of ["fox", "quick_add", "chat"] as const) {
      expect(await app.evaluate(label, "window.__one")).toEqual([]);
    }
  });
});

describe("close to hide, the shortcut and the hidden page", () => {
  afterEach(async () => {
    if (!app?.alive) return;
    if (!app.windowInfo("main")?.mapped) {
      await app.invoke("quick_add", "open_main");
      await waitFor(() => app.windowInfo("main")?.mapped, "main shown");
    }
    if (app.windowInfo("quick_add")?.mapped) {
      await app.invoke("main", "close_quick_add");
      await waitFor(() => app.windowInfo("quick_add")?.mapped === false, "quick_add hidden");
    }
  });

  it("hides main on a real close request; the program and the page state live on; open_main brings it back", async () => {
    await app.evaluate("main", "window.__marker = 4242; true");
    app.closeWindow("main");
    await waitFor(() => app.windowInfo("main")?.mapped === false, "main hidden");
    // The program must not end a moment after the close: a span with nothing to wait for.
    await sleep(300);
    expect(app.alive).toBe(true);
    expect(app.windowInfo("main")).not.toBeNull();
    // The hidden page keeps its timers at full pace.
    const ticks = await app.evaluate<number>(
      "main",
      `new Promise((resolve) => { let n = 0; const t = setInterval(() => n++, 100);
         setTimeout(() => { clearInterval(t); resolve(n); }, 2000); })`,
    );
    expect(ticks).toBeGreaterThanOrEqual(15);
    expect(await app.invoke("fox", "open_main")).toEqual({ ok: true, value: null });
    await waitFor(() => app.windowInfo("main")?.mapped, "main shown again");
    expect(await app.evaluate("main", "window.__marker")).toBe(4242);
  });

  it("restores a minimized main window on open_main", async () => {
    const id = app.windowInfo("main")!.id;
    execFileSync("xdotool", ["windowminimize", "--sync", id]);
    await waitFor(() => app.windowInfo("main")?.mapped === false, "main minimized");
    expect(await app.invoke("main", "is_fox_visible")).toEqual({ ok: true, value: true });
    expect(await app.invoke("quick_add", "open_main")).toEqual({ ok: true, value: null });
    await waitFor(() => app.windowInfo("main")?.mapped, "main restored");
  });

  it("shows and centres quick_add on Ctrl+Shift+Space", async () => {
    expect(app.windowInfo("quick_add")?.mapped).toBe(false);
    xdotoolKey("ctrl+shift+space");
    const info = await waitFor(() => {
      const i = app.windowInfo("quick_add");
      return i?.mapped ? i : null;
    }, "quick_add shown");
    expect({ w: info.width, h: info.height }).toEqual({ w: 520, h: 180 });
    const monitor = (await app.invoke("quick_add", "window.primary_monitor")) as { ok: true; value: any };
    const area = monitor.value.workArea;
    const cx = info.x + info.width / 2;
    const cy = info.y + info.height / 2;
    expect(Math.abs(cx - (area.position.x + area.size.width / 2))).toBeLessThanOrEqual(2);
    expect(Math.abs(cy - (area.position.y + area.size.height / 2))).toBeLessThanOrEqual(2);
    expect(screenSize().width).toBeGreaterThan(0);
    // Moved away, then the shortcut again: back in the centre.
    await app.invoke("quick_add", "window.set_position", { x: 10, y: 10 });
    await waitFor(() => app.windowInfo("quick_add")?.x === 10, "quick_add moved");
    xdotoolKey("ctrl+shift+space");
    await waitFor(() => Math.abs(app.windowInfo("quick_add")!.x - info.x) <= 2, "quick_add centred again");
    // Closing with the window manager hides it too.
    app.closeWindow("quick_add");
    await waitFor(() => app.windowInfo("quick_add")?.mapped === false, "quick_add hidden");
  });

  it("lets the fox window close for good; fox commands then find no window and still answer", async () => {
    app.closeWindow("fox");
    await waitFor(() => app.windowInfo("fox") === null, "fox window gone");
    expect(await app.invoke("main", "is_fox_visible")).toEqual({ ok: true, value: false });
    expect(await app.invoke("main", "show_fox", { visible: true })).toEqual({ ok: true, value: null });
    expect(await app.invoke("main", "set_fox_size", { width: 96, height: 64 })).toEqual({ ok: true, value: null });
    // No fox window may come back a moment later: a span with nothing to wait for.
    await sleep(300);
    expect(app.windowInfo("fox")).toBeNull();
    expect(app.alive).toBe(true);
  });

  it("ends the program with exit code 0 on quit_app, also with windows hidden", async () => {
    await app.invoke("main", "close_quick_add");
    app.invoke("chat", "quit_app").catch(() => {});
    expect(await app.waitForExit(15000)).toBe(0);
  });
});
