// Text helpers of the assistant. Lengths count UTF-16 code units, as JavaScript strings do.

/**
 * The text unchanged when it has at most `max` characters; otherwise its first `max` characters
 * and a note of the full length.
 */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  return `${text.slice(0, max)}\n\n…(dipotong, total ${text.length} karakter)`;
}

/** A title as compared for duplicates and look-ups: lower case, blanks collapsed, trimmed. */
export function titleKey(title: string): string {
  return title.toLowerCase().replace(/\s+/g, " ").trim();
}
