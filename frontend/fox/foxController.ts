// The fox's behaviour without any drawing: where its window stands, walking, wandering, falling
// with one bounce, being picked up and dropped, sleeping, its reactions to what happens in the app,
// its bubble and its menu. Everything it touches comes in through the ports below (the window, the
// settings, the host commands, the clock and chance), so the whole of it runs in unit tests with a
// fake desktop and a fake clock.
//
// The view (FoxWindow) renders the snapshot this controller publishes and forwards pointer, menu,
// visibility and event input to it.
import type { Monitor, PhysicalPosition, PhysicalSize } from "../bridge/windowOps";
import type { AppEvent } from "../bridge/events";
import {
  foxAppearances,
  foxGravityModes,
  foxSizeModes,
  type FoxAppearance,
  type FoxGravityMode,
  type FoxSettings,
  type FoxSizeMode,
} from "../store/settings";
import { foxSizes } from "./foxSizes";
import {
  canRoam,
  foxReactionType,
  foxStateForEvent,
  foxStateHoldMs,
  foxTextForEvent,
  isWalkState,
  type FoxReactionType,
  type FoxState,
} from "./foxStates";
import { bubbleDisplayMs, bubbleText } from "./foxBubbleText";
import {
  boundsOf,
  clampX,
  clampY,
  floorYAt,
  restYAt,
  screenAreas,
  type FoxBounds,
  type FoxScreenArea,
} from "./foxScreens";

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
  /** The monitor the window is on; null when there is none or the query failed. */
  currentMonitor(): Promise<Monitor | null>;
  availableMonitors(): Promise<Monitor[] | null>;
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

// ---- constants ----------------------------------------------------------------------------------------

export const foxTickMs = 24;
export const slowestWalk = 1.05;
export const walkSpeedShare = 1.0;
export const walkAcceleration = 0.1;
export const arrivalDistance = 3;
export const sleepAfterMs = 90_000;
export const firstWanderMs = 1200;
export const firstWanderShareMs = 800;
export const laterWanderMs = 3000;
export const laterWanderShareMs = 6000;
export const moonwalkChance = 0.28;
export const moonwalkSpeed = 0.72;
export const gravity = 0.95;
export const fallSpeedCap = 18;
export const bounceFactor = 0.36;
export const bounceThreshold = 5;
export const fallHeight = 8;
export const swayPx = 8;
export const swayStep = 0.42;
export const landPoseMs = 460;
export const dragThreshold = 6;
export const holdSafetyMs = 12_000;
export const doubleClickMs = 350;
/**
 * While walking, the motion timer wakes every this many ticks and runs them at once: the walk is
 * the same, step by step, and the window follows once a wake (every 48 ms).
 */
export const walkTicksPerWake = 2;
/** In "busy" wandering the fox picks a new target this often. */
const busyWanderMs = 100;

const isSizeMode = (v: unknown): v is FoxSizeMode => (foxSizeModes as readonly unknown[]).includes(v);
const isGravityMode = (v: unknown): v is FoxGravityMode => (foxGravityModes as readonly unknown[]).includes(v);
const isOutfit = (v: unknown): v is FoxAppearance => (foxAppearances as readonly unknown[]).includes(v);

const quiet = (p: Promise<unknown>): void => {
  p.catch(() => undefined);
};

export class FoxController {
  private readonly port: FoxWindowPort;
  private readonly settings: FoxSettingsPort;
  private readonly commands: FoxCommandsPort;
  private readonly clock: FoxClock;
  private readonly random: () => number;
  private readonly wanderMode: FoxWanderMode;

