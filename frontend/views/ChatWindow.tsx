// The chat window (placeholder until its view lands).
export function ChatWindow() {
  return <div data-window="chat">Tavo Chat</div>;
}
