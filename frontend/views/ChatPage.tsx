// The chat page of the main window ("/chat"): the assistant's conversation on the app channel.
import { useEffect, useRef } from "react";
import { appChannel, chatGreeting, clearChatHistory } from "../assistant/chatHistory";
import { ChatRow, TypingRow } from "./chat/ChatBubbles";
import { ChatEntry } from "./chat/ChatEntry";
import { scrollToEnd, useChat } from "./chat/useChat";
import "./smallWindows.css";

export function ChatPage() {
  const chat = useChat(chatGreeting);
  const { messages, reset, busy } = chat;
  const logRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    scrollToEnd(logRef.current);
  }, [messages, busy]);

  const clear = async () => {
    try {
      await clearChatHistory(appChannel, appChannel);
    } catch (e) {
      console.warn("chat history could not be cleared:", e);
    }
    reset([chatGreeting]);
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
      <ChatEntry chat={chat} placeholder="Tulis pesan... (Enter buat kirim)" />
    </div>
  );
}
