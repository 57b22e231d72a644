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

  it("one submission stores one fact: Enter then Enter, or Enter then Tambah, while the write runs", async () => {
    ({ cleanup: stop } = await startPage());
    await show();
    const addInput = within(section("habit")).getByPlaceholderText("Tambah fakta baru...") as HTMLInputElement;
    fireEvent.change(addInput, { target: { value: "bangun pagi" } });
    fireEvent.keyDown(addInput, { key: "Enter" });
    fireEvent.keyDown(addInput, { key: "Enter" });
    await waitFor(() => expect(addInput.value).toBe(""));
    fireEvent.change(addInput, { target: { value: "olahraga sore" } });
    fireEvent.keyDown(addInput, { key: "Enter" });
    fireEvent.click(within(section("habit")).getByText("Tambah"));
    await waitFor(() => expect(addInput.value).toBe(""));
    await waitFor(() => expect(listed("habit")).toEqual(expect.arrayContaining(["bangun pagi", "olahraga sore"])));
    expect((await rows()).filter((r) => r[2] === "habit").map((r) => r[1]).sort()).toEqual(["bangun pagi", "olahraga sore"]);

    // what is typed while a fact is being written stays in the entry, for its own submission
    fireEvent.change(addInput, { target: { value: "tidur jam 10" } });
    fireEvent.keyDown(addInput, { key: "Enter" });
    fireEvent.change(addInput, { target: { value: "minum air" } });
    fireEvent.keyDown(addInput, { key: "Enter" });
    await waitFor(() => expect(listed("habit")).toContain("tidur jam 10"));
    expect(addInput.value).toBe("minum air");
    fireEvent.keyDown(addInput, { key: "Enter" });
    await waitFor(() => expect(addInput.value).toBe(""));
    expect((await rows()).filter((r) => r[2] === "habit")).toHaveLength(4);
  });

  it("Enter writes a field the store holds otherwise, even untouched; nothing is written when the store already says it", async () => {
    ({ cleanup: stop } = await startPage());
    const db = await getDb();
    await upsertMemory({ key: "profile:name", value: "nama:Budi", category: "identity", confidence: 0.6, source: "chat" });
    await upsertMemory({ key: "profile:role", value: "Peran: desainer", category: "identity", confidence: 1, source: "manual" });
    await db.execute("UPDATE memories SET updated_at = '2020-01-01 00:00:00'");
    await show();
    await waitFor(() => expect(profileInput("profile:name").value).toBe("Budi"));
    const stamps = async () =>
      Object.fromEntries(
        (await db.select<{ key: string; updated_at: string }>("SELECT key, updated_at FROM memories")).map((r) => [r.key, r.updated_at]),
      );

    // leaving a field without typing writes nothing
    fireEvent.blur(profileInput("profile:name"));
    fireEvent.blur(profileInput("profile:role"));
    // Enter on the role, stored just as shown, writes nothing either
    fireEvent.keyDown(profileInput("profile:role"), { key: "Enter" });
    await new Promise((r) => setTimeout(r, 100));
    expect(await stamps()).toEqual({ "profile:name": "2020-01-01 00:00:00", "profile:role": "2020-01-01 00:00:00" });

    // Enter on the name stores it as the field would
    fireEvent.keyDown(profileInput("profile:name"), { key: "Enter" });
    await waitFor(async () => expect(await rows()).toContainEqual(["profile:name", "Nama: Budi", "identity", 1, "manual"]));
    expect((await stamps())["profile:role"]).toBe("2020-01-01 00:00:00");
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
