// Every page of the main window at its smallest size (900×600), at 1600×900, and maximised on a
// 1024×768 screen: no text of the interface is cut or spills out of its box, nothing scrolls
// sideways, and the empty memory map's text stays clear of the map's nodes and legend. Each page
// is also kept as a screenshot (build/screens/layout/<page>-<size>.png) to be looked at.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { waitFor, type RunningApp } from "./harness";
import { screens, usePagesApp, type PagesApp } from "./pages";

const shots = join(screens, "layout");

const routes: ReadonlyArray<readonly [name: string, route: string]> = [
  ["dashboard", "/"],
  ["tasks-today", "/tugas?view=today"],
  ["tasks-inbox", "/tugas?view=inbox"],
  ["tasks-projects", "/tugas?view=projects"],
  ["tasks-review", "/tugas?view=review"],
  ["chat", "/chat"],
  ["appearance", "/tampilan"],
  ["settings-skills", "/settings"],
  ["settings-memory", "/settings?tab=memory"],
  ["settings-general", "/settings?tab=general"],
  ["settings-ai", "/settings?tab=ai"],
  ["settings-connections", "/settings?tab=connections"],
  ["settings-about", "/settings?tab=about"],
];

// Texts that are cut on purpose, each with its full text as a tooltip: todo titles in the focus
// tile and memory values in the chips.
const cutOnPurpose = [".focus-item", ".memory-chip"];

// Runs in the page: every element whose content is wider than its box (cut, or spilling over its
// neighbours), every box that hides text below its bottom, and whether the page scrolls sideways.
const findCuts = `(() => {
  const onPurpose = ${JSON.stringify(cutOnPurpose.join(", "))};
  const name = (el) => {
    const cls = typeof el.className === "string" && el.className.trim() ? "." + el.className.trim().split(/\\s+/).join(".") : "";
    const text = (el.textContent || "").replace(/\\s+/g, " ").trim().slice(0, 40);
    return el.tagName.toLowerCase() + cls + " \\"" + text + "\\"";
  };
  const found = [];
  for (const el of document.querySelectorAll("#root *")) {
    if (!(el instanceof HTMLElement) || el.closest(onPurpose)) continue;
    if (el.clientWidth === 0 || el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    if (style.visibility === "hidden") continue;
    if (el.scrollWidth > el.clientWidth + 1) found.push(name(el) + " is " + el.scrollWidth + " wide in " + el.clientWidth);
    const scrolls = style.overflowY === "auto" || style.overflowY === "scroll";
    if (!scrolls && style.overflowY !== "visible" && el.scrollHeight > el.clientHeight + 1)
      found.push(name(el) + " is " + el.scrollHeight + " high in " + el.clientHeight);
  }
  const page = document.scrollingElement;
  if (page && page.scrollWidth > page.clientWidth) found.push("the page scrolls sideways: " + page.scrollWidth + " in " + page.clientWidth);
  return found;
})()`;

// Runs in the page on the memory tab with no memories: the boxes that the empty map's text
// overlaps (its text's own box, not the layer that holds it).
const emptyMapOverlaps = `(() => {
  const empty = document.querySelector(".memgraph-empty");
  if (!empty) return ["no empty-map text"];
  const range = document.createRange();
  range.selectNodeContents(empty);
  const t = range.getBoundingClientRect();
  if (t.width === 0) return ["the empty-map text is not drawn"];
  const others = [...document.querySelectorAll(".memgraph [data-node]"), ...document.querySelectorAll(".memgraph-legend-item")];
  return others
    .filter((el) => {
      const r = el.getBoundingClientRect();
      return r.left < t.right && t.left < r.right && r.top < t.bottom && t.top < r.bottom;
    })
    .map((el) => (el.getAttribute("data-node") ? "node " + el.getAttribute("data-node") : "legend " + el.textContent));
})()`;

/** Waits until the page draws the same thing twice in a row, its fonts loaded. */
async function settled(pages: PagesApp): Promise<void> {
  let last = "";
  await waitFor(
    async () => {
      const now = await pages.main<string>(
        `new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(
          document.fonts.status + ":" + innerWidth + "x" + innerHeight + ":" + document.querySelector("#root").innerHTML.length + ":" +
          [...document.querySelectorAll("#root *")].slice(0, 4000).reduce((s, el) => s + el.getBoundingClientRect().height, 0).toFixed(1)))))`,
      );
      const same = now === last && now.startsWith("loaded:");
      last = now;
      return same;
    },
    "the page settled",
    20000,
    100,
  );
}

async function showRoute(pages: PagesApp, route: string): Promise<void> {
  await pages.go(route);
  const tab = new URLSearchParams(route.split("?")[1] ?? "").get("tab");
  if (route.startsWith("/settings")) {
    await waitFor(() => pages.main<boolean>(`document.querySelector('[role=tabpanel][data-tab="${tab ?? "skills"}"]') !== null`), `the ${tab} tab`);
  }
  if (tab === "memory") await waitFor(() => pages.main<boolean>("document.querySelector('.memgraph-empty') !== null"), "the empty memory map");
  await settled(pages);
}

/**
 * The page as the window shows it (`<base>.png`) and, for a page longer than the window, each
 * further screenful as the content area is scrolled down (`<base>-2.png`, ...); back at the top after.
 */
async function screenshots(pages: PagesApp, base: string): Promise<void> {
  writeFileSync(`${base}.png`, await pages.app.screenshot("main"));
  const scroll = (to: string) =>
    pages.main<boolean>(`(() => { const c = document.querySelector(".content"); const before = c.scrollTop; c.scrollTop = ${to}; return c.scrollTop !== before; })()`);
  for (let part = 2; await scroll("c.scrollTop + c.clientHeight - 40"); part++) {
    await settled(pages);
    writeFileSync(`${base}-${part}.png`, await pages.app.screenshot("main"));
  }
  await scroll("0");
  await settled(pages);
}

