import { afterEach, describe, expect, it, vi } from "vitest";
import { appChannel, appendChatMessage, clampHistoryLimit, clearChatHistory, loadChatHistory } from "./chatHistory";
import { currentConfirmation, requestConfirmation, resolveConfirmation, subscribeConfirmation } from "./confirmation";
import { useNodePlatform } from "../testing/setup";

useNodePlatform();
afterEach(() => {
  vi.useRealTimers();
});

describe("chat history", () => {
  it.each([
    [0, 1],
    [-5, 1],
    [1.9, 1],
    [500, 200],
    [Number.NaN, 100],
    [Infinity, 100],
    ["7", 100],
  ])("a limit of %s reads %s", (limit, expected) => {
    expect(clampHistoryLimit(limit)).toBe(expected);
  });

  it("reads the newest messages of one chat, oldest first, and clears only that chat", async () => {
    for (let i = 1; i <= 120; i++) await appendChatMessage(appChannel, appChannel, i % 2 ? "user" : "assistant", `m${i}`);
    await appendChatMessage("telegram", "42", "user", "other chat");
    const read = await loadChatHistory(appChannel, appChannel);
    expect(read).toHaveLength(100);
    expect(read[0]).toEqual({ role: "user", content: "m21" });
    expect(read[99]).toEqual({ role: "assistant", content: "m120" });
    await clearChatHistory(appChannel, appChannel);
    expect(await loadChatHistory(appChannel, appChannel)).toEqual([]);
    expect(await loadChatHistory("telegram", "42")).toEqual([{ role: "user", content: "other chat" }]);
  });
});

describe("confirmation broker", () => {
  const req = (skill: string) => ({ skill, name: skill, detail: `do ${skill}` });

  it("a newer request answers the older one no; the user's answer settles the pending one", async () => {
    const heard: (string | null)[] = [];
    const off = subscribeConfirmation(() => heard.push(currentConfirmation()?.skill ?? null));
    const first = requestConfirmation(req("a"));
    const second = requestConfirmation(req("b"));
    expect(await first).toBe(false);
    expect(currentConfirmation()?.skill).toBe("b");
    resolveConfirmation(true);
    expect(await second).toBe(true);
    expect(currentConfirmation()).toBeNull();
    resolveConfirmation(false); // nothing pending: nothing happens
    off();
    expect(heard).toEqual(["a", "b", null]);
  });

  it("an answer carrying the id of a replaced request answers nothing", async () => {
    const first = requestConfirmation(req("a"));
    const firstId = currentConfirmation()!.id;
    const second = requestConfirmation(req("b"));
    const secondId = currentConfirmation()!.id;
    expect(secondId).not.toBe(firstId);
    expect(await first).toBe(false);
    resolveConfirmation(true, firstId);
    expect(currentConfirmation()?.skill).toBe("b");
    resolveConfirmation(true, secondId);
    expect(await second).toBe(true);
  });

  it("an unanswered request is answered no after its time-out", async () => {
    vi.useFakeTimers();
    const answer = requestConfirmation(req("a"));
    vi.advanceTimersByTime(119_999);
    expect(currentConfirmation()?.skill).toBe("a");
    vi.advanceTimersByTime(1);
    expect(await answer).toBe(false);
    expect(currentConfirmation()).toBeNull();
  });

  it("a replaced request's timer does not answer the newer one", async () => {
    vi.useFakeTimers();
    const first = requestConfirmation(req("a"));
    vi.advanceTimersByTime(100_000);
    const second = requestConfirmation(req("b"));
    expect(await first).toBe(false);
    vi.advanceTimersByTime(20_000); // the first request's time-out would have fired here
    expect(currentConfirmation()?.skill).toBe("b");
    vi.advanceTimersByTime(100_000);
    expect(await second).toBe(false);
    expect(currentConfirmation()).toBeNull();
  });
});
