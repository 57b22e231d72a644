// The fox in the real program: where it stands, wandering, being dropped, the tray's sizes, a
// reaction to a new todo, its menu in the smallest size, and a look at every size and outfit.
//
// One program serves every test of this file. What each test may assume when it starts (the
// afterEach below puts it back, also after a test that failed):
// - the fox shown, in the size "small", standing on the work area's floor (where along it is not
//   known: it wanders), awake, wandering on its own, in its base outfit, its menu closed;
// - the main window shown, at the place it had when the program started;
// - no mouse button held, no desktop menu open, the pointer at rest away from the windows.
// The first test alone also sees the profile as a first run leaves it (nothing moved or dropped yet).
// A click on the fox goes where the fox is drawn at that moment (fox-points.ts), never to a fixed
// offset into its window: what is drawn there changes with the pose and the size.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { sleep, tidyDesktop, waitFor, type WindowInfo } from "./harness";
import { foxDrawnPoint, foxEmptyCorner, pointInto, type ScreenPoint } from "./fox-points";
import { screens, usePagesApp } from "./pages";

const pages = usePagesApp("tavo-fox-");
const fox = <T = unknown>(expression: string) => pages.app.evaluate<T>("fox", expression);

interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

async function primary(): Promise<{ monitor: Area; workArea: Area }> {
  const r = (await pages.app.invoke("fox", "window.primary_monitor")) as { ok: true; value: any };
  const m = r.value;
  return {
    monitor: { ...m.position, ...m.size },
    workArea: { ...m.workArea.position, ...m.workArea.size },
  };
}

function foxWindow(): WindowInfo {
  const info = pages.app.windowInfo("fox");
  if (!info) throw new Error("no fox window");
  return info;
}

async function setSetting(key: string, value: string): Promise<void> {
  await pages.sql("SELECT 1"); // the main page's database handle is open
  const r = await pages.app.invoke("main", "sql.execute", {
    db: "sqlite:tavo.db",
    query: "UPDATE settings SET value = $1 WHERE key = $2",
    values: [value, key],
  });
  expect(r.ok).toBe(true);
}

/** The fox window's place, asked of the window itself (quicker than the desktop tools). */
async function position(): Promise<{ x: number; y: number }> {
  const r = (await pages.app.invoke("fox", "window.outer_position")) as { ok: true; value: { x: number; y: number } };
  return r.value;
}

const foxClass = () => fox<string>("document.querySelector('.fox-root')?.className ?? ''");

async function tray(id: string): Promise<void> {
  expect(await pages.app.invoke("main", "test.tray_menu", { id })).toEqual({ ok: true, value: null });
}

function xdotool(...args: string[]): void {
  execFileSync("xdotool", args);
}

/** The fox asleep holds still (no wandering) until something wakes it. */
async function holdStill(): Promise<void> {
  await pages.main(`window.__tavoTest.emit("tavo://app-event", { type: "fox_sleep" }).then(() => true)`);
  await waitFor(async () => (await foxClass()).includes("fox-sleep"), "the fox asleep");
  await sleep(100);
}

async function standsOnFloor(height: number, floor: (a: { monitor: Area; workArea: Area }) => number): Promise<WindowInfo> {
  const areas = await primary();
  let seen = "";
  return waitFor(async () => {
    const w = foxWindow();
    seen = `${JSON.stringify(w)}, ${await foxClass()}, at ${JSON.stringify(await position())}`;
    return w.height === height && w.y === floor(areas) ? w : null;
  }, `the fox ${height} px high on its floor (y ${floor(areas)})`).catch((e: Error) => {
    throw new Error(`${e.message}; the fox window is ${seen}`);
  });
}

/**
 * In taskbar size the fox asks to stand on the monitor's bottom edge; the test desktop's window
 * manager keeps windows off its own task bar, so there the window stops on the work area's edge
 * (with no margin, unlike the other sizes).
 */
const taskbarFloor = (a: { monitor: Area; workArea: Area }) =>
  Math.min(a.monitor.y + a.monitor.height, a.workArea.y + a.workArea.height) - 64;

