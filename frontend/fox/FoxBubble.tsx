// The fox's speech bubble: the message types itself out, one character every 24 ms. The message is
// always shown as text, never read as markup.
//
// The typing writes straight into one text node of the bubble (and takes the caret away at the
// end) instead of rendering the view again for each character: a step is then one small text
// change, and leaves the page far less to collect than a render would (the fox's page runs all day
// and types every reaction's bubble).
import { useLayoutEffect, useRef } from "react";
import { bubbleTypeMs, nextTypedLength } from "./foxBubbleText";

export function FoxBubble({ message, running = true }: { message: string; running?: boolean }) {
  const boxRef = useRef<HTMLDivElement>(null);
  /** The message being typed and how much of it is typed; it outlives a pause of the typing. */
  const progress = useRef({ message, typed: 0 });

  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    // A new message starts typing from nothing; the same message again goes on where it is.
    if (progress.current.message !== message) progress.current = { message, typed: 0 };
    const text = document.createTextNode("");
    const caret = document.createElement("span");
    caret.className = "fox-bubble-caret";
    box.replaceChildren(text);
    /** Shows `typed` characters, with the caret while the message is not all there. */
    const show = (typed: number) => {
      text.data = message.slice(0, typed);
      if (typed < message.length) {
        if (!caret.isConnected) box.append(caret);
      } else caret.remove();
    };
    // While paused (the window hidden) the whole message shows, and the typing waits where it was.
    if (!running) {
      show(message.length);
      return;
    }
    show(progress.current.typed);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      const typed = nextTypedLength(message, progress.current.typed);
      progress.current = { message, typed };
      show(typed);
      timer = typed < message.length ? setTimeout(step, bubbleTypeMs) : undefined;
    };
    if (progress.current.typed < message.length) timer = setTimeout(step, bubbleTypeMs);
    return () => clearTimeout(timer);
  }, [message, running]);

  return (
    <div className="fox-bubble" role="status">
      <div ref={boxRef} className="fox-bubble-text" />
    </div>
  );
}
