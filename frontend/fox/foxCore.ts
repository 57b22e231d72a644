// What every part of the fox's behaviour shares: the ports it works through (the window, the
// settings, the host commands, the clock and chance), the snapshot the view draws, the fox's
// current values, the state with its timer, and sending the window to a place.
//
// The behaviour is built up in rooms, each a class over the one before: movement and floors
// (foxMotion.ts), reactions and the bubble (foxReactions.ts), the menu (foxMenuControl.ts), and the
// fox's life (foxController.ts).
import type { Monitor, PhysicalPosition, PhysicalSize, WindowRect } from "../bridge/windowOps";
import type { FoxAppearance, FoxGravityMode, FoxSettings, FoxSizeMode } from "../store/settings";
import type { FoxState } from "./foxStates";
import type { FoxBounds, FoxScreenArea } from "./foxScreens";

// ---- ports ----------------------------------------------------------------------------------------

/** The fox's own window. Operations never fail; a query that fails gives null. */
export interface FoxWindowPort {
  /** Logical size. */
  setSize(width: number, height: number): Promise<void>;
  /** Physical position of the top-left corner, whole pixels. */
  setPosition(x: number, y: number): Promise<void>;
  outerSize(): Promise<PhysicalSize | null>;
  outerPosition(): Promise<PhysicalPosition | null>;
  scaleFactor(): Promise<number | null>;
  /** The monitor the window is on; null when there is none; rejects when the query failed. */
  currentMonitor(): Promise<Monitor | null>;
  availableMonitors(): Promise<Monitor[] | null>;
  /** Where the pointer is on the screen, physical pixels. */
  cursorPosition(): Promise<PhysicalPosition | null>;
  /** The parts of the window that take the pointer, page pixels; null: the whole window. */
  setInputRegion(rects: readonly WindowRect[] | null): Promise<void>;
}

export interface FoxSettingsPort {
  read(): Promise<FoxSettings>;
  write(key: "fox.size" | "fox.gravityMode" | "fox.appearance" | "fox.x" | "fox.y" | "fox.enabled", value: string): Promise<void>;
}

/** The host commands the fox calls. */
export interface FoxCommandsPort {
  openMain(): Promise<void>;
  openQuickAdd(): Promise<void>;
  openChat(): Promise<void>;
  setFoxSize(width: number, height: number): Promise<void>;
  showFox(visible: boolean): Promise<void>;
}

export interface FoxClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Runs fn every ms until cleared: one timer for a run of steps, where a timeout a step is one each. */
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

/** The element that holds the pointer while the fox is carried. */
export interface FoxPointerTarget {
  setPointerCapture(pointerId: number): void;
  releasePointerCapture(pointerId: number): void;
  hasPointerCapture(pointerId: number): boolean;
}

/** How the fox wanders: on its own (normal), never, or all the time (a measuring aid of test builds). */
export type FoxWanderMode = "normal" | "off" | "busy";

export interface FoxControllerDeps {
  window: FoxWindowPort;
  settings: FoxSettingsPort;
  commands: FoxCommandsPort;
  clock: FoxClock;
  /** Uniform in [0, 1). */
  random: () => number;
  wander?: FoxWanderMode;
}

// ---- what the view shows ----------------------------------------------------------------------------

/** Where the fox's own box (its window before the menu grew it) lies in the grown window, page pixels. */
export interface FoxStage {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface FoxMenuState {
  /** Top-left corner in the page's viewport. */
  x: number;
  y: number;
  /** False until the menu has been placed so that it lies wholly inside the window. */
  placed: boolean;
}

export interface FoxViewState {
  size: FoxSizeMode;
  gravity: FoxGravityMode;
  outfit: FoxAppearance;
  state: FoxState;
  bubble: string | null;
  menu: FoxMenuState | null;
  stage: FoxStage | null;
  visible: boolean;
}

/** Lets a promise whose outcome nobody waits for fail quietly. */
export const quiet = (p: Promise<unknown>): void => {
  p.catch(() => undefined);
};

export abstract class FoxCore {
  protected readonly port: FoxWindowPort;
  protected readonly settings: FoxSettingsPort;
  protected readonly commands: FoxCommandsPort;
  protected readonly clock: FoxClock;
  protected readonly random: () => number;
  protected readonly wanderMode: FoxWanderMode;

