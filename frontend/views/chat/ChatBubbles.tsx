// Pieces shared by the chat page and the chat window: a message row and the typing dots.
import type { ChatMessage } from "../../assistant/chatHistory";

export function ChatRow({ message, avatar, className }: { message: ChatMessage; avatar: boolean; className?: string }) {
  const classes = `chat-row chat-${message.role}${className ? ` ${className}` : ""}`;
  return (
    <div className={classes}>
      {avatar && message.role !== "user" && (
        <img className="chat-avatar" src="/fox-head-transparent.png" alt="" width={24} height={24} draggable={false} />
      )}
      <div className="chat-bubble">
        <span className="chat-text">{message.content}</span>
      </div>
    </div>
  );
}

export function TypingRow({ avatar, className }: { avatar: boolean; className?: string }) {
  return (
    <div className={`chat-row chat-assistant${className ? ` ${className}` : ""}`} data-testid="chat-typing">
      {avatar && <img className="chat-avatar" src="/fox-head-transparent.png" alt="" width={24} height={24} draggable={false} />}
      <div className="chat-bubble chat-typing" aria-label="…">
        <span />
        <span />
        <span />
      </div>
    </div>
  );
}
