// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { Profiler } from "react";
import { ClockTile, sameClockMinute } from "./DashboardPage";

let visibility: DocumentVisibilityState = "visible";

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function renderClock() {
  let renders = 0;
  const view = render(
    <Profiler id="clock" onRender={() => renders++}>
      <ClockTile />
    </Profiler>,
  );
  const time = () => view.container.querySelector(".clock-time")?.textContent;
  return { time, renders: () => renders };
}

describe("clock tile", () => {
  it.each([
    ["the same minute", "2026-03-02T10:15:00", "2026-03-02T10:15:59", true],
    ["the next minute", "2026-03-02T10:15:59", "2026-03-02T10:16:00", false],
    ["the same minute of another hour", "2026-03-02T10:15:00", "2026-03-02T11:15:00", false],
    ["the same time of another day", "2026-03-02T10:15:00", "2026-03-03T10:15:00", false],
  ])("%s: same on the tile %s", (_, a, b, same) => {
    expect(sameClockMinute(new Date(a), new Date(b))).toBe(same);
  });

  it("shows the new minute within a second, and renders only when the minute changes", () => {
    vi.setSystemTime(new Date("2026-03-02T10:15:57"));
    const clock = renderClock();
    expect(clock.time()).toBe("10:15");
    const first = clock.renders();
    act(() => vi.advanceTimersByTime(2000)); // 10:15:59
    expect(clock.time()).toBe("10:15");
    expect(clock.renders()).toBe(first);
    act(() => vi.advanceTimersByTime(1000)); // 10:16:00
    expect(clock.time()).toBe("10:16");
    expect(clock.renders()).toBe(first + 1);
  });

  it("runs no timer while the page is hidden and shows the time at once when shown again", () => {
    vi.setSystemTime(new Date("2026-03-02T10:15:30"));
    const clock = renderClock();
    expect(vi.getTimerCount()).toBe(1);
    act(() => setVisibility("hidden"));
    expect(vi.getTimerCount()).toBe(0);
    vi.setSystemTime(new Date("2026-03-02T12:40:10"));
    expect(clock.time()).toBe("10:15");
    act(() => setVisibility("visible"));
    expect(clock.time()).toBe("12:40");
    expect(vi.getTimerCount()).toBe(1);
  });
});
