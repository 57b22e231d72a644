// The quick-add window runs the rule parser on every keystroke: it must stay far below a frame.
// Run: TZ=Asia/Jakarta npx vitest bench --run bench/parser.bench.ts
import { bench, describe } from "vitest";
import { parseTodoText } from "../frontend/engine/parser";

const now = new Date(2026, 5, 29, 10, 0, 0);
const typical = "besok jam 9 deploy payment urgent";
const long = "rapat review project sama tim backend soal auth dan payment gateway ".repeat(20) + "besok jam 14:30";

describe("rule parser", () => {
  bench("typical line", () => {
    parseTodoText(typical, now);
  });
  bench("1,400-character line", () => {
    parseTodoText(long, now);
  });
  bench("every prefix of a typed line (one keystroke each)", () => {
    for (let i = 1; i <= typical.length; i++) parseTodoText(typical.slice(0, i), now);
  });
});
