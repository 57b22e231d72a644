import { describe, expect, it } from "vitest";
import { bubbleDisplayMs, bubbleText, nextTypedLength } from "./foxBubbleText";

describe("bubble text", () => {
  it("collapses white space runs, trims, and cuts a long text to its first 217 units and '...'", () => {
    const words = "kata  satu\n\ndua\t".repeat(30); // 510 units, 300+ after tidying
    const shown = bubbleText(`  ${words}  `);
    expect(shown).toHaveLength(220);
    expect(shown.endsWith("...")).toBe(true);
    expect(shown).not.toMatch(/\s{2}|\n|\t/);
    expect(shown.slice(0, 217)).toBe(words.replace(/\s+/g, " ").trim().slice(0, 217));
    expect(bubbleText("a".repeat(220))).toBe("a".repeat(220));
  });

  it("never cuts between the two halves of an emoji", () => {
    const text = "a".repeat(216) + "🦊" + "b".repeat(10); // the fox's halves at units 216 and 217
    const shown = bubbleText(text);
    expect(shown).toBe("a".repeat(216) + "...");
    expect(bubbleText("a".repeat(215) + "🦊" + "b".repeat(10))).toBe("a".repeat(215) + "🦊...");
  });

  const times: Array<[string, number]> = [
    ["Review siap nih.", 4000],
    ["x".repeat(80), 4400],
    ["x".repeat(220), 12000],
  ];
  it.each(times)("%s stays %i ms", (text, ms) => {
    expect(bubbleDisplayMs(text)).toBe(ms);
  });

  it("types one unit a step, an emoji's two halves in one step", () => {
    const msg = "a🦊b";
    const lengths = [0];
    while (lengths[lengths.length - 1] < msg.length) lengths.push(nextTypedLength(msg, lengths[lengths.length - 1]));
    expect(lengths).toEqual([0, 1, 3, 4]);
  });
});
