// How the small windows look on the desktop: kept out of the taskbar (and the fox above the
// others), the quick-add page drawn on its window's first showing, and the fox window see-through
// around the fox. Both ways the windows can be composited: in software (the engine's GPU use off,
// the test default) and through OpenGL, where Qt replaces a window's native window once the page's
// view arrives.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startApp, waitFor, xdotoolKey, type Label, type RunningApp } from "./harness";
import { foxDrawnPoint } from "./fox-points";

let app: RunningApp;
let shots: string;

beforeAll(() => {
  shots = mkdtempSync(join(tmpdir(), "tavo-look-"));
});

afterAll(() => {
  if (shots) rmSync(shots, { recursive: true, force: true });
});

/** The window manager state atoms of one of the program's shown windows. */
function netWmState(label: Label): string[] {
  const info = app.windowInfo(label);
  if (!info) return [];
  const out = execFileSync("xprop", ["-id", info.id, "_NET_WM_STATE"], { encoding: "utf8" });
  return out.match(/_NET_WM_STATE_[A-Z_]+/g) ?? [];
}

const mapped = (label: Label) => app.windowInfo(label)?.mapped === true;

let shotCount = 0;
/** A picture of the whole screen as composited (the desktop the user sees). */
function screenShot(): string {
  const file = join(shots, `screen-${shotCount++}.png`);
  execFileSync("import", ["-window", "root", file]);
  return file;
}

/** The number of distinct colours in the picture of one of the program's windows (1: a flat box). */
function colours(label: Label): number {
  const info = app.windowInfo(label);
  if (!info) return 0;
  return Number(execFileSync("import", ["-window", info.id, "-format", "%k", "info:"], { encoding: "utf8" }).trim());
}

