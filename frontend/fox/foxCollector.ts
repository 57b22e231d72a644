// The fox's page runs all day, and most of what it leaves behind is not script garbage but the
// engine's own (a layout for each typed character of a bubble, the style of each walk step). The
// engine collects that only when its heap limit is reached, which a page this small reaches after
// many minutes: until then its memory climbs by megabytes. So the page asks for a full collection
// itself once it has been quiet for a while after something happened: a reaction and its bubble
// over, a walk ended, the window hidden or shown. A fox that does nothing asks for nothing (and
// wakes for nothing).

export interface CollectorClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface QuietCollectorOptions {
  clock: CollectorClock;
  /** Runs a full collection. */
  collect: () => void;
  /** Quiet time after the last change before collecting. */
  quietMs?: number;
  /** A fox that never rests is collected at the latest this long after the first change. */
  maxWaitMs?: number;
  /** At least this long between two collections. */
  spacingMs?: number;
}

export interface QuietCollector {
  /** Something changed on the page: collect once things are quiet again. */
  changed(): void;
  stop(): void;
}

export const collectorQuietMs = 5_000;
export const collectorMaxWaitMs = 30_000;
export const collectorSpacingMs = 15_000;

export function quietCollector({
  clock,
  collect,
  quietMs = collectorQuietMs,
  maxWaitMs = collectorMaxWaitMs,
  spacingMs = collectorSpacingMs,
}: QuietCollectorOptions): QuietCollector {
  let timer: unknown = null;
  /** When the first change not yet collected happened; null when there is none. */
  let firstChange: number | null = null;
  let lastChange = 0;
  let lastCollect = -Infinity;

  /** When the changes not yet collected are due; it only moves later as changes come. */
  const dueAt = (first: number) => Math.max(Math.min(lastChange + quietMs, first + maxWaitMs), lastCollect + spacingMs);
  const arm = (at: number) => {
    timer = clock.setTimeout(fire, Math.max(0, at - clock.now()));
  };
  // One timer at a time: a change while it runs only notes its time (a walk changes the page at
  // every step), and the timer, once it fires early, waits on for the rest.
  function fire() {
    timer = null;
    if (firstChange === null) return;
    const at = dueAt(firstChange);
    const now = clock.now();
    if (now < at) {
      arm(at);
      return;
    }
    firstChange = null;
    lastCollect = now;
    try {
      collect();
    } catch {
      // a collection that cannot run leaves the engine to its own
    }
  }

  return {
    changed() {
      lastChange = clock.now();
      if (firstChange === null) firstChange = lastChange;
      if (timer === null) arm(dueAt(firstChange));
    },
    stop() {
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
      firstChange = null;
    },
  };
}

/** The engine's full collection when the program's engine offers it to pages; null otherwise. */
export function engineCollect(): (() => void) | null {
  const gc = (globalThis as { gc?: unknown }).gc;
  return typeof gc === "function" ? () => (gc as () => void)() : null;
}