  // shown
  private view: FoxViewState = {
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

  // pointer
  private activePointer: number | null = null;
  private captureTarget: FoxPointerTarget | null = null;
  private grabX = 0;
  private grabY = 0;
  private pressX = 0;
  private pressY = 0;
  private scale = 1;
  private dragReady = false;
  private dragged = false;

  // behaviour
  held = false;
  asleep = false;
  lastInteraction: number;
  private lastClick = 0;

  // timers
  private stateTimer: unknown = null;
  private bubbleTimer: unknown = null;
  private holdTimer: unknown = null;
  private sleepTimer: unknown = null;
  private wanderTimer: unknown = null;
  private tickTimer: unknown = null;
  private inTick = false;
  private lastPassOfWake = true;

  private mounted = false;
  private hidden = false;
  /** The window before the menu grew it: where it stood and its logical size. */
  private grown: { at: PhysicalPosition; width: number; height: number } | null = null;
  /** The last position sent to the window, so that a step within the same pixel sends nothing. */
  private sent: { x: number; y: number } | null = null;

  constructor(deps: FoxControllerDeps) {
    this.port = deps.window;
    this.settings = deps.settings;
    this.commands = deps.commands;
    this.clock = deps.clock;
    this.random = deps.random;
    this.wanderMode = deps.wander ?? "normal";
    this.lastInteraction = this.clock.now();
  }

  // ---- the published view ---------------------------------------------------------------------------

  getView = (): FoxViewState => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private publish(patch: Partial<FoxViewState>): void {
    this.view = { ...this.view, ...patch };
    for (const l of [...this.listeners]) l();
  }

  // ---- life ------------------------------------------------------------------------------------------------

  /** Starts the fox: the wander chain, the sleep watch, then the placement from the saved settings. */
  async mount(): Promise<void> {
    this.mounted = true;
    this.lastInteraction = this.clock.now();
    this.armSleepTimer();
    this.scheduleWander(true);
    this.kick();
    await this.placeAtStart();
  }

  unmount(): void {
    this.mounted = false;
    for (const t of [this.stateTimer, this.bubbleTimer, this.holdTimer, this.sleepTimer, this.wanderTimer, this.tickTimer]) {
      if (t !== null) this.clock.clearTimeout(t);
    }
    this.stateTimer = this.bubbleTimer = this.holdTimer = this.sleepTimer = this.wanderTimer = this.tickTimer = null;
  }

  /** The window was shown or hidden: nothing moves while nobody can see it. */
  setVisible(visible: boolean): void {
    if (this.hidden === !visible) return;
    this.hidden = !visible;
    this.publish({ visible });
    if (visible) this.kick();
    else this.stopTick();
  }

  private async placeAtStart(): Promise<void> {
    let saved: FoxSettings;
    try {
      saved = await this.settings.read();
    } catch {
      return;
    }
    if (!this.mounted) return;
    this.sizeMode = saved.size;
    this.gravityMode = saved.gravityMode;
    this.outfit = saved.appearance;
    this.publish({ size: saved.size, gravity: saved.gravityMode, outfit: saved.appearance });
    const dims = foxSizes[saved.size];
    await this.port.setSize(dims.windowWidth, dims.windowHeight);
    if (!this.mounted || !(await this.measureScreens())) return;
    const b = this.bounds;
    const x0 = b.minX <= saved.x && saved.x <= b.maxX ? saved.x : b.maxX;
    const y0 =
      this.gravityMode === "sticky" && b.minY <= saved.y && saved.y <= b.maxY ? saved.y : this.floorYAt(x0);
    this.restY = this.gravityMode === "floor" ? this.floorYAt(x0) : clampY(b, y0);
    this.targetX = clampX(b, x0);
    this.moveTo(this.targetX, this.restY);
  }

  // ---- screens ---------------------------------------------------------------------------------------------

  /** Re-measures the window and the monitors; false when the window's size could not be read. */
  async measureScreens(): Promise<boolean> {
    const size = await this.port.outerSize();
    if (!size) return false;
    this.windowWidth = size.width;
    this.windowHeight = size.height;
    const current = await this.port.currentMonitor();
    let monitors = await this.port.availableMonitors();
    if (monitors === null || monitors.length === 0) monitors = current ? [current] : [];
    // No monitor known: the old screens, bounds and rest y stay.
    if (monitors.length === 0) return true;
    this.screens = screenAreas(monitors, this.windowWidth, this.windowHeight, this.sizeMode);
    this.bounds = boundsOf(this.screens);
    this.restY =
      this.gravityMode === "floor" ? this.floorYAt(this.x) : clampY(this.bounds, this.restY !== 0 ? this.restY : this.y);
    return true;
  }

  floorYAt(x: number): number {
    return floorYAt(this.screens, this.bounds, x, this.windowWidth);
  }

  restYAt(x: number): number {
    return restYAt(this.screens, this.bounds, this.gravityMode, x, this.windowWidth, this.restY);
  }

  clampFoxX(x: number): number {
    return clampX(this.bounds, x);
  }

  clampFoxY(y: number): number {
    return clampY(this.bounds, y);
  }

  // ---- moving the window -----------------------------------------------------------------------------------

  private moveTo(x: number, y: number): void {
    this.x = x;
    this.y = y;
    const rx = Math.round(x);
    const ry = Math.round(y);
    if (this.sent && this.sent.x === rx && this.sent.y === ry) return;
    this.sent = { x: rx, y: ry };
    quiet(this.port.setPosition(rx, ry));
  }

  private savePosition(x: number, y: number): void {
    quiet(this.settings.write("fox.x", String(Math.round(x))));
    quiet(this.settings.write("fox.y", String(Math.round(y))));
  }

  // ---- states ------------------------------------------------------------------------------------------------

  setFoxState(state: FoxState): void {
    this.state = state;
    if (this.view.state !== state) this.publish({ state });
    if (!this.inTick) this.kick();
  }

  private clearStateTimer(): void {
    if (this.stateTimer !== null) this.clock.clearTimeout(this.stateTimer);
    this.stateTimer = null;
  }

  private setStateTimer(ms: number, fn: () => void): void {
    this.clearStateTimer();
    this.stateTimer = this.clock.setTimeout(() => {
      this.stateTimer = null;
      fn();
    }, ms);
  }

  private touch(): void {
    this.lastInteraction = this.clock.now();
    this.armSleepTimer();
  }

  /** A hand on the fox: no fall, no walk, awake, and an interaction now. */
  private settleInHand(): void {
    this.stopFall();
    this.moonwalk = false;
    this.asleep = false;
    this.walkSpeed = 0;
    this.touch();
  }

  private stopFall(): void {
    this.falling = false;
    this.verticalSpeed = 0;
    this.swayPhase = 0;
  }

  /** Enters a state as a direct command (the wake and alert poses return to idle after their time). */
  enterFoxState(state: FoxState = "idle"): void {
    this.stopFall();
    this.moonwalk = false;
    this.asleep = false;
    this.touch();
    this.setFoxState(state);
    if (state === "wake" || state === "alert") {
      this.setStateTimer(foxStateHoldMs(state), () => {
        if (this.state === state) this.setFoxState("idle");
      });
    }
  }

  /** Plays the pose and words of a reaction; `text` replaces the reaction's own words. */
  reactToAppEvent(type: FoxReactionType, text?: string | null): void {
    const state = foxStateForEvent(type);
    this.stopFall();
    this.moonwalk = false;
    this.asleep = state === "sleep";
    this.touch();
    this.walkSpeed = 0;
    this.setFoxState(state);
    const words = text || foxTextForEvent(type);
    if (words) this.showFoxBubble(words);
    const hold = foxStateHoldMs(state);
    this.clearStateTimer();
    if (hold > 0) {
      this.setStateTimer(hold, () => {
        if (type === "all_done") {
          this.asleep = true;
          this.setFoxState("sleep");
        } else {
          this.setFoxState("idle");
        }
      });
    }
  }

  fallAsleep(): void {
    this.asleep = true;
    this.walkSpeed = 0;
    this.setFoxState("sleep");
  }

  showFoxBubble(text: string): void {
    const shown = bubbleText(text);
    this.publish({ bubble: shown });
    if (this.bubbleTimer !== null) this.clock.clearTimeout(this.bubbleTimer);
    this.bubbleTimer = this.clock.setTimeout(() => {
      this.bubbleTimer = null;
      this.publish({ bubble: null });
    }, bubbleDisplayMs(shown));
  }

  // ---- the tick ----------------------------------------------------------------------------------------------
  //
  // The tick runs every 24 ms while there is something for it to do (a walk, a fall, a state that
  // may start one) and stops itself after a pass that found nothing to do; anything that could give
  // it work starts it again. The sleep after 90 s without interaction has its own timer, so a
  // resting fox runs no timer at all.

  /** A walk runs its ticks two at a time (see walkTicksPerWake); a fall and everything else one by one. */
  private ticksPerWake(): number {
    return isWalkState(this.state) && !this.falling && !this.held ? walkTicksPerWake : 1;
  }

  private kick(): void {
    if (!this.mounted || this.hidden || this.view.menu || this.tickTimer !== null) return;
    this.tickTimer = this.clock.setTimeout(() => this.runTick(), foxTickMs * this.ticksPerWake());
  }

  private stopTick(): void {
    if (this.tickTimer !== null) this.clock.clearTimeout(this.tickTimer);
    this.tickTimer = null;
  }

  private runTick(): void {
    this.tickTimer = null;
    if (!this.mounted || this.hidden || this.view.menu) return;
    this.inTick = true;
    let more = true;
    try {
      const passes = this.ticksPerWake();
      for (let i = 0; i < passes && more; i++) {
        this.lastPassOfWake = i === passes - 1;
        more = this.foxTick();
      }
    } finally {
      this.inTick = false;
      this.lastPassOfWake = true;
    }
    if (more) this.kick();
  }

  /** One pass of the motion timer; true when the next pass may have something to do. */
  foxTick(): boolean {
    if (this.falling) {
      this.fallStep();
      return true;
    }
    if (!this.held && !this.asleep && this.clock.now() - this.lastInteraction > sleepAfterMs) {
      this.fallAsleep();
      return false;
    }
    if (this.held || this.asleep || !canRoam(this.state)) {
      this.moveTo(this.x, this.y); // a walk step kept back goes out now
      return false;
    }
    const dx = this.targetX - this.x;
    const v = Math.min(this.topSpeed, this.walkSpeed + walkAcceleration);
    if (Math.abs(dx) <= Math.max(arrivalDistance, v)) {
      this.walkSpeed = 0;
      this.moonwalk = false;
      if (Math.abs(dx) > 0.5) {
        const y = this.restYAt(this.targetX);
        this.restY = y;
        this.moveTo(this.targetX, y);
      } else {
        this.moveTo(this.x, this.y);
      }
      if (isWalkState(this.state)) this.setFoxState("idle");
      return false;
    }
    this.walkSpeed = v;
    const step = Math.sign(dx) * Math.min(v, Math.abs(dx));
    const left = step < 0;
    this.setFoxState(this.moonwalk ? (left ? "moonwalk_left" : "moonwalk_right") : left ? "walk_left" : "walk_right");
    const nx = this.x + step;
    const y = this.restYAt(nx);
    this.restY = y;
    // The window follows at the end of each wake (a move is a trip to the host and a redraw of the
    // desktop, and one a tick costs more than a walking fox may); a change of floor goes at once.
    if (this.lastPassOfWake || y !== this.y) this.moveTo(nx, y);
    else this.x = nx;
    return true;
  }

  private armSleepTimer(): void {
    if (this.sleepTimer !== null) this.clock.clearTimeout(this.sleepTimer);
    this.sleepTimer = null;
    if (!this.mounted) return;
    const due = Math.max(1, this.lastInteraction + sleepAfterMs + 1 - this.clock.now());
    this.sleepTimer = this.clock.setTimeout(() => {
      this.sleepTimer = null;
      if (this.clock.now() - this.lastInteraction <= sleepAfterMs) {
        this.armSleepTimer();
        return;
      }
      // Held, asleep or falling: the release, the wake or the landing's next tick decides.
      if (!this.held && !this.asleep && !this.falling) this.fallAsleep();
    }, due);
  }

  // ---- wandering ------------------------------------------------------------------------------------------

  private scheduleWander(first: boolean): void {
    if (!this.mounted || this.wanderMode === "off") return;
    const wait =
      this.wanderMode === "busy"
        ? busyWanderMs
        : first
          ? firstWanderMs + this.random() * firstWanderShareMs
          : laterWanderMs + this.random() * laterWanderShareMs;
    this.wanderTimer = this.clock.setTimeout(() => {
      this.wanderTimer = null;
      // In busy wandering a new target waits until the last one is reached.
      const ready = this.wanderMode === "busy" ? this.state === "idle" : canRoam(this.state);
      if (!this.held && !this.asleep && ready && !this.hidden && !this.view.menu) {
        this.pickWanderTarget();
      }
      this.scheduleWander(false);
    }, wait);
  }

  pickWanderTarget(): void {
    const span = Math.max(1, this.bounds.maxX - this.bounds.minX);
    const reach = 0.45 * span;
    let t = this.clampFoxX(this.x + (2 * this.random() - 1) * reach);
    const minStep = Math.min(160, 0.12 * span);
    if (span > minStep && Math.abs(t - this.x) < minStep) {
      const right = this.random() > 0.5;
      t = this.clampFoxX(this.x + (right ? minStep : -minStep));
    }
    this.targetX = t;
    this.moonwalk = this.random() < moonwalkChance;
    this.topSpeed = this.randomWalkSpeed() * (this.moonwalk ? moonwalkSpeed : 1);
    this.kick();
  }

  randomWalkSpeed(): number {
    return slowestWalk + this.random() * walkSpeedShare;
  }

  // ---- falling ----------------------------------------------------------------------------------------------

  startFall(x: number, y: number): void {
    const column = this.clampFoxX(x);
    const startY = Math.min(y, this.floorYAt(column));
    this.falling = true;
    this.fallColumnX = column;
    this.swayPhase = 0;
    this.verticalSpeed = 0;
    this.bounceCount = 0;
    this.asleep = false;
    this.walkSpeed = 0;
    this.moonwalk = false;
    this.targetX = column;
    this.touch();
    this.setFoxState("fall");
    this.moveTo(column, startY);
  }

  fallStep(): void {
    this.swayPhase += swayStep;
    const v = Math.min(fallSpeedCap, this.verticalSpeed + gravity);
    const ny = this.y + v;
    const nx = this.clampFoxX(this.fallColumnX + Math.sin(this.swayPhase) * swayPx);
    const floor = this.floorYAt(nx);
    if (ny >= floor) {
      if (this.bounceCount === 0 && v > bounceThreshold) {
        this.bounceCount = 1;
        this.verticalSpeed = -v * bounceFactor;
        this.moveTo(nx, floor);
        return;
      }
      this.landAt(nx);
      return;
    }
    this.verticalSpeed = v;
    this.moveTo(nx, ny);
  }

  landAt(x: number): void {
    const lx = this.clampFoxX(x);
    const floor = this.floorYAt(lx);
    this.stopFall();
    this.bounceCount = 0;
    this.restY = floor;
    this.targetX = lx;
    this.walkSpeed = 0;
    this.moonwalk = false;
    this.moveTo(lx, floor);
    this.savePosition(lx, floor);
    this.setFoxState("land");
    this.setStateTimer(landPoseMs, () => {
      if (this.state === "land") this.setFoxState("idle");
    });
  }

  // ---- pointer: press, carry, drop ---------------------------------------------------------------------

  /**
   * A pointer press on the fox. Gives true when the press is taken (the primary button); the view
   * then suppresses the page's own handling of it.
   */
  startFoxHold(pointer: { pointerId: number; button: number; screenX: number; screenY: number }, target: FoxPointerTarget): boolean {
    if (pointer.button !== 0) return false;
    const id = pointer.pointerId;
    try {
      target.setPointerCapture(id);
    } catch {
      // a pointer that is gone already: the hold timer ends the hold
    }
    this.captureTarget = target;
    this.activePointer = id;
    this.dragReady = false;
    this.dragged = false;
    this.held = true;
    this.settleInHand();
    this.clearStateTimer();
    this.clearHoldTimer();
    this.holdTimer = this.clock.setTimeout(() => {
      this.holdTimer = null;
      this.cancelFoxHold(id);
    }, holdSafetyMs);
    this.setFoxState("held");
    void this.readGrab(id, pointer.screenX, pointer.screenY);
    return true;
  }

  private async readGrab(id: number, screenX: number, screenY: number): Promise<void> {
    const at = await this.port.outerPosition();
    const scale = (await this.port.scaleFactor()) ?? 1;
    if (this.activePointer !== id || !at) return;
    this.scale = scale;
    this.pressX = at.x;
    this.pressY = at.y;
    this.grabX = screenX * scale - at.x;
    this.grabY = screenY * scale - at.y;
    this.dragReady = true;
    this.x = at.x;
    this.y = at.y;
    this.sent = { x: Math.round(at.x), y: Math.round(at.y) };
  }

  /** A pointer move; true when it carried the fox (the view then suppresses the page's handling). */
  dragFoxTo(pointerId: number, screenX: number, screenY: number): boolean {
    if (pointerId !== this.activePointer || !this.dragReady) return false;
    const x = this.clampFoxX(screenX * this.scale - this.grabX);
    const y = this.clampFoxY(screenY * this.scale - this.grabY);
    if (Math.hypot(x - this.pressX, y - this.pressY) > dragThreshold) this.dragged = true;
    this.moveTo(x, y);
    return true;
  }

  private releaseCapture(id: number): void {
    const target = this.captureTarget;
    this.captureTarget = null;
    try {
      if (target?.hasPointerCapture(id)) target.releasePointerCapture(id);
    } catch {
      // the capture has ended already
    }
  }

  dropFox(pointerId: number): void {
    if (pointerId !== this.activePointer) return;
    const wasDrag = this.dragged;
    this.activePointer = null;
    this.clearHoldTimer();
    this.releaseCapture(pointerId);
    this.dragReady = false;
    this.dragged = false;
    this.touch();
    this.held = false;
    this.asleep = false;
    const x = this.clampFoxX(this.x);
    const y = this.clampFoxY(this.y);
    this.x = x;
    this.y = y;
    if (!wasDrag) {
      this.handleFoxClick();
      return;
    }
    const floor = this.floorYAt(x);
    if (this.gravityMode === "floor" && y < floor - fallHeight) {
      this.startFall(x, y);
      return;
    }
    this.restY = this.gravityMode === "floor" ? floor : this.clampFoxY(y);
    this.targetX = x;
    this.moveTo(x, this.restY);
    this.savePosition(x, this.restY);
    this.walkSpeed = 0;
    this.setFoxState("idle");
  }

  /** Ends a hold without a drop: the pointer was cancelled, lost, or held for 12 s. */
  cancelFoxHold(pointerId?: number): void {
    if (pointerId !== undefined && pointerId !== this.activePointer) return;
    const id = this.activePointer;
    this.activePointer = null;
    this.clearHoldTimer();
    if (id !== null) this.releaseCapture(id);
    this.dragReady = false;
    this.dragged = false;
    this.held = false;
    this.settleInHand();
    const x = this.clampFoxX(this.x);
    const y = this.gravityMode === "floor" ? this.floorYAt(x) : this.clampFoxY(this.y);
    this.restY = y;
    this.targetX = x;
    this.moveTo(x, y);
    this.savePosition(x, y);
    if (this.state === "held" || this.state === "fall") this.setFoxState("idle");
  }

  clearHoldTimer(): void {
    if (this.holdTimer !== null) this.clock.clearTimeout(this.holdTimer);
    this.holdTimer = null;
  }

  /** A press that ended without a drag: a look up, or with a click just before it, the chat window. */
  handleFoxClick(): void {
    const now = this.clock.now();
    if (this.lastClick !== 0 && now - this.lastClick < doubleClickMs) {
      this.clearStateTimer();
      this.stopFall();
      this.moonwalk = false;
      this.walkSpeed = 0;
      this.targetX = this.x;
      this.setFoxState("idle");
      quiet(this.commands.openChat());
      this.lastClick = 0;
      return;
    }
    this.lastClick = now;
    this.enterFoxState("alert");
  }

  // ---- size, gravity and outfit ----------------------------------------------------------------------------

  async applyFoxSize(mode: FoxSizeMode): Promise<void> {
    this.closeMenu();
    this.sizeMode = mode;
    this.publish({ size: mode });
    quiet(this.settings.write("fox.size", mode));
    const dims = foxSizes[mode];
    await this.port.setSize(dims.windowWidth, dims.windowHeight);
    if (!(await this.measureScreens())) return;
    const y = this.gravityMode === "floor" ? this.floorYAt(this.x) : this.clampFoxY(this.y);
    this.restY = y;
    this.sent = null;
    this.moveTo(this.clampFoxX(this.x), this.falling ? this.clampFoxY(this.y) : y);
  }

  async applyGravityMode(mode: FoxGravityMode): Promise<void> {
    this.gravityMode = mode;
    this.publish({ gravity: mode });
    quiet(this.settings.write("fox.gravityMode", mode));
    if (!(await this.measureScreens())) return;
    this.restY = mode === "floor" ? this.floorYAt(this.x) : this.clampFoxY(this.y);
    const x = this.clampFoxX(this.x);
    this.stopFall();
    this.moveTo(x, this.restY);
    this.savePosition(x, this.restY);
  }

  applyAppearance(outfit: FoxAppearance): void {
    this.outfit = outfit;
    this.publish({ outfit });
    quiet(this.settings.write("fox.appearance", outfit));
  }

  /** Brings the fox in line with a change made on the appearance page, then with the stored settings. */
  async syncFoxSettings(payload: { size?: unknown; gravityMode?: unknown; appearance?: unknown }): Promise<void> {
    if (isSizeMode(payload.size) && payload.size !== this.sizeMode) await this.applyFoxSize(payload.size);
    if (isGravityMode(payload.gravityMode) && payload.gravityMode !== this.gravityMode) {
      await this.applyGravityMode(payload.gravityMode);
    }
    if (isOutfit(payload.appearance)) this.applyAppearance(payload.appearance);
    const saved = await this.settings.read();
    if (saved.size !== this.sizeMode) await this.applyFoxSize(saved.size);
    if (saved.gravityMode !== this.gravityMode) await this.applyGravityMode(saved.gravityMode);
    if (saved.appearance !== this.outfit) this.applyAppearance(saved.appearance);
  }

  // ---- events ------------------------------------------------------------------------------------------------

  handleAppEvent(event: AppEvent): void {
    switch (event.type) {
      case "fox_wake":
        this.enterFoxState("wake");
        return;
      case "fox_sleep":
        this.fallAsleep();
        return;
      case "fox_settings_changed":
        quiet(this.syncFoxSettings(event));
        return;
      case "chat_assistant_reply": {
        const message = typeof event.message === "string" ? event.message.trim() : "";
        this.reactToAppEvent("chat_assistant_reply", message || null);
        return;
      }
      default: {
        const type = foxReactionType(event.type);
        if (type) this.reactToAppEvent(type);
      }
    }
  }

  /** The host's `fox://size`: a size mode name; anything else is ignored. */
  handleSizeEvent(payload: unknown): void {
    if (isSizeMode(payload)) quiet(this.applyFoxSize(payload));
  }

  handleWakeEvent(): void {
    this.enterFoxState("wake");
  }

  // ---- the menu ----------------------------------------------------------------------------------------------
  //
  // The menu is taller than the fox window in every size. While it is open the window grows around
  // it as far as needed (the fox stays where it is on the screen, the grown window stays on its
  // monitor) and nothing walks; closing the menu puts the window back.

  /** A right click at a point of the page's viewport. */
  openMenu(clientX: number, clientY: number): void {
    const stage = this.view.stage;
    const x = stage ? clientX - stage.left : clientX;
    const y = stage ? clientY - stage.top : clientY;
    this.closeMenu();
    this.stopTick();
    this.publish({ menu: { x, y, placed: false } });
  }

  /**
   * Places the open menu, now that its size is known (page pixels), inside the window: within the
   * fox's box where it fits, else beside the fox in a window grown around both. `viewport` is the
   * page's size.
   */
  async placeMenu(width: number, height: number, viewport: { width: number; height: number }): Promise<void> {
    const menu = this.view.menu;
    if (!menu || menu.placed) return;
    const vw = viewport.width;
    const vh = viewport.height;
    // Inside the fox's box where it fits. Wider than the box: centred over it; taller: above the fox
    // (below it when the screen has no room above), so that the fox stays in sight.
    const inside = (at: number, size: number, room: number) => Math.min(Math.max(at, 0), room - size);
    const mx = width <= vw ? inside(menu.x, width, vw) : (vw - width) / 2;
    let my = height <= vh ? inside(menu.y, height, vh) : -height;
    if (mx >= 0 && my >= 0) {
      this.publish({ menu: { x: mx, y: my, placed: true } });
      return;
    }
    const at = await this.port.outerPosition();
    const scale = (await this.port.scaleFactor()) ?? 1;
    const monitor = await this.port.currentMonitor();
    if (this.view.menu !== menu) return;
    if (!at || !monitor) {
      this.publish({ menu: { x: Math.max(0, mx), y: Math.max(0, my), placed: true } });
      return;
    }
    // Page pixels of the screen.
    const left = at.x / scale;
    const top = at.y / scale;
    const mL = monitor.position.x / scale;
    const mT = monitor.position.y / scale;
    const mR = mL + monitor.size.width / scale;
    const mB = mT + monitor.size.height / scale;
    if (my < 0 && top + my < mT && top + vh + height <= mB) my = vh;
    const sx = Math.max(mL, Math.min(left + mx, mR - width));
    const sy = Math.max(mT, Math.min(top + my, mB - height));
    const gL = Math.floor(Math.min(left, sx));
    const gT = Math.floor(Math.min(top, sy));
    const gR = Math.ceil(Math.max(left + vw, sx + width));
    const gB = Math.ceil(Math.max(top + vh, sy + height));
    this.grown = { at, width: vw, height: vh };
    this.publish({
      menu: { x: sx - gL, y: sy - gT, placed: true },
      stage: { left: left - gL, top: top - gT, width: vw, height: vh },
    });
    this.sent = null;
    quiet(this.port.setSize(gR - gL, gB - gT));
    quiet(this.port.setPosition(Math.round(gL * scale), Math.round(gT * scale)));
  }

  /** Closes the menu and puts a grown window back (its size too, unless `keepSize`). */
  closeMenu(opts: { keepSize?: boolean } = {}): void {
    if (!this.view.menu) return;
    const grown = this.grown;
    this.grown = null;
    this.publish({ menu: null, stage: null });
    if (grown) {
      if (!opts.keepSize) quiet(this.port.setSize(grown.width, grown.height));
      this.sent = { x: Math.round(grown.at.x), y: Math.round(grown.at.y) };
      quiet(this.port.setPosition(this.sent.x, this.sent.y));
    }
    this.kick();
  }

  /** The menu's size items. A failed write or command leaves the menu open. */
  async chooseSize(mode: FoxSizeMode): Promise<void> {
    try {
      await this.settings.write("fox.size", mode);
      const dims = foxSizes[mode];
      await this.commands.setFoxSize(dims.windowWidth, dims.windowHeight);
    } catch {
      return;
    }
    this.closeMenu({ keepSize: true });
    quiet(this.applyFoxSize(mode));
  }

  async chooseGravity(mode: FoxGravityMode): Promise<void> {
    try {
      await this.settings.write("fox.gravityMode", mode);
    } catch {
      return;
    }
    this.closeMenu();
    quiet(this.applyGravityMode(mode));
  }

  async hideFox(): Promise<void> {
    try {
      await this.settings.write("fox.enabled", "false");
      await this.commands.showFox(false);
    } catch {
      return;
    }
    this.closeMenu();
  }

  openMainWindow(): void {
    quiet(this.commands.openMain());
    this.closeMenu();
  }

  openQuickAdd(): void {
    quiet(this.commands.openQuickAdd());
    this.closeMenu();
  }
}