/** The raw pixels of a part of the screen as composited. */
function grab(x: number, y: number, w: number, h: number): Buffer {
  return execFileSync("import", ["-window", "root", "-crop", `${w}x${h}+${x}+${y}`, "+repage", "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
}

/** Returns once this part of the screen has come to rest: two pictures of it, one after the other, are the same. */
async function stillOnScreen(area: { x: number; y: number; width: number; height: number }, what: string): Promise<void> {
  let last = grab(area.x, area.y, area.width, area.height);
  await waitFor(() => {
    const now = grab(area.x, area.y, area.width, area.height);
    const same = now.equals(last);
    last = now;
    return same;
  }, what);
}

/** Whether the window manager has taken the window in: framed it (its frame's size set) and put it on a desktop. */
function takenInByWindowManager(label: Label): boolean {
  const info = app.windowInfo(label);
  if (!info) return false;
  const out = execFileSync("xprop", ["-id", info.id, "_NET_FRAME_EXTENTS", "_NET_WM_DESKTOP"], { encoding: "utf8" });
  return /_NET_FRAME_EXTENTS\(CARDINAL\) = /.test(out) && /_NET_WM_DESKTOP\(CARDINAL\) = /.test(out);
}

function pixel(file: string, [x, y]: [number, number]): [number, number, number] {
  const raw = execFileSync("convert", [file, "-crop", `1x1+${x}+${y}`, "+repage", "-depth", "8", "rgb:-"]);
  return [raw[0], raw[1], raw[2]];
}

describe.each([
  ["software compositing", {}],
  ["OpenGL compositing", { QSG_RHI_BACKEND: "opengl" }],
] as Array<[string, Record<string, string>]>)("%s", (_name, env) => {
  beforeAll(async () => {
    app = await startApp({ env });
  });

  afterAll(async () => {
    await app?.stop();
  });

  describe("window state on the desktop", () => {
    it("keeps the fox above the others and out of the taskbar", async () => {
      await waitFor(() => mapped("fox"), "the fox window shown");
      const wanted = (s: string[]) => s.includes("_NET_WM_STATE_SKIP_TASKBAR") && s.includes("_NET_WM_STATE_ABOVE");
      // The window manager takes a moment; on a timeout the state as it is shows in the failure.
      const state = await waitFor(() => wanted(netWmState("fox")), "skip-taskbar and above on the fox", 10000)
        .then(() => netWmState("fox"))
        .catch(() => netWmState("fox"));
      expect(state).toEqual(expect.arrayContaining(["_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE"]));
    });

    it("draws the quick-add page the first time Ctrl+Shift+Space shows its window", async () => {
      expect(mapped("quick_add")).toBe(false);
      xdotoolKey("ctrl+shift+space");
      await waitFor(() => mapped("quick_add"), "the quick_add window shown");
      // An empty window is one flat colour; the form, its texts and buttons are hundreds.
      await waitFor(() => colours("quick_add") > 20, "the quick-add page on screen, not a flat box");
      await app.invoke("quick_add", "window.hide");
      await waitFor(() => !mapped("quick_add"), "the quick_add window hidden");
    });

    it.each([
      ["quick_add", "open_quick_add"],
      ["chat", "open_chat"],
    ] as const)("keeps %s out of the taskbar once opened", async (label, command) => {
      expect(await app.invoke("main", command)).toEqual({ ok: true, value: null });
      await waitFor(() => mapped(label), `the ${label} window shown`);
      const state = await waitFor(
        () => (netWmState(label).includes("_NET_WM_STATE_SKIP_TASKBAR") ? netWmState(label) : null),
        `skip-taskbar on ${label}`,
        10000,
      ).catch(() => netWmState(label));
      expect(state).toContain("_NET_WM_STATE_SKIP_TASKBAR");
      await app.invoke(label, "window.hide");
    });

    it("leaves the main window in the taskbar", async () => {
      expect(await app.invoke("main", "open_main")).toEqual({ ok: true, value: null });
      await waitFor(() => mapped("main"), "the main window shown");
      // The window manager has handled what the program asked for the window once it has taken it in.
      await waitFor(() => takenInByWindowManager("main"), "the main window taken in by the window manager");
      expect(netWmState("main")).not.toContain("_NET_WM_STATE_SKIP_TASKBAR");
    });
  });

  describe("the fox window", () => {
    it("shows the desktop around the fox", async () => {
      await waitFor(() => mapped("fox"), "the fox window shown");
      // Nothing but the desktop under the fox: the main window's page, which changes as it loads and
      // lives, would change the pixels compared below.
      app.closeWindow("main");
      await waitFor(() => !mapped("main"), "the main window hidden");
      // The page has made itself transparent and the fox image is in.
      await waitFor(
        () =>
          app.evaluate<boolean>(
            "fox",
            `(() => { const img = document.querySelector('[data-window=fox] .fox-sprite');
               return !!img && img.complete && img.naturalWidth > 0 &&
                 getComputedStyle(document.documentElement).backgroundColor === 'rgba(0, 0, 0, 0)' &&
                 getComputedStyle(document.body).backgroundColor === 'rgba(0, 0, 0, 0)'; })()`,
          ),
        "the fox page ready",
      );
      // Asleep, the fox holds still (it wanders otherwise) while the screen is looked at.
      const sleepFox = async () => {
        await app.evaluate("fox", `window.__tavoTest.emit("tavo://app-event", { type: "fox_sleep" }).then(() => true)`);
        await waitFor(() => app.evaluate<boolean>("fox", "!!document.querySelector('.fox-sleep')"), "the fox asleep");
      };
      await sleepFox();
      const rect = await app.evaluate<{ x: number; y: number; w: number; h: number }>(
        "fox",
        `(() => { const r = document.querySelector('[data-window=fox] .fox-sprite').getBoundingClientRect();
           return { x: r.x, y: r.y, w: r.width, h: r.height }; })()`,
      );
      expect(rect.y).toBeGreaterThan(3);
      // Just inside the window's top-left corner (the image sits at the bottom, centred), and a
      // point deep inside the fox as it is drawn (its pose decides where that is).
      const points = () => {
        const fox = app.windowInfo("fox")!;
        return { corner: [fox.x + 3, fox.y + 3] as [number, number] };
      };
      const drawn = await foxDrawnPoint(app);
      const at = { ...points(), face: [drawn.x, drawn.y] as [number, number] };
      // The last frames have landed once the fox's part of the screen holds still.
      const foxArea = app.windowInfo("fox")!;
      await stillOnScreen(foxArea, "the fox still on screen");
      const shown = screenShot();

      expect(await app.invoke("main", "show_fox", { visible: false })).toEqual({ ok: true, value: null });
      await waitFor(() => !mapped("fox"), "the fox window hidden");
      await stillOnScreen(foxArea, "the desktop redrawn where the fox was");
      const desktop = screenShot();

      // The fox is drawn where it stands, and the desktop shows through the rest of its window.
      expect(pixel(shown, at.face)).not.toEqual(pixel(desktop, at.face));
      expect(pixel(shown, at.corner)).toEqual(pixel(desktop, at.corner));

      // Shown again, it is see-through once it has drawn again.
      expect(await app.invoke("main", "show_fox", { visible: true })).toEqual({ ok: true, value: null });
      await waitFor(() => mapped("fox"), "the fox window shown again");
      // shown, it wakes: asleep again, it holds still where it stands now
      await sleepFox();
      const again = points();
      let seen: [number, number, number] = [0, 0, 0];
      await waitFor(
        () => {
          seen = pixel(screenShot(), again.corner);
          return JSON.stringify(seen) === JSON.stringify(pixel(desktop, again.corner));
        },
        "the desktop through the corner of the fox window shown again",
        10000,
        250,
      ).catch(() => undefined);
      expect(seen).toEqual(pixel(desktop, again.corner));
    });
  });
});
