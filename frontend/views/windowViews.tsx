// Which view a window's page shows: one view per window label, chosen once per page load. Each
// view comes in its own part of the built page, so a window loads only the code of what it draws.
import type { ComponentType, ReactElement } from "react";
import { ownWindowLabel } from "../bridge/windowOps";
import { windowLabels } from "../bridge/windowLabels";

export type WindowView = ComponentType;

/** Loads the view of a window label; any other label (or none) is the main window. */
export function loadViewForLabel(label: string | null | undefined): Promise<WindowView> {
  switch (label) {
    case windowLabels.fox:
      return import("../fox/FoxWindow").then((m) => m.FoxWindow);
    case windowLabels.quickAdd:
      return import("./QuickAddWindow").then((m) => m.QuickAddWindow);
    case windowLabels.chat:
      return import("./ChatWindow").then((m) => m.ChatWindow);
    default:
      return import("./MainApp").then((m) => m.MainApp);
  }
}

/** The current window's label, the main window's when it cannot be read. */
export function currentWindowLabel(): string {
  return ownWindowLabel() ?? windowLabels.main;
}

/** The view of the current window, once loaded, as an element to render once into #root. */
export async function selectWindowView(): Promise<ReactElement> {
  const View = await loadViewForLabel(currentWindowLabel());
  return <View />;
}
