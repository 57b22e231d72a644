import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { isSameLocalDay, normalizeLocalTime, parseLocalTime, relativeDueLabel } from "./localTime";

// Node reads TZ again when it changes, so this file runs its cases in a zone with daylight saving.
// In 2026 Berlin moves from 02:00 to 03:00 on 29 March and from 03:00 back to 02:00 on 25 October.
const previous = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "Europe/Berlin";
});
afterAll(() => {
  process.env.TZ = previous;
});

describe("local time in Europe/Berlin", () => {
  it("runs in the zone the cases are written for", () => {
    expect(new Date(2026, 0, 15, 12).getTimezoneOffset()).toBe(-60);
    expect(new Date(2026, 6, 15, 12).getTimezoneOffset()).toBe(-120);
  });

  it("normalizeLocalTime refuses a time inside the spring gap and keeps the times around it", () => {
    expect(normalizeLocalTime("2026-03-29 02:30")).toBeNull();
    expect(normalizeLocalTime("2026-03-29 01:59")).toBe("2026-03-29T01:59:00");
    expect(normalizeLocalTime("2026-03-29 03:00")).toBe("2026-03-29T03:00:00");
    // The autumn hour happens twice; it exists, so it is kept.
    expect(normalizeLocalTime("2026-10-25 02:30")).toBe("2026-10-25T02:30:00");
  });

  it("relativeDueLabel counts calendar days across the 23- and 25-hour days", () => {
    expect(relativeDueLabel("2026-03-29T09:00:00", new Date(2026, 2, 28, 23, 30))).toBe("besok 09:00");
    expect(relativeDueLabel("2026-03-30 00:15:00", new Date(2026, 2, 29, 0, 0))).toBe("besok 00:15");
    expect(relativeDueLabel("2026-10-26T09:00", new Date(2026, 9, 25, 0, 30))).toBe("besok 09:00");
    expect(relativeDueLabel("2026-10-24T23:00", new Date(2026, 9, 25, 23, 30))).toBe("kemarin 23:00");
    expect(relativeDueLabel("2026-10-25T01:00", new Date(2026, 9, 25, 23, 30))).toBe("hari ini 01:00");
    // a snoozed due time can land inside the spring gap; the label keeps the time as written
    expect(relativeDueLabel("2026-03-29 02:30:00", new Date(2026, 2, 28, 12, 0))).toBe("besok 02:30");
  });

  it("reads local texts in the zone's offset and matches local days", () => {
    expect(parseLocalTime("2026-07-01 09:00:00")?.toISOString()).toBe("2026-07-01T07:00:00.000Z");
    expect(parseLocalTime("2026-01-01T09:00")?.toISOString()).toBe("2026-01-01T08:00:00.000Z");
    expect(isSameLocalDay("2026-10-25T23:59", new Date("2026-10-25T22:30:00Z"))).toBe(true);
  });
});