/** Visits every page at the window's current size: the screenshots, and what is cut or overlaps. */
async function visitAll(pages: PagesApp, size: string): Promise<string[]> {
  mkdirSync(shots, { recursive: true });
  const problems: string[] = [];
  for (const [name, route] of routes) {
    await showRoute(pages, route);
    await screenshots(pages, join(shots, `${name}-${size}`));
    for (const cut of await pages.main<string[]>(findCuts)) problems.push(`${name}: ${cut}`);
    if (name === "settings-memory") {
      for (const hit of await pages.main<string[]>(emptyMapOverlaps)) problems.push(`${name}: the empty-map text overlaps ${hit}`);
    }
  }
  return problems;
}

async function seedTodos(pages: PagesApp): Promise<void> {
  const todos: Array<[string, string, number, string | null, string | null]> = [
    ["Kirim laporan keuangan kuartal ke Bu Sari", "planned", 1, "Kantor", "datetime('now','localtime','+2 hours')"],
    ["Beli kado ulang tahun adik", "inbox", 2, null, null],
    ["Review pull request modul pembayaran", "in_progress", 2, "Tavo", null],
    ["Bayar tagihan listrik", "planned", 1, null, "datetime('now','localtime','-1 day')"],
    ["Rapat mingguan tim", "probably_done", 3, "Kantor", null],
    ["Olahraga pagi 30 menit", "done", 3, null, null],
  ];
  for (const [title, status, priority, project, due] of todos) {
    await pages.execute(
      `INSERT INTO todos (title, status, priority, project, due_at, completed_at, source) VALUES ($1, $2, $3, $4, ${due ?? "NULL"}, ${
        status === "done" ? "datetime('now','localtime')" : "NULL"
      }, 'manual')`,
      [title, status, priority, project],
    );
  }
  // the dashboard shown since start reads them when it is shown again
  await pages.go("/tugas?view=inbox");
}

/** The main window's desktop window, sized by the window manager as the user sizes it. */
function resize(app: RunningApp, width: number, height: number): void {
  const info = app.windowInfo("main");
  if (!info) throw new Error("no main window");
  execFileSync("wmctrl", ["-i", "-r", info.id, "-b", "remove,maximized_vert,maximized_horz"]);
  execFileSync("xdotool", ["windowsize", info.id, String(width), String(height)]);
}

const innerSize = (pages: PagesApp) => pages.main<{ w: number; h: number }>("({ w: innerWidth, h: innerHeight })");

describe("on a 1920×1080 screen", () => {
  const pages = usePagesApp("tavo-layout-");
  beforeAll(async () => {
    await seedTodos(pages);
  });

  it.each([
    [900, 600],
    [1600, 900],
  ])("at %i×%i nothing is cut or overlaps", async (width, height) => {
    resize(pages.app, width, height);
    await waitFor(async () => {
      const s = await innerSize(pages);
      return s.w === width && s.h === height;
    }, `the window at ${width}×${height}`);
    expect(await visitAll(pages, `${width}x${height}`)).toEqual([]);
  });
});

// A screen of its own for the maximised window: Xvfb at 1024×768 with a window manager.
interface SmallScreen {
  display: string;
  stop(): Promise<void>;
}

async function startSmallScreen(width: number, height: number): Promise<SmallScreen> {
  let num = 600 + Math.floor(Math.random() * 300);
  while (existsSync(`/tmp/.X11-unix/X${num}`) || existsSync(`/tmp/.X${num}-lock`)) num++;
  const display = `:${num}`;
  const procs: ChildProcess[] = [];
  const stop = async () => {
    for (const p of procs.reverse()) {
      if (p.exitCode !== null || p.signalCode !== null) continue;
      const ended = new Promise((resolve) => p.once("exit", resolve));
      p.kill("SIGTERM");
      await ended;
    }
  };
  procs.push(spawn("Xvfb", [display, "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], { stdio: "ignore" }));
  try {
    await waitFor(() => existsSync(`/tmp/.X11-unix/X${num}`), "the small screen");
    const env = { ...process.env, DISPLAY: display };
    procs.push(spawn("icewm", [], { env, stdio: "ignore" }));
    await waitFor(() => {
      try {
        return /window id/.test(execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env, encoding: "utf8" }));
      } catch {
        return false;
      }
    }, "the window manager on the small screen");
  } catch (e) {
    await stop();
    throw e;
  }
  return { display, stop };
}

describe("maximised on a 1024×768 screen", () => {
  const outerDisplay = process.env.DISPLAY;
  let screen: SmallScreen | null = null;
  beforeAll(async () => {
    screen = await startSmallScreen(1024, 768);
    // the program, and the desktop tools the harness calls, go to the small screen
    process.env.DISPLAY = screen.display;
  });
  // after-hooks run last first: this one, after the program has stopped
  afterAll(async () => {
    process.env.DISPLAY = outerDisplay;
    await screen?.stop();
  });
  const pages = usePagesApp("tavo-layout-small-");
  beforeAll(async () => {
    await seedTodos(pages);
  });

  it("nothing is cut or overlaps", async () => {
    const info = pages.app.windowInfo("main");
    if (!info) throw new Error("no main window");
    execFileSync("wmctrl", ["-i", "-r", info.id, "-b", "add,maximized_vert,maximized_horz"]);
    await waitFor(async () => {
      const now = pages.app.windowInfo("main");
      const s = await innerSize(pages);
      return now !== null && now.width === 1024 && s.w === now.width && s.h === now.height;
    }, "the window maximised");
    expect(await visitAll(pages, "1024x768-maximised")).toEqual([]);
  });
});
