// What the settings page hands its tabs: its copy of the settings, a change that waits for Save,
// and a change that is stored at once.
export interface PageValues {
  values: Record<string, string>;
  /** Changes the page's value only; Save writes it later (for the fields that wait for Save). */
  edit: (key: string, value: string) => void;
  /** Changes the page's value and stores it at once. */
  storeNow: (key: string, value: string) => Promise<void>;
}

export const settingsTabs = ["skills", "memory", "general", "ai", "connections", "about"] as const;
export type SettingsTab = (typeof settingsTabs)[number];

export function isSettingsTab(value: string | null | undefined): value is SettingsTab {
  return typeof value === "string" && (settingsTabs as readonly string[]).includes(value);
}

/** The tabs that show the save bar. */
export const tabsWithSave: readonly SettingsTab[] = ["general", "ai", "connections"];

/** The settings written by Save, in this order, each only when the page holds a value for it. */
export const saveKeys = [
  "app.timezone",
  "checkin.morning",
  "checkin.midday",
  "checkin.evening",
  "quietHours.start",
  "quietHours.end",
  "llm.enabled",
  "llm.provider",
  "llm.baseUrl",
  "llm.apiKey",
  "llm.model",
  "llm.parserMode",
] as const;

export const languageNames: Record<string, string> = {
  id: "Bahasa Indonesia",
  en: "English",
};

export const savedShowMs = 1500;
export const tokenCheckDelayMs = 800;
export const scanStatusShowMs = 4000;
