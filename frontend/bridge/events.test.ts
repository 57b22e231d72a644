import { afterEach, describe, expect, it } from "vitest";
import { setPlatform, type Platform } from "./platform";
import { appEventName, emitAppEvent, subscribeAppEvents, type AppEvent } from "./events";

/** A platform that records emit/listen calls. */
function recordingPlatform() {
  const emitted: [string, unknown][] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  let emitFailure: string | null = null;
  const platform = {
    emit: async (event: string, payload?: unknown) => {
      if (emitFailure) throw emitFailure;
      emitted.push([event, payload]);
    },
    listen: async (event: string, cb: (p: unknown) => void) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(cb);
      return async () => {
        set.delete(cb);
      };
    },
  } as unknown as Platform;
  return {
    platform,
    emitted,
    deliver: (event: string, payload: unknown) => listeners.get(event)?.forEach((cb) => cb(payload)),
    failEmits: (text: string) => (emitFailure = text),
  };
}

afterEach(() => setPlatform(null));

describe("app event bus", () => {
  it("sends every app event under one name, with the event object as the payload", async () => {
    const p = recordingPlatform();
    setPlatform(p.platform);
    const event: AppEvent = { type: "fox_settings_changed", size: "big" };
    await emitAppEvent(event);
    expect(p.emitted).toEqual([["tavo://app-event", event]]);
    expect(appEventName).toBe("tavo://app-event");
  });

  it("lets a refused emit reach the caller", async () => {
    const p = recordingPlatform();
    setPlatform(p.platform);
    p.failEmits("event could not be sent");
    await expect(emitAppEvent({ type: "todos_changed" })).rejects.toBe("event could not be sent");
  });

  it("gives subscribers the event object alone, skips payloads that are no event, and stops after unsubscribe", async () => {
    const p = recordingPlatform();
    setPlatform(p.platform);
    const got: AppEvent[] = [];
    const unsubscribe = await subscribeAppEvents((e) => got.push(e));
    p.deliver(appEventName, { type: "todo_overdue", todoId: 0 });
    p.deliver(appEventName, null);
    p.deliver(appEventName, "todo_created");
    p.deliver(appEventName, { todoId: 3 });
    p.deliver("fox://wake", null);
    p.deliver(appEventName, { type: "some_future_type" });
    expect(got).toEqual([{ type: "todo_overdue", todoId: 0 }, { type: "some_future_type" }]);
    await unsubscribe();
    p.deliver(appEventName, { type: "all_done" });
    expect(got).toHaveLength(2);
  });
});