const workFloor = (h: number) => (a: { workArea: Area }) => a.workArea.y + a.workArea.height - h - 8;

/** The test build's page-storage switch for the fox's wandering. */
const testWanderKey = "tavo.test.foxWander";

/** Starts the fox page again; `wander` false keeps the new fox from walking off on its own. */
async function reloadFox(wander: boolean): Promise<void> {
  const key = JSON.stringify(testWanderKey);
  await fox(`(${wander ? `localStorage.removeItem(${key})` : `localStorage.setItem(${key}, "off")`}, location.reload(), true)`);
  await waitFor(() => fox<boolean>("!!window.__tavoTest && !!document.querySelector('.fox-root')"), "the fox page back");
}

/** Where the fox is drawn now, with the pointer there and the desktop putting it in the fox window. */
async function pointAtFox(): Promise<ScreenPoint> {
  const at = await foxDrawnPoint(pages.app);
  await pointInto(at, foxWindow().id, "the fox window, on the fox");
  return at;
}

/** Presses and lets go of a key in the fox page, as the keyboard gives it. */
async function pressInFox(key: string, code: string, keyCode: number): Promise<void> {
  const input = pages.app.client("fox").Input;
  for (const type of ["keyDown", "keyUp"] as const) await input.dispatchKeyEvent({ type, key, code, windowsVirtualKeyCode: keyCode });
}

async function mainPosition(): Promise<{ x: number; y: number }> {
  const r = (await pages.app.invoke("main", "window.outer_position")) as { ok: true; value: { x: number; y: number } };
  return r.value;
}

/** The main window's place when the program started: each test finds it there. */
let mainHome: { x: number; y: number };
beforeAll(async () => {
  mainHome = await mainPosition();
});

/** Puts back what a test may have changed of the program (see the top of the file). */
afterEach(async () => {
  await tidyDesktop();
  const key = JSON.stringify(testWanderKey);
  if (await fox<boolean>(`localStorage.getItem(${key}) !== null`)) await reloadFox(true);
  if (await fox<boolean>("!!document.querySelector('.fox-menu')")) {
    await pressInFox("Escape", "Escape", 27);
    await waitFor(async () => !(await fox<boolean>("!!document.querySelector('.fox-menu')")), "the fox's menu closed");
  }
  if (!pages.app.windowInfo("main")?.mapped) {
    expect(await pages.app.invoke("fox", "open_main")).toEqual({ ok: true, value: null });
    await waitFor(() => pages.app.windowInfo("main")?.mapped, "the main window shown");
  }
  const home = await mainPosition();
  if (home.x !== mainHome.x || home.y !== mainHome.y) {
    await pages.app.invoke("main", "window.set_position", mainHome);
    await waitFor(async () => JSON.stringify(await mainPosition()) === JSON.stringify(mainHome), "the main window at its place");
  }
  if (!foxWindow().mapped) {
    expect(await pages.app.invoke("main", "show_fox", { visible: true })).toEqual({ ok: true, value: null });
    await waitFor(() => foxWindow().mapped, "the fox shown");
  }
  if (!(await fox<boolean>("document.querySelector('.fox-sprite')?.getAttribute('src')?.startsWith('/assets/fox/base/') ?? false"))) {
    await setSetting("fox.appearance", "base");
    await pages.main(`window.__tavoTest.emit("tavo://app-event", { type: "fox_settings_changed", appearance: "base" }).then(() => true)`);
    await waitFor(() => fox<boolean>("document.querySelector('.fox-sprite').getAttribute('src').startsWith('/assets/fox/base/')"), "the base outfit");
  }
  if (foxWindow().height !== 118) await tray("fox_small");
  await standsOnFloor(118, workFloor(118));
  if ((await foxClass()).includes("fox-sleep")) {
    await pages.main(`window.__tavoTest.emit("tavo://app-event", { type: "fox_wake" }).then(() => true)`);
    await waitFor(async () => !(await foxClass()).includes("fox-sleep"), "the fox awake");
  }
});

