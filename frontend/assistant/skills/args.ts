// Readers of the arguments the model gives a skill. The model's JSON may hold any type under any
// key; every reader gives a usable value and never throws.
import { decimalToNumber } from "../../store/decimal";

/** A text argument trimmed; anything that is not a text reads as the empty text. */
export function textArg(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

/** A text argument trimmed when it is a text that is not blank; otherwise absent. */
export function optionalTextArg(value: unknown): string | undefined {
  const text = textArg(value);
  return text === "" ? undefined : text;
}

/** A number, or a text that reads as a decimal number; NaN for anything else. */
export function numberArg(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string") return decimalToNumber(value);
  return Number.NaN;
}

/**
 * A whole number within bounds. The value is converted as JavaScript converts it to a number (so
 * null and the empty text count as 0); a result that is not finite gives the default, anything
 * else is rounded to the nearest integer and clamped.
 */
export function clampArgInt(value: unknown, fallback: number, min: number, max: number): number {
  const n = looseNumber(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

/**
 * JavaScript's conversion to a number: null, false and a blank text are 0, a list converts through
 * its text ([7] is 7, [] is 0), an object is NaN. Never throws.
 */
export function looseNumber(value: unknown): number {
  try {
    return Number(value);
  } catch {
    return Number.NaN; // a symbol, or an object that refuses conversion
  }
}

/** The message of a thrown value: an error's text, or the value itself as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return "error";
  }
}
