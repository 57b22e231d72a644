// The labels of the program's four windows, as the host names them. A page learns its own label
// with `ownWindowLabel` (windowOps.ts).
export const windowLabels = {
  main: "main",
  quickAdd: "quick_add",
  chat: "chat",
  fox: "fox",
} as const;

export type WindowLabel = (typeof windowLabels)[keyof typeof windowLabels];
