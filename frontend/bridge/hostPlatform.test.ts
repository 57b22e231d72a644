import { describe, expect, it, vi } from "vitest";
import { ChannelClient, type ChannelBridge } from "./hostPlatform";

type Handler<A extends unknown[]> = (...args: A) => void;

/** A bridge like the host's: calls are recorded and answered by the test. */
function fakeBridge() {
  const answerHandlers: Handler<[string, boolean, string]>[] = [];
  const eventHandlers: Handler<[string, string]>[] = [];
  const calls: [string, string, string][] = [];
  const bridge: ChannelBridge = {
    call: (id, name, argsJson) => calls.push([id, name, argsJson]),
    // a post is a call without an id
    post: (name, argsJson) => calls.push(["", name, argsJson]),
    answer: { connect: (cb) => answerHandlers.push(cb) },
    hostEvent: { connect: (cb) => eventHandlers.push(cb) },
  };
  return {
    bridge,
    calls,
    answer: (id: string, ok: boolean, json: string) => answerHandlers.forEach((h) => h(id, ok, json)),
    event: (name: string, payload: string) => eventHandlers.forEach((h) => h(name, payload)),
  };
}

describe("ChannelClient", () => {
  it("sends the name and the arguments as JSON text and settles each call by its id", async () => {
    const f = fakeBridge();
    const client = new ChannelClient(Promise.resolve(f.bridge));
    const a = client.call("set_fox_size", { width: 136, height: 118.5 });
    const b = client.call("openMain");
    await Promise.resolve();
    await Promise.resolve();
    expect(f.calls.map(([, name, args]) => [name, args])).toEqual([
      ["set_fox_size", '{"width":136,"height":118.5}'],
      ["openMain", "{}"],
    ]);
    const [idA] = f.calls[0];
    const [idB] = f.calls[1];
    expect(idA).not.toBe(idB);
    f.answer(idB, false, JSON.stringify("Command openMain not found"));
    f.answer(idA, true, "null");
    f.answer(idA, true, "1"); // a second answer for the same id changes nothing
    await expect(a).resolves.toBeNull();
    await expect(b).rejects.toBe("Command openMain not found");
  });

  it("posts a command without an id, in order with the calls around it, and expects no answer", async () => {
    const f = fakeBridge();
    const client = new ChannelClient(Promise.resolve(f.bridge));
    const before = client.call("window.outer_position");
    client.post("window.set_position", { x: 10, y: 20 });
    client.post("window.set_position", { x: 11, y: 20 });
    const after = client.call("window.outer_position");
    await Promise.resolve();
    await Promise.resolve();
    expect(f.calls.map(([id, name, args]) => [id === "", name, args])).toEqual([
      [false, "window.outer_position", "{}"],
      [true, "window.set_position", '{"x":10,"y":20}'],
      [true, "window.set_position", '{"x":11,"y":20}'],
      [false, "window.outer_position", "{}"],
    ]);
    f.answer(f.calls[0][0], true, '{"x":10,"y":20}');
    f.answer(f.calls[3][0], true, '{"x":11,"y":20}');
    await expect(before).resolves.toEqual({ x: 10, y: 20 });
    await expect(after).resolves.toEqual({ x: 11, y: 20 });
  });

  it("drops a post when the page has no host channel", async () => {
    const client = new ChannelClient(Promise.reject(new Error("No host channel in this page")));
    expect(() => client.post("window.set_position", { x: 1, y: 2 })).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
  });

  it("gives each listener of an event the payload alone, until it unlistens", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const f = fakeBridge();
    const client = new ChannelClient(Promise.resolve(f.bridge));
    const got: unknown[] = [];
    const other: unknown[] = [];
    const un = await client.listen("tavo://app-event", (p) => got.push(p));
    await client.listen("fox://size", (p) => other.push(p));
    await client.listen("tavo://app-event", () => {
      throw new Error("a failing listener does not stop the others");
    });
    f.event("tavo://app-event", JSON.stringify({ type: "todos_changed" }));
    f.event("fox://size", '"small"');
    f.event("tray://check_now", "null");
    expect(got).toEqual([{ type: "todos_changed" }]);
    expect(other).toEqual(["small"]);
    await un();
    f.event("tavo://app-event", JSON.stringify({ type: "all_done" }));
    expect(got).toEqual([{ type: "todos_changed" }]);
    expect(quiet).toHaveBeenCalledTimes(2); // the failing listener heard both events
    quiet.mockRestore();
  });

  it("fails every call when the page has no host channel", async () => {
    const client = new ChannelClient(Promise.reject(new Error("No host channel in this page")));
    await expect(client.call("open_main")).rejects.toThrow("No host channel in this page");
  });

  it("leaves no unhandled rejection behind when the channel is missing and nothing is called", async () => {
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    process.on("unhandledRejection", onUnhandled);
    try {
      new ChannelClient(Promise.reject(new Error("No host channel in this page")));
      await new Promise((r) => setTimeout(r, 20));
    } finally {
      process.off("unhandledRejection", onUnhandled);
    }
    expect(unhandled).toEqual([]);
  });
});
