// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { getDb } from "../store/db";
import { renderAt, startPage } from "../views/test-support";
import { listMemories, upsertMemory } from "./memories";
import { MemoryPage } from "./MemoryPage";

let stop: (() => void) | null = null;

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  stop?.();
  stop = null;
});

async function show() {
  const view = renderAt("/settings?tab=memory", <MemoryPage />);
  await waitFor(() => expect(document.querySelector("[data-category='knowledge']")).not.toBeNull());
  return view;
}

const section = (category: string) => document.querySelector(`[data-category='${category}']`) as HTMLElement;
const listed = (category: string) => [...section(category).querySelectorAll(".mem-value")].map((el) => el.textContent);
const profileInput = (key: string) => document.querySelector(`[data-profile='${key}']`) as HTMLInputElement;
const rows = async () => (await listMemories()).map((m) => [m.key, m.value, m.category, m.confidence, m.source]);

describe("memory page", () => {
  it("saves a profile field on blur and on Enter, shows it without its prefix, keeps it out of the list, and clearing deletes", async () => {
    ({ cleanup: stop } = await startPage());
    await upsertMemory({ key: "chat:identity:kota", value: "tinggal di Bandung", category: "identity", source: "chat" });
    await show();
    await waitFor(() => expect(listed("identity")).toEqual(["tinggal di Bandung"]));
    expect(within(section("identity")).getByText("Nama")).toBeTruthy();
    expect(within(section("identity")).getByText("Gaya kerja")).toBeTruthy();

    fireEvent.change(profileInput("profile:name"), { target: { value: " Budi " } });
    fireEvent.blur(profileInput("profile:name"));
    await waitFor(async () => expect(await rows()).toContainEqual(["profile:name", "Nama: Budi", "identity", 1, "manual"]));
    await waitFor(() => expect(profileInput("profile:name").value).toBe("Budi"));
    fireEvent.change(profileInput("profile:role"), { target: { value: "desainer" } });
    fireEvent.keyDown(profileInput("profile:role"), { key: "Enter" });
    await waitFor(async () => expect(await rows()).toContainEqual(["profile:role", "Peran: desainer", "identity", 1, "manual"]));
    // the profile facts count in the store but are not listed; the head counts the listed facts
    expect(listed("identity")).toEqual(["tinggal di Bandung"]);
    expect(section("identity").querySelector(".mem-count")!.textContent).toBe("1");

    // shown again (a fresh mount reads the store)
    cleanup();
    await show();
    await waitFor(() => expect(profileInput("profile:name").value).toBe("Budi"));
    expect(profileInput("profile:role").value).toBe("desainer");

    fireEvent.change(profileInput("profile:name"), { target: { value: "  " } });
    fireEvent.keyDown(profileInput("profile:name"), { key: "Enter" });
    await waitFor(async () => expect((await rows()).map((r) => r[0])).not.toContain("profile:name"));
    // the blur after Enter writes nothing more
    fireEvent.blur(profileInput("profile:name"));
    await waitFor(() => expect(profileInput("profile:name").value).toBe(""));
    expect((await rows()).map((r) => r[0])).not.toContain("profile:name");
  });

  it("adds a fact by button and by Enter, shows its source, and deletes a row", async () => {
    ({ cleanup: stop } = await startPage());
    await upsertMemory({ key: "qa:apa itu rekursi", value: "fungsi yang manggil dirinya", category: "knowledge", source: "chat" });
    await upsertMemory({ key: "pattern:stale_keyword:laporan", value: "sering nunda laporan", category: "work_pattern" });
    await show();
    await waitFor(() => expect(listed("knowledge")).toEqual(["fungsi yang manggil dirinya"]));
    expect(listed("habit")).toEqual(["sering nunda laporan"]);
    // no source, no tag
    expect(section("habit").querySelector(".mem-src")).toBeNull();
    expect(within(section("activity")).getByText("Tavo belum tau apa-apa di sini.")).toBeTruthy();

    const addInput = within(section("activity")).getByPlaceholderText("Tambah fakta baru...") as HTMLInputElement;
    fireEvent.change(addInput, { target: { value: "  pakai Figma tiap hari " } });
    fireEvent.keyDown(addInput, { key: "Enter" });
    await waitFor(() => expect(listed("activity")).toEqual(["pakai Figma tiap hari"]));
    expect(addInput.value).toBe("");
    expect(section("activity").querySelector(".mem-src")!.textContent).toBe("manual");
    expect(await rows()).toContainEqual([null, "pakai Figma tiap hari", "activity", 1, "manual"]);

    const prefInput = within(section("preference")).getByPlaceholderText("Tambah fakta baru...") as HTMLInputElement;
    fireEvent.click(within(section("preference")).getByText("Tambah"));
    fireEvent.change(prefInput, { target: { value: "   " } });
    fireEvent.click(within(section("preference")).getByText("Tambah"));
    fireEvent.change(prefInput, { target: { value: '<script>alert(1)</script>' } });
    fireEvent.click(within(section("preference")).getByText("Tambah"));
    await waitFor(() => expect(listed("preference")).toEqual(["<script>alert(1)</script>"]));
    expect(section("preference").querySelector("script")).toBeNull();
    expect((await rows()).filter((r) => r[2] === "preference")).toHaveLength(1);

    fireEvent.click(within(section("knowledge")).getByTitle("Hapus"));
    await waitFor(() => expect(listed("knowledge")).toEqual([]));
    expect((await rows()).map((r) => r[0])).not.toContain("qa:apa itu rekursi");
  });

  it("keeps the typed fact when it cannot be written", async () => {
    ({ cleanup: stop } = await startPage());
    await show();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await (await getDb()).execute("DROP TABLE memories");
    const addInput = within(section("habit")).getByPlaceholderText("Tambah fakta baru...") as HTMLInputElement;
    fireEvent.change(addInput, { target: { value: "bangun pagi" } });
    fireEvent.click(within(section("habit")).getByText("Tambah"));
    fireEvent.change(profileInput("profile:name"), { target: { value: "Budi" } });
    fireEvent.blur(profileInput("profile:name"));
    // both writes and the reloads after them fail; the page still shows what was typed
    await waitFor(() => expect(warn).toHaveBeenCalledTimes(4));
    expect(addInput.value).toBe("bangun pagi");
    expect(profileInput("profile:name").value).toBe("Budi");
    expect(screen.getAllByText("Tavo belum tau apa-apa di sini.")).toHaveLength(5);
  });
});
