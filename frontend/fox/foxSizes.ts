// The fox's three size modes: the fox window's logical size and the sprite box inside it.
import type { FoxSizeMode } from "../store/settings";

export interface FoxSizeSpec {
  windowWidth: number;
  windowHeight: number;
  characterWidth: number;
  characterHeight: number;
}

export const foxSizes: Readonly<Record<FoxSizeMode, FoxSizeSpec>> = {
  taskbar: { windowWidth: 96, windowHeight: 64, characterWidth: 72, characterHeight: 48 },
  small: { windowWidth: 136, windowHeight: 118, characterWidth: 122, characterHeight: 96 },
  big: { windowWidth: 264, windowHeight: 228, characterWidth: 244, characterHeight: 192 },
};
