// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ChatMessage } from "../../assistant/chatHistory";
import { gate, startPage } from "../test-support";
import { ChatPage } from "../ChatPage";

// The history read is held open so that the page can be cleared while it is still under way.
const read = vi.hoisted(() => ({ pending: null as null | { promise: Promise<ChatMessage[]>; open: (v: ChatMessage[]) => void } }));
vi.mock("../../assistant/chatHistory", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../assistant/chatHistory")>();
  return {
    ...real,
    loadChatHistory: () => read.pending!.promise,
  };
});

let stop: () => void;
beforeEach(async () => {
  read.pending = gate<ChatMessage[]>();
  ({ cleanup: stop } = await startPage());
});
afterEach(() => {
  cleanup();
  stop();
});

const bubbles = () => Array.from(document.querySelectorAll(".chat-row .chat-bubble")).map((b) => b.textContent);

it("a history read that ends after the page was cleared does not bring the old messages back", async () => {
  const { chatGreeting } = await import("../../assistant/chatHistory");
  render(<ChatPage />);
  expect(bubbles()).toEqual([chatGreeting.content]);
  fireEvent.click(screen.getByText("Hapus riwayat"));
  // let the clear go through
  await act(async () => {
    await new Promise((r) => setTimeout(r, 20));
  });
  await act(async () => read.pending!.open([{ role: "user", content: "lama" }]));
  await waitFor(() => expect(bubbles()).toEqual([chatGreeting.content]));
});

it("a history read that ends first replaces the greeting", async () => {
  render(<ChatPage />);
  await act(async () => read.pending!.open([{ role: "user", content: "lama" }, { role: "assistant", content: "oke" }]));
  await waitFor(() => expect(bubbles()).toEqual(["lama", "oke"]));
});
