// Every end-to-end test leaves the desktop as it found it, also when it fails: no button held, no
// desktop menu open, the pointer at rest (see tidyDesktop). A file that shares one program between
// its tests restores that program's own state in an afterEach of its own.
import { afterEach } from "vitest";
import { tidyDesktop } from "./harness";

afterEach(async () => {
  if (process.env.DISPLAY) await tidyDesktop();
});
