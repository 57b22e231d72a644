// What the chat tests share: settings written straight to the program's database, typing into a
// chat entry, the bubbles a chat shows, and telling the memory learner's model calls apart.
import { sleep, waitFor, type Label } from "./harness";
import { clickAt, typeAndEnter } from "./input";
import type { PagesApp } from "./pages";
import type { RecordedRequest } from "../fakes/model-server";

/** The note the agent loop adds under every skill result it gives the model. */
export const skillResultHint =
  '\n\nPakai hasil ini buat bantu user. Kalau udah cukup, set "action": null & tulis jawaban akhir di "reply".';

/** Whether a model request came from the memory learner rather than the chat. */
export const isLearner = (r: RecordedRequest) =>
  ((r.body as { messages?: Array<{ content?: string }> } | null)?.messages?.[0]?.content ?? "").startsWith("Kamu pengekstrak memori");

/** The text of the last message of a model request. */
export const lastMessage = (r: RecordedRequest) =>
  (r.body as { messages?: Array<{ content?: string }> } | null)?.messages?.at(-1)?.content ?? "";

export function chatDriver(pages: PagesApp) {
  async function setSettings(values: Record<string, string>): Promise<void> {
    for (const [key, value] of Object.entries(values)) {
      await pages.execute("INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", [key, value]);
    }
  }

  /** Clicks into a page's chat entry, types and presses Enter. */
  async function send(label: Label, entry: string, text: string): Promise<void> {
    await typeAndEnter(pages.app, label, `document.querySelector(${JSON.stringify(entry)})`, text);
  }

  const bubbles = (label: Label) =>
    pages.app.evaluate<string[]>(label, "[...document.querySelectorAll('.chat-row:not([data-testid]) .chat-bubble')].map((b) => b.textContent)");

  const lastBubble = async (label: Label) => (await bubbles(label)).at(-1);

  /** The text of the confirmation dialog a page shows, or null. */
  const dialogText = (label: Label) =>
    pages.app.evaluate<string | null>(label, "document.querySelector('.update-overlay')?.textContent ?? null");

  /** A dialog button, as a page expression. */
  const dialogButton = (text: string) =>
    `[...document.querySelectorAll('.update-overlay button')].find((e) => e.textContent === ${JSON.stringify(text)})`;

  /** The centre of a dialog button, in the page's pixels; null while there is none. */
  const buttonCentre = (label: Label, text: string) =>
    pages.app.evaluate<{ x: number; y: number } | null>(
      label,
      `(() => {
        const b = ${dialogButton(text)};
        if (!b) return null;
        const r = b.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      })()`,
    );

  /**
   * Where a dialog button stands once the dialog has settled (the window may grow around it),
   * after the moment in which a new request takes no clicks.
   */
  async function settledButton(label: Label, text: string): Promise<{ x: number; y: number }> {
    let last = "";
    const at = await waitFor(async () => {
      const now = await buttonCentre(label, text);
      const same = now !== null && JSON.stringify(now) === last;
      last = JSON.stringify(now);
      return same ? now : null;
    }, `the dialog button ${text}`);
    // A new request ignores presses for its first half second and shows nowhere when that ends:
    // this span is that guard waited out (the button was shown before it began).
    await sleep(600);
    return at;
  }

  /** Clicks a dialog button as the user does: the mouse pressed and released where it is drawn. */
  async function answerDialog(label: Label, text: string): Promise<void> {
    await settledButton(label, text);
    await clickAt(pages.app, label, dialogButton(text));
  }

  return { setSettings, send, bubbles, lastBubble, dialogText, settledButton, answerDialog };
}
