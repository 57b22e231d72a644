// The fox controller's ports in the program: its own window through the shell's window operations,
// the settings store, the host commands, the page's clock and Math.random.
import * as windowOps from "../bridge/windowOps";
import * as host from "../bridge/hostCommands";
import { getFoxSettings, setSetting } from "../store/settings";
import type {
  FoxClock,
  FoxCommandsPort,
  FoxControllerDeps,
  FoxSettingsPort,
  FoxWanderMode,
  FoxWindowPort,
} from "./foxController";

export const pageWindowPort: FoxWindowPort = {
  setSize: windowOps.setOwnWindowSize,
  // a move answers nothing: the fox moves its window many times a second
  setPosition: (x, y) => {
    windowOps.moveOwnWindow(x, y);
    return Promise.resolve();
  },
  outerSize: windowOps.ownOuterSize,
  outerPosition: windowOps.ownOuterPosition,
  scaleFactor: windowOps.ownScaleFactor,
  currentMonitor: windowOps.readCurrentMonitor,
  availableMonitors: windowOps.availableMonitors,
  cursorPosition: windowOps.cursorPosition,
  setInputRegion: windowOps.setOwnInputRegion,
};

export const storeSettingsPort: FoxSettingsPort = {
  read: getFoxSettings,
  write: (key, value) => setSetting(key, value),
};

export const hostCommandsPort: FoxCommandsPort = {
  openMain: host.openMain,
  openQuickAdd: host.openQuickAdd,
  openChat: host.openChat,
  setFoxSize: host.setFoxSize,
  showFox: host.showFox,
};

export const pageClock: FoxClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

/**
 * Test builds only: page storage may say how the fox wanders ("off" or "busy"), so that a benchmark
 * can measure a fox that stands still or one that walks all the time. User builds always wander
 * normally.
 */
export const testWanderKey = "tavo.test.foxWander";

export function wanderMode(): FoxWanderMode {
  if (__TAVO_TEST_BUILD__) {
    try {
      const v = globalThis.localStorage?.getItem(testWanderKey);
      if (v === "off" || v === "busy") return v;
    } catch {
      // no page storage: normal wandering
    }
  }
  return "normal";
}

export function pageFoxDeps(): FoxControllerDeps {
  return {
    window: pageWindowPort,
    settings: storeSettingsPort,
    commands: hostCommandsPort,
    clock: pageClock,
    random: Math.random,
    wander: wanderMode(),
  };
}
