// The fox's speech bubble: the message types itself out, one character every 24 ms. The message is
// always shown as text, never read as markup.
//
// The bubble is laid out once, for the whole message: each typing step is a span of its own, and
// the part not typed yet is there but unseen. A step then only shows one more span and moves the
// caret (which floats above the text and takes no room in it), so the page lays nothing out again
// while the bubble types: a layout for each character was most of what the fox's page left for
// the engine to collect, and a bubble that grew at each character had its pointer region measured
// and sent to the host again and again.
import { useLayoutEffect, useRef } from "react";
import { bubbleTypeMs, nextTypedLength } from "./foxBubbleText";

/** The class of a span of the message not typed yet. */
const untypedClass = "fox-bubble-untyped";
/** The caret blinks with this period, shown for its first 45 %. */
const caretBlinkMs = 800;
const caretShownMs = 0.45 * caretBlinkMs;

/** The message cut into its typing steps: one character each, an emoji's two halves together. */
function typingSteps(message: string): string[] {
  const steps: string[] = [];
  for (let at = 0; at < message.length; ) {
    const next = nextTypedLength(message, at);
    steps.push(message.slice(at, next));
    at = next;
  }
  return steps;
}

export function FoxBubble({ message, running = true }: { message: string; running?: boolean }) {
  const boxRef = useRef<HTMLDivElement>(null);
  /** The message being typed and how many of its steps are typed; it outlives a pause of the typing. */
  const progress = useRef({ message, typed: 0 });

  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    // A new message starts typing from nothing; the same message again goes on where it is.
    if (progress.current.message !== message) progress.current = { message, typed: 0 };
    const spans = typingSteps(message).map((piece) => {
      const span = document.createElement("span");
      span.textContent = piece;
      span.className = untypedClass;
      return span;
    });
    const caret = document.createElement("span");
    caret.className = "fox-bubble-caret";
    caret.setAttribute("aria-hidden", "true");
    box.replaceChildren(...spans);
    let shown = 0;
    let caretOn = true;
    /**
     * Shows the first `typed` steps, with the caret after them while the message is not all there.
     * The caret exists only while the message types, so it blinks by the typing's own steps (a
     * style animation would have the page work out the caret's look at every frame).
     */
    const show = (typed: number) => {
      // where the caret goes, read before anything changes (the layout is as it was: nothing to redo)
      const last = typed < spans.length ? spans[Math.max(0, typed - 1)] : null;
      const x = last && (typed > 0 ? last.offsetLeft + last.offsetWidth : last.offsetLeft);
      const y = last?.offsetTop;
      // within one layout of the message the typed count only grows
      for (; shown < typed; shown++) spans[shown].className = "";
      if (!last) {
        caret.remove();
        return;
      }
      if (!caret.isConnected) box.append(caret);
      caret.style.transform = `translate(${x}px, ${y}px)`;
      const on = (typed * bubbleTypeMs) % caretBlinkMs < caretShownMs;
      if (on !== caretOn) caret.classList.toggle("fox-bubble-caret-off", !on);
      caretOn = on;
    };
    // While paused (the window hidden) the whole message shows, and the typing waits where it was.
    if (!running) {
      show(spans.length);
      return;
    }
    show(progress.current.typed);
    if (progress.current.typed >= spans.length) return;
    // one repeating timer types the whole message (a timeout a character left one timer object each
    // for the engine to collect)
    const timer = setInterval(() => {
      const typed = Math.min(spans.length, progress.current.typed + 1);
      progress.current = { message, typed };
      show(typed);
      if (typed >= spans.length) clearInterval(timer);
    }, bubbleTypeMs);
    return () => clearInterval(timer);
  }, [message, running]);

  return (
    <div className="fox-bubble" role="status">
      <div ref={boxRef} className="fox-bubble-text" />
    </div>
  );
}
