// The words of the fox's speech bubble: how a text is tidied and cut, how long it stays, and how it
// types itself out. Lengths count UTF-16 code units; a cut or a typing step never ends between the
// two halves of a surrogate pair, so an emoji is never shown broken.

export const bubbleMaxLength = 220;
export const bubbleKeepLength = 217;
export const bubbleTypeMs = 24;
export const bubbleMsPerChar = 55;
export const bubbleMinMs = 4000;
export const bubbleMaxMs = 12_000;

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/** The largest end at or before `end` that does not split a surrogate pair of `text`. */
function safeEnd(text: string, end: number): number {
  if (end > 0 && end < text.length && isHighSurrogate(text.charCodeAt(end - 1)) && isLowSurrogate(text.charCodeAt(end))) {
    return end - 1;
  }
  return end;
}

/** White space runs become one space, the ends are trimmed, and a long text is cut with "...". */
export function bubbleText(text: string): string {
  const tidy = text.replace(/\s+/g, " ").trim();
  if (tidy.length <= bubbleMaxLength) return tidy;
  return tidy.slice(0, safeEnd(tidy, bubbleKeepLength)) + "...";
}

/** How long a bubble stays, from the moment it is set. */
export function bubbleDisplayMs(text: string): number {
  return Math.min(bubbleMaxMs, Math.max(bubbleMinMs, text.length * bubbleMsPerChar));
}

/** The typed length after one more typing step: one character (a whole surrogate pair counts as one step). */
export function nextTypedLength(message: string, typed: number): number {
  if (typed >= message.length) return message.length;
  return safeEnd(message, typed + 1) === typed ? typed + 2 : typed + 1;
}
