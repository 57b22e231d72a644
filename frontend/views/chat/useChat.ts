// The conversation of one chat view (the chat page or the chat window): the messages shown, the
// entry, the busy flag and the send flow through the agent loop. Both views use the app channel
// of the chat history and announce every reply on the app event bus.
import { useCallback, useEffect, useRef, useState } from "react";
import { emitAppEvent } from "../../bridge/events";
import { appChannel, appendChatMessage, loadChatHistory, type ChatMessage } from "../../assistant/chatHistory";
import { requestConfirmation } from "../../assistant/confirmation";

/** What a chat view shows when the agent loop fails; stored, never announced. */
export const chatFailureText = "Maaf, Tavo gagal membalas. Coba kirim lagi sebentar.";

function store(role: "user" | "assistant", content: string): void {
  // a failed store is not reported
  appendChatMessage(appChannel, appChannel, role, content).catch(() => undefined);
}

export interface ChatConversation {
  messages: ChatMessage[];
  setMessages: (update: (prev: ChatMessage[]) => ChatMessage[]) => void;
  /** Shows this list from now on; a history read still under way is dropped. */
  reset: (list: ChatMessage[]) => void;
  text: string;
  setText: (text: string) => void;
  busy: boolean;
  send: () => Promise<void>;
}

/**
 * What a view shows once its stored history is read: the history, when there is any, takes the
 * greeting's place; anything sent before the read finished stays after it.
 */
export function withHistory(greeting: ChatMessage, history: ChatMessage[], shown: ChatMessage[]): ChatMessage[] {
  if (history.length === 0) return shown;
  const rest = shown[0] === greeting ? shown.slice(1) : shown;
  return [...history, ...rest];
}

/**
 * The view starts with its greeting; the stored history is read once, at mount, and replaces the
 * greeting when there is any. A failed read leaves the greeting.
 */
export function useChat(greeting: ChatMessage): ChatConversation {
  const [messages, setMessagesState] = useState<ChatMessage[]>(() => [greeting]);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const messagesRef = useRef(messages);
  const busyRef = useRef(false);
  const greetingRef = useRef(greeting);
  // Set once the history read has been taken in or made moot by a reset.
  const historySettled = useRef(false);

  const setMessages = useCallback((update: (prev: ChatMessage[]) => ChatMessage[]) => {
    messagesRef.current = update(messagesRef.current);
    setMessagesState(messagesRef.current);
  }, []);

  useEffect(() => {
    let live = true;
    loadChatHistory(appChannel, appChannel, 100).then(
      (history) => {
        if (!live || historySettled.current) return;
        historySettled.current = true;
        setMessages((shown) => withHistory(greetingRef.current, history, shown));
      },
      (e) => console.warn("chat history could not be read:", e),
    );
    return () => {
      live = false;
    };
  }, [setMessages]);

  const reset = useCallback(
    (list: ChatMessage[]) => {
      historySettled.current = true;
      setMessages(() => list);
    },
    [setMessages],
  );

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
        // the agent loop (and its skills) is loaded at the first message
        const { runChat } = await import("../../assistant/runChat");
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

  return { messages, setMessages, reset, text, setText, busy, send };
}

/** Scrolls a log smoothly to its end. */
export function scrollToEnd(el: HTMLElement | null): void {
  if (!el) return;
  if (typeof el.scrollTo === "function") el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  else el.scrollTop = el.scrollHeight;
}
