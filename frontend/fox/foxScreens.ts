// Where the fox may be on the desktop: one area per monitor with the floor it stands on, the bounds
// over all monitors, and the floor under the fox's middle. All in physical pixels.
import type { Monitor } from "../bridge/windowOps";
import type { FoxGravityMode, FoxSizeMode } from "../store/settings";

export interface FoxScreenArea {
  left: number;
  right: number;
  top: number;
  bottom: number;
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
  /** The window's top y when the fox stands on this monitor's floor. */
  floorY: number;
}

export interface FoxBounds {
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
}

/** How far above the bottom of its area the fox stands (on the monitor's edge in taskbar size). */
export function floorMargin(mode: FoxSizeMode): number {
  return mode === "taskbar" ? 0 : 8;
}

/**
 * One area per monitor, in the order given, for a window of `width` x `height`: the work area, or
 * the whole monitor in taskbar size (the fox then stands over the taskbar).
 */
export function screenAreas(monitors: readonly Monitor[], width: number, height: number, mode: FoxSizeMode): FoxScreenArea[] {
  const margin = floorMargin(mode);
  return monitors.map((m) => {
    const rect = mode === "taskbar" ? { position: m.position, size: m.size } : m.workArea;
    const left = rect.position.x;
    const top = rect.position.y;
    const right = left + rect.size.width;
    const bottom = top + rect.size.height;
    return {
      left,
      right,
      top,
      bottom,
      minX: left,
      maxX: Math.max(left, right - width),
      minY: top,
      maxY: Math.max(top, bottom - height),
      floorY: Math.max(top, bottom - height - margin),
    };
  });
}

export function boundsOf(screens: readonly FoxScreenArea[]): FoxBounds {
  return {
    minX: Math.min(...screens.map((s) => s.minX)),
    maxX: Math.max(...screens.map((s) => s.maxX)),
    minY: Math.min(...screens.map((s) => s.minY)),
    maxY: Math.max(...screens.map((s) => s.maxY)),
  };
}

export function clampX(bounds: FoxBounds, x: number): number {
  return Math.max(bounds.minX, Math.min(bounds.maxX, x));
}

export function clampY(bounds: FoxBounds, y: number): number {
  return Math.min(bounds.maxY, Math.max(bounds.minY, y));
}

/**
 * The floor under a window at `x` of width `width`: the first area whose span holds the window's
 * middle (ends included), else the area whose middle is nearest (the earlier one on a tie).
 */
export function floorYAt(screens: readonly FoxScreenArea[], bounds: FoxBounds, x: number, width: number): number {
  if (screens.length === 0) return bounds.maxY;
  const centre = x + width / 2;
  const under = screens.find((s) => s.left <= centre && centre <= s.right);
  if (under) return under.floorY;
  let best = screens[0];
  let bestDistance = Math.abs((best.left + best.right) / 2 - centre);
  for (const s of screens.slice(1)) {
    const d = Math.abs((s.left + s.right) / 2 - centre);
    if (d < bestDistance) {
      best = s;
      bestDistance = d;
    }
  }
  return best.floorY;
}

/** Where the fox rests at `x`: on the floor in floor mode, at the (clamped) rest y in sticky mode. */
export function restYAt(
  screens: readonly FoxScreenArea[],
  bounds: FoxBounds,
  gravity: FoxGravityMode,
  x: number,
  width: number,
  restY: number,
): number {
  return gravity === "floor" ? floorYAt(screens, bounds, x, width) : clampY(bounds, restY);
}
