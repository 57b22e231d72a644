// A desktop session with no credential store at all: the program runs on a session bus of its own
// that has no Secret Service on it and can start none. A bot token that Telegram accepts and an API
// key typed on the AI tab must both be named as not saved, neither may reach the settings table,
// and nothing that needs them is switched on. Once both are cleared, Save succeeds and the
// refusals shown before go.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { waitFor } from "./harness";
import { clickAt, typeInto as typeIntoField } from "./input";
import { screens, usePagesApp } from "./pages";
import { startFakeTelegram, type FakeTelegram } from "../fakes/telegram-server";
import { startModelServer, type FakeModelServer } from "../fakes/model-server";

const token = "123456789:AAbbCCddEEffGGhhIIjjKK_-x";
const keyNotSaved =
  "API key belum tersimpan: keyring sistem terkunci atau nggak tersedia, jadi AI nggak dinyalain. Buka kunci keyring, lalu coba lagi.";
const tokenNotSaved =
  "Token belum tersimpan: keyring sistem terkunci atau nggak tersedia, jadi bot tetap mati. Buka kunci keyring, lalu klik Simpan buat coba lagi.";

// A session bus that lists no service folders: nothing on it can be started on demand, the
// keyring daemon included.
const bareBusConfig = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

let busDir = "";
let bus: ChildProcess | null = null;
let busAddress = "";
let tg: FakeTelegram;
let model: FakeModelServer;

const busCall = (method: string, ...args: string[]) =>
  execFileSync("dbus-send", [`--bus=${busAddress}`, "--print-reply", "--dest=org.freedesktop.DBus", "/", `org.freedesktop.DBus.${method}`, ...args], {
    encoding: "utf8",
  });

beforeAll(async () => {
  busDir = mkdtempSync(join(tmpdir(), "tavo-bare-bus-"));
  const config = join(busDir, "session.conf");
  writeFileSync(config, bareBusConfig);
  bus = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  busAddress = await new Promise<string>((resolve, reject) => {
    let out = "";
    bus!.stdout!.on("data", (d: Buffer) => {
      out += String(d);
      if (out.includes("\n")) resolve(out.split("\n")[0].trim());
    });
    bus!.on("exit", (code) => reject(new Error(`the bus ended at start (exit ${code})`)));
  });
  tg = await startFakeTelegram({ token, username: "tavo_uji_bot" });
  model = await startModelServer();
  model.setModels(["qwen"]);
});

const pages = usePagesApp("tavo-no-keyring-", () => ({ DBUS_SESSION_BUS_ADDRESS: busAddress, TAVO_TEST_TELEGRAM_API: tg.origin }));

afterAll(async () => {
  await tg?.close();
  await model?.close();
  if (bus && bus.exitCode === null) bus.kill("SIGTERM");
  if (busDir) rmSync(busDir, { recursive: true, force: true });
});

const $ = (selector: string) => `document.querySelector(${JSON.stringify(selector)})`;
const byText = (selector: string, text: string) =>
  `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent === ${JSON.stringify(text)})`;
const click = (element: string) => clickAt(pages.app, "main", element);
const setting = async (key: string) =>
  (await pages.sql<Array<{ value: string }>>("SELECT value FROM settings WHERE key = $1", [key]))[0]?.value ?? null;
const textOf = (selector: string) => pages.main<string | null>(`${$(selector)}?.textContent ?? null`);
const checked = (label: string) => pages.main<boolean>(`${$(`input[aria-label="${label}"]`)}.checked`);
const saveBar = () => pages.main<string>("document.querySelector('.settings-savebar').textContent");

/** Clicks into a text field and types, as the user does; `clear` empties it first. */
const typeInto = (label: string, text: string, clear = false) => typeIntoField(pages.app, "main", $(`input[aria-label="${label}"]`), text, clear);

