// Entry of every window's page: installs the host platform, then renders the window's view once.
import { createRoot } from "react-dom/client";
import { getPlatform, setPlatformFactory } from "./bridge/platform";
import { createHostPlatform } from "./bridge/hostPlatform";
import { selectWindowView, currentWindowLabel } from "./views/windowViews";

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
if (root) createRoot(root).render(selectWindowView());
