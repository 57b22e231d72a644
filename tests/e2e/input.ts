// Input as the user gives it, sent through the DevTools protocol to where things are drawn: a left
// click at the middle of an element once it is there to be clicked, key presses to the focused
// element, text typed into it, and a choice made in a drop-down list.
import { execFileSync } from "node:child_process";
import { waitFor, type Label, type RunningApp } from "./harness";

export interface PagePoint {
  x: number;
  y: number;
}

/**
 * Runs in the page: the middle of the element (a page expression that gives it), scrolled into view,
 * once it can take a click there: laid out (a box of some size), in the same place over two frames
 * (not moving), and on top at that point (what the page has there is the element or inside it, not
 * something over it). Null until then.
 */
const readyPoint = (element: string) => `new Promise((done) => {
  const where = () => {
    const el = ${element};
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { el, x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height };
  };
  const el = ${element};
  if (!el) return done(null);
  el.scrollIntoView({ block: "nearest", inline: "nearest" });
  const first = where();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const now = where();
    if (!now || now.el !== first.el || now.w <= 0 || now.h <= 0) return done(null);
    if (Math.abs(first.x - now.x) > 0.5 || Math.abs(first.y - now.y) > 0.5) return done(null);
    const hit = document.elementFromPoint(now.x, now.y);
    done(hit && (hit === now.el || now.el.contains(hit)) ? { x: now.x, y: now.y } : null);
  }));
})`;

/** Where the element can be clicked now (page pixels), waiting until it can (see readyPoint). */
export function clickPoint(app: RunningApp, label: Label, element: string): Promise<PagePoint> {
  return waitFor(() => app.evaluate<PagePoint | null>(label, readyPoint(element)), `${element} laid out, still and not covered in ${label}`);
}

/** A left click at a point of the page (pointer moved there, pressed, let go). */
export async function clickPagePoint(app: RunningApp, label: Label, at: PagePoint): Promise<void> {
  const input = app.client(label).Input;
  await input.dispatchMouseEvent({ type: "mouseMoved", x: at.x, y: at.y });
  await input.dispatchMouseEvent({ type: "mousePressed", x: at.x, y: at.y, button: "left", clickCount: 1 });
  await input.dispatchMouseEvent({ type: "mouseReleased", x: at.x, y: at.y, button: "left", clickCount: 1 });
}

/**
 * A left click at the middle of the element (a page expression that gives it), scrolled into view
 * first, once it is laid out, still and not covered there.
 */
export async function clickAt(app: RunningApp, label: Label, element: string): Promise<void> {
  await clickPagePoint(app, label, await clickPoint(app, label, element));
}

const keys = {
  Enter: { code: "Enter", windowsVirtualKeyCode: 13, text: "\r" },
  Escape: { code: "Escape", windowsVirtualKeyCode: 27 },
  ArrowDown: { code: "ArrowDown", windowsVirtualKeyCode: 40 },
  ArrowUp: { code: "ArrowUp", windowsVirtualKeyCode: 38 },
} as const;

/** Presses and lets go of a key, to the focused element of the window's page. */
export async function pressKey(app: RunningApp, label: Label, key: keyof typeof keys): Promise<void> {
  const input = app.client(label).Input;
  const { code, windowsVirtualKeyCode } = keys[key];
  const text = "text" in keys[key] ? keys[key].text : undefined;
  await input.dispatchKeyEvent({ type: "keyDown", key, code, windowsVirtualKeyCode, text });
  await input.dispatchKeyEvent({ type: "keyUp", key, code, windowsVirtualKeyCode });
}

/** Ctrl+A, then Backspace: empties the focused text field as the user does. */
export async function clearFocusedField(app: RunningApp, label: Label): Promise<void> {
  const input = app.client(label).Input;
  const ctrl = 2;
  await input.dispatchKeyEvent({ type: "keyDown", key: "Control", code: "ControlLeft", windowsVirtualKeyCode: 17, modifiers: ctrl });
  await input.dispatchKeyEvent({ type: "keyDown", key: "a", code: "KeyA", windowsVirtualKeyCode: 65, modifiers: ctrl, commands: ["selectAll"] });
  await input.dispatchKeyEvent({ type: "keyUp", key: "a", code: "KeyA", windowsVirtualKeyCode: 65, modifiers: ctrl });
  await input.dispatchKeyEvent({ type: "keyUp", key: "Control", code: "ControlLeft", windowsVirtualKeyCode: 17 });
  await input.dispatchKeyEvent({ type: "keyDown", key: "Backspace", code: "Backspace", windowsVirtualKeyCode: 8 });
  await input.dispatchKeyEvent({ type: "keyUp", key: "Backspace", code: "Backspace", windowsVirtualKeyCode: 8 });
}

/** Types text into the focused element. */
export async function typeText(app: RunningApp, label: Label, text: string): Promise<void> {
  await app.client(label).Input.insertText({ text });
}

/** Clicks into a text field (a page expression that gives it) and types, as the user does; `replace` empties it first. */
export async function typeInto(app: RunningApp, label: Label, field: string, text: string, replace = false): Promise<void> {
  await clickAt(app, label, field);
  await waitFor(() => app.evaluate<boolean>(label, `document.activeElement === (${field})`), `${field} focused in ${label}`);
  if (replace) await clearFocusedField(app, label);
  if (text !== "") await typeText(app, label, text);
}

/** Clicks into a text field, types, and presses Enter. */
export async function typeAndEnter(app: RunningApp, label: Label, field: string, text: string): Promise<void> {
  await typeInto(app, label, field, text);
  await pressKey(app, label, "Enter");
}

/**
 * The program's drop-down lists shown now: top-level windows of the program that the window manager
 * does not frame (its own windows sit in frames; an open list is a bare override-redirect window).
 */
function programPopups(): string[] {
  let ids: string[];
  try {
    ids = execFileSync("xdotool", ["search", "--onlyvisible", "--maxdepth", "1", "--name", ""], { encoding: "utf8" })
      .split(/\s+/)
      .filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
  const read = (cmd: string, args: string[]) => {
    try {
      return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch {
      return ""; // the window went away meanwhile
    }
  };
  return ids.filter(
    (id) =>
      /"tavo-doroz"/.test(read("xprop", ["-id", id, "WM_CLASS"])) &&
      /Override Redirect State: yes/.test(read("xwininfo", ["-id", id])),
  );
}

/**
 * Picks the option with this text of a drop-down list (a page expression that gives the select) as
 * the user does: a click on the list opens it, the arrow keys walk to the option, Enter takes it.
 */
export async function chooseOption(app: RunningApp, label: Label, select: string, optionText: string): Promise<void> {
  const steps = await app.evaluate<number | null>(
    label,
    `(() => { const s = ${select}; if (!s) return null;
       const to = [...s.options].findIndex((o) => o.textContent === ${JSON.stringify(optionText)});
       return to < 0 ? null : to - s.selectedIndex; })()`,
  );
  if (steps === null) throw new Error(`no option ${optionText} in ${select}`);
  await clickAt(app, label, select);
  await waitFor(() => programPopups().length > 0, `the list of ${select} open`);
  for (let i = 0; i < Math.abs(steps); i++) await pressKey(app, label, steps > 0 ? "ArrowDown" : "ArrowUp");
  await pressKey(app, label, "Enter");
  await waitFor(() => programPopups().length === 0, `the list of ${select} closed`);
}
