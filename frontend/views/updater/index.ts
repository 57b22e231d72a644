export { AboutSection } from "./AboutSection";
export { releaseNotes, type ReleaseNote } from "./releaseNotes";
export { UpdatePrompt, type UpdatePhase } from "./UpdatePrompt";
export { checkForUpdate, installUpdate, type UpdateProgress } from "./updates";
export { WhatsNewDialog, lastSeenVersionKey } from "./WhatsNewDialog";
