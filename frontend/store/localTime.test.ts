import { afterEach, describe, expect, it, vi } from "vitest";
import {
  isOverdue,
  isSameLocalDay,
  localDateKey,
  localZoneName,
  normalizeLocalTime,
  parseLocalTime,
  relativeDueLabel,
  toLocalTimeText,
} from "./localTime";

// The unit-test runner sets TZ=Asia/Jakarta (UTC+7, no daylight saving).
describe("local time in Asia/Jakarta", () => {
  it("runs in the zone the cases are written for", () => {
    expect(new Date(2026, 5, 30, 12).getTimezoneOffset()).toBe(-420);
  });

  it("parseLocalTime reads both forms, seconds optional", () => {
    const want = new Date("2026-06-30T15:00:00+07:00").getTime();
    for (const text of ["2026-06-30 15:00:00", "2026-06-30T15:00:00", "2026-06-30T15:00", "2026-06-30 15:00"]) {
      expect(parseLocalTime(text)?.getTime()).toBe(want);
    }
    for (const text of [
      "",
      null,
      undefined,
      "2026-06-30",
      "30-06-2026 10:00",
      "2026-06-30T15:00:00Z",
      "12026-06-30 10:00",
      "2026-13-01 10:00",
      "2026-00-10 10:00",
      "2026-06-00 10:00",
      "2026-02-30 10:00",
      "2026-06-30 24:00",
      "2026-06-30 10:60",
      "2026-06-30 10:00:60",
    ]) {
      expect(parseLocalTime(text)).toBeNull();
    }
  });

  it.each([
    // the first and last moments of the year, a leap day, a year below 100
    ["2026-01-01 00:00", "2026-01-01T00:00:00"],
    ["2026-12-31T23:59:59", "2026-12-31T23:59:59"],
    ["2028-02-29 12:00", "2028-02-29T12:00:00"],
    ["0050-01-01 10:00", "0050-01-01T10:00:00"],
  ])("parseLocalTime(%j) reads as the local time %s", (text, want) => {
    expect(toLocalTimeText(parseLocalTime(text)!)).toBe(want);
  });

  it.each([
    ["  2026-06-30 9:05  ", "2026-06-30T09:05:00"],
    ["2026-06-30T09:05:07", "2026-06-30T09:05:07"],
    ["2026-06-30 23:59", "2026-06-30T23:59:00"],
    ["2026-01-31 10:00", "2026-01-31T10:00:00"],
    ["2026-12-31 23:59:59", "2026-12-31T23:59:59"],
    ["0050-01-01 10:00", "0050-01-01T10:00:00"],
    ["12026-06-30 10:00", null],
    ["2026-13-01T10:00", null],
    ["2026-02-30T10:00:00", null],
    ["30-06-2026 10:00", null],
    ["2026-06-30 24:00", null],
    ["2026-06-30 10:60", null],
    ["2026-06-30T10:00:00.000Z", null],
    ["   ", null],
    [42, null],
    [null, null],
  ])("normalizeLocalTime(%j) is %j", (input, want) => {
    expect(normalizeLocalTime(input)).toBe(want);
  });

  it("relativeDueLabel names today, tomorrow and yesterday, else the short Indonesian date", () => {
    const now = new Date(2026, 5, 30, 22, 45); // Tuesday 30 June 2026, 22:45
    expect(relativeDueLabel("2026-07-01T09:00:00", now)).toBe("besok 09:00");
    expect(relativeDueLabel("2026-06-30 23:59:59", now)).toBe("hari ini 23:59");
    expect(relativeDueLabel("2026-06-29T00:05", now)).toBe("kemarin 00:05");
    const far = relativeDueLabel("2026-07-05T09:05:00", now);
    expect(far).toBe(
      new Intl.DateTimeFormat("id-ID", { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }).format(
        new Date(2026, 6, 5, 9, 5),
      ),
    );
    expect(far).toMatch(/^Min, 5 Jul,? 09[.:]05$/);
    expect(relativeDueLabel("besok", now)).toBeNull();
  });

  it("isOverdue and isSameLocalDay", () => {
    const now = new Date(2026, 5, 30, 10, 0, 0);
    expect(isOverdue("2026-06-30 09:59:59", now)).toBe(true);
    expect(isOverdue("2026-06-30T10:00:00", now)).toBe(false);
    expect(isOverdue("not a time", now)).toBe(false);
    expect(isSameLocalDay("2026-06-30 23:59:59", now)).toBe(true);
    expect(isSameLocalDay("2026-07-01T00:00", now)).toBe(false);
    // the same day of another month or another year is another day
    expect(isSameLocalDay("2026-07-30 10:00", now)).toBe(false);
    expect(isSameLocalDay("2025-06-30 10:00", now)).toBe(false);
    expect(isSameLocalDay("", now)).toBe(false);
    // 30 June 00:30 in Jakarta is still 29 June in UTC: the local day counts.
    expect(isSameLocalDay("2026-06-30T00:30", new Date("2026-06-29T17:30:00Z"))).toBe(true);
  });

  it("formats instants as day keys and parser-form texts", () => {
    const d = new Date(2026, 0, 5, 7, 3, 9);
    expect(localDateKey(d)).toBe("2026-01-05");
    expect(toLocalTimeText(d)).toBe("2026-01-05T07:03:09");
  });

  describe("localZoneName", () => {
    afterEach(() => {
      vi.restoreAllMocks();
    });

    it("names the machine's zone", () => {
      expect(localZoneName()).toBe("Asia/Jakarta");
    });

    it.each([
      // what the platform gives for the zone
      ["no name", () => ({ timeZone: undefined })],
      ["an empty name", () => ({ timeZone: "" })],
      ["the unknown zone", () => ({ timeZone: "Etc/Unknown" })],
      [
        "an error",
        () => {
          throw new RangeError("no time zone data");
        },
      ],
    ])("gives the offset from UTC when the platform gives %s", (_, resolved) => {
      vi.spyOn(Intl.DateTimeFormat.prototype, "resolvedOptions").mockImplementation(
        resolved as unknown as () => Intl.ResolvedDateTimeFormatOptions,
      );
      expect(localZoneName(new Date(2026, 0, 15, 12))).toBe("UTC+07:00");
    });
  });
});
