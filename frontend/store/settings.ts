// The settings store and the once-keys.
//
// Every setting is a text value under a fixed key of the `settings` table; typed readers turn the
// texts into booleans, numbers and choices with defaults and clamps. Nothing is cached: each read
// queries the table, so a write from one page is seen by the next read of any page. The two secret
// settings are protected by the host before they reach the table and read back plain.
import { secretStore } from "../bridge/services";
import { decimalToNumber } from "./decimal";
import { defaultLlmBaseUrl, getDb, sqlNow } from "./db";

export { defaultLlmBaseUrl };

export const allowedSettingKeys = [
  "app.timezone",
  "app.language",
  "checkin.morning",
  "checkin.midday",
  "checkin.evening",
  "quietHours.start",
  "quietHours.end",
  "fox.enabled",
  "fox.size",
  "fox.gravityMode",
  "fox.appearance",
  "fox.x",
  "fox.y",
  "llm.enabled",
  "llm.provider",
  "llm.baseUrl",
  "llm.apiKey",
  "llm.model",
  "llm.timeoutMs",
  "llm.maxTokens",
  "llm.temperature",
  "llm.parserMode",
  "telegram.enabled",
  "telegram.botToken",
  "telegram.allowedChatId",
  "telegram.shareEnabled",
  "telegram.shareFolder",
  "activity.mode",
  "privacy.allowInternet",
  "learning.enabled",
  "notify.enabled",
  "skill.fileWorkspace",
] as const;

export type SettingKey = (typeof allowedSettingKeys)[number];

/** The settings kept protected at rest. */
export const secretSettingKeys: readonly SettingKey[] = ["llm.apiKey", "telegram.botToken"];

export const skillFlagPattern = /^skill\.[a-z0-9_]+\.(enabled|auto)$/;

export const llmProviders = ["none", "lanemux", "ollama", "openai_compatible"] as const;
export type LlmProvider = (typeof llmProviders)[number];

export const parserModes = ["rule_based_only", "rule_based_with_llm_fallback", "llm_first_with_rule_fallback"] as const;
export type ParserMode = (typeof parserModes)[number];

export const foxSizeModes = ["taskbar", "small", "big"] as const;
export type FoxSizeMode = (typeof foxSizeModes)[number];

export const foxGravityModes = ["floor", "sticky"] as const;
export type FoxGravityMode = (typeof foxGravityModes)[number];

export const foxAppearances = ["base", "wizard", "firefighter", "police", "glasses"] as const;
export type FoxAppearance = (typeof foxAppearances)[number];

export const activityModes = ["off", "local", "hybrid"] as const;
export type ActivityMode = (typeof activityModes)[number];

export type Language = "id" | "en";

export interface LlmSettings {
  enabled: boolean;
  provider: LlmProvider;
  baseUrl: string;
  apiKey: string | null;
  model: string;
  timeoutMs: number;
  maxTokens: number;
  temperature: number;
  parserMode: ParserMode;
  /**
   * Set when a key is stored but the credential store would not give it back (locked, prompt
   * cancelled): the store's text. `apiKey` is then null, and nothing may go out as if there were
   * no key.
   */
  apiKeyUnreadable?: string;
}

export interface FoxSettings {
  size: FoxSizeMode;
  gravityMode: FoxGravityMode;
  appearance: FoxAppearance;
  x: number;
  y: number;
}

export interface ScheduleSettings {
  morning: string;
  midday: string;
  evening: string;
  quietHoursStart: string;
  quietHoursEnd: string;
}

const allowedSet = new Set<string>(allowedSettingKeys);
const secretSet = new Set<string>(secretSettingKeys);

/** True exactly for the fixed setting keys (skill switches are not among them). */
export function isSettingKey(key: string): key is SettingKey {
  return typeof key === "string" && allowedSet.has(key);
}

function assertSettingKey(key: string): void {
  if (!isSettingKey(key)) throw new Error(`Unknown setting key: ${key}`);
}

// ---------------------------------------------------------------------------------------------
// Typed readers over a stored text (undefined or null when the key is missing).

export function readBool(text: string | null | undefined, fallback: boolean): boolean {
  if (text === undefined || text === null) return fallback;
  return text === "true" || text === "1";
}

export function readNumber(text: string | null | undefined, fallback: number): number {
  if (text === undefined || text === null) return fallback;
  if (text.trim() === "") return 0;
  const n = decimalToNumber(text);
  return Number.isNaN(n) ? fallback : n;
}

export function readClamped(text: string | null | undefined, fallback: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, readNumber(text, fallback)));
}

export function readEnum<T extends string>(text: string | null | undefined, values: readonly T[], fallback: T): T {
  if (text === undefined || text === null) return fallback;
  return (values as readonly string[]).includes(text) ? (text as T) : fallback;
}

