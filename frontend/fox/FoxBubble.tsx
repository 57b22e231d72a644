// The fox's speech bubble: the message types itself out, one character every 24 ms. The message is
// always shown as text, never read as markup.
import { useEffect, useState } from "react";
import { bubbleTypeMs, nextTypedLength } from "./foxBubbleText";

export function FoxBubble({ message, running = true }: { message: string; running?: boolean }) {
  const [progress, setProgress] = useState({ message, typed: 0 });
  // A new message starts typing from nothing; the same message again goes on where it is.
  const typed = !running ? message.length : progress.message === message ? progress.typed : 0;

  useEffect(() => {
    if (typed >= message.length) return;
    const timer = setTimeout(() => setProgress({ message, typed: nextTypedLength(message, typed) }), bubbleTypeMs);
    return () => clearTimeout(timer);
  }, [message, typed]);

  return (
    <div className="fox-bubble" role="status">
      <div className="fox-bubble-text">
        {message.slice(0, typed)}
        {typed < message.length ? <span className="fox-bubble-caret" /> : null}
      </div>
    </div>
  );
}
