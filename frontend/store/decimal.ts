// Decimal text to number: the one conversion used wherever a stored or typed text becomes a number.
//
// Accepted: optional white space, an optional sign, digits with an optional fraction (or a fraction
// alone, ".5"), an optional exponent, optional white space. Everything else — hex ("0x10"), binary,
// octal, "Infinity", "NaN", digit separators, an empty text — does not read. A value that overflows to
// an infinity does not read either.

const decimalPattern = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

/** The number written by a decimal text, or NaN when the text is not a finite decimal number. */
export function decimalToNumber(text: string): number {
  if (typeof text !== "string") return Number.NaN;
  const t = text.trim();
  if (!decimalPattern.test(t)) return Number.NaN;
  const n = Number(t);
  return Number.isFinite(n) ? n : Number.NaN;
}
