// Operations a page runs on its own window through the shell's window interface (the `window.*`
// commands of the host). A page acts on the window it runs in; the host knows which one that is.
//
// Window operations never fail toward the page: an operation the host refuses is dropped here, and a
// query the host refuses (or answers with something that is not the expected record) resolves null.
// `readCurrentMonitor` alone tells the two apart, for a caller that must not take a failed query
// for a window on no monitor: it rejects when the query fails.
// Positions and sizes in answers are physical pixels; `setOwnWindowSize` takes logical pixels.
import type { MouseEvent } from "react";
import { getPlatform } from "./platform";

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  name: string;
  position: PhysicalPosition;
  size: PhysicalSize;
  /** The part of the monitor that windows may use (without task bars and docks). */
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Decodes a position answer ({x, y}); null for anything else. */
export function decodePosition(answer: unknown): PhysicalPosition | null {
  if (!isRecord(answer) || !isNumber(answer.x) || !isNumber(answer.y)) return null;
  return { x: answer.x, y: answer.y };
}

/** Decodes a size answer ({width, height}); null for anything else. */
export function decodeSize(answer: unknown): PhysicalSize | null {
  if (!isRecord(answer) || !isNumber(answer.width) || !isNumber(answer.height)) return null;
  return { width: answer.width, height: answer.height };
}

/** Decodes a monitor record; null when any part of it is missing or malformed. */
export function decodeMonitor(answer: unknown): Monitor | null {
  if (!isRecord(answer) || typeof answer.name !== "string" || !isNumber(answer.scaleFactor)) return null;
  const position = decodePosition(answer.position);
  const size = decodeSize(answer.size);
  const area = isRecord(answer.workArea) ? answer.workArea : {};
  const areaPosition = decodePosition(area.position);
  const areaSize = decodeSize(area.size);
  if (!position || !size || !areaPosition || !areaSize) return null;
  return {
    name: answer.name,
    position,
    size,
    workArea: { position: areaPosition, size: areaSize },
    scaleFactor: answer.scaleFactor,
  };
}

/** Decodes a list of monitors, skipping members that are no monitor; null when it is not a list. */
export function decodeMonitors(answer: unknown): Monitor[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.map(decodeMonitor).filter((m): m is Monitor => m !== null);
}

const decodeFlag = (answer: unknown): boolean | null => (typeof answer === "boolean" ? answer : null);
const decodeNumber = (answer: unknown): number | null => (isNumber(answer) ? answer : null);

function operation(name: string, args: Record<string, unknown> = {}): Promise<void> {
  return getPlatform()
    .invoke(`window.${name}`, args)
    .then(
      () => undefined,
      () => undefined,
    );
}

/** A window query that the host refused, or whose answer does not read. */
export class WindowQueryFailed extends Error {}

/** A query's value; null when the host answered null (it knows none); rejects when the query fails. */
async function ask<T>(name: string, decode: (answer: unknown) => T | null): Promise<T | null> {
  let answer: unknown;
  try {
    answer = await getPlatform().invoke<unknown>(`window.${name}`, {});
  } catch (e) {
    throw new WindowQueryFailed(`window.${name}: ${e instanceof Error ? e.message : String(e)}`);
  }
  if (answer === null) return null;
  const value = decode(answer);
  if (value === null) throw new WindowQueryFailed(`window.${name}: the answer does not read`);
  return value;
}

/** A query's value; null when there is none or the query failed. */
async function query<T>(name: string, decode: (answer: unknown) => T | null): Promise<T | null> {
  try {
    return await ask(name, decode);
  } catch {
    return null;
  }
}

/** The label of the window this page runs in; null when it cannot be read. */
export function ownWindowLabel(): string | null {
  try {
    return getPlatform().windowLabel();
  } catch {
    return null;
  }
}

// ---- operations ---------------------------------------------------------------------------------

/** Sets this window's logical size; its top-left corner stays where it is. */
export const setOwnWindowSize = (width: number, height: number): Promise<void> =>
  operation("set_size", { width, height });
/** Moves this window's top-left corner to a physical position. */
export const setOwnWindowPosition = (x: number, y: number): Promise<void> => operation("set_position", { x, y });
/**
 * Moves this window's top-left corner to a physical position without waiting for the host: the move
 * goes out in order with the other calls, and no answer comes back (for moves made many times a
 * second).
 */
export function moveOwnWindow(x: number, y: number): void {
  try {
    getPlatform().send("window.set_position", { x, y });
  } catch {
    // no platform: nothing to move
  }
}
export const showOwnWindow = (): Promise<void> => operation("show");
export const hideOwnWindow = (): Promise<void> => operation("hide");
export const focusOwnWindow = (): Promise<void> => operation("set_focus");
export const centerOwnWindow = (): Promise<void> => operation("center");
export const setOwnWindowAlwaysOnTop = (value: boolean): Promise<void> => operation("set_always_on_top", { value });
export const setOwnWindowSkipTaskbar = (value: boolean): Promise<void> => operation("set_skip_taskbar", { value });
/** A rectangle of this window in logical pixels from its top-left corner. */
export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}
/**
 * The parts of this window that take the pointer (elsewhere it reaches what lies below the window);
 * null: the whole window. Granted to the fox window alone.
 */
export const setOwnInputRegion = (rects: readonly WindowRect[] | null): Promise<void> =>
  operation("set_input_region", { rects });
/** Lets the user move this window with the mouse button that is down now. */
export const startOwnWindowDrag = (): Promise<void> => operation("start_dragging");

/**
 * Mouse-down handler of a drag region: a press of the main button on the region itself (not on a
 * button or an entry inside it) lets the user move the borderless window.
 */
export function startWindowDrag(e: MouseEvent<HTMLElement>): void {
  if (e.button !== 0) return;
  const target = e.target as HTMLElement | null;
  if (target && target.closest("button, input, textarea, select, a")) return;
  e.preventDefault();
  void startOwnWindowDrag();
}

// ---- queries ------------------------------------------------------------------------------------

/** Top-left corner of this window's frame. */
export const ownOuterPosition = (): Promise<PhysicalPosition | null> => query("outer_position", decodePosition);
/** Top-left corner of this window's content. */
export const ownInnerPosition = (): Promise<PhysicalPosition | null> => query("inner_position", decodePosition);
export const ownOuterSize = (): Promise<PhysicalSize | null> => query("outer_size", decodeSize);
export const ownInnerSize = (): Promise<PhysicalSize | null> => query("inner_size", decodeSize);
export const ownScaleFactor = (): Promise<number | null> => query("scale_factor", decodeNumber);
export const isOwnWindowVisible = (): Promise<boolean | null> => query("is_visible", decodeFlag);
/** The monitor this window is on. */
export const currentMonitor = (): Promise<Monitor | null> => query("current_monitor", decodeMonitor);
/** The monitor this window is on; null when it is on none; rejects (`WindowQueryFailed`) when the query fails. */
export const readCurrentMonitor = (): Promise<Monitor | null> => ask("current_monitor", decodeMonitor);
export const primaryMonitor = (): Promise<Monitor | null> => query("primary_monitor", decodeMonitor);
export const availableMonitors = (): Promise<Monitor[] | null> => query("available_monitors", decodeMonitors);
/** The mouse pointer, in the physical pixels of the monitor it is on. */
export const cursorPosition = (): Promise<PhysicalPosition | null> => query("cursor_position", decodePosition);
