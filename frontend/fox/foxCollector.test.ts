import { describe, expect, it } from "vitest";
import { FakeClock } from "../testing/fox";
import { quietCollector } from "./foxCollector";

/** Runs `script` (changes at the given milliseconds from the start) and gives the times of the collections. */
async function collections(changesAt: number[], until: number, opts: { quietMs?: number; maxWaitMs?: number; spacingMs?: number } = {}) {
  const clock = new FakeClock(0);
  const at: number[] = [];
  const c = quietCollector({ clock, collect: () => at.push(clock.now()), quietMs: 10, maxWaitMs: 60, spacingMs: 30, ...opts });
  for (const t of changesAt) {
    await clock.advance(t - clock.now());
    c.changed();
  }
  await clock.advance(until - clock.now());
  return { at, pending: clock.pending, stop: () => c.stop(), clock };
}

describe("quietCollector", () => {
  it.each([
    { what: "nothing changed: nothing collected", changes: [], until: 500, expected: [] },
    { what: "one change: collected once, after the quiet time", changes: [5], until: 500, expected: [15] },
    { what: "a burst: one collection after its last change", changes: [0, 4, 8, 12], until: 500, expected: [22] },
    { what: "changes that never stop: at the latest the longest wait after the first", changes: [0, 8, 16, 24, 32, 40, 48, 56, 64], until: 200, expected: [60, 90] },
    { what: "two bursts close together: the second waits for the spacing", changes: [0, 15], until: 500, expected: [10, 40] },
    { what: "two bursts far apart: each collected after its quiet time", changes: [0, 100], until: 500, expected: [10, 110] },
  ])("$what", async ({ changes, until, expected }) => {
    const { at, pending } = await collections(changes, until);
    expect(at).toEqual(expected);
    expect(pending).toBe(0);
  });

  it("stops: nothing waits and nothing is collected afterwards", async () => {
    const clock = new FakeClock(0);
    const at: number[] = [];
    const c = quietCollector({ clock, collect: () => at.push(clock.now()), quietMs: 10 });
    c.changed();
    c.stop();
    expect(clock.pending).toBe(0);
    await clock.advance(1000);
    expect(at).toEqual([]);
  });

  it("a collection that throws leaves the collector working", async () => {
    const clock = new FakeClock(0);
    let calls = 0;
    const c = quietCollector({
      clock,
      collect: () => {
        calls++;
        throw new Error("no collection here");
      },
      quietMs: 10,
      spacingMs: 0,
    });
    c.changed();
    await clock.advance(20);
    c.changed();
    await clock.advance(20);
    expect(calls).toBe(2);
  });
});
