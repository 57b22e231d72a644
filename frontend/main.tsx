// Entry of every window's page: installs the host platform, then loads the window's view and
// renders it once. The style sheets (but the fox's) come with the entry as one sheet, in the order
// their rules were written to override each other, so every window paints in them from the start.
import { createRoot } from "react-dom/client";
import { getPlatform, setPlatformFactory } from "./bridge/platform";
import { createHostPlatform } from "./bridge/hostPlatform";
import { selectWindowView, currentWindowLabel } from "./views/windowViews";
import "./assistant/skillConfirm.css";
import "./views/settings/settings.css";
import "./views/smallWindows.css";
import "./views/updater/updater.css";
import "./memory/memory.css";
import "./views/theme.css";

setPlatformFactory(createHostPlatform);

if (__TAVO_TEST_BUILD__) {
  // Test builds only: the end-to-end tests drive the page through this object.
  Object.defineProperty(window, "__tavoTest", {
    value: Object.freeze({
      label: currentWindowLabel(),
      invoke: (name: string, args?: Record<string, unknown>) => getPlatform().invoke(name, args ?? {}),
      emit: (event: string, payload?: unknown) => getPlatform().emit(event, payload),
      emitTo: (label: string, event: string, payload?: unknown) => getPlatform().emitTo(label, event, payload),
      listen: (event: string, cb: (payload: unknown) => void) => getPlatform().listen(event, cb),
    }),
  });
}

const root = document.getElementById("root");
if (root) {
  void selectWindowView().then((view) => createRoot(root).render(view));
}
