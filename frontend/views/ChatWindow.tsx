// The chat window: a compact strip of the newest messages floating over the desktop, which can
// grow into a full conversation window. Its page loads once at program start with the hidden
// window and keeps its messages, its mode and its size while hidden.
//
// While a skill waits for the user's yes, the window shows the full conversation at the expanded
// size, moved up or left as far as needed to stay on its screen, so that the question and its
// buttons are in reach; once it is answered the window is compact again where it was.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { emitAppEvent } from "../bridge/events";
import { closeChat, openMain } from "../bridge/hostCommands";
import type { ChatMessage } from "../assistant/chatHistory";
import { SkillConfirmDialog, usePendingConfirmation } from "../assistant/SkillConfirmDialog";
import { ChatRow, TypingRow } from "./chat/ChatBubbles";
import { ChatEntry } from "./chat/ChatEntry";
import { scrollToEnd, useChat } from "./chat/useChat";
import {
  currentMonitor,
  ownOuterPosition,
  ownScaleFactor,
  setOwnWindowPosition,
  setOwnWindowSize,
  startWindowDrag,
  type PhysicalPosition,
  type PhysicalSize,
} from "../bridge/windowOps";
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

/**
 * Where a window of this size must go so that it lies inside the area: moved up and left as far
 * as needed, never above or left of the area's corner.
 */
export function fitInArea(
  position: PhysicalPosition,
  size: PhysicalSize,
  area: { position: PhysicalPosition; size: PhysicalSize },
): PhysicalPosition {
  const fit = (at: number, length: number, start: number, room: number) =>
    Math.max(start, Math.min(at, start + room - length));
  return {
    x: fit(position.x, size.width, area.position.x, area.size.width),
    y: fit(position.y, size.height, area.position.y, area.size.height),
  };
}

/**
 * Grows this window to a logical size inside its screen's work area, moving it when it would
 * leave it; gives where it was and where it went when it was moved. The place is read before the
 * window grows: a window manager may push a grown window back onto the screen by itself.
 */
async function growOnScreen(size: { width: number; height: number }): Promise<{ from: PhysicalPosition; to: PhysicalPosition } | null> {
  const [position, monitor, scale] = await Promise.all([ownOuterPosition(), currentMonitor(), ownScaleFactor()]);
  await setOwnWindowSize(size.width, size.height);
  if (!position || !monitor) return null;
  const factor = scale ?? monitor.scaleFactor;
  const to = fitInArea(position, { width: Math.round(size.width * factor), height: Math.round(size.height * factor) }, monitor.workArea);
  if (to.x === position.x && to.y === position.y) return null;
  await setOwnWindowPosition(to.x, to.y);
  return { from: position, to };
}

interface StackFit {
  /** Rows (by place in the strip) cut off at the top: not drawn at all. */
  hidden: number[];
  /** Rows whose bubble is cut short: marked with "…". */
  cut: number[];
}

const noFit: StackFit = { hidden: [], cut: [] };
const sameFit = (a: StackFit, b: StackFit) => a.hidden.join() === b.hidden.join() && a.cut.join() === b.cut.join();

/** Which rows of the compact strip do not fit whole, and which bubbles are cut short. */
function measureStack(stack: HTMLElement): StackFit {
  const top = stack.getBoundingClientRect().top + parseFloat(getComputedStyle(stack).paddingTop || "0");
  const out: StackFit = { hidden: [], cut: [] };
  Array.from(stack.children).forEach((row, i) => {
    if (row.getBoundingClientRect().top < top - 0.5) out.hidden.push(i);
    const text = row.querySelector(".chat-text");
    if (text && text.scrollHeight > text.clientHeight + 1) out.cut.push(i);
  });
  return out;
}

