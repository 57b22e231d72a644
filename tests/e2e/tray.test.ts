// The tray icon, its menu and both handlers, worked through the test-build hooks (test.tray_menu
// triggers the real menu action, test.tray_icon emits the real icon signal).
//
// One program serves every test of this file (the last one quits it). What each test may assume
// when it starts (the afterEach below puts it back, also after a test that failed): the main window
// and the fox shown, the fox in the size "small", and no tray event heard yet in any page.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { foxSizes } from "../../frontend/fox/foxSizes";
import { windowLabels } from "../../frontend/bridge/windowLabels";
import { LABELS, startApp, sleep, waitFor, type RunningApp } from "./harness";

let app: RunningApp;

beforeAll(async () => {
  app = await startApp();
  for (const label of LABELS) {
    await app.evaluate(
      label,
      `window.__heard = [];
       Promise.all(["tray://check_now", "tray://pause_nudges", "fox://size", "fox://wake"].map((name) =>
         window.__tavoTest.listen(name, (p) => window.__heard.push([name, p])))).then(() => true)`,
    );
  }
});

afterAll(async () => {
  await app?.stop();
});

async function heard(label: (typeof LABELS)[number]): Promise<[string, unknown][]> {
  return app.evaluate(label, "window.__heard.splice(0)");
}

/** Waits until the page has heard `count` events, then takes what it heard. */
async function heardWhenCounted(label: (typeof LABELS)[number], count: number): Promise<[string, unknown][]> {
  await waitFor(() => app.evaluate<boolean>(label, `window.__heard.length >= ${count}`), `${count} events in ${label}`);
  return heard(label);
}

/**
 * Returns once an event sent to every page after the tray's own has reached each of them. Events
 * reach a page in the order they were sent, so whatever the tray sent to a page is heard by then.
 */
async function allDelivered(): Promise<void> {
  const mark = `tray-e2e-${Math.random()}`;
  for (const label of LABELS) {
    await app.evaluate(label, `window.__tavoTest.listen("x://mark", (p) => { if (p === ${JSON.stringify(mark)}) window.__mark = p; }).then(() => true)`);
  }
  await app.evaluate("fox", `window.__tavoTest.emit("x://mark", ${JSON.stringify(mark)}).then(() => true)`);
  for (const label of LABELS) await waitFor(() => app.evaluate<boolean>(label, `window.__mark === ${JSON.stringify(mark)}`), `the mark in ${label}`);
}

async function menu(id: string): Promise<void> {
  expect(await app.invoke("main", "test.tray_menu", { id })).toEqual({ ok: true, value: null });
}

afterEach(async () => {
  if (!app?.alive) return;
  if (!app.windowInfo("main")?.mapped) {
    await app.invoke("fox", "open_main");
    await waitFor(() => app.windowInfo("main")?.mapped, "main shown");
  }
  if (!app.windowInfo("fox")?.mapped) {
    await app.invoke("main", "show_fox", { visible: true });
    await waitFor(() => app.windowInfo("fox")?.mapped, "fox shown");
  }
  const { windowWidth: width, windowHeight: height } = foxSizes.small;
  if (app.windowInfo("fox")?.width !== width || app.windowInfo("fox")?.height !== height) {
    await menu("fox_small");
    await waitFor(() => app.windowInfo("fox")?.width === width && app.windowInfo("fox")?.height === height, "small fox");
    // every page hears the size before what it heard is dropped below
    for (const label of LABELS) {
      await waitFor(() => app.evaluate<boolean>(label, `window.__heard.some(([name, p]) => name === "fox://size" && p === "small")`), `the size in ${label}`);
    }
  }
  for (const label of LABELS) await heard(label);
});

