// The page's wrappers of the window commands, the fox commands and quit_app. Each returns the
// invoke call unchanged, so a failure reaches the caller as it came.
import { getPlatform } from "./platform";

export const windowBridge = {
  openMain: () => getPlatform().invoke<null>("open_main", {}),
  openQuickAdd: () => getPlatform().invoke<null>("open_quick_add", {}),
  closeQuickAdd: () => getPlatform().invoke<null>("close_quick_add", {}),
  openChat: () => getPlatform().invoke<null>("open_chat", {}),
  closeChat: () => getPlatform().invoke<null>("close_chat", {}),
  showFox: (visible: boolean) => getPlatform().invoke<null>("show_fox", { visible }),
  setFoxSize: (width: number, height: number) => getPlatform().invoke<null>("set_fox_size", { width, height }),
  isFoxVisible: () => getPlatform().invoke<boolean>("is_fox_visible", {}),
  quit: () => getPlatform().invoke<null>("quit_app", {}),
};
