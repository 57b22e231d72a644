// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { NodePlatform } from "../testing/nodePlatform";
import { appChannel, appendChatMessage, chatGreeting, loadChatHistory, type ChatMessage } from "../assistant/chatHistory";
import type { ChatOptions, ChatReply } from "../assistant/runChat";
import { currentConfirmation, requestConfirmation, resolveConfirmation } from "../assistant/confirmation";
import { getDb } from "../store/db";
import { gate, startPage } from "./test-support";
import { ChatPage } from "./ChatPage";
import { ChatWindow, chatWindowGreeting, fitInArea } from "./ChatWindow";
import { chatFailureText } from "./chat/useChat";

// The agent loop stands in as a script: each call is recorded and answered by the next step.
type Step = (messages: ChatMessage[], options: ChatOptions) => Promise<ChatReply>;
const script = vi.hoisted(() => ({ steps: [] as Step[], calls: [] as { messages: unknown[]; options: unknown }[] }));
vi.mock("../assistant/runChat", () => ({
  runChat: async (messages: ChatMessage[], options: ChatOptions) => {
    script.calls.push({ messages: messages.map((m) => ({ ...m })), options });
    const step = script.steps.shift();
    if (!step) throw new Error("no scripted reply");
    return step(messages, options);
  },
}));

let p: NodePlatform;
let stop: () => void;
beforeEach(async () => {
  script.steps.length = 0;
  script.calls.length = 0;
  ({ platform: p, cleanup: stop } = await startPage({
    windowLabel: "chat",
    commands: { close_chat: null, open_main: null, "window.set_size": null, "window.start_dragging": null },
  }));
});
afterEach(() => {
  cleanup();
  stop();
});

const replies = () =>
  p.bus.deliveries
    .map((d) => d.payload as { type?: string; message?: string })
    .filter((e) => e?.type === "chat_assistant_reply")
    .map((e) => e.message);

async function stored(): Promise<ChatMessage[]> {
  return loadChatHistory(appChannel, appChannel);
}

function typeAndSend(text: string, placeholder: string) {
  const entry = screen.getByPlaceholderText(placeholder);
  fireEvent.change(entry, { target: { value: text } });
  fireEvent.keyDown(entry, { key: "Enter" });
}

const bubbles = () => Array.from(document.querySelectorAll(".chat-row:not([data-testid]) .chat-bubble")).map((b) => b.textContent);

