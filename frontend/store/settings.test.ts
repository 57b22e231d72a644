import { describe, expect, it } from "vitest";
import type { NodePlatform } from "../testing/nodePlatform";
import { useNodePlatform } from "../testing/setup";
import { decimalToNumber } from "./decimal";
import { getDb } from "./db";
import {
  allowedSettingKeys,
  claimOnceKey,
  getActivityMode,
  getAllSettings,
  getAllSettingsChecked,
  getFoxSettings,
  getLanguage,
  getLlmSettings,
  getScheduleSettings,
  getSetting,
  getSettingsWithoutSecrets,
  isInternetAllowed,
  isLearningEnabled,
  isNotifyEnabled,
  isSettingKey,
  readBool,
  readClamped,
  readEnum,
  readNumber,
  SecretStoreError,
  setSetting,
  setSettings,
  setSkillFlag,
} from "./settings";

let p: NodePlatform;
useNodePlatform((platform) => (p = platform));

/** Puts a raw text in the table (or removes the row for null), bypassing the store. */
async function store(key: string, value: string | null) {
  const db = await getDb();
  if (value === null) await db.execute("DELETE FROM settings WHERE key = $1", [key]);
  else await db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)", [key, value]);
}
function rawValue(key: string): string | undefined {
  return (p.database().prepare("SELECT value FROM settings WHERE key = ?").get(key) as { value: string } | undefined)?.value;
}

describe("decimal text", () => {
  it.each([
    ["42", 42],
    [" -1.5e2 ", -150],
    ["+.5", 0.5],
    ["7.", 7],
    ["0x10", NaN],
    ["Infinity", NaN],
    ["-Infinity", NaN],
    ["1e999", NaN],
    ["1_000", NaN],
    ["0b11", NaN],
    ["", NaN],
    ["12px", NaN],
  ])("%j reads %s", (text, n) => {
    expect(decimalToNumber(text)).toBe(n);
  });
});

describe("typed readers", () => {
  it("readBool takes exactly true and 1", () => {
    expect([readBool("true", false), readBool("1", false), readBool("TRUE", true), readBool("", true)]).toEqual([
      true,
      true,
      false,
      false,
    ]);
    expect([readBool(undefined, true), readBool(null, false)]).toEqual([true, false]);
  });
  it("readNumber and readClamped", () => {
    expect(readNumber("  3.5 ", 1)).toBe(3.5);
    expect(readNumber("   ", 9)).toBe(0);
    expect(readNumber("abc", 9)).toBe(9);
    expect(readNumber(undefined, 9)).toBe(9);
    expect(readClamped("", 60000, 1000, 120000)).toBe(1000);
  });
  it("readEnum is exact and case-sensitive", () => {
    expect(readEnum("big", ["small", "big"], "small")).toBe("big");
    expect(readEnum("Big", ["small", "big"], "small")).toBe("small");
  });
});

describe("composite readers over the table", () => {
  it("a fresh database gives the seeded values", async () => {
    expect(await getLlmSettings()).toEqual({
      enabled: false,
      provider: "lanemux",
      baseUrl: "http://localhost:20128/v1",
      apiKey: "",
      model: "auto",
      timeoutMs: 60000,
      maxTokens: 800,
      temperature: 0.2,
      parserMode: "rule_based_with_llm_fallback",
    });
    expect(await getFoxSettings()).toEqual({ size: "small", gravityMode: "floor", appearance: "base", x: 0, y: 0 });
    expect(await getScheduleSettings()).toEqual({
      morning: "08:30",
      midday: "13:00",
      evening: "18:30",
      quietHoursStart: "22:00",
      quietHoursEnd: "07:00",
    });
    expect([await getActivityMode(), await getLanguage()]).toEqual(["hybrid", "id"]);
    expect([await isInternetAllowed(), await isLearningEnabled(), await isNotifyEnabled()]).toEqual([true, true, true]);
  });

  it.each([
    ["500", 1000],
    ["500000", 120000],
    ["abc", 60000],
    ["", 1000],
    ["0x7530", 60000],
    ["Infinity", 60000],
    [" 2500.5 ", 2500.5],
  ])("llm.timeoutMs stored as %j reads %s", async (text, ms) => {
    await store("llm.timeoutMs", text);
    expect((await getLlmSettings()).timeoutMs).toBe(ms);
  });

  it("defaults for missing, empty and unknown values", async () => {
    await store("llm.provider", "gpt");
    await store("llm.model", "");
    await store("llm.baseUrl", "");
    await store("fox.size", "huge");
    await store("fox.x", "-120.5");
    await store("checkin.midday", "");
    await store("activity.mode", "Local");
    await store("app.language", "EN");
    await store("learning.enabled", "false");
    await store("notify.enabled", "yes");
    await store("privacy.allowInternet", "1");
    let llm = await getLlmSettings();
    expect([llm.provider, llm.model, llm.baseUrl]).toEqual(["none", "auto", "http://localhost:20128/v1"]);
    const fox = await getFoxSettings();
    expect([fox.size, fox.x]).toEqual(["small", -120.5]);
    expect((await getScheduleSettings()).midday).toBe("13:00");
    expect([await getActivityMode(), await getLanguage()]).toEqual(["hybrid", "id"]);
    expect([await isLearningEnabled(), await isNotifyEnabled(), await isInternetAllowed()]).toEqual([false, false, true]);

    await store("llm.provider", null);
    await store("llm.apiKey", null);
    await store("llm.temperature", "5");
    llm = await getLlmSettings();
    expect([llm.provider, llm.apiKey, llm.temperature]).toEqual(["none", null, 2]);
    await store("app.language", "en");
    expect(await getLanguage()).toBe("en");
  });
});

