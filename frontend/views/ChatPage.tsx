// The chat page of the main window ("/chat"): the assistant's conversation on the app channel.
import { useEffect, useRef, type KeyboardEvent } from "react";
import { appChannel, chatGreeting, clearChatHistory } from "../assistant/chatHistory";
import { ChatRow, TypingRow } from "./chat/ChatBubbles";
import { scrollToEnd, useChat } from "./chat/useChat";
import "./smallWindows.css";

export function ChatPage() {
  const chat = useChat(chatGreeting);
  const { messages, reset, text, setText, busy, send } = chat;
  const logRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    scrollToEnd(logRef.current);
  }, [messages, busy]);

  useEffect(() => {
    // the entry was disabled while the reply was on its way; hand the focus back
    if (!busy) inputRef.current?.focus();
  }, [busy]);

  const clear = async () => {
    try {
      await clearChatHistory(appChannel, appChannel);
    } catch (e) {
      console.warn("chat history could not be cleared:", e);
    }
    reset([chatGreeting]);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      void send();
    }
  };

  return (
    <div className="chat-page">
      <div className="chat-head">
        <div>
          <h1 className="page-title">Chat sama Tavo</h1>
          <p className="page-sub">Tanya, catat tugas, atau minta bantu pilih prioritas.</p>
        </div>
        <button type="button" className="btn ghost small" onClick={() => void clear()}>
          Hapus riwayat
        </button>
      </div>
      <div className="chat-log" ref={logRef} data-testid="chat-log">
        {messages.map((m, i) => (
          <ChatRow key={i} message={m} avatar />
        ))}
        {busy && <TypingRow avatar />}
      </div>
      <div className="chat-input-row">
        <input
          ref={inputRef}
          className="quick-input"
          value={text}
          placeholder="Tulis pesan... (Enter buat kirim)"
          aria-label="Pesan"
          disabled={busy}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <button type="button" className="btn primary" disabled={busy || text.trim() === ""} onClick={() => void send()}>
          Kirim
        </button>
      </div>
    </div>
  );
}
