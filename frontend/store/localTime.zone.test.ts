import { afterAll, afterEach, describe, expect, it, vi } from "vitest";
import { localZoneName, normalizeLocalTime, parseLocalTime, relativeDueLabel } from "./localTime";

// The short date form is made by one formatter kept for the life of the page; the machine's zone may
// change meanwhile (Node reads TZ again when it changes).
const previous = process.env.TZ;
afterAll(() => {
  process.env.TZ = previous;
});

const perCall = (d: Date) =>
  new Intl.DateTimeFormat("id-ID", { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }).format(d);

describe("relativeDueLabel's short date form", () => {
  it.each([
    // zone, due text: a plain time, a time inside the spring gap, a year below 100, a zone of 45 minutes
    ["Asia/Jakarta", "2026-07-05T09:05:00"],
    ["America/New_York", "2026-07-05T09:05:00"],
    ["Europe/Berlin", "2026-03-29T02:30:00"],
    ["Europe/Berlin", "0050-01-01 10:00"],
    ["Asia/Kathmandu", "2026-12-31 23:59:59"],
    ["Pacific/Chatham", "1900-01-01 00:00"],
  ])("in %s shows %s as a formatter made for the zone would", (zone, text) => {
    process.env.TZ = zone;
    const now = new Date(2026, 5, 20, 12, 0);
    expect(relativeDueLabel(text, now)).toBe(perCall(parseLocalTime(text)!));
  });

  it("follows a change of zone after the first label", () => {
    process.env.TZ = "Asia/Jakarta";
    const first = relativeDueLabel("2026-07-05T09:05:00", new Date(2026, 5, 30, 22, 45));
    expect(first).toMatch(/^Min, 5 Jul,? 09[.:]05$/);
    process.env.TZ = "America/Los_Angeles";
    expect(relativeDueLabel("2026-07-05T09:05:00", new Date(2026, 5, 30, 22, 45))).toBe(first);
  });
});

describe("localZoneName", () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    // zone, the name given, the offset form when the platform names no zone (in January 2026)
    ["Asia/Jakarta", "Asia/Jakarta", "UTC+07:00"],
    ["Asia/Makassar", "Asia/Makassar", "UTC+08:00"],
    ["Asia/Jayapura", "Asia/Jayapura", "UTC+09:00"],
    ["America/St_Johns", "America/St_Johns", "UTC-03:30"],
    ["Europe/London", "Europe/London", "UTC+00:00"],
  ])("in %s names %s, else %s", (zone, name, offset) => {
    process.env.TZ = zone;
    const january = new Date(2026, 0, 15, 12);
    expect(localZoneName(january)).toBe(name);
    vi.spyOn(Intl.DateTimeFormat.prototype, "resolvedOptions").mockReturnValue({
      timeZone: undefined,
    } as unknown as Intl.ResolvedDateTimeFormatOptions);
    expect(localZoneName(january)).toBe(offset);
  });
});

describe("normalizeLocalTime where the clocks jump", () => {
  it.each([
    // zone, text, its parser form or null when the moment never was on that clock
    // Samoa moved across the date line: 30 December 2011 never happened there.
    ["Pacific/Apia", "2011-12-29 23:59", "2011-12-29T23:59:00"],
    ["Pacific/Apia", "2011-12-30 10:00", null],
    ["Pacific/Apia", "2011-12-31 10:00", "2011-12-31T10:00:00"],
    // Lord Howe Island moves its clocks by half an hour, from 02:00 to 02:30.
    ["Australia/Lord_Howe", "2026-10-04 01:59", "2026-10-04T01:59:00"],
    ["Australia/Lord_Howe", "2026-10-04 02:15", null],
    ["Australia/Lord_Howe", "2026-10-04 02:30", "2026-10-04T02:30:00"],
  ])("in %s reads %s as %j", (zone, text, want) => {
    process.env.TZ = zone;
    expect(normalizeLocalTime(text)).toBe(want);
  });
});
