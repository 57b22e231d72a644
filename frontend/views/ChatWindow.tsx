// The chat window: a compact strip of the newest messages floating over the desktop, which can
// grow into a full conversation window. Its page loads once at program start with the hidden
// window and keeps its messages, its mode and its size while hidden.
import { useEffect, useRef, useState } from "react";
import { emitAppEvent } from "../bridge/events";
import { closeChat, openMain } from "../bridge/hostCommands";
import type { ChatMessage } from "../assistant/chatHistory";
import { SkillConfirmDialog } from "../assistant/SkillConfirmDialog";
import { ChatRow, TypingRow } from "./chat/ChatBubbles";
import { ChatEntry } from "./chat/ChatEntry";
import { scrollToEnd, useChat } from "./chat/useChat";
import { setOwnWindowSize, startWindowDrag } from "../bridge/windowOps";
import { windowLabels } from "../bridge/windowLabels";
import "./theme.css";
import "./smallWindows.css";

export const chatWindowGreeting: ChatMessage = {
  role: "assistant",
  content: "Hai. Lagi ngapain? Cerita aja, yang perlu nanti gue jadiin todo.",
};

export const chatWindowSizes = {
  expanded: { width: 380, height: 540 },
  compact: { width: 360, height: 190 },
} as const;

/** How many of the newest messages the compact strip shows. */
export const compactMessageCount = 5;

export function ChatWindow() {
  const chat = useChat(chatWindowGreeting);
  const { messages, busy } = chat;
  const [expanded, setExpanded] = useState(false);
  const logRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    document.documentElement.classList.add("chatwin-page");
    return () => document.documentElement.classList.remove("chatwin-page");
  }, []);

  useEffect(() => {
    const size = expanded ? chatWindowSizes.expanded : chatWindowSizes.compact;
    void setOwnWindowSize(size.width, size.height);
  }, [expanded]);

  useEffect(() => {
    scrollToEnd(logRef.current);
  }, [messages, busy, expanded]);

  const close = () => {
    closeChat().catch(() => undefined);
  };

  const openSettings = () => {
    openMain().catch(() => undefined);
    emitAppEvent({ type: "open_settings" }).catch(() => undefined);
    closeChat().catch(() => undefined);
  };

  const shown = expanded ? messages : messages.slice(-compactMessageCount);

  return (
    <div className={`chatwin ${expanded ? "chatwin-expanded" : "chatwin-compact"}`} data-window={windowLabels.chat}>
      <div className="chatwin-head" data-drag-region onMouseDown={startWindowDrag}>
        <img src="/fox-head-transparent.png" alt="" width={22} height={22} draggable={false} />
        <span className="chatwin-title" data-drag-region>
          Tavo
        </span>
        <button
          type="button"
          className="chatwin-btn"
          title={expanded ? "Compact" : "History"}
          onClick={() => setExpanded((v) => !v)}
        >
          {expanded ? "-" : "+"}
        </button>
        <button type="button" className="chatwin-btn" title="Settings" onClick={openSettings}>
          ⚙️
        </button>
        <button type="button" className="chatwin-btn" title="Close" onClick={close}>
          x
        </button>
      </div>
      <div className={expanded ? "chatwin-log" : "chatwin-stack"} ref={logRef} data-testid="chatwin-messages">
        {shown.map((m, i) => (
          <ChatRow
            key={expanded ? i : messages.length - shown.length + i}
            message={m}
            avatar={false}
            className={expanded ? undefined : `chatwin-fade-${shown.length - 1 - i}`}
          />
        ))}
        {busy && <TypingRow avatar={false} />}
      </div>
      <ChatEntry
        chat={chat}
        placeholder="Ngobrol..."
        className={expanded ? "chat-input-row" : "chat-input-row chatwin-input-bubble"}
        onEscape={close}
      />
      <SkillConfirmDialog />
    </div>
  );
}
