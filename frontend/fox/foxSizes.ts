// The fox's three size modes: the fox window's logical size and the sprite box inside it. The
// window sizes come from config/windows.json, which the host's tray reads too.
import shared from "../../config/windows.json";
import type { FoxSizeMode } from "../store/settings";

export interface FoxSizeSpec {
  windowWidth: number;
  windowHeight: number;
  characterWidth: number;
  characterHeight: number;
}

const windowSize = (mode: FoxSizeMode) => ({
  windowWidth: shared.foxWindowSizes[mode].width,
  windowHeight: shared.foxWindowSizes[mode].height,
});

export const foxSizes: Readonly<Record<FoxSizeMode, FoxSizeSpec>> = {
  taskbar: { ...windowSize("taskbar"), characterWidth: 72, characterHeight: 48 },
  small: { ...windowSize("small"), characterWidth: 122, characterHeight: 96 },
  big: { ...windowSize("big"), characterWidth: 244, characterHeight: 192 },
};
