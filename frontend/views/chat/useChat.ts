// The conversation of one chat view (the chat page or the chat window): the messages shown, the
// entry, the busy flag and the send flow through the agent loop. Both views use the app channel
// of the chat history and announce every reply on the app event bus.
import { useCallback, useEffect, useRef, useState } from "react";
import { emitAppEvent } from "../../bridge/events";
import { appChannel, appendChatMessage, loadChatHistory, type ChatMessage } from "../../assistant/chatHistory";
import { requestConfirmation } from "../../assistant/confirmation";
import { runChat } from "../../assistant/runChat";

/** What a chat view shows when the agent loop fails; stored, never announced. */
export const chatFailureText = "Maaf, Tavo gagal membalas. Coba kirim lagi sebentar.";

function store(role: "user" | "assistant", content: string): void {
  // a failed store is not reported
  appendChatMessage(appChannel, appChannel, role, content).catch(() => undefined);
}

export interface ChatConversation {
  messages: ChatMessage[];
  setMessages: (update: (prev: ChatMessage[]) => ChatMessage[]) => void;
  text: string;
  setText: (text: string) => void;
  busy: boolean;
  send: () => Promise<void>;
}

/**
 * `initial` is shown until the stored history is read (once, at mount); `merge` decides what the
 * view shows once it is read, given the history and what is shown by then.
 */
export function useChat(
  initial: ChatMessage[],
  merge: (history: ChatMessage[], shown: ChatMessage[]) => ChatMessage[],
): ChatConversation {
  const [messages, setMessagesState] = useState<ChatMessage[]>(initial);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const messagesRef = useRef(messages);
  const busyRef = useRef(false);
  const mergeRef = useRef(merge);
  mergeRef.current = merge;

  const setMessages = useCallback((update: (prev: ChatMessage[]) => ChatMessage[]) => {
    messagesRef.current = update(messagesRef.current);
    setMessagesState(messagesRef.current);
  }, []);

  useEffect(() => {
    let live = true;
    loadChatHistory(appChannel, appChannel, 100).then(
      (history) => {
        if (live) setMessages((shown) => mergeRef.current(history, shown));
      },
      (e) => console.warn("chat history could not be read:", e),
    );
    return () => {
      live = false;
    };
  }, [setMessages]);

  const send = useCallback(async () => {
    const trimmed = text.trim();
    if (trimmed === "" || busyRef.current) return;
    busyRef.current = true;
    const userMessage: ChatMessage = { role: "user", content: trimmed };
    setMessages((prev) => [...prev, userMessage]);
    const list = messagesRef.current;
    setText("");
    setBusy(true);
    store("user", trimmed);
    try {
      let reply: string;
      let announce = false;
      try {
        const answer = await runChat(list, { source: "app", confirm: requestConfirmation });
        reply = typeof answer?.content === "string" ? answer.content : String(answer?.content ?? "");
        announce = true;
      } catch (e) {
        console.warn("agent loop failed:", e);
        reply = chatFailureText;
      }
      setMessages((prev) => [...prev, { role: "assistant", content: reply }]);
      store("assistant", reply);
      if (announce) emitAppEvent({ type: "chat_assistant_reply", message: reply }).catch(() => undefined);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, [text, setMessages]);

  return { messages, setMessages, text, setText, busy, send };
}

/** Scrolls a log smoothly to its end. */
export function scrollToEnd(el: HTMLElement | null): void {
  if (!el) return;
  if (typeof el.scrollTo === "function") el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  else el.scrollTop = el.scrollHeight;
}