function textOr(text: string | null | undefined, fallback: string): string {
  return text === undefined || text === null || text === "" ? fallback : text;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing rows.

/**
 * A secret setting that the system's credential store would not keep (`store`: the row was left as
 * it was) or would not give back (`read`). The message is the store's own text.
 */
export class SecretStoreError extends Error {
  constructor(
    readonly key: string,
    readonly action: "store" | "read",
    message: string,
  ) {
    super(message);
    this.name = "SecretStoreError";
  }
}

function failureText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

async function plainSecret(key: string, stored: string): Promise<string> {
  const secrets = secretStore();
  if (!secrets.isProtected(stored)) return stored;
  try {
    return await secrets.unprotect(key, stored);
  } catch (e) {
    throw new SecretStoreError(key, "read", failureText(e));
  }
}

// An empty secret is stored as it stands; protecting it still lets the secret store drop the value
// it held before, so a cleared key does not linger there. A refusal of the store (locked, prompt
// cancelled, no store at all) throws before the row is touched.
async function storedForm(key: string, value: string): Promise<string> {
  if (!secretSet.has(key)) return value;
  let stored: string;
  try {
    stored = await secretStore().protect(key, value);
  } catch (e) {
    throw new SecretStoreError(key, "store", failureText(e));
  }
  return value === "" ? "" : stored;
}

/**
 * Every row of the table, allowed keys, skill switches and other rows alike; the secrets plain.
 * A secret whose protected value cannot be read back is left out (its readers then see it missing)
 * rather than failing every reader built on this map.
 */
export async function getAllSettings(): Promise<Record<string, string>> {
  return (await readAllSettings(secretSet)).values;
}

/**
 * Every row as `getAllSettings` gives it, less the secrets: for readers that need none, so that they
 * make no trip to the credential store (which, locked, asks the user to unlock it).
 */
export async function getSettingsWithoutSecrets(): Promise<Record<string, string>> {
  return (await readAllSettings(noSecrets)).values;
}

/** The whole table as `getAllSettings` gives it, and why each secret left out could not be read. */
export interface CheckedSettings {
  values: Record<string, string>;
  /** By secret key: the store's text for a secret that is stored but could not be read back. */
  unreadable: Record<string, string>;
}

/** `getAllSettings`, telling which stored secrets could not be read instead of hiding them. */
export function getAllSettingsChecked(): Promise<CheckedSettings> {
  return readAllSettings(secretSet);
}

// The whole table, with the secrets named in `plain` read back plain and the others left out. The
// readers that need no secret ask for none: each secret read is a trip to the system's key store
// (which may ask the user to unlock it, and which the fox window may not reach at all).
async function readAllSettings(plain: ReadonlySet<string>): Promise<CheckedSettings> {
  const db = await getDb();
  return plainRows(await db.select<{ key: string; value: string }>("SELECT key, value FROM settings"), plain);
}

/**
 * The values of the keys named (a missing row is left out), less the secrets: one small read for a
 * reader that runs often and needs only a few settings.
 */
export async function getSettingsNamedWithoutSecrets(keys: readonly string[]): Promise<Record<string, string>> {
  if (keys.length === 0) return {};
  const db = await getDb();
  const marks = keys.map((_, i) => `$${i + 1}`).join(", ");
  const rows = await db.select<{ key: string; value: string }>(`SELECT key, value FROM settings WHERE key IN (${marks})`, [...keys]);
  return (await plainRows(rows, noSecrets)).values;
}

async function plainRows(rows: { key: string; value: string }[], plain: ReadonlySet<string>): Promise<CheckedSettings> {
  const values: Record<string, string> = {};
  const unreadable: Record<string, string> = {};
  for (const { key, value } of rows) {
    if (secretSet.has(key)) {
      if (!plain.has(key)) continue;
      try {
        values[key] = await plainSecret(key, value);
      } catch (e) {
        console.warn(`secret setting ${key} could not be read:`, e);
        unreadable[key] = failureText(e);
      }
    } else {
      values[key] = value;
    }
  }
  return { values, unreadable };
}

/** The value of one allowed key, or null when its row is missing. */
export async function getSetting(key: SettingKey | string): Promise<string | null> {
  assertSettingKey(key);
  const db = await getDb();
  const rows = await db.select<{ key: string; value: string }>("SELECT key, value FROM settings WHERE key = $1", [key]);
  if (rows.length === 0) return null;
  const value = rows[0].value;
  return secretSet.has(key) ? plainSecret(key, value) : value;
}

const upsert =
  `INSERT INTO settings (key, value, updated_at) VALUES ($1, $2, ${sqlNow}) ` +
  `ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = ${sqlNow}`;

export type SettingValue = string | number | boolean;

function settingText(key: string, value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  throw new Error(`Invalid value for setting ${key}: ${value === null ? "null" : typeof value}`);
}

/** Writes one allowed key (a secret is protected first). */
export async function setSetting(key: SettingKey | string, value: SettingValue): Promise<void> {
  assertSettingKey(key);
  const text = settingText(key, value);
  const stored = await storedForm(key, text);
  const db = await getDb();
  await db.execute(upsert, [key, stored]);
}

/** Writes the pairs in order, each after the one before; the first failure stops the rest. */
export async function setSettings(pairs: Iterable<readonly [SettingKey | string, SettingValue]>): Promise<void> {
  for (const [key, value] of pairs) await setSetting(key, value);
}

/** Writes one skill switch `skill.<id>.enabled` or `skill.<id>.auto`. */
export async function setSkillFlag(key: string, value: boolean | string): Promise<void> {
  if (typeof key !== "string" || !skillFlagPattern.test(key)) throw new Error(`Invalid skill flag key: ${key}`);
  const text = settingText(key, value);
  const db = await getDb();
  await db.execute(upsert, [key, text]);
}

// ---------------------------------------------------------------------------------------------
// Composite and single-key readers.

const noSecrets: ReadonlySet<string> = new Set();
const llmSecrets: ReadonlySet<string> = new Set(["llm.apiKey"]);

export async function getLlmSettings(): Promise<LlmSettings> {
  const { values: s, unreadable } = await readAllSettings(llmSecrets);
  const settings: LlmSettings = {
    enabled: readBool(s["llm.enabled"], false),
    provider: readEnum(s["llm.provider"], llmProviders, "none"),
    baseUrl: textOr(s["llm.baseUrl"], defaultLlmBaseUrl),
    apiKey: s["llm.apiKey"] ?? null,
    model: textOr(s["llm.model"], "auto"),
    timeoutMs: readClamped(s["llm.timeoutMs"], 60000, 1000, 120000),
    maxTokens: readClamped(s["llm.maxTokens"], 800, 1, 4000),
    temperature: readClamped(s["llm.temperature"], 0.2, 0, 2),
    parserMode: readEnum(s["llm.parserMode"], parserModes, "rule_based_with_llm_fallback"),
  };
  if (unreadable["llm.apiKey"] !== undefined) settings.apiKeyUnreadable = unreadable["llm.apiKey"];
  return settings;
}

export async function getFoxSettings(): Promise<FoxSettings> {
  const { values: s } = await readAllSettings(noSecrets);
  return {
    size: readEnum(s["fox.size"], foxSizeModes, "small"),
    gravityMode: readEnum(s["fox.gravityMode"], foxGravityModes, "floor"),
    appearance: readEnum(s["fox.appearance"], foxAppearances, "base"),
    x: readNumber(s["fox.x"], 0),
    y: readNumber(s["fox.y"], 0),
  };
}

export async function getScheduleSettings(): Promise<ScheduleSettings> {
  const { values: s } = await readAllSettings(noSecrets);
  return {
    morning: textOr(s["checkin.morning"], "08:30"),
    midday: textOr(s["checkin.midday"], "13:00"),
    evening: textOr(s["checkin.evening"], "18:30"),
    quietHoursStart: textOr(s["quietHours.start"], "22:00"),
    quietHoursEnd: textOr(s["quietHours.end"], "07:00"),
  };
}

export async function getActivityMode(): Promise<ActivityMode> {
  return readEnum(await getSetting("activity.mode"), activityModes, "hybrid");
}

export async function isInternetAllowed(): Promise<boolean> {
  return readBool(await getSetting("privacy.allowInternet"), true);
}

export async function isLearningEnabled(): Promise<boolean> {
  return readBool(await getSetting("learning.enabled"), true);
}

export async function isNotifyEnabled(): Promise<boolean> {
  return readBool(await getSetting("notify.enabled"), true);
}

export async function getLanguage(): Promise<Language> {
  return (await getSetting("app.language")) === "en" ? "en" : "id";
}

export const SettingsStore = {
  isSettingKey,
  getAllSettings,
  getAllSettingsChecked,
  getSettingsWithoutSecrets,
  getSetting,
  setSetting,
  setSettings,
  setSkillFlag,
  getLlmSettings,
  getFoxSettings,
  getScheduleSettings,
  getActivityMode,
  isInternetAllowed,
  isLearningEnabled,
  isNotifyEnabled,
  getLanguage,
} as const;

// ---------------------------------------------------------------------------------------------
// Once-keys: claimed at most once, never released.

/** True when this call claimed the key; false when it had been claimed before. */
export async function claimOnceKey(key: string): Promise<boolean> {
  const db = await getDb();
  const r = await db.execute("INSERT OR IGNORE INTO once_keys (key) VALUES ($1)", [key]);
  return (r?.rowsAffected ?? 0) > 0;
}

export const OnceKeys = { claimOnceKey } as const;