describe("chat send flow", () => {
  it.each([
    ["the chat page", () => render(<ChatPage />), "Tulis pesan... (Enter buat kirim)", chatGreeting],
    ["the chat window", () => render(<ChatWindow />), "Ngobrol...", chatWindowGreeting],
  ])("%s: with an empty history the greeting goes first to runChat; the reply is shown, stored and announced", async (_n, show, placeholder, greeting) => {
    const answer = gate<ChatReply>();
    script.steps.push(() => answer.promise);
    show();
    await waitFor(() => expect(bubbles()).toEqual([greeting.content]));
    typeAndSend("  halo tavo  ", placeholder);
    await waitFor(() => expect(script.calls).toHaveLength(1));
    expect(script.calls[0].messages).toEqual([greeting, { role: "user", content: "halo tavo" }]);
    expect(script.calls[0].options).toMatchObject({ source: "app", confirm: requestConfirmation });
    expect(screen.getByTestId("chat-typing")).toBeTruthy();
    expect((screen.getByPlaceholderText(placeholder) as HTMLInputElement).value).toBe("");
    expect((screen.getByPlaceholderText(placeholder) as HTMLInputElement).disabled).toBe(true);

    // a send while the reply is pending does nothing
    fireEvent.keyDown(screen.getByPlaceholderText(placeholder), { key: "Enter" });
    fireEvent.click(screen.getByText("Kirim"));

    await act(async () => answer.open({ ok: false, content: "Nyalain AI dulu ya." }));
    await waitFor(() => expect(screen.queryByTestId("chat-typing")).toBeNull());
    expect(bubbles()).toEqual([greeting.content, "halo tavo", "Nyalain AI dulu ya."]);
    expect(await stored()).toEqual([
      { role: "user", content: "halo tavo" },
      { role: "assistant", content: "Nyalain AI dulu ya." },
    ]);
    expect(replies()).toEqual(["Nyalain AI dulu ya."]);
    expect(script.calls).toHaveLength(1);
    expect((screen.getByPlaceholderText(placeholder) as HTMLInputElement).disabled).toBe(false);
  });

  it.each([
    ["the chat page", () => render(<ChatPage />), "Tulis pesan... (Enter buat kirim)"],
    ["the chat window", () => render(<ChatWindow />), "Ngobrol..."],
  ])("%s: a failing agent loop gives the apology, stored but not announced", async (_n, show, placeholder) => {
    script.steps.push(async () => {
      throw new Error("model down");
    });
    show();
    typeAndSend("tolong", placeholder);
    await waitFor(() => expect(bubbles()).toContain(chatFailureText));
    expect(await stored()).toEqual([
      { role: "user", content: "tolong" },
      { role: "assistant", content: chatFailureText },
    ]);
    expect(replies()).toEqual([]);
    expect((screen.getByPlaceholderText(placeholder) as HTMLInputElement).disabled).toBe(false);
  });

  it.each([
    ["the chat page", () => render(<ChatPage />), "Tulis pesan... (Enter buat kirim)", chatGreeting],
    ["the chat window", () => render(<ChatWindow />), "Ngobrol...", chatWindowGreeting],
  ])("%s: an unreadable history leaves the greeting, which still goes first to runChat", async (_n, show, placeholder, greeting) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await (await getDb()).execute("DROP TABLE chat_messages");
    script.steps.push(async () => ({ ok: true, content: "hai juga" }));
    show();
    await waitFor(() => expect(warn).toHaveBeenCalled());
    expect(bubbles()).toEqual([greeting.content]);
    typeAndSend("halo", placeholder);
    await waitFor(() => expect(bubbles()).toEqual([greeting.content, "halo", "hai juga"]));
    expect(script.calls[0].messages).toEqual([greeting, { role: "user", content: "halo" }]);
    warn.mockRestore();
  });

  it("Shift+Enter and a blank entry do not send", async () => {
    render(<ChatPage />);
    const entry = screen.getByPlaceholderText("Tulis pesan... (Enter buat kirim)");
    fireEvent.change(entry, { target: { value: "halo" } });
    fireEvent.keyDown(entry, { key: "Enter", shiftKey: true });
    fireEvent.change(entry, { target: { value: "   " } });
    fireEvent.keyDown(entry, { key: "Enter" });
    expect((screen.getByText("Kirim") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(script.calls).toHaveLength(0);
    expect(await stored()).toEqual([]);
  });

  it("the chat page shows the stored history, sends all of it, and clears it back to the greeting even while busy", async () => {
    await appendChatMessage(appChannel, appChannel, "user", "kemarin");
    await appendChatMessage(appChannel, appChannel, "assistant", "oke");
    const answer = gate<ChatReply>();
    script.steps.push(() => answer.promise);
    render(<ChatPage />);
    await waitFor(() => expect(bubbles()).toEqual(["kemarin", "oke"]));
    typeAndSend("lagi", "Tulis pesan... (Enter buat kirim)");
    await waitFor(() => expect(script.calls).toHaveLength(1));
    expect(script.calls[0].messages).toEqual([
      { role: "user", content: "kemarin" },
      { role: "assistant", content: "oke" },
      { role: "user", content: "lagi" },
    ]);
    fireEvent.click(screen.getByText("Hapus riwayat"));
    await waitFor(() => expect(bubbles()).toEqual([chatGreeting.content]));
    await act(async () => answer.open({ ok: true, content: "siap" }));
    await waitFor(() => expect(bubbles()).toEqual([chatGreeting.content, "siap"]));
    await waitFor(async () => expect(await stored()).toEqual([{ role: "assistant", content: "siap" }]));
  });
});

describe("ChatWindow", () => {
  const fades = () =>
    Array.from(document.querySelectorAll(".chatwin-stack .chat-row")).map((row) => ({
      text: row.textContent,
      fade: Array.from(row.classList).find((c) => c.startsWith("chatwin-fade-")),
    }));

  it("fades the compact strip by age, shows only the newest five, and shows everything when expanded", async () => {
    for (let i = 1; i <= 7; i++) await appendChatMessage(appChannel, appChannel, i % 2 ? "user" : "assistant", `m${i}`);
    render(<ChatWindow />);
    await waitFor(() => expect(fades()).toHaveLength(5));
    expect(fades()).toEqual([
      { text: "m3", fade: "chatwin-fade-4" },
      { text: "m4", fade: "chatwin-fade-3" },
      { text: "m5", fade: "chatwin-fade-2" },
      { text: "m6", fade: "chatwin-fade-1" },
      { text: "m7", fade: "chatwin-fade-0" },
    ]);
    fireEvent.click(screen.getByTitle("History"));
    expect(document.querySelector(".chatwin-expanded")).toBeTruthy();
    expect(bubbles()).toEqual(["m1", "m2", "m3", "m4", "m5", "m6", "m7"]);
    fireEvent.click(screen.getByTitle("Compact"));
    expect(document.querySelector(".chatwin-compact")).toBeTruthy();
  });

  it("with three messages the newest is fully shown and the oldest at 0.58", async () => {
    await appendChatMessage(appChannel, appChannel, "user", "a");
    await appendChatMessage(appChannel, appChannel, "assistant", "b");
    await appendChatMessage(appChannel, appChannel, "user", "c");
    render(<ChatWindow />);
    await waitFor(() => expect(fades().map((f) => f.fade)).toEqual(["chatwin-fade-2", "chatwin-fade-1", "chatwin-fade-0"]));
  });

  it("sets its own size at mount and at every mode change", async () => {
    render(<ChatWindow />);
    fireEvent.click(screen.getByTitle("History"));
    fireEvent.click(screen.getByTitle("Compact"));
    await waitFor(() =>
      expect(p.calls.filter((c) => c.command === "window.set_size").map((c) => c.args)).toEqual([
        { width: 360, height: 190 },
        { width: 380, height: 540 },
        { width: 360, height: 190 },
      ]),
    );
  });

  describe("while a skill waits for the user's answer", () => {
    // The window as the host keeps it: where it is, moved by set_position.
    let at: { x: number; y: number };
    const workArea = { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } };
    beforeEach(() => {
      at = { x: 1700, y: 950 };
      p.script("window.outer_position", () => at);
      p.script("window.scale_factor", 1);
      p.script("window.current_monitor", { name: "screen", position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, workArea, scaleFactor: 1 });
      p.script("window.set_position", (args: Record<string, unknown>) => {
        at = { x: args.x as number, y: args.y as number };
        return null;
      });
    });
    afterEach(() => resolveConfirmation(false));

    const windowCalls = () =>
      p.calls.filter((c) => c.command === "window.set_size" || c.command === "window.set_position").map((c) => [c.command.slice(7), c.args]);

    it("the compact window shows the full conversation at the expanded size, kept on its screen, and goes back once answered", async () => {
      render(<ChatWindow />);
      await waitFor(() => expect(windowCalls()).toEqual([["set_size", { width: 360, height: 190 }]]));
      let answer!: Promise<boolean>;
      act(() => {
        answer = requestConfirmation({ skill: "run_shell", name: "Terminal / Shell", detail: "ls" });
      });
      expect(document.querySelector(".chatwin-expanded .update-overlay")).toBeTruthy();
      await waitFor(() =>
        expect(windowCalls().slice(1)).toEqual([
          ["set_size", { width: 380, height: 540 }],
          ["set_position", { x: 1540, y: 500 }],
        ]),
      );
      act(() => resolveConfirmation(true, currentConfirmation()!.id));
      expect(await answer).toBe(true);
      expect(document.querySelector(".chatwin-compact")).toBeTruthy();
      await waitFor(() =>
        expect(windowCalls().slice(3)).toEqual([
          ["set_size", { width: 360, height: 190 }],
          ["set_position", { x: 1700, y: 950 }],
        ]),
      );
    });

    it("a window that fits stays where it is; one moved meanwhile is not moved back; an expanded one is left alone", async () => {
      at = { x: 100, y: 100 };
      render(<ChatWindow />);
      act(() => {
        void requestConfirmation({ skill: "run_shell", name: "Terminal / Shell", detail: "ls" });
      });
      await waitFor(() => expect(windowCalls()).toContainEqual(["set_size", { width: 380, height: 540 }]));
      act(() => resolveConfirmation(false));
      await waitFor(() => expect(windowCalls().at(-1)).toEqual(["set_size", { width: 360, height: 190 }]));
      expect(windowCalls().map((c) => c[0])).not.toContain("set_position");

      at = { x: 1700, y: 950 };
      act(() => {
        void requestConfirmation({ skill: "run_shell", name: "Terminal / Shell", detail: "ls" });
      });
      await waitFor(() => expect(windowCalls().at(-1)).toEqual(["set_position", { x: 1540, y: 500 }]));
      at = { x: 10, y: 10 }; // the user moved it
      act(() => resolveConfirmation(false));
      await waitFor(() => expect(windowCalls().at(-1)).toEqual(["set_size", { width: 360, height: 190 }]));
      await new Promise((r) => setTimeout(r, 50));
      expect(windowCalls().filter((c) => c[0] === "set_position")).toHaveLength(1);

      fireEvent.click(screen.getByTitle("History"));
      await waitFor(() => expect(windowCalls().at(-1)).toEqual(["set_size", { width: 380, height: 540 }]));
      const before = windowCalls().length;
      act(() => {
        void requestConfirmation({ skill: "run_shell", name: "Terminal / Shell", detail: "ls" });
      });
      act(() => resolveConfirmation(false));
      await new Promise((r) => setTimeout(r, 50));
      expect(windowCalls().slice(before)).toEqual([]);
      expect(document.querySelector(".chatwin-expanded")).toBeTruthy();
    });
  });

  it.each([
    [{ x: 1700, y: 950 }, { x: 1540, y: 500 }],
    [{ x: 100, y: 100 }, { x: 100, y: 100 }],
    [{ x: -50, y: -20 }, { x: 0, y: 0 }],
    [{ x: 2500, y: 2000 }, { x: 1540, y: 500 }],
  ])("a 380 by 540 window at %j is kept in a 1920 by 1040 work area at %j", (from, to) => {
    expect(fitInArea(from, { width: 380, height: 540 }, { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } })).toEqual(to);
  });

  it("the settings button opens the main window, asks for the settings page and hides the chat window; Escape hides it", async () => {
    render(<ChatWindow />);
    fireEvent.click(screen.getByTitle("Settings"));
    await waitFor(() => expect(p.calls.map((c) => c.command)).toEqual(expect.arrayContaining(["open_main", "close_chat"])));
    expect(p.bus.deliveries.map((d) => (d.payload as { type?: string })?.type)).toContain("open_settings");
    const names = p.calls.map((c) => c.command).filter((c) => c === "open_main" || c === "close_chat");
    expect(names).toEqual(["open_main", "close_chat"]);
    fireEvent.keyDown(screen.getByPlaceholderText("Ngobrol..."), { key: "Escape" });
    fireEvent.click(screen.getByTitle("Close"));
    await waitFor(() => expect(p.calls.filter((c) => c.command === "close_chat")).toHaveLength(3));
  });
});
