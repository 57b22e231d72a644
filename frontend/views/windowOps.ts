// Operations a small window's page runs on its own window through the shell's window interface.
// Window operations never fail toward the page; a refused call is dropped here as well.
import type { MouseEvent } from "react";
import { getPlatform } from "../bridge/platform";

/** Sets this window's logical size; its top-left corner stays where it is. */
export function setOwnWindowSize(width: number, height: number): Promise<void> {
  return getPlatform()
    .invoke("window.set_size", { width, height })
    .then(
      () => undefined,
      () => undefined,
    );
}

/**
 * Mouse-down handler of a drag region: a press of the main button on the region itself (not on a
 * button or an entry inside it) lets the user move the borderless window.
 */
export function startWindowDrag(e: MouseEvent<HTMLElement>): void {
  if (e.button !== 0) return;
  const target = e.target as HTMLElement | null;
  if (target && target.closest("button, input, textarea, select, a")) return;
  e.preventDefault();
  getPlatform()
    .invoke("window.start_dragging", {})
    .catch(() => undefined);
}
