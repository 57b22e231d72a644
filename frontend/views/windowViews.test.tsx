import { afterEach, describe, expect, it } from "vitest";
import { setPlatform, type Platform } from "../bridge/platform";
import { currentWindowLabel, loadViewForLabel, selectWindowView } from "./windowViews";
import { MainApp } from "./MainApp";
import { QuickAddWindow } from "./QuickAddWindow";
import { ChatWindow } from "./ChatWindow";
import { FoxWindow } from "../fox/FoxWindow";

function platformWithLabel(windowLabel: () => string | null): Platform {
  return { windowLabel } as unknown as Platform;
}

afterEach(() => setPlatform(null));

describe("selectWindowView", () => {
  it.each([
    ["fox", FoxWindow],
    ["quick_add", QuickAddWindow],
    ["chat", ChatWindow],
    ["main", MainApp],
    ["settings", MainApp],
    ["Fox", MainApp],
    ["", MainApp],
    [null, MainApp],
  ])("label %j shows its view", async (label, view) => {
    expect(await loadViewForLabel(label)).toBe(view);
    setPlatform(platformWithLabel(() => label));
    expect((await selectWindowView()).type).toBe(view);
  });

  it("takes the main window when the label cannot be read", async () => {
    setPlatform(
      platformWithLabel(() => {
        throw new Error("no metadata");
      }),
    );
    expect(currentWindowLabel()).toBe("main");
    expect((await selectWindowView()).type).toBe(MainApp);
    setPlatform(null);
    expect((await selectWindowView()).type).toBe(MainApp);
  });
});