describe("a session without any credential store", () => {
  it("the bus has no Secret Service and cannot start one", () => {
    expect(busCall("NameHasOwner", "string:org.freedesktop.secrets")).toMatch(/boolean false/);
    expect(busCall("ListActivatableNames")).not.toMatch(/secrets|keyring/);
  });

  it("a token Telegram accepts is named as not saved, stays out of the table, and the bot stays off", async () => {
    await pages.main(`localStorage.setItem("tavo.test.telegramApiBase", ${JSON.stringify(tg.origin)})`);
    await pages.go("/settings?tab=connections");
    await waitFor(() => pages.main<boolean>(`${$('input[aria-label="Bot Token"]')} !== null`), "the token field");
    await typeInto("Bot Token", token);
    await waitFor(async () => (await textOf("[data-testid=tg-status]")) === tokenNotSaved, "the token named as not saved", 20000);
    expect(await pages.main<string>(`${$("[data-testid=tg-status]")}.className`)).toContain("text-red");
    expect(tg.requests.map((r) => r.method)).toEqual(["getMe"]);
    expect(await setting("telegram.botToken")).toBe("");
    expect(await setting("telegram.enabled")).toBe("false");
  });

  it("an API key with the model switched on: Save names both secrets as not saved and switches nothing on", async () => {
    await click(byText("button[role=tab]", "AI"));
    await waitFor(() => pages.main<boolean>(`${$('input[aria-label="API key"]')} !== null`), "the AI tab");
    await typeInto("Base URL", model.baseUrl, true);
    await typeInto("API key", "sk-uji-123");
    await click(`${$('input[aria-label="Pakai AI"]')}.closest("label")`);
    expect(await checked("Pakai AI")).toBe(true);
    await click($(".settings-savebar .btn.primary"));

    await waitFor(async () => (await saveBar()) !== "Simpan", "the save bar's answer", 20000);
    expect(await pages.main<string[]>("[...document.querySelectorAll('[data-testid=save-problem] > div')].map((d) => d.textContent)")).toEqual([
      keyNotSaved,
      tokenNotSaved,
    ]);
    expect(await setting("llm.apiKey")).toBe("");
    expect(await setting("llm.enabled")).toBe("false");
    expect(await setting("llm.baseUrl")).toBe(model.baseUrl);
    expect(await checked("Pakai AI")).toBe(false);
    expect(await setting("telegram.enabled")).toBe("false");

    // the connection test with the key the store cannot keep asks the model nothing
    await click(byText("button", "Tes"));
    await waitFor(async () => (await textOf("[data-testid=ai-result]")) === keyNotSaved, "the test's refusal");
    expect(model.requests).toEqual([]);
    expect(await setting("llm.enabled")).toBe("false");
    expect(await checked("Pakai AI")).toBe(false);
    writeFileSync(join(screens, "no-keyring-ai.png"), await pages.app.stillScreenshot("main"));

    await click(byText("button[role=tab]", "Skill & Izin"));
    await waitFor(() => pages.main<boolean>(`${$('input[aria-label="🧠 Otak AI (ngobrol & paham bahasa)"]')} !== null`), "the skills tab");
    expect(await checked("🧠 Otak AI (ngobrol & paham bahasa)")).toBe(false);
  });

  it("with both secrets cleared Save succeeds, and the refusals shown before go", async () => {
    await click(byText("button[role=tab]", "AI"));
    await waitFor(() => pages.main<boolean>(`${$('input[aria-label="API key"]')} !== null`), "the AI tab");
    expect(await textOf("[data-testid=ai-result]")).toBe(keyNotSaved);
    await typeInto("API key", "", true);
    await click(byText("button[role=tab]", "Koneksi"));
    await waitFor(() => pages.main<boolean>(`${$('input[aria-label="Bot Token"]')} !== null`), "the connections tab");
    await typeInto("Bot Token", "", true);
    await click($(".settings-savebar .btn.primary"));
    await waitFor(async () => (await saveBar()) === "SimpanTersimpan ✓", "the saved text");
    await waitFor(async () => (await textOf("[data-testid=tg-status]")) === "Belum tersambung — paste token di atas.", "the status row");
    await click(byText("button[role=tab]", "AI"));
    await waitFor(() => pages.main<boolean>(`${$('input[aria-label="API key"]')} !== null`), "the AI tab");
    expect(await textOf("[data-testid=ai-result]")).toBeNull();
    expect(await pages.main<boolean>(`document.body.textContent.includes(${JSON.stringify(keyNotSaved)})`)).toBe(false);
    expect(await setting("llm.apiKey")).toBe("");
    expect(await setting("telegram.botToken")).toBe("");
    expect(tg.polls()).toEqual([]);
  });
});
