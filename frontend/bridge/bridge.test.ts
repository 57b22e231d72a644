import { afterEach, describe, expect, it } from "vitest";
import { setPlatform, type Platform } from "./platform";
import { windowBridge } from "./windowBridge";
import { appEventName, emitAppEvent, subscribeAppEvents, type AppEvent } from "./events";

type Call = [string, Record<string, unknown> | undefined];

/** A platform that records invoke/emit/listen calls; `answer` decides what each invoke settles with. */
function recordingPlatform(answer: (command: string) => Promise<unknown>) {
  const calls: Call[] = [];
  const emitted: [string, unknown][] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  let emitFailure: string | null = null;
  const platform = {
    invoke: (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      return answer(command);
    },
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
    calls,
    emitted,
    deliver: (event: string, payload: unknown) => listeners.get(event)?.forEach((cb) => cb(payload)),
    failEmits: (text: string) => (emitFailure = text),
  };
}

afterEach(() => setPlatform(null));

describe("windowBridge", () => {
  it.each([
    ["openMain", () => windowBridge.openMain(), "open_main", {}],
    ["openQuickAdd", () => windowBridge.openQuickAdd(), "open_quick_add", {}],
    ["closeQuickAdd", () => windowBridge.closeQuickAdd(), "close_quick_add", {}],
    ["openChat", () => windowBridge.openChat(), "open_chat", {}],
    ["closeChat", () => windowBridge.closeChat(), "close_chat", {}],
    ["showFox", () => windowBridge.showFox(false), "show_fox", { visible: false }],
    ["setFoxSize", () => windowBridge.setFoxSize(100.5, 118), "set_fox_size", { width: 100.5, height: 118 }],
    ["isFoxVisible", () => windowBridge.isFoxVisible(), "is_fox_visible", {}],
    ["quit", () => windowBridge.quit(), "quit_app", {}],
  ] as const)("%s sends its command with its arguments and gives back the answer", async (_m, run, command, args) => {
    const p = recordingPlatform(async (c) => (c === "is_fox_visible" ? true : null));
    setPlatform(p.platform);
    await expect(run()).resolves.toBe(command === "is_fox_visible" ? true : null);
    expect(p.calls).toEqual([[command, args]]);
  });

  it("passes a command failure to the caller unchanged", async () => {
    const text = "invalid args `visible` for command `show_fox`: invalid type: null, expected a boolean";
    setPlatform(recordingPlatform(() => Promise.reject(text)).platform);
    await expect(windowBridge.showFox(null as unknown as boolean)).rejects.toBe(text);
  });
});

describe("app event bus", () => {
  it("sends every app event under one name, with the event object as the payload", async () => {
    const p = recordingPlatform(async () => null);
    setPlatform(p.platform);
    const event: AppEvent = { type: "fox_settings_changed", size: "big" };
    await emitAppEvent(event);
    expect(p.emitted).toEqual([["tavo://app-event", event]]);
    expect(appEventName).toBe("tavo://app-event");
  });

  it("lets a refused emit reach the caller", async () => {
    const p = recordingPlatform(async () => null);
    setPlatform(p.platform);
    p.failEmits("event could not be sent");
    await expect(emitAppEvent({ type: "todos_changed" })).rejects.toBe("event could not be sent");
  });

  it("gives subscribers the event object alone, skips payloads that are no event, and stops after unsubscribe", async () => {
    const p = recordingPlatform(async () => null);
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