export function ChatWindow() {
  const chat = useChat(chatWindowGreeting);
  const { messages, busy } = chat;
  const [expanded, setExpanded] = useState(false);
  const asking = usePendingConfirmation() !== null;
  // The full conversation while the user chose it, and while a question waits for an answer.
  const large = expanded || asking;
  const grownForQuestion = asking && !expanded;
  const moved = useRef<{ from: PhysicalPosition; to: PhysicalPosition } | null>(null);
  const [fit, setFit] = useState<StackFit>(noFit);
  const logRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    document.documentElement.classList.add("chatwin-page");
    return () => document.documentElement.classList.remove("chatwin-page");
  }, []);

  // Size changes run one after the other, so that a move made for a question is undone in order.
  const windowWork = useRef<Promise<void>>(Promise.resolve());

  useEffect(() => {
    const size = large ? chatWindowSizes.expanded : chatWindowSizes.compact;
    windowWork.current = windowWork.current.then(async () => {
      if (grownForQuestion) {
        moved.current = (await growOnScreen(size)) ?? moved.current;
        return;
      }
      await setOwnWindowSize(size.width, size.height);
      if (!large && moved.current) {
        // back where the user had it, unless it was moved since
        const { from, to } = moved.current;
        moved.current = null;
        const now = await ownOuterPosition();
        if (now && now.x === to.x && now.y === to.y) await setOwnWindowPosition(from.x, from.y);
      }
    });
  }, [large, grownForQuestion]);

  useEffect(() => {
    scrollToEnd(logRef.current);
  }, [messages, busy, large]);

  const shown = large ? messages : messages.slice(-compactMessageCount);

  // The compact strip draws only rows that fit whole, and marks a bubble cut short.
  useLayoutEffect(() => {
    if (large) {
      setFit((prev) => (sameFit(prev, noFit) ? prev : noFit));
      return;
    }
    const measure = () => {
      const stack = logRef.current;
      if (!stack) return;
      const next = measureStack(stack);
      setFit((prev) => (sameFit(prev, next) ? prev : next));
    };
    measure();
    window.addEventListener("resize", measure);
    void document.fonts?.ready.then(measure);
    return () => window.removeEventListener("resize", measure);
  }, [large, messages, busy]);

  const close = () => {
    closeChat().catch(() => undefined);
  };

  const openSettings = () => {
    openMain().catch(() => undefined);
    emitAppEvent({ type: "open_settings" }).catch(() => undefined);
    closeChat().catch(() => undefined);
  };

  return (
    <div className={`chatwin ${large ? "chatwin-expanded" : "chatwin-compact"}`} data-window={windowLabels.chat}>
      <div className="chatwin-head" data-drag-region onMouseDown={startWindowDrag}>
        <img src="/fox-head-transparent.png" alt="" width={22} height={22} draggable={false} />
        <span className="chatwin-title" data-drag-region>
          Tavo
        </span>
        <button
          type="button"
          className="chatwin-btn"
          title={large ? "Compact" : "History"}
          onClick={() => setExpanded(!large)}
        >
          {large ? "-" : "+"}
        </button>
        <button type="button" className="chatwin-btn" title="Settings" onClick={openSettings}>
          ⚙️
        </button>
        <button type="button" className="chatwin-btn" title="Close" onClick={close}>
          x
        </button>
      </div>
      <div className={large ? "chatwin-log" : "chatwin-stack"} ref={logRef} data-testid="chatwin-messages">
        {shown.map((m, i) => (
          <ChatRow
            key={large ? i : messages.length - shown.length + i}
            message={m}
            avatar={false}
            className={
              large
                ? undefined
                : [
                    `chatwin-fade-${shown.length - 1 - i}`,
                    fit.hidden.includes(i) ? "chatwin-clipped" : "",
                    fit.cut.includes(i) ? "chatwin-cut" : "",
                  ]
                    .filter(Boolean)
                    .join(" ")
            }
          />
        ))}
        {busy && <TypingRow avatar={false} className={!large && fit.hidden.includes(shown.length) ? "chatwin-clipped" : undefined} />}
      </div>
      <ChatEntry
        chat={chat}
        placeholder="Ngobrol..."
        className={large ? "chat-input-row" : "chat-input-row chatwin-input-bubble"}
        onEscape={close}
      />
      <SkillConfirmDialog />
    </div>
  );
}