describe("tray", () => {
  it("has the icon with its id, tooltip and the 11-entry menu in order", async () => {
    const r = await app.invoke("main", "test.tray_state");
    expect(r.ok).toBe(true);
    const state = (r as { value: any }).value;
    expect(state).toMatchObject({ exists: true, id: "tavo-tray", tooltip: "Tavo Doroz", visible: true });
    expect(state.menu.map((m: any) => (m.separator ? "-" : `${m.id}|${m.text}`))).toEqual([
      "open_today|Open Today",
      "quick_add|Quick Add Todo",
      "check_now|Check Progress Now",
      "-",
      "fox_toggle|Fox: Show / Hide",
      "fox_taskbar|Fox Size: Taskbar",
      "fox_small|Fox Size: Desktop",
      "fox_big|Fox Size: Big",
      "-",
      "pause_nudges|Pause Nudges 1h",
      "quit|Quit",
    ]);
    expect(state.menu.every((m: any) => m.enabled)).toBe(true);
  });

  it("has a window for each label the pages know, and gives the fox each window size of the pages' table", async () => {
    // The harness found one page per label the host reports; the pages name the same four.
    expect([...LABELS].sort()).toEqual(Object.values(windowLabels).sort());
    // Each Fox Size item sets the size the pages draw the fox for, and tells every page its mode.
    const modes = ["big", "taskbar", "small"] as const; // ends on the size the fox starts with
    for (const mode of modes) {
      const { windowWidth: width, windowHeight: height } = foxSizes[mode];
      await menu(`fox_${mode}`);
      await waitFor(() => app.windowInfo("fox")?.width === width && app.windowInfo("fox")?.height === height, `${mode} fox`);
    }
    for (const label of LABELS) {
      expect(await heardWhenCounted(label, modes.length)).toEqual(modes.map((mode) => ["fox://size", mode]));
    }
    await allDelivered();
    for (const label of LABELS) expect(await heard(label)).toEqual([]); // each size went once
  });

  it("Fox: Show / Hide hides a shown fox, and shows and wakes a hidden one", async () => {
    await menu("fox_toggle");
    await waitFor(() => app.windowInfo("fox")?.mapped === false, "fox hidden");
    expect(await app.invoke("main", "is_fox_visible")).toEqual({ ok: true, value: false });
    await menu("fox_toggle");
    await waitFor(() => app.windowInfo("fox")?.mapped, "fox shown");
    // The wake goes to every page; only the fox page acts on it.
    for (const label of LABELS) expect(await heardWhenCounted(label, 1)).toEqual([["fox://wake", null]]);
    await allDelivered();
    for (const label of LABELS) expect(await heard(label)).toEqual([]);
  });

  it("Check Progress Now tells the main page and shows the main window", async () => {
    app.closeWindow("main");
    await waitFor(() => app.windowInfo("main")?.mapped === false, "main hidden");
    await menu("check_now");
    await waitFor(() => app.windowInfo("main")?.mapped, "main shown");
    expect(await heardWhenCounted("main", 1)).toEqual([["tray://check_now", null]]);
    await allDelivered();
    expect(await heard("fox")).toEqual([]);
  });

  it("Pause Nudges 1h sends 60 to the main page only", async () => {
    await menu("pause_nudges");
    expect(await heardWhenCounted("main", 1)).toEqual([["tray://pause_nudges", 60]]);
    await allDelivered();
    for (const label of ["fox", "quick_add", "chat"] as const) expect(await heard(label)).toEqual([]);
  });

  it("Quick Add Todo opens the quick-add window", async () => {
    await menu("quick_add");
    await waitFor(() => app.windowInfo("quick_add")?.mapped, "quick_add shown");
    await app.invoke("main", "close_quick_add");
    await waitFor(() => app.windowInfo("quick_add")?.mapped === false, "quick_add hidden");
  });

  it("a left click on the icon shows the main window; a right click does not", async () => {
    app.closeWindow("main");
    await waitFor(() => app.windowInfo("main")?.mapped === false, "main hidden");
    await app.invoke("fox", "test.tray_icon", { reason: "context" });
    // The window must stay hidden a while after the right click: a span with nothing to wait for.
    await sleep(500);
    expect(app.windowInfo("main")?.mapped).toBe(false);
    await app.invoke("fox", "test.tray_icon", { reason: "trigger" });
    await waitFor(() => app.windowInfo("main")?.mapped, "main shown by the click");
  });

  it("Open Today shows the main window on the page it had, and Quit ends the program with exit code 0", async () => {
    await app.evaluate("main", `location.hash = "#/chat"; true`);
    app.closeWindow("main");
    await waitFor(() => app.windowInfo("main")?.mapped === false, "main hidden");
    await menu("open_today");
    await waitFor(() => app.windowInfo("main")?.mapped, "main shown");
    // The page must not move to another route a moment after it is shown: a span with nothing to wait for.
    await sleep(200);
    expect(await app.evaluate("main", "location.hash")).toBe("#/chat");
    app.invoke("fox", "test.tray_menu", { id: "quit" }).catch(() => {});
    expect(await app.waitForExit(15000)).toBe(0);
  });
});
