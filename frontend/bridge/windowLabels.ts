// The labels of the program's four windows, as the host names them: both read config/windows.json.
// A page learns its own label with `ownWindowLabel` (windowOps.ts).
import shared from "../../config/windows.json";

export const windowLabels: Readonly<typeof shared.labels> = shared.labels;

export type WindowLabel = (typeof windowLabels)[keyof typeof windowLabels];
