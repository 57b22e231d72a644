import { describe, expect, it } from "vitest";
import { useNodePlatform } from "../testing/setup";
import { groupMemories, listMemories, upsertMemory } from "./memories";
import { profileFieldText, profileFields, saveProfileField, stripProfilePrefix } from "./profile";

useNodePlatform();

const [nameField, roleField, styleField] = profileFields;

describe("profile fields", () => {
  it("saves under the field's key with its prefix, shows the text without it, and clearing deletes", async () => {
    expect(await saveProfileField(await groupMemories(), nameField, "  Budi  ")).toBe(true);
    expect((await listMemories()).map((m) => [m.key, m.value, m.category, m.confidence, m.source])).toEqual([
      ["profile:name", "Nama: Budi", "identity", 1, "manual"],
    ]);
    expect(profileFieldText(await groupMemories(), nameField)).toBe("Budi");
    expect(profileFieldText(await groupMemories(), roleField)).toBe("");

    // a second save replaces the fact in place
    const [first] = await listMemories();
    await saveProfileField(await groupMemories(), nameField, "Budi Santoso");
    expect((await listMemories()).map((m) => [m.id, m.value])).toEqual([[first.id, "Nama: Budi Santoso"]]);
    // the same text again writes nothing
    expect(await saveProfileField(await groupMemories(), nameField, "Budi Santoso ")).toBe(false);

    await upsertMemory({ value: "suka kopi", category: "identity" });
    expect(await saveProfileField(await groupMemories(), nameField, "   ")).toBe(true);
    expect((await listMemories()).map((m) => m.value)).toEqual(["suka kopi"]);
    // clearing a field that has no memory writes nothing
    expect(await saveProfileField(await groupMemories(), styleField, "")).toBe(false);
  });

  it("reads a profile fact another writer filed, whatever its category and prefix spelling", async () => {
    await upsertMemory({ key: "profile:style", value: "GAYA KERJA :   fokus pagi", category: "work_pattern" });
    expect(profileFieldText(await groupMemories(), styleField)).toBe("fokus pagi");
    await saveProfileField(await groupMemories(), styleField, "fokus malam");
    expect((await listMemories()).map((m) => [m.key, m.value, m.category])).toEqual([["profile:style", "Gaya kerja: fokus malam", "identity"]]);
  });

  it.each([
    ["Nama: Budi", "Nama", "Budi"],
    ["nama:Budi", "Nama", "Budi"],
    ["Nama :  Budi: ketua", "Nama", "Budi: ketua"],
    ["Budi", "Nama", "Budi"],
    ["Namanya Budi", "Nama", "Namanya Budi"],
    ["Peran: PM", "Nama", "Peran: PM"],
    ["gaya kerja: santai", "Gaya kerja", "santai"],
  ])("stripProfilePrefix(%j, %j) = %j", (value, prefix, expected) => {
    expect(stripProfilePrefix(value, prefix)).toBe(expected);
  });
});
