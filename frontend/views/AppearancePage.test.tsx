// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import type { NodePlatform } from "../testing/nodePlatform";
import { appEventName } from "../bridge/events";
import { getSetting, setSetting } from "../store/settings";
import { renderAt, startPage } from "./test-support";
import { AppearancePage } from "./AppearancePage";

let p: NodePlatform;
let stop: (() => void) | null = null;
afterEach(() => {
  cleanup();
  stop?.();
  stop = null;
});

async function open() {
  ({ platform: p, cleanup: stop } = await startPage({ commands: { show_fox: null, set_fox_size: null } }));
  await setSetting("fox.appearance", "wizard");
  renderAt("/tampilan", <AppearancePage />);
  await waitFor(() => expect((screen.getByLabelText("Kostum") as HTMLSelectElement).value).toBe("wizard"));
}

const foxEvents = () =>
  p.bus.deliveries.filter((d) => d.event === appEventName && (d.payload as { type?: string }).type === "fox_settings_changed").map((d) => d.payload);
const hostCalls = () => p.calls.filter((c) => c.command === "show_fox" || c.command === "set_fox_size");

describe("AppearancePage", () => {
  it.each([
    ["Ukuran", "big", "fox.size", { command: "set_fox_size", args: { width: 264, height: 228 } }, { size: "big" }],
    ["Ukuran", "taskbar", "fox.size", { command: "set_fox_size", args: { width: 96, height: 64 } }, { size: "taskbar" }],
    ["Kostum", "police", "fox.appearance", null, { appearance: "police" }],
    ["Gravitasi", "sticky", "fox.gravityMode", null, { gravityMode: "sticky" }],
  ])("%s %s is stored, applied to the fox window and announced", async (label, value, key, call, event) => {
    await open();
    fireEvent.change(screen.getByLabelText(label), { target: { value } });
    await waitFor(() => expect(foxEvents()).toEqual([{ type: "fox_settings_changed", ...event }]));
    expect(await getSetting(key)).toBe(value);
    expect(hostCalls()).toEqual(call ? [call] : []);
  });

  it("the switch hides the fox window and announces it", async () => {
    await open();
    const sw = screen.getByRole("switch", { name: "Tampilkan rubah" }) as HTMLInputElement;
    expect(sw.checked).toBe(true);
    fireEvent.click(sw);
    await waitFor(() => expect(foxEvents()).toEqual([{ type: "fox_settings_changed", enabled: false }]));
    expect(await getSetting("fox.enabled")).toBe("false");
    expect(hostCalls()).toEqual([{ command: "show_fox", args: { visible: false } }]);
  });

  it("shows the fox switch on only for a stored \"true\"", async () => {
    await open();
    await setSetting("fox.enabled", "1");
    cleanup();
    renderAt("/tampilan", <AppearancePage />);
    await waitFor(() => expect((screen.getByLabelText("Kostum") as HTMLSelectElement).value).toBe("wizard"));
    expect((screen.getByRole("switch", { name: "Tampilkan rubah" }) as HTMLInputElement).checked).toBe(false);
  });

  it("a failing fox window call stores the choice but announces nothing", async () => {
    await open();
    p.script("set_fox_size", () => {
      throw new Error("no fox window");
    });
    fireEvent.change(screen.getByLabelText("Ukuran"), { target: { value: "big" } });
    await waitFor(async () => expect(await getSetting("fox.size")).toBe("big"));
    await new Promise((r) => setTimeout(r, 20));
    expect(foxEvents()).toEqual([]);
    expect((screen.getByLabelText("Ukuran") as HTMLSelectElement).value).toBe("big");
  });
});
