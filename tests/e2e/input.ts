// Input as the user gives it, sent through the DevTools protocol to where things are drawn: a left
// click at the middle of an element, key presses to the focused element, text typed into it.
import type { Label, RunningApp } from "./harness";

/** A left click at the middle of the element (a page expression that gives it), scrolled into view first. */
export async function clickAt(app: RunningApp, label: Label, element: string): Promise<void> {
  const box = await app.evaluate<{ x: number; y: number } | null>(
    label,
    `(() => {
      const el = ${element};
      if (!el) return null;
      el.scrollIntoView({ block: "center" });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`,
  );
  if (!box) throw new Error(`nothing at ${element}`);
  const input = app.client(label).Input;
  await input.dispatchMouseEvent({ type: "mouseMoved", x: box.x, y: box.y });
  await input.dispatchMouseEvent({ type: "mousePressed", x: box.x, y: box.y, button: "left", clickCount: 1 });
  await input.dispatchMouseEvent({ type: "mouseReleased", x: box.x, y: box.y, button: "left", clickCount: 1 });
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
