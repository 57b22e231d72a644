// Movement and floors: the screens and the floor under the fox, the motion timer that walks it to
// a target and drops it under gravity with one bounce, the wander chain, the sleep watch, picking
// the fox up, carrying and dropping it, and re-seating it for a new size or gravity mode.
import type { Monitor } from "../bridge/windowOps";
import type { FoxAppearance, FoxGravityMode, FoxSettings, FoxSizeMode } from "../store/settings";
import { foxSizes } from "./foxSizes";
import { canRoam, isWalkState } from "./foxStates";
import { boundsOf, clampX, clampY, floorYAt, restYAt, screenAreas } from "./foxScreens";
import { FoxCore, quiet, type FoxPointerTarget } from "./foxCore";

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
/**
 * While walking, the motion timer wakes every this many ticks and runs them at once: the walk is
 * the same, step by step, and the window follows once a wake (every 48 ms).
 */
export const walkTicksPerWake = 2;
/** In "busy" wandering the fox picks a new target this often. */
const busyWanderMs = 100;

export abstract class FoxMotion extends FoxCore {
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

  // timers
  private holdTimer: unknown = null;
  private sleepTimer: unknown = null;
  private wanderTimer: unknown = null;
  private tickTimer: unknown = null;
  /** The period the motion timer runs at while it runs. */
  private tickEvery = 0;
  private lastPassOfWake = true;

  // How often a size, gravity mode or outfit was chosen since the page started: a choice made while
  // the stored settings are still being read at start is newer than what that read gives.
  private sizeChoices = 0;
  private gravityChoices = 0;
  private outfitChoices = 0;

  /** A press that ended without a drag (foxReactions.ts). */
  abstract handleFoxClick(): void;
  /** Closes the menu, if open (foxMenuControl.ts). */
  abstract closeMenu(opts?: { keepSize?: boolean }): void;

  /** Starts the sleep watch, the wander chain and the motion timer. */
  protected startMotion(): void {
    this.armSleepTimer();
    this.scheduleWander(true);
    this.kick();
  }

  /** Ends every timer of movement and of the state. */
  protected clearTimers(): void {
    for (const t of [this.stateTimer, this.holdTimer, this.sleepTimer, this.wanderTimer]) {
      if (t !== null) this.clock.clearTimeout(t);
    }
    this.stateTimer = this.holdTimer = this.sleepTimer = this.wanderTimer = null;
    this.stopTick();
  }

  protected async placeAtStart(): Promise<void> {
    const chosen = [this.sizeChoices, this.gravityChoices, this.outfitChoices];
    let saved: FoxSettings;
    try {
      saved = await this.settings.read();
    } catch {
      return;
    }
    if (!this.mounted) return;
    if (this.sizeChoices === chosen[0]) this.sizeMode = saved.size;
    if (this.gravityChoices === chosen[1]) this.gravityMode = saved.gravityMode;
    if (this.outfitChoices === chosen[2]) this.outfit = saved.appearance;
    this.publish({ size: this.sizeMode, gravity: this.gravityMode, outfit: this.outfit });
    const dims = foxSizes[this.sizeMode];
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

  /**
   * Re-measures the window and the monitors; false when the window's size or the monitor it is on
   * could not be read (a failed query is not "no monitor": the measurement stops there).
   */
  async measureScreens(): Promise<boolean> {
    const size = await this.port.outerSize();
    if (!size) return false;
    this.windowWidth = size.width;
    this.windowHeight = size.height;
    let current: Monitor | null;
    try {
      current = await this.port.currentMonitor();
    } catch {
      return false;
    }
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

  // ---- interaction and sleep -------------------------------------------------------------------------------

  protected touch(): void {
    this.lastInteraction = this.clock.now();
    this.armSleepTimer();
  }

  /** A hand on the fox: no fall, no walk, awake, and an interaction now. */
  protected settleInHand(): void {
    this.stopFall();
    this.moonwalk = false;
    this.asleep = false;
    this.walkSpeed = 0;
    this.touch();
  }

  protected stopFall(): void {
    this.falling = false;
    this.verticalSpeed = 0;
    this.swayPhase = 0;
  }

  /** Stops a walk where the fox is: it stands, and the next wander gives it a new target. */
  protected stopWalk(): void {
    this.walkSpeed = 0;
    this.moonwalk = false;
    this.targetX = this.x;
    this.moveTo(this.x, this.y); // a walk step kept back goes out now
    if (isWalkState(this.state)) this.setFoxState("idle");
  }

  fallAsleep(): void {
    this.asleep = true;
    this.walkSpeed = 0;
    this.setFoxState("sleep");
  }

  // ---- the tick ----------------------------------------------------------------------------------------------
  //
  // The tick runs every 24 ms while there is something for it to do (a walk, a fall, a state that
  // may start one) and stops itself after a pass that found nothing to do; anything that could give
  // it work starts it again. The sleep after 90 s without interaction has its own timer, so a
  // resting fox runs no timer at all. A run of ticks is one repeating timer: a new timeout for each
  // wake of a walk (twenty a second) left as many timer objects for the engine to collect.

  /** A walk runs its ticks two at a time (see walkTicksPerWake); a fall and everything else one by one. */
  private ticksPerWake(): number {
    return isWalkState(this.state) && !this.falling && !this.held ? walkTicksPerWake : 1;
  }

  protected kick(): void {
    if (!this.mounted || this.hidden || this.tickTimer !== null) return;
    // With the menu open only a fall goes on.
    if (this.view.menu && !this.falling) return;
    this.tickEvery = foxTickMs * this.ticksPerWake();
    this.tickTimer = this.clock.setInterval(() => this.runTick(), this.tickEvery);
  }

  protected stopTick(): void {
    if (this.tickTimer !== null) this.clock.clearInterval(this.tickTimer);
    this.tickTimer = null;
  }

  // The timer runs only while the page is mounted and the fox shown: unmounting and hiding stop it
  // (clearTimers, setVisible), and kick starts none meanwhile.
  private runTick(): void {
    let more = true;
    try {
      const passes = this.ticksPerWake();
      for (let i = 0; i < passes && more; i++) {
        this.lastPassOfWake = i === passes - 1;
        more = this.foxTick();
      }
    } finally {
      this.lastPassOfWake = true;
    }
    // Nothing more to do, or the next wake comes after another period (a walk that became a fall):
    // this timer ends, and a new one starts for the work there is.
    if (!more || foxTickMs * this.ticksPerWake() !== this.tickEvery) this.stopTick();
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
    if (this.held || this.asleep || this.view.menu || !canRoam(this.state)) {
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

  // ---- size, gravity and outfit ----------------------------------------------------------------------------

  async applyFoxSize(mode: FoxSizeMode): Promise<void> {
    this.closeMenu();
    this.sizeChoices++;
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
    this.gravityChoices++;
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
    this.outfitChoices++;
    this.outfit = outfit;
    this.publish({ outfit });
    quiet(this.settings.write("fox.appearance", outfit));
  }
}