describe("writers", () => {
  it("setSetting upserts and setSettings writes in order, stopping at the first bad key", async () => {
    await setSetting("fox.x", 640);
    await setSetting("llm.enabled", true);
    expect([rawValue("fox.x"), rawValue("llm.enabled")]).toEqual(["640", "true"]);
    await expect(
      setSettings([
        ["checkin.morning", "06:00"],
        ["nope.key", "x"],
        ["checkin.evening", "20:00"],
      ]),
    ).rejects.toThrow("Unknown setting key: nope.key");
    expect([rawValue("checkin.morning"), rawValue("checkin.evening")]).toEqual(["06:00", "18:30"]);
  });

  it("refuses unknown keys and skill switches as setting keys, and bad skill flag keys, writing nothing", async () => {
    const before = p.database().prepare("SELECT key, value FROM settings ORDER BY key").all();
    await expect(getSetting("skill.web_search.enabled")).rejects.toThrow("Unknown setting key: skill.web_search.enabled");
    await expect(setSetting("skill.web_search.enabled", "true")).rejects.toThrow(
      "Unknown setting key: skill.web_search.enabled",
    );
    await expect(setSetting("llm.secret", "x")).rejects.toThrow("Unknown setting key: llm.secret");
    for (const bad of ["skill.Web_search.enabled", "skill.web-search.auto", "skill..enabled", "skill.x.on", "fox.size"]) {
      await expect(setSkillFlag(bad, true)).rejects.toThrow(`Invalid skill flag key: ${bad}`);
    }
    expect(p.database().prepare("SELECT key, value FROM settings ORDER BY key").all()).toEqual(before);
    expect(isSettingKey("skill.fileWorkspace")).toBe(true);
    expect(isSettingKey("skill.web_search.enabled")).toBe(false);
    expect(allowedSettingKeys).toHaveLength(32);
  });

  it("refuses a value that is not a text, number or boolean, writing nothing", async () => {
    const before = p.database().prepare("SELECT key, value FROM settings ORDER BY key").all();
    const cases: [() => Promise<void>, string][] = [
      [() => setSetting("fox.size", null as never), "Invalid value for setting fox.size: null"],
      [() => setSetting("llm.model", undefined as never), "Invalid value for setting llm.model: undefined"],
      [() => setSetting("llm.apiKey", { key: "sk" } as never), "Invalid value for setting llm.apiKey: object"],
      [() => setSkillFlag("skill.web_search.enabled", undefined as never), "Invalid value for setting skill.web_search.enabled: undefined"],
    ];
    for (const [op, message] of cases) await expect(op()).rejects.toThrow(message);
    expect(p.database().prepare("SELECT key, value FROM settings ORDER BY key").all()).toEqual(before);
    expect(p.secrets.vault.size).toBe(0);
  });

  it("skill flags are stored as text and appear in the full map", async () => {
    await setSkillFlag("skill.web_search.enabled", false);
    await setSkillFlag("skill.run_shell.auto", "true");
    const all = await getAllSettings();
    expect([all["skill.web_search.enabled"], all["skill.run_shell.auto"]]).toEqual(["false", "true"]);
  });
});