describe("the fox", () => {
  it("stands on the floor of the work area, at its saved place", async () => {
    await waitFor(() => fox<boolean>("!!document.querySelector('.fox-root')"), "the fox drawn");
    await standsOnFloor(118, workFloor(118));
    // A first run's saved x is 0: the left edge. (The fox may have walked since it started, which
    // saves no place: looked at again without wandering, it stands there.)
    expect(await pages.sql("SELECT value FROM settings WHERE key = 'fox.x'")).toEqual([{ value: "0" }]);
    await reloadFox(false);
    await waitFor(async () => (await position()).x === (await primary()).workArea.x, "the fox at the left edge");
    expect((await standsOnFloor(118, workFloor(118))).x).toBe((await primary()).workArea.x);
    // a fox page that starts again takes its saved place (away from the edge, so that it can wander
    // either way)
    await setSetting("fox.x", "700");
    await reloadFox(false);
    await waitFor(async () => (await position()).x === 700, "the fox at its saved x");
    expect((await standsOnFloor(118, workFloor(118))).x).toBe(700);
    await reloadFox(true);
  });

  it("wanders on its own", async () => {
    // The page notes every pose it takes, so that a short walk between two looks is not missed.
    // It notes too how many frames are painted at each change: the one shown, and while it walks the
    // other frames of its cycle; never the whole outfit.
    await fox(`(() => { const pose = () => document.querySelector('.fox-root').className.split(' ')[2];
      const painted = () => [...document.querySelectorAll('.fox-frame')].filter((l) => getComputedStyle(l).visibility === 'visible').length;
      window.__seen = [pose()]; window.__painted = [painted()];
      new MutationObserver(() => { window.__seen.push(pose()); window.__painted.push(painted()); }).observe(document.querySelector('.fox-drag'),
      { attributes: true, subtree: true, attributeFilter: ['class'] }); return true; })()`);
    const start = foxWindow().x;
    await waitFor(() => Math.abs(foxWindow().x - start) > 20, "the fox walking somewhere", 15000, 50);
    const seen = await fox<string[]>("window.__seen");
    expect(seen.some((s) => /^fox-(moon)?walk_(left|right)$/.test(s))).toBe(true);
    const painted = await fox<number[]>("window.__painted");
    expect(painted.filter((n) => n !== 1 && n !== 6)).toEqual([]);
    expect(painted).toContain(6);
    // it stays on the floor while it walks
    expect(foxWindow().y).toBe(workFloor(118)(await primary()));
  });

  it("falls back to the floor within about a second when dropped 300 px up, and keeps the place", async () => {
    await holdStill();
    const floor = foxWindow().y;
    // The page notes each change of pose with its time.
    await fox(`window.__poses = []; new MutationObserver(() => window.__poses.push([Date.now(),
      document.querySelector('.fox-root').className.split(' ')[2]])).observe(document.querySelector('.fox-drag'),
      { attributes: true, subtree: true, attributeFilter: ['class'] }), true`);
    const { x: px, y: py } = await pointAtFox();
    xdotool("mousedown", "1");
    await sleep(150);
    for (let dy = 30; dy <= 300; dy += 30) {
      xdotool("mousemove", String(px), String(py - dy));
      await sleep(30);
    }
    await waitFor(async () => (await position()).y <= floor - 280, "the fox carried up");
    xdotool("mouseup", "1");
    const released = Date.now();
    await waitFor(async () => (await fox<string[][]>("window.__poses")).some(([, p]) => p === "fox-land"), "the fox landed");
    const poses = await fox<Array<[number, string]>>("window.__poses");
    const fell = poses.find(([, p]) => p === "fox-fall");
    const landed = poses.find(([, p]) => p === "fox-land");
    expect(fell).toBeDefined();
    expect(landed![0] - released).toBeLessThan(1500);
    const at = await position();
    expect(at.y).toBe(floor);
    const saved = await pages.sql<Array<{ key: string; value: string }>>(
      "SELECT key, value FROM settings WHERE key IN ('fox.x', 'fox.y') ORDER BY key",
    );
    expect(saved).toEqual([
      { key: "fox.x", value: String(at.x) },
      { key: "fox.y", value: String(floor) },
    ]);
    xdotool("mousemove", "5", "5");
  });

  it("takes the tray's sizes and stays on its floor in each", async () => {
    await tray("fox_big");
    await standsOnFloor(228, workFloor(228));
    expect(foxWindow().width).toBe(264);
    await tray("fox_taskbar");
    // in taskbar size it stands on the monitor's bottom edge, over the task bar
    await standsOnFloor(64, taskbarFloor);
    expect(foxWindow().width).toBe(96);
    expect(await foxClass()).toContain("fox-taskbar");
    await tray("fox_small");
    await standsOnFloor(118, workFloor(118));
  });

  it("thinks about a todo made in the top bar and says so", async () => {
    const client = pages.app.client("main");
    await pages.main("document.querySelector('.quick-input input').focus()");
    await client.Input.insertText({ text: "beli kertas printer" });
    for (const type of ["keyDown", "keyUp"] as const) {
      await client.Input.dispatchKeyEvent({ type, key: "Enter", code: "Enter", windowsVirtualKeyCode: 13, text: type === "keyDown" ? "\r" : undefined });
    }
    await waitFor(async () => (await foxClass()).includes("fox-thinking"), "the thinking fox", 5000, 50);
    await waitFor(
      () => fox<boolean>(`document.querySelector('.fox-bubble')?.innerText === "Todo baru masuk 🦊"`),
      "the bubble typed out",
      5000,
      50,
    );
    expect(await fox<boolean>("!!document.querySelector('.fox-thought-dots')")).toBe(true);
    // the page is given none of the script engine's testing hooks: the engine collects by itself
    expect(await fox<string>("typeof gc")).toBe("undefined");
  });

  it.each([
    ["fox_small", 118],
    ["fox_big", 228],
  ] as const)("opens its menu under the pointer (%s) and closes it, the window its own size again, when the pointer leaves", async (item, height) => {
    await tray(item);
    await standsOnFloor(height, workFloor(height));
    await holdStill();
    const w = foxWindow();
    const { x: px, y: py } = await pointAtFox();
    xdotool("click", "3");
    await waitFor(() => fox<boolean>("document.querySelector('.fox-menu')?.style.visibility === ''"), "the menu placed");
    const grown = await waitFor(() => {
      const g = foxWindow();
      return g.height > height ? g : null;
    }, "the window grown");
    await sleep(300);
    // the pointer is on the menu, near its corner; the fox has not moved on the screen
    const at = await fox<{ onMenu: boolean; corner: number; box: { x: number; y: number } }>(`(() => {
      const x = ${px} - ${grown.x}, y = ${py} - ${grown.y};
      const menu = document.querySelector('.fox-menu'), r = menu.getBoundingClientRect();
      const box = document.querySelector('.fox-window').getBoundingClientRect();
      return { onMenu: !!document.elementFromPoint(x, y)?.closest('.fox-menu'),
        corner: Math.max(Math.min(x - r.left, r.right - x), Math.min(y - r.top, r.bottom - y)), box: { x: box.x, y: box.y } };
    })()`);
    expect(at.onMenu).toBe(true);
    expect(at.corner).toBeLessThanOrEqual(8);
    expect({ x: Math.round(foxWindow().x + at.box.x), y: Math.round(foxWindow().y + at.box.y) }).toEqual({ x: w.x, y: w.y });
    execFileSync("import", ["-window", "root", "-crop", `${grown.width + 40}x${grown.height + 40}+${grown.x - 20}+${grown.y - 20}`, join(screens, `fox-menu-${item.slice(4)}.png`)]);
    // away from the menu and out of the window: the menu closes, the window is the fox's own again
    xdotool("mousemove", String(Math.max(5, px - 400)), String(Math.max(5, py - 400)));
    await waitFor(
      async () => !(await fox<boolean>("!!document.querySelector('.fox-menu')")) && foxWindow().height === height && foxWindow().x === w.x && foxWindow().y === w.y,
      "the menu closed and the window back",
      3000,
    );
    await tray("fox_small");
    await standsOnFloor(118, workFloor(118));
  });

  it("shows all eight menu items inside its window in taskbar size, and shrinks back after", async () => {
    await tray("fox_taskbar");
    await standsOnFloor(64, taskbarFloor);
    await holdStill();
    const w = foxWindow();
    // In this size the asleep fox is drawn in the lowest part of its window only.
    await pointAtFox();
    xdotool("click", "3");
    await waitFor(() => fox<boolean>("document.querySelector('.fox-menu')?.style.visibility === ''"), "the menu placed");
    await waitFor(() => foxWindow().height > 64, "the window grown");
    await sleep(200);
    const menu = await fox<{ items: string[]; inside: boolean; box: { x: number; y: number } }>(`(() => {
      const buttons = [...document.querySelectorAll('.fox-menu button')];
      const inside = buttons.every((b) => { const r = b.getBoundingClientRect();
        return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; });
      const r = document.querySelector('.fox-window').getBoundingClientRect();
      return { items: buttons.map((b) => b.textContent), inside, box: { x: r.x, y: r.y } };
    })()`);
    expect(menu.items).toHaveLength(8);
    expect(menu.inside).toBe(true);
    const grown = foxWindow();
    // the fox's own box (the window it had) has not moved on the screen
    expect(Math.round(grown.x + menu.box.x)).toBe(w.x);
    expect(Math.round(grown.y + menu.box.y)).toBe(w.y);
    execFileSync("import", ["-window", "root", "-crop", `${grown.width + 40}x${grown.height + 40}+${grown.x - 20}+${grown.y - 20}`, join(screens, "fox-menu-taskbar.png")]);
    // Escape closes it; the window is the fox's own size again, where it was
    await pressInFox("Escape", "Escape", 27);
    await waitFor(() => foxWindow().height === 64 && foxWindow().x === w.x && foxWindow().y === w.y, "the window back");
    await tray("fox_small");
    await standsOnFloor(118, workFloor(118));
  });

  it("lets a click on an empty corner of its big window through to the window below, and still takes one on the fox", async () => {
    await tray("fox_big");
    await standsOnFloor(228, workFloor(228));
    await holdStill();
    await waitFor(async () => !(await fox<boolean>("!!document.querySelector('.fox-bubble')")), "no bubble");
    const corner = await foxEmptyCorner(pages.app);
    // The main window under the fox's top-left corner (the fox stays above it).
    const home = (await pages.app.invoke("main", "window.outer_position")) as { ok: true; value: { x: number; y: number } };
    await pages.app.invoke("main", "window.set_position", { x: corner.x - 150, y: corner.y - 150 });
    await waitFor(() => {
      const m = pages.app.windowInfo("main");
      return m && m.x <= corner.x && corner.x < m.x + m.width && m.y <= corner.y && corner.y < m.y + m.height;
    }, "the main window under the fox's corner");
    await pages.main("window.__downs = []; document.addEventListener('mousedown', (e) => window.__downs.push([e.clientX, e.clientY]), true), true");
    await fox("window.__downs = 0; document.addEventListener('pointerdown', () => window.__downs++, true), true");
    const main = pages.app.windowInfo("main")!;
    // the desktop puts the pointer there in the main window, through the fox's window
    await pointInto(corner, main.id, "the main window, under the fox's empty corner");
    xdotool("click", "1");
    const downs = await waitFor(() => pages.main<number[][]>("window.__downs.length ? window.__downs : null"), "the click in the main window", 3000);
    expect(downs).toEqual([[corner.x - main.x, corner.y - main.y]]);
    expect(await fox<number>("window.__downs")).toBe(0);
    // on the fox itself the click is the fox's: it looks up
    await pointAtFox();
    xdotool("click", "1");
    await waitFor(async () => (await foxClass()).includes("fox-alert"), "the fox looking up", 3000);
    expect(await fox<number>("window.__downs")).toBe(1);
    expect(await pages.main<number>("window.__downs.length")).toBe(1);
    xdotool("mousemove", "5", "5");
    await pages.app.invoke("main", "window.set_position", home.value);
    await tray("fox_small");
    await standsOnFloor(118, workFloor(118));
  });

  it("is drawn in every size and outfit", async () => {
    const sizes = [
      ["fox_taskbar", 64],
      ["fox_small", 118],
      ["fox_big", 228],
    ] as const;
    const outfits = ["base", "wizard", "firefighter", "police", "glasses"];
    const shoot = (name: string) => {
      const w = foxWindow();
      execFileSync("import", ["-window", "root", "-crop", `${w.width + 20}x${w.height + 20}+${w.x - 10}+${w.y - 10}`, join(screens, `${name}.png`)]);
    };
    for (const [item, height] of sizes) {
      await tray(item);
      await waitFor(() => foxWindow().height === height, `the fox ${height} px high`);
      for (const outfit of outfits) {
        await setSetting("fox.appearance", outfit);
        await pages.main(
          `window.__tavoTest.emit("tavo://app-event", { type: "fox_settings_changed", appearance: ${JSON.stringify(outfit)} }).then(() => true)`,
        );
        await waitFor(
          () => fox<boolean>(`(() => { const img = document.querySelector('.fox-sprite');
             return img.getAttribute('src').startsWith('/assets/fox/${outfit}/') && img.complete && img.naturalWidth > 0; })()`),
          `the ${outfit} frames`,
        );
        // A chat reply holds the fox still for 1.6 s, standing, with its bubble typed out.
        await pages.main(
          `window.__tavoTest.emit("tavo://app-event", { type: "chat_assistant_reply", message: "Siap!" }).then(() => true)`,
        );
        await waitFor(() => fox<boolean>(`document.querySelector('.fox-bubble')?.textContent === "Siap!"`), "the bubble", 3000, 30);
        shoot(`fox-${item.slice(4)}-${outfit}`);
      }
      // the reply's pose ends first (its end would wake the fox again)
      await waitFor(async () => !(await foxClass()).includes("fox-chat_reply"), "the reply's pose over");
      await holdStill();
      shoot(`fox-${item.slice(4)}-asleep`);
    }
  }, 180_000);
});

