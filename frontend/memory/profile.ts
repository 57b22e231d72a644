// The three quick profile fields of the memory page: identity facts under fixed keys, stored as
// "{prefix}: {text}" so that they read as sentences in the assistant's prompt.
import { deleteMemory, upsertMemory, type MemoryGroups, type MemoryRecord } from "./memories";

export interface ProfileField {
  key: string;
  labelKey: string;
  prefix: string;
}

export const profileFields: readonly ProfileField[] = [
  { key: "profile:name", labelKey: "mem.field.name", prefix: "Nama" },
  { key: "profile:role", labelKey: "mem.field.role", prefix: "Peran" },
  { key: "profile:style", labelKey: "mem.field.style", prefix: "Gaya kerja" },
];

export const profileKeyPrefix = "profile:";

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** A stored value without its leading "{prefix}:" (any case, any spaces around the colon). */
export function stripProfilePrefix(value: string, prefix: string): string {
  return value.replace(new RegExp(`^${escapeRegExp(prefix)}\\s*:\\s*`, "i"), "");
}

/** The stored memory of a profile field, whatever category it was filed under. */
export function findProfileMemory(groups: MemoryGroups, field: ProfileField): MemoryRecord | undefined {
  for (const list of Object.values(groups)) {
    const found = list.find((m) => m.key === field.key);
    if (found) return found;
  }
  return undefined;
}

/** The text a profile field shows for the loaded memories. */
export function profileFieldText(groups: MemoryGroups, field: ProfileField): string {
  const m = findProfileMemory(groups, field);
  return m ? stripProfilePrefix(m.value, field.prefix) : "";
}

/**
 * Stores a profile field's text: a non-empty text as "{prefix}: {text}" under the field's key, an
 * empty one deletes the field's memory. Gives whether anything was written.
 */
export async function saveProfileField(groups: MemoryGroups, field: ProfileField, text: string): Promise<boolean> {
  const trimmed = text.trim();
  const existing = findProfileMemory(groups, field);
  if (trimmed === "") {
    if (!existing) return false;
    await deleteMemory(existing.id);
    return true;
  }
  const value = `${field.prefix}: ${trimmed}`;
  const unchanged =
    existing && existing.value === value && existing.category === "identity" && existing.confidence === 1 && existing.source === "manual";
  if (unchanged) return false;
  await upsertMemory({ key: field.key, value, category: "identity", confidence: 1, source: "manual" });
  return true;
}