describe("secrets at rest", () => {
  it("a written secret never lands plain in the table and reads back plain", async () => {
    await setSetting("llm.apiKey", "sk-live-123");
    await setSetting("telegram.botToken", "123:ABC");
    expect(rawValue("llm.apiKey")).toBe("keyring:v1:llm.apiKey");
    expect(rawValue("telegram.botToken")).toBe("keyring:v1:telegram.botToken");
    const dump = JSON.stringify(p.database().prepare("SELECT * FROM settings").all());
    expect(dump).not.toContain("sk-live-123");
    expect(dump).not.toContain("123:ABC");
    expect(await getSetting("llm.apiKey")).toBe("sk-live-123");
    expect((await getAllSettings())["telegram.botToken"]).toBe("123:ABC");
    expect((await getLlmSettings()).apiKey).toBe("sk-live-123");
  });

  it("an empty secret and a legacy plain secret are kept and read as they stand", async () => {
    await setSetting("llm.apiKey", "sk-old");
    await setSetting("llm.apiKey", "");
    expect(rawValue("llm.apiKey")).toBe("");
    expect(await getSetting("llm.apiKey")).toBe("");
    // the cleared key is gone from the secret store too
    expect(p.secrets.vault.has("llm.apiKey")).toBe(false);
    await store("telegram.botToken", "legacy-plain");
    expect(await getSetting("telegram.botToken")).toBe("legacy-plain");
    await setSetting("telegram.botToken", "legacy-plain");
    expect(rawValue("telegram.botToken")).toBe("keyring:v1:telegram.botToken");
  });

  it("a failing protection writes nothing; an unreadable secret does not break the other readers", async () => {
    await setSetting("telegram.botToken", "123456:kept-before");
    p.secrets.failWith = "keyring locked";
    for (const [key, value] of [
      ["llm.apiKey", "sk-x"],
      ["telegram.botToken", "654321:never-kept"],
    ]) {
      const refused = await setSetting(key, value).then(
        () => null,
        (e: unknown) => e,
      );
      expect(refused).toBeInstanceOf(SecretStoreError);
      expect(refused).toMatchObject({ key, action: "store", message: "keyring locked" });
    }
    // the rows are as they were: the empty seed, and the token kept before
    expect(rawValue("llm.apiKey")).toBe("");
    expect(rawValue("telegram.botToken")).toBe("keyring:v1:telegram.botToken");
    await store("llm.apiKey", "keyring:v1:llm.apiKey");
    await expect(getSetting("llm.apiKey")).rejects.toMatchObject({ key: "llm.apiKey", action: "read", message: "keyring locked" });
    const llm = await getLlmSettings();
    expect([llm.apiKey, llm.model, llm.apiKeyUnreadable]).toEqual([null, "auto", "keyring locked"]);
    const all = await getAllSettingsChecked();
    expect(all.values).not.toHaveProperty("llm.apiKey");
    expect(all.values).not.toHaveProperty("telegram.botToken");
    expect(all.values["llm.model"]).toBe("auto");
    expect(all.unreadable).toEqual({ "llm.apiKey": "keyring locked", "telegram.botToken": "keyring locked" });
    // clearing a secret needs no store, so it works while the store refuses
    await setSetting("telegram.botToken", "");
    expect(rawValue("telegram.botToken")).toBe("");
    p.secrets.failWith = null;
    expect((await getAllSettingsChecked()).unreadable).toEqual({ "llm.apiKey": "secret llm.apiKey not found" });
    expect((await getLlmSettings()).apiKeyUnreadable).toBe("secret llm.apiKey not found");
  });

  it("only the model settings read a secret back, and only the model's key", async () => {
    await setSetting("llm.apiKey", "sk-live-123");
    await setSetting("telegram.botToken", "123:ABC");
    const unprotect = p.secrets.unprotect.bind(p.secrets);
    const read: string[] = [];
    p.secrets.unprotect = async (key, stored) => {
      read.push(key);
      return unprotect(key, stored);
    };
    await getFoxSettings();
    await getScheduleSettings();
    const plain = await getSettingsWithoutSecrets();
    expect(plain).not.toHaveProperty("llm.apiKey");
    expect(plain).not.toHaveProperty("telegram.botToken");
    expect(plain["llm.model"]).toBe("auto");
    expect(read).toEqual([]);
    expect((await getLlmSettings()).apiKey).toBe("sk-live-123");
    expect(read).toEqual(["llm.apiKey"]);
    read.length = 0;
    expect(await getAllSettings()).toMatchObject({ "llm.apiKey": "sk-live-123", "telegram.botToken": "123:ABC" });
    expect(read.sort()).toEqual(["llm.apiKey", "telegram.botToken"]);
  });
});

describe("once-keys", () => {
  it("the first claim wins, later ones change nothing", async () => {
    expect(await claimOnceKey("morning_planning:2026-06-30")).toBe(true);
    const row = p.database().prepare("SELECT * FROM once_keys").all();
    expect(await claimOnceKey("morning_planning:2026-06-30")).toBe(false);
    expect(p.database().prepare("SELECT * FROM once_keys").all()).toEqual(row);
    const both = await Promise.all([claimOnceKey("k2"), claimOnceKey("k2")]);
    expect(both.sort()).toEqual([false, true]);
  });
});
