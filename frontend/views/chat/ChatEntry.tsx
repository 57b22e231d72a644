// The entry row of a chat view: the message field and its send button. Enter sends; the field
// takes the focus whenever no reply is on its way (also when the view first shows).
import { useEffect, useRef, type KeyboardEvent } from "react";
import type { ChatConversation } from "./useChat";

export function ChatEntry({
  chat,
  placeholder,
  className = "chat-input-row",
  onEscape,
}: {
  chat: Pick<ChatConversation, "text" | "setText" | "busy" | "send">;
  placeholder: string;
  className?: string;
  onEscape?: () => void;
}) {
  const { text, setText, busy, send } = chat;
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    // the entry was disabled while the reply was on its way; hand the focus back
    if (!busy) inputRef.current?.focus();
  }, [busy]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      void send();
    } else if (e.key === "Escape" && onEscape) {
      e.preventDefault();
      onEscape();
    }
  };

  return (
    <div className={className}>
      <input
        ref={inputRef}
        className="quick-input"
        value={text}
        placeholder={placeholder}
        aria-label="Pesan"
        disabled={busy}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <button type="button" className="btn primary" disabled={busy || text.trim() === ""} onClick={() => void send()}>
        Kirim
      </button>
    </div>
  );
}
