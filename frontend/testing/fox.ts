// A fake desktop, clock and chance for the fox's tests: the controller runs on these exactly as on
// the real window, with every window operation recorded.
import type { Monitor, PhysicalPosition, PhysicalSize } from "../bridge/windowOps";
import type { FoxClock, FoxWindowPort } from "../fox/foxController";

/** Lets every pending promise chain run (the ports answer in later turns, as the host does). */
export function flush(): Promise<void> {
  return new Promise((resolve) => setImmediate(resolve));
}

interface Timer {
  at: number;
  seq: number;
  fn: () => void;
  /** The period of a repeating timer; absent for a timeout. */
  every?: number;
}

/** A clock whose time moves only when a test advances it; timers fire in time order. */
export class FakeClock implements FoxClock {
  private timers = new Map<number, Timer>();
  private seq = 1;

  constructor(public time = 1_000_000) {}

  now = (): number => this.time;

  setTimeout = (fn: () => void, ms: number): unknown => {
    const id = this.seq++;
    this.timers.set(id, { at: this.time + Math.max(0, ms), seq: id, fn });
    return id;
  };

  clearTimeout = (handle: unknown): void => {
    this.timers.delete(handle as number);
  };

  setInterval = (fn: () => void, ms: number): unknown => {
    const id = this.seq++;
    const every = Math.max(1, ms);
    this.timers.set(id, { at: this.time + every, seq: id, fn, every });
    return id;
  };

  clearInterval = (handle: unknown): void => {
    this.timers.delete(handle as number);
  };

  /** Repeating timers waiting (each counts in `pending` and `waits` too). */
  get repeating(): number {
    return [...this.timers.values()].filter((t) => t.every !== undefined).length;
  }

  /** Count of timers waiting. */
  get pending(): number {
    return this.timers.size;
  }

  /** Milliseconds until each waiting timer fires, soonest first. */
  waits(): number[] {
    return [...this.timers.values()].map((t) => t.at - this.time).sort((a, b) => a - b);
  }

  /** Moves time on by `ms`, firing the timers that come due on the way (each at its own time). */
  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    for (;;) {
      let next: [number, Timer] | null = null;
      for (const entry of this.timers) {
        const t = entry[1];
        if (t.at <= end && (!next || t.at < next[1].at || (t.at === next[1].at && t.seq < next[1].seq))) next = entry;
      }
      if (!next) break;
      const [id, timer] = next;
      this.time = timer.at;
      // a repeating timer stays, due again a period on (unless its own run clears it)
      if (timer.every !== undefined) {
        timer.at += timer.every;
        timer.seq = this.seq++;
      } else this.timers.delete(id);
      timer.fn();
      await flush();
    }
    this.time = end;
    await flush();
  }
}

/** A repeatable stream of numbers in [0, 1) from a seed (mulberry32). */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** Gives the listed numbers in turn, then 0.5 for ever. */
export function scriptedRandom(values: number[]): () => number {
  const queue = [...values];
  return () => queue.shift() ?? 0.5;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A monitor at `rect` (physical pixels) with a work area (default: the whole monitor less a 40 px task bar). */
export function monitor(rect: Rect, workArea?: Rect, scaleFactor = 1, name = "M"): Monitor {
  const area = workArea ?? { ...rect, height: rect.height - 40 };
  return {
    name,
    position: { x: rect.x, y: rect.y },
    size: { width: rect.width, height: rect.height },
    workArea: { position: { x: area.x, y: area.y }, size: { width: area.width, height: area.height } },
    scaleFactor,
  };
}

/** The fox's window on a fake desktop: sizes are logical, positions and answers physical. */
export class FakeDesktop implements FoxWindowPort {
  position: PhysicalPosition = { x: 0, y: 0 };
  logical = { width: 136, height: 118 };
  readonly moves: PhysicalPosition[] = [];
  readonly sizes: Array<{ width: number; height: number }> = [];
  failOuterSize = false;
  failOuterPosition = false;
  failMonitors = false;
  failCurrentMonitor = false;
  /** Where the pointer is (physical); null: the query fails. */
  cursor: PhysicalPosition | null = null;

  constructor(
    public monitors: Monitor[] = [monitor({ x: 0, y: 0, width: 1920, height: 1080 })],
    public scale = 1,
  ) {}

  async setSize(width: number, height: number): Promise<void> {
    this.logical = { width, height };
    this.sizes.push({ width, height });
  }

  async setPosition(x: number, y: number): Promise<void> {
    this.position = { x, y };
    this.moves.push({ x, y });
  }

  async outerSize(): Promise<PhysicalSize | null> {
    if (this.failOuterSize) return null;
    return { width: Math.round(this.logical.width * this.scale), height: Math.round(this.logical.height * this.scale) };
  }

  async outerPosition(): Promise<PhysicalPosition | null> {
    return this.failOuterPosition ? null : { ...this.position };
  }

  async scaleFactor(): Promise<number | null> {
    return this.scale;
  }

  async currentMonitor(): Promise<Monitor | null> {
    if (this.failCurrentMonitor) throw new Error("current monitor: the query failed");
    const { x, y } = this.position;
    return (
      this.monitors.find(
        (m) => m.position.x <= x && x < m.position.x + m.size.width && m.position.y <= y && y < m.position.y + m.size.height,
      ) ??
      this.monitors[0] ??
      null
    );
  }

  /** Every input region the page gave, in order. */
  readonly regions: Array<Array<{ x: number; y: number; width: number; height: number }> | null> = [];

  async setInputRegion(rects: ReadonlyArray<{ x: number; y: number; width: number; height: number }> | null): Promise<void> {
    this.regions.push(rects ? rects.map((r) => ({ ...r })) : null);
  }

  async cursorPosition(): Promise<PhysicalPosition | null> {
    return this.cursor ? { ...this.cursor } : null;
  }

  async availableMonitors(): Promise<Monitor[] | null> {
    return this.failMonitors ? null : this.monitors.map((m) => ({ ...m }));
  }
}