  // shown
  protected view: FoxViewState = {
    size: "small",
    gravity: "floor",
    outfit: "base",
    state: "idle",
    bubble: null,
    menu: null,
    stage: null,
    visible: true,
  };
  private readonly listeners = new Set<() => void>();

  // current values the handlers read at once
  sizeMode: FoxSizeMode = "small";
  gravityMode: FoxGravityMode = "floor";
  outfit: FoxAppearance = "base";
  state: FoxState = "idle";

  // geometry (physical pixels)
  x = 0;
  y = 0;
  targetX = 0;
  windowWidth = 136;
  windowHeight = 118;
  screens: FoxScreenArea[] = [];
  bounds: FoxBounds = { minX: 0, maxX: 0, minY: 0, maxY: 0 };
  restY = 0;

  // motion
  walkSpeed = 0;
  topSpeed = 1.05;
  moonwalk = false;
  falling = false;
  fallColumnX = 0;
  swayPhase = 0;
  verticalSpeed = 0;
  bounceCount = 0;

  // behaviour
  held = false;
  asleep = false;
  lastInteraction: number;

  protected stateTimer: unknown = null;
  protected mounted = false;
  protected hidden = false;
  /** The last position sent to the window, so that a step within the same pixel sends nothing. */
  protected sent: { x: number; y: number } | null = null;
  /**
   * While the menu has grown the window around the fox: where the fox's own box lies in the grown
   * window (physical pixels from its top-left corner). The window then stands that much up and to
   * the left of the fox, and moves with it.
   */
  protected boxOffset: { x: number; y: number } | null = null;

  constructor(deps: FoxControllerDeps) {
    this.port = deps.window;
    this.settings = deps.settings;
    this.commands = deps.commands;
    this.clock = deps.clock;
    this.random = deps.random;
    this.wanderMode = deps.wander ?? "normal";
    this.lastInteraction = this.clock.now();
  }

  /** Starts the motion timer when it may have something to do (foxMotion.ts). */
  protected abstract kick(): void;

  // ---- the published view ---------------------------------------------------------------------------

  getView = (): FoxViewState => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  protected publish(patch: Partial<FoxViewState>): void {
    this.view = { ...this.view, ...patch };
    for (const l of [...this.listeners]) l();
  }

  // ---- states ------------------------------------------------------------------------------------------------

  setFoxState(state: FoxState): void {
    this.state = state;
    if (this.view.state !== state) this.publish({ state });
    this.kick(); // unless the motion timer runs already (its own passes set states too)
  }

  protected clearStateTimer(): void {
    if (this.stateTimer !== null) this.clock.clearTimeout(this.stateTimer);
    this.stateTimer = null;
  }

  protected setStateTimer(ms: number, fn: () => void): void {
    this.clearStateTimer();
    this.stateTimer = this.clock.setTimeout(() => {
      this.stateTimer = null;
      fn();
    }, ms);
  }

  // ---- the window's place ----------------------------------------------------------------------------------

  /** Puts the fox at x, y: its window there, or, grown around the menu, where the fox's box lands there. */
  protected moveTo(x: number, y: number): void {
    this.x = x;
    this.y = y;
    const rx = Math.round(x - (this.boxOffset?.x ?? 0));
    const ry = Math.round(y - (this.boxOffset?.y ?? 0));
    if (this.sent && this.sent.x === rx && this.sent.y === ry) return;
    this.sent = { x: rx, y: ry };
    quiet(this.port.setPosition(rx, ry));
  }

  protected savePosition(x: number, y: number): void {
    quiet(this.settings.write("fox.x", String(Math.round(x))));
    quiet(this.settings.write("fox.y", String(Math.round(y))));
  }
}
