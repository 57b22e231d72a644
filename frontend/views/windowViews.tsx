// Which view a window's page shows: one view per window label, chosen once per page load.
import type { ReactElement } from "react";
import { ownWindowLabel } from "../bridge/windowOps";
import { windowLabels } from "../bridge/windowLabels";
import { MainApp } from "./MainApp";
import { QuickAddWindow } from "./QuickAddWindow";
import { ChatWindow } from "./ChatWindow";
import { FoxWindow } from "../fox/FoxWindow";

export type WindowView = typeof MainApp | typeof QuickAddWindow | typeof ChatWindow | typeof FoxWindow;

/** The view of a window label; any other label (or none) is the main window. */
export function viewForLabel(label: string | null | undefined): WindowView {
  switch (label) {
    case windowLabels.fox:
      return FoxWindow;
    case windowLabels.quickAdd:
      return QuickAddWindow;
    case windowLabels.chat:
      return ChatWindow;
    default:
      return MainApp;
  }
}

/** The current window's label, the main window's when it cannot be read. */
export function currentWindowLabel(): string {
  return ownWindowLabel() ?? windowLabels.main;
}

/** The view of the current window, as an element to render once into #root. */
export function selectWindowView(): ReactElement {
  const View = viewForLabel(currentWindowLabel());
  return <View />;
}