describe("the fox while nobody sees it", () => {
  it("goes on reacting while its window and the main window are hidden, and shows words as words", async () => {
    pages.app.closeWindow("main");
    await waitFor(() => !pages.app.windowInfo("main")?.mapped, "the main window hidden");
    expect(await pages.app.invoke("quick_add", "show_fox", { visible: false })).toEqual({ ok: true, value: null });
    await waitFor(() => !foxWindow().mapped, "the fox hidden");
    await pages.app.evaluate(
      "quick_add",
      `window.__tavoTest.emit("tavo://app-event", { type: "chat_assistant_reply",
         message: '<img src=x onerror="window.__ran = 1"> <b>hai</b>' }).then(() => true)`,
    );
    await waitFor(async () => (await foxClass()).includes("fox-chat_reply"), "the reply's pose");
    // The bubble, once typed out (it stays a few seconds, longer than the pose), shows the words.
    const bubble = await waitFor(
      () =>
        fox<{ text: string; elements: number } | null>(`(() => {
          const b = document.querySelector('.fox-bubble');
          if (!b || b.querySelector('.fox-bubble-caret')) return null;
          return { text: b.textContent, elements: b.querySelectorAll('img, b').length };
        })()`),
      "the bubble typed out",
    );
    expect(bubble).toEqual({ text: '<img src=x onerror="window.__ran = 1"> <b>hai</b>', elements: 0 });
    // the reply's pose ends on its timer, unseen
    await waitFor(async () => (await foxClass()).includes("fox-idle"), "back to standing", 10000, 100);
    expect(await fox<boolean>("window.__ran === 1")).toBe(false);
    expect(await pages.app.invoke("quick_add", "show_fox", { visible: true })).toEqual({ ok: true, value: null });
    await waitFor(() => foxWindow().mapped, "the fox shown");
    expect(await pages.app.invoke("quick_add", "open_main")).toEqual({ ok: true, value: null });
  });
});
