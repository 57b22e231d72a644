// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { NodePlatform, NodePlatformOptions } from "../testing/nodePlatform";
import { getDb } from "../store/db";
import { getAllSettings, getSetting, setSetting, setSettings, setSkillFlag } from "../store/settings";
import { skillRegistry } from "../assistant/skillRegistry";
import { addRepoSource } from "../store/repoSources";
import { gate, renderAt, startPage } from "./test-support";
import { SettingsPage } from "./SettingsPage";

const scan = vi.hoisted(() => ({ found: 0, calls: [] as unknown[][] }));
vi.mock("../engine/gitEvidence", () => ({
  scanGitEvidence: async (...args: unknown[]) => {
    scan.calls.push(args);
    return scan.found;
  },
}));

let stop: (() => void) | null = null;
let platform: NodePlatform;

async function open(path = "/settings", opts: NodePlatformOptions = {}) {
  ({ cleanup: stop, platform } = await startPage(opts));
  return renderAt(path, <SettingsPage />);
}

/** The stored text of a setting as it sits in the table (a secret's reference, not its value). */
const rawSetting = (key: string) =>
  (platform.database().prepare("SELECT value FROM settings WHERE key = ?").get(key) as { value: string } | undefined)?.value;
const keyringRefuses = () => {
  platform.secrets.failWith = "Cannot create an item in a locked collection";
};
const keyringTakes = () => {
  platform.secrets.failWith = null;
};
const tokenNotStored =
  "Token belum tersimpan: keyring sistem terkunci atau nggak tersedia, jadi bot tetap mati. Buka kunci keyring, lalu klik Simpan buat coba lagi.";
const apiKeyNotStored =
  "API key belum tersimpan: keyring sistem terkunci atau nggak tersedia, jadi AI nggak dinyalain. Buka kunci keyring, lalu coba lagi.";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  stop?.();
  stop = null;
});

const location = () => screen.getByTestId("location").textContent;
const tab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const save = async () => {
  fireEvent.click(screen.getByText("Simpan"));
  await screen.findByText("Tersimpan ✓");
};

describe("tabs", () => {
  it.each([
    ["/settings?tab=connections", "Koneksi"],
    ["/settings?tab=bogus", "Skill & Izin"],
    ["/settings", "Skill & Izin"],
  ])("%s opens %s", async (path, name) => {
    await open(path);
    expect(screen.getByRole("tab", { name }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Skill & Izin", "Memori", "Umum", "AI", "Koneksi", "Tentang"]);
  });

  it("choosing a tab writes the address (none for skills) and only general, ai and connections have Save", async () => {
    await open();
    expect(screen.queryByText("Simpan")).toBeNull();
    tab("AI");
    expect(location()).toBe("/settings?tab=ai");
    expect(screen.getByText("Simpan")).toBeTruthy();
    tab("Memori");
    expect(screen.queryByText("Simpan")).toBeNull();
    tab("Skill & Izin");
    expect(location()).toBe("/settings");
  });
});

describe("storing rules", () => {
  it("Save writes the general and AI fields of every tab, and leaves what other controls stored", async () => {
    await open("/settings?tab=general");
    await waitFor(() => expect(field("Cek pagi").value).toBe("08:30"));
    type("Cek pagi", "07:15");
    tab("Skill & Izin");
    await waitFor(() => expect(screen.getByLabelText("Folder kerja")).toBeTruthy());
    type("Folder kerja", "D:\\work");
    // writers outside the page: the fox moved while the page is open
    await setSettings([
      ["fox.x", "640"],
      ["fox.size", "big"],
    ]);
    tab("AI");
    type("Base URL", "http://127.0.0.1:11434/v1");
    expect(await getSetting("checkin.morning")).toBe("08:30");
    tab("Umum");
    expect(field("Cek pagi").value).toBe("07:15");
    fireEvent.change(field("Bahasa"), { target: { value: "en" } });
    await waitFor(async () => expect(await getSetting("app.language")).toBe("en"));
    fireEvent.click(screen.getByText("Save"));
    await screen.findByText("Saved ✓");
    expect(await getSetting("checkin.morning")).toBe("07:15");
    expect(await getSetting("llm.baseUrl")).toBe("http://127.0.0.1:11434/v1");
    expect(await getSetting("app.language")).toBe("en");
    expect(await getSetting("skill.fileWorkspace")).toBe("D:\\work");
    expect(await getSetting("fox.x")).toBe("640");
    expect(await getSetting("fox.size")).toBe("big");
  });

  it("the skills tab's model switch stores at once; the AI tab's waits for Save; both show the one value", async () => {
    await open();
    const skillsSwitch = await screen.findByRole("switch", { name: "🧠 Otak AI (ngobrol & paham bahasa)" });
    await waitFor(() => expect((skillsSwitch as HTMLInputElement).checked).toBe(false));
    fireEvent.click(skillsSwitch);
    await waitFor(async () => expect(await getSetting("llm.enabled")).toBe("true"));
    tab("AI");
    const aiSwitch = screen.getByRole("switch", { name: "Pakai AI" }) as HTMLInputElement;
    expect(aiSwitch.checked).toBe(true);
    fireEvent.click(aiSwitch);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(await getSetting("llm.enabled")).toBe("true");
    await save();
    expect(await getSetting("llm.enabled")).toBe("false");
  });

  it("leaving the page without Save drops an edited quiet-hours time", async () => {
    await open("/settings?tab=general");
    await waitFor(() => expect(field("Jam tenang start").value).toBe("22:00"));
    type("Jam tenang start", "23:30");
    tab("AI");
    tab("Umum");
    expect(field("Jam tenang start").value).toBe("23:30");
    cleanup();
    expect(await getSetting("quietHours.start")).toBe("22:00");
  });

  it.each([
    // key, stored text (null: none stored), switch name, tab, shown on
    ["notify.enabled", "1", "🔔 Kirim notifikasi", "/settings", false],
    ["notify.enabled", "true", "🔔 Kirim notifikasi", "/settings", true],
    ["notify.enabled", null, "🔔 Kirim notifikasi", "/settings", true],
    ["llm.enabled", "1", "Pakai AI", "/settings?tab=ai", false],
    ["llm.enabled", "TRUE", "🧠 Otak AI (ngobrol & paham bahasa)", "/settings", false],
    ["telegram.shareEnabled", "1", "Boleh kirim file", "/settings?tab=connections", false],
    ["telegram.shareEnabled", "true", "Boleh kirim file", "/settings?tab=connections", true],
  ] as const)("%s stored as %s shows the switch %s on %s: %s", async (key, stored, name, path, on) => {
    ({ cleanup: stop } = await startPage());
    const db = await getDb();
    if (stored === null) await db.execute("DELETE FROM settings WHERE key = $1", [key]);
    else await setSetting(key, stored);
    renderAt(path, <SettingsPage />);
    const sw = (await screen.findByRole("switch", { name })) as HTMLInputElement;
    // let the page read its values
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(sw.checked).toBe(on);
  });

  it("fields stored at once take any text as it comes, and the page keeps working", async () => {
    await open("/settings?tab=connections");
    const odd = "'; DROP TABLE settings; -- \"x\" {n} ✓ \u0000";
    type("Allowed Chat ID", `  ${odd}  `);
    type("Folder yang boleh dikirim", ` ${odd} `);
    fireEvent.click(screen.getByRole("switch", { name: "Boleh kirim file" }));
    tab("Skill & Izin");
    await waitFor(() => expect(screen.getByLabelText("Folder kerja")).toBeTruthy());
    type("Folder kerja", odd);
    fireEvent.change(screen.getByLabelText("👀 Lihat aktivitas di PC"), { target: { value: "off" } });
    await waitFor(async () => expect(await getSetting("activity.mode")).toBe("off"));
    const all = await getAllSettings();
    expect(all["telegram.allowedChatId"]).toBe(odd.trim());
    expect(all["telegram.shareFolder"]).toBe(` ${odd} `);
    expect(all["telegram.shareEnabled"]).toBe("true");
    expect(all["skill.fileWorkspace"]).toBe(odd);
    expect(screen.getByRole("tab", { name: "Skill & Izin" })).toBeTruthy();
  });
});

describe("Telegram token check", () => {
  const goodA = "123456:AAAAAAAAAAAAAAAAAAAAAAAAAA";
  const goodB = "654321:BBBBBBBBBBBBBBBBBBBBBBBBBB";

  async function openWithTelegram() {
    const requests: { url: string; answer: ReturnType<typeof gate<Response>> }[] = [];
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await open("/settings?tab=connections", {
      fetch: (async (url: string) => {
        const answer = gate<Response>();
        requests.push({ url: String(url), answer });
        return answer.promise;
      }) as unknown as typeof fetch,
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    return requests;
  }
  const me = (ok: boolean, username?: string) =>
    new Response(JSON.stringify(ok ? { ok, result: { username } } : { ok, description: "Unauthorized" }));
  const pause = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  const status = () => screen.getByTestId("tg-status");

  it("starts one check per pause in typing and stores the trimmed token when Telegram accepts it", async () => {
    const requests = await openWithTelegram();
    type("Bot Token", "123");
    await pause(500);
    type("Bot Token", `  ${goodA}  `);
    await pause(799);
    expect(requests).toHaveLength(0);
    await pause(1);
    expect(requests.map((r) => r.url)).toEqual([`https://api.telegram.org/bot${goodA}/getMe`]);
    expect(status().textContent).toBe("Nyambungin…");
    await act(async () => requests[0].answer.open(me(true, "tavo_bot")));
    await pause(10);
    await vi.waitFor(() => expect(status().textContent).toBe("Connect ke @tavo_bot ✓"));
    expect(status().className).toContain("text-green");
    expect(await getSetting("telegram.botToken")).toBe(goodA);
    expect(await getSetting("telegram.enabled")).toBe("true");
    expect(field("Bot Token").value).toBe(`  ${goodA}  `);
  });

  it("a newer check wins: an older answer arriving before or after it changes nothing", async () => {
    const requests = await openWithTelegram();
    type("Bot Token", goodA);
    await pause(800);
    type("Bot Token", goodB);
    await pause(800);
    expect(requests).toHaveLength(2);
    // the older answer comes first: dropped, the newer check still runs
    await act(async () => requests[0].answer.open(me(true, "old_bot")));
    await pause(10);
    expect(status().textContent).toBe("Nyambungin…");
    expect(await getSetting("telegram.enabled")).toBe("false");
    await act(async () => requests[1].answer.open(me(false)));
    await pause(10);
    await vi.waitFor(() => expect(status().textContent).toBe("Token ditolak Telegram. Cek lagi."));
    expect(status().className).toContain("text-red");
    expect(await getSetting("telegram.botToken")).toBe("");
    expect(await getSetting("telegram.enabled")).toBe("false");

    // and an older answer arriving after a newer one has finished
    type("Bot Token", goodA);
    await pause(800);
    type("Bot Token", goodB);
    await pause(800);
    await act(async () => requests[3].answer.open(me(true, "new_bot")));
    await pause(10);
    await act(async () => requests[2].answer.open(me(false)));
    await pause(10);
    await vi.waitFor(() => expect(status().textContent).toBe("Connect ke @new_bot ✓"));
    expect(await getSetting("telegram.botToken")).toBe(goodB);
    expect(await getSetting("telegram.enabled")).toBe("true");
  });

  it("a malformed token never reaches the network, switches the bot off and removes the stored token", async () => {
    const requests = await openWithTelegram();
    await setSettings([
      ["telegram.botToken", goodA],
      ["telegram.enabled", "true"],
    ]);
    type("Bot Token", "1234:short");
    await pause(800);
    expect(requests).toHaveLength(0);
    expect(status().textContent).toBe("Format token Telegram tidak valid.");
    expect(status().className).toContain("text-red");
    expect(await getSetting("telegram.botToken")).toBe("");
    expect(await getSetting("telegram.enabled")).toBe("false");
  });

  it("clearing the field switches the bot off and shows not connected", async () => {
    const requests = await openWithTelegram();
    type("Bot Token", goodA);
    await pause(800);
    await act(async () => requests[0].answer.open(me(true, "tavo_bot")));
    await pause(10);
    type("Bot Token", "");
    await pause(800);
    expect(status().textContent).toBe("Belum tersambung — paste token di atas.");
    expect(await getSetting("telegram.enabled")).toBe("false");
    expect(await getSetting("telegram.botToken")).toBe("");
  });

  it("Save with a token whose last check failed leaves the stored token empty; after a good check it stores it trimmed", async () => {
    const requests = await openWithTelegram();
    type("Bot Token", goodA);
    await pause(800);
    await act(async () => requests[0].answer.open(me(false)));
    await pause(10);
    fireEvent.click(screen.getByText("Simpan"));
    await pause(10);
    expect(await getSetting("telegram.botToken")).toBe("");

    type("Bot Token", ` ${goodB} `);
    await pause(800);
    await act(async () => requests[1].answer.open(me(true, "b")));
    await pause(10);
    await setSetting("telegram.botToken", "");
    fireEvent.click(screen.getByText("Simpan"));
    await pause(10);
    expect(await getSetting("telegram.botToken")).toBe(goodB);
  });

  it("a token Telegram accepts but the keyring refuses leaves the bot off and says what to do; Save keeps it once the keyring takes it", async () => {
    const requests = await openWithTelegram();
    await setSetting("telegram.botToken", goodA);
    keyringRefuses();
    type("Bot Token", goodB);
    await pause(800);
    await act(async () => requests[0].answer.open(me(true, "tavo_uji_bot")));
    await pause(10);
    await vi.waitFor(() => expect(status().textContent).toBe(tokenNotStored));
    expect(status().className).toContain("text-red");
    expect(await getSetting("telegram.enabled")).toBe("false");
    // the token kept before is still the one in the row and the keyring
    expect(rawSetting("telegram.botToken")).toBe("keyring:v1:telegram.botToken");
    expect(platform.secrets.vault.get("telegram.botToken")).toBe(goodA);

    // Save while the keyring still refuses says so, in place of the saved text
    fireEvent.click(screen.getByText("Simpan"));
    await pause(10);
    expect(screen.getByTestId("save-problem").textContent).toBe(tokenNotStored);
    expect(screen.queryByText("Tersimpan ✓")).toBeNull();
    expect(status().textContent).toBe(tokenNotStored);
    expect(await getSetting("telegram.enabled")).toBe("false");

    // unlocked: Save keeps the token Telegram accepted and switches the bot on, without asking Telegram again
    keyringTakes();
    fireEvent.click(screen.getByText("Simpan"));
    await pause(10);
    await vi.waitFor(() => expect(status().textContent).toBe("Connect ke @tavo_uji_bot ✓"));
    expect(screen.getByText("Tersimpan ✓")).toBeTruthy();
    expect(screen.queryByTestId("save-problem")).toBeNull();
    expect(await getSetting("telegram.botToken")).toBe(goodB);
    expect(await getSetting("telegram.enabled")).toBe("true");
    expect(requests).toHaveLength(1);
  });

  it("a check scheduled but not started when the page is left never runs", async () => {
    const requests = await openWithTelegram();
    type("Bot Token", goodA);
    await pause(400);
    cleanup();
    await pause(1000);
    expect(requests).toHaveLength(0);
  });

  it("an unreachable Telegram shows the connection failure", async () => {
    const requests = await openWithTelegram();
    type("Bot Token", goodA);
    await pause(800);
    await act(async () => requests[0].answer.open(new Response("<html>bad gateway</html>", { status: 502 })));
    await pause(10);
    expect(status().textContent).toMatch(/^Gagal nyambung: /);
    expect(await getSetting("telegram.enabled")).toBe("false");
  });
});

describe("Telegram status row without a check", () => {
  it.each([
    ["12a", "Allowed Chat ID harus angka.", "text-red"],
    ["", "Token tersambung. Isi Allowed Chat ID dari /start.", "dim"],
    ["-42", "Aktif ✓", "text-green"],
  ])("bot on with chat id %j shows %s", async (chatId, text, tone) => {
    ({ cleanup: stop } = await startPage());
    await setSettings([
      ["telegram.enabled", "true"],
      ["telegram.allowedChatId", chatId],
    ]);
    renderAt("/settings?tab=connections", <SettingsPage />);
    await waitFor(() => expect(screen.getByTestId("tg-status").textContent).toBe(text));
    expect(screen.getByTestId("tg-status").className).toContain(tone);
  });

  it("Save that cannot keep the running bot's token again switches the bot off and says so; a later Save switches it back on", async () => {
    ({ cleanup: stop, platform } = await startPage());
    await setSettings([
      ["telegram.botToken", "123456:AAAAAAAAAAAAAAAAAAAAAAAAAA"],
      ["telegram.enabled", "true"],
      ["telegram.allowedChatId", "42"],
    ]);
    renderAt("/settings?tab=connections", <SettingsPage />);
    await waitFor(() => expect(screen.getByTestId("tg-status").textContent).toBe("Aktif ✓"));
    keyringRefuses();
    fireEvent.click(screen.getByText("Simpan"));
    await waitFor(() => expect(screen.getByTestId("tg-status").textContent).toBe(tokenNotStored));
    expect(screen.getByTestId("save-problem").textContent).toBe(tokenNotStored);
    expect(await getSetting("telegram.enabled")).toBe("false");
    keyringTakes();
    await save();
    await waitFor(() => expect(screen.getByTestId("tg-status").textContent).toBe("Aktif ✓"));
    expect(await getSetting("telegram.enabled")).toBe("true");
    expect(await getSetting("telegram.botToken")).toBe("123456:AAAAAAAAAAAAAAAAAAAAAAAAAA");
  });

  it("the refusal of a Save goes once a later Save keeps the token, also while the bot is off", async () => {
    ({ cleanup: stop, platform } = await startPage());
    await setSettings([
      ["telegram.botToken", "123456:AAAAAAAAAAAAAAAAAAAAAAAAAA"],
      ["telegram.enabled", "false"],
    ]);
    renderAt("/settings?tab=connections", <SettingsPage />);
    await waitFor(() => expect(field("Bot Token").value).toBe("123456:AAAAAAAAAAAAAAAAAAAAAAAAAA"));
    keyringRefuses();
    fireEvent.click(screen.getByText("Simpan"));
    await waitFor(() => expect(screen.getByTestId("tg-status").textContent).toBe(tokenNotStored));
    expect(await getSetting("telegram.enabled")).toBe("false");
    keyringTakes();
    await save();
    await waitFor(() => expect(screen.getByTestId("tg-status").textContent).toBe("Belum tersambung — paste token di atas."));
    expect(screen.queryByText(tokenNotStored)).toBeNull();
    expect(await getSetting("telegram.botToken")).toBe("123456:AAAAAAAAAAAAAAAAAAAAAAAAAA");
    expect(await getSetting("telegram.enabled")).toBe("false");
  });

  it.each([
    [
      "id",
      "Token yang tersimpan nggak bisa dibaca dari keyring sistem (terkunci?), jadi bot nggak jalan. Buka kunci keyring, lalu buka lagi halaman ini.",
      "Bot Token",
    ],
    [
      "en",
      "The saved token can't be read from the system keyring (locked?), so the bot isn't running. Unlock the keyring, then open this page again.",
      "Bot token",
    ],
  ])("a stored token the keyring will not give back shows that (%s), not the bot as active", async (language, text, label) => {
    ({ cleanup: stop, platform } = await startPage());
    await setSettings([
      ["app.language", language],
      ["telegram.botToken", "123456:AAAAAAAAAAAAAAAAAAAAAAAAAA"],
      ["telegram.enabled", "true"],
      ["telegram.allowedChatId", "42"],
    ]);
    keyringRefuses();
    renderAt("/settings?tab=connections", <SettingsPage />);
    await waitFor(() => expect(screen.getByTestId("tg-status").textContent).toBe(text));
    expect(screen.getByTestId("tg-status").className).toContain("text-red");
    expect(field(label).value).toBe("");
  });
});

describe("AI tab", () => {
  function modelServer(models: string[] | "down") {
    const urls: string[] = [];
    const f = (async (url: string) => {
      urls.push(String(url));
      if (models === "down") throw new TypeError("fetch failed");
      return new Response(JSON.stringify({ data: models.map((id) => ({ id })) }), { status: 200 });
    }) as unknown as typeof fetch;
    return { urls, f };
  }

  it("the connection test stores the page's model values first, switches the model on and takes the provider's first model", async () => {
    const server = modelServer(["qwen", "llama"]);
    await open("/settings?tab=ai", { fetch: server.f });
    await waitFor(() => expect(field("Base URL").value).toBe("http://localhost:20128/v1"));
    type("Base URL", "http://127.0.0.1:11434/v1");
    fireEvent.change(field("Penyedia"), { target: { value: "ollama" } });
    fireEvent.click(screen.getByText("Tes"));
    await screen.findByText("Lanemux connect. Tavo siap pakai LLM. (AI otomatis dinyalain ✓)");
    expect(server.urls[0]).toBe("http://127.0.0.1:11434/v1/models");
    const all = await getAllSettings();
    expect(all["llm.baseUrl"]).toBe("http://127.0.0.1:11434/v1");
    expect(all["llm.provider"]).toBe("ollama");
    expect(all["llm.enabled"]).toBe("true");
    await waitFor(async () => expect(await getSetting("llm.model")).toBe("qwen"));
    const model = field("Model") as unknown as HTMLSelectElement;
    expect(model.tagName).toBe("SELECT");
    expect(Array.from(model.options).map((o) => o.value)).toEqual(["qwen", "llama"]);
    expect(screen.getByText("Tes")).toBeTruthy();
  });

  it.each([
    ["an unreachable model", "http://127.0.0.1:9/v1", "Lanemux belum kebaca. Cek port/base URL & pastikan Lanemux jalan."],
    ["a bad model URL", "ftp://example.com/v1", "Lanemux belum kebaca. Cek port/base URL & pastikan Lanemux jalan."],
  ])("%s shows its text in red and leaves the model off", async (_name, url, text) => {
    const server = modelServer("down");
    await open("/settings?tab=ai", { fetch: server.f });
    await waitFor(() => expect(field("Base URL").value).toBe("http://localhost:20128/v1"));
    type("Base URL", url);
    fireEvent.click(screen.getByText("Tes"));
    const shown = await screen.findByTestId("ai-result");
    expect(shown.textContent).toBe(text);
    expect(shown.className).toContain("text-red");
    expect(await getSetting("llm.enabled")).toBe("false");
    expect(await getSetting("llm.model")).toBe("auto");
    expect((field("Model") as HTMLInputElement).tagName).toBe("INPUT");
    if (url.startsWith("ftp:")) expect(server.urls).toEqual([]);
  });

  it("Save with an API key the keyring refuses says so in place of saved and switches the model off; Save again once the keyring takes it", async () => {
    ({ cleanup: stop, platform } = await startPage());
    await setSetting("llm.enabled", "true");
    renderAt("/settings?tab=ai", <SettingsPage />);
    const enabled = () => (screen.getByRole("switch", { name: "Pakai AI" }) as HTMLInputElement).checked;
    await waitFor(() => expect(enabled()).toBe(true));
    keyringRefuses();
    type("API key", "sk-baru");
    type("Base URL", "http://127.0.0.1:11434/v1");
    fireEvent.click(screen.getByText("Simpan"));
    const problem = await screen.findByTestId("save-problem");
    expect(problem.textContent).toBe(apiKeyNotStored);
    expect(problem.className).toContain("text-red");
    expect(screen.queryByText("Tersimpan ✓")).toBeNull();
    expect(rawSetting("llm.apiKey")).toBe("");
    expect(await getSetting("llm.enabled")).toBe("false");
    expect(await getSetting("llm.baseUrl")).toBe("http://127.0.0.1:11434/v1");
    // the switch shows what is stored; the page keeps the key the user entered
    expect(enabled()).toBe(false);
    expect(field("API key").value).toBe("sk-baru");

    // once the keyring takes the key, the user switches the model on again and saves
    keyringTakes();
    fireEvent.click(screen.getByRole("switch", { name: "Pakai AI" }));
    await save();
    expect(screen.queryByTestId("save-problem")).toBeNull();
    expect(await getSetting("llm.apiKey")).toBe("sk-baru");
    expect(await getSetting("llm.enabled")).toBe("true");
    expect(enabled()).toBe(true);
  });

  it.each([
    ["Save", "Simpan"],
    ["the connection test", "Tes"],
  ])("after %s with a refused API key both model switches show the model off, as stored", async (_name, button) => {
    const server = modelServer(["qwen"]);
    ({ cleanup: stop, platform } = await startPage({ fetch: server.f }));
    await setSetting("llm.enabled", "true");
    renderAt("/settings?tab=ai", <SettingsPage />);
    const aiSwitch = () => (screen.getByRole("switch", { name: "Pakai AI" }) as HTMLInputElement).checked;
    await waitFor(() => expect(aiSwitch()).toBe(true));
    keyringRefuses();
    type("API key", "sk-baru");
    fireEvent.click(screen.getByText(button));
    await waitFor(() => expect(screen.getAllByText(apiKeyNotStored).length).toBeGreaterThan(0));
    await waitFor(async () => expect(await getSetting("llm.enabled")).toBe("false"));
    expect(aiSwitch()).toBe(false);
    expect(server.urls).toEqual([]);
    tab("Skill & Izin");
    const skillsSwitch = (await screen.findByRole("switch", { name: "🧠 Otak AI (ngobrol & paham bahasa)" })) as HTMLInputElement;
    expect(skillsSwitch.checked).toBe(false);
  });

  /** The AI tab with a new API key that the keyring refuses, and the connection test run on it. */
  async function testWithRefusedKey() {
    const server = modelServer(["qwen"]);
    await open("/settings?tab=ai", { fetch: server.f });
    await waitFor(() => expect(field("Base URL").value).toBe("http://localhost:20128/v1"));
    keyringRefuses();
    type("API key", "sk-baru");
    fireEvent.click(screen.getByText("Tes"));
    return { server, shown: await screen.findByTestId("ai-result") };
  }

  it("the refusal under the connection test goes once a later Save succeeds, here with the key cleared", async () => {
    const { shown: first } = await testWithRefusedKey();
    expect(first.textContent).toBe(apiKeyNotStored);

    // a Save the keyring still refuses says so in the save bar, not twice
    fireEvent.click(screen.getByText("Simpan"));
    expect((await screen.findByTestId("save-problem")).textContent).toBe(apiKeyNotStored);
    expect(screen.queryByTestId("ai-result")).toBeNull();

    fireEvent.click(screen.getByText("Tes"));
    expect((await screen.findByTestId("ai-result")).textContent).toBe(apiKeyNotStored);
    type("API key", "");
    await save();
    expect(screen.queryByTestId("ai-result")).toBeNull();
    expect(screen.queryByTestId("save-problem")).toBeNull();
    expect(screen.queryByText(apiKeyNotStored)).toBeNull();
    expect(await getSetting("llm.apiKey")).toBe("");
  });

  it("the connection test with an API key the keyring refuses says so, asks the model nothing and leaves it off", async () => {
    const { server, shown } = await testWithRefusedKey();
    expect(shown.textContent).toBe(apiKeyNotStored);
    expect(shown.className).toContain("text-red");
    expect(server.urls).toEqual([]);
    expect(await getSetting("llm.enabled")).toBe("false");
    expect(rawSetting("llm.apiKey")).toBe("");
    expect(screen.getByText("Tes")).toBeTruthy();
  });

  it("a stored API key the keyring will not give back is named under its field, and the test sends nothing without it", async () => {
    const server = modelServer(["qwen"]);
    ({ cleanup: stop, platform } = await startPage({ fetch: server.f }));
    await setSetting("llm.apiKey", "sk-lama");
    keyringRefuses();
    renderAt("/settings?tab=ai", <SettingsPage />);
    const note = await screen.findByTestId("ai-key-unreadable");
    expect(note.textContent).toBe(
      "API key yang tersimpan nggak bisa dibaca dari keyring sistem (terkunci?). Buka kunci keyring, lalu buka lagi halaman ini.",
    );
    expect(field("API key").value).toBe("");
    fireEvent.click(screen.getByText("Tes"));
    const shown = await screen.findByTestId("ai-result");
    expect(shown.textContent).toBe(
      "API key tersimpan tapi nggak bisa dibaca dari keyring sistem (terkunci?). Buka kunci keyring, lalu coba lagi.",
    );
    expect(server.urls).toEqual([]);
    expect(await getSetting("llm.enabled")).toBe("false");
    // a new key that the keyring keeps takes the note away
    keyringTakes();
    type("API key", "sk-baru");
    await save();
    expect(screen.queryByTestId("ai-key-unreadable")).toBeNull();
    expect(await getSetting("llm.apiKey")).toBe("sk-baru");
  });

  it("loading models keeps a stored model the provider offers and brings back the text entry on an empty list", async () => {
    const server = modelServer(["a", "b"]);
    ({ cleanup: stop } = await startPage({ fetch: server.f }));
    await setSettings([
      ["llm.enabled", "true"],
      ["llm.model", "b"],
    ]);
    renderAt("/settings?tab=ai", <SettingsPage />);
    fireEvent.click(await screen.findByText("Muat model"));
    await waitFor(() => expect((field("Model") as unknown as HTMLSelectElement).tagName).toBe("SELECT"));
    expect((field("Model") as unknown as HTMLSelectElement).value).toBe("b");
    expect(await getSetting("llm.model")).toBe("b");
    await setSetting("llm.provider", "none");
    fireEvent.click(screen.getByText("Muat model"));
    await waitFor(() => expect((field("Model") as HTMLInputElement).tagName).toBe("INPUT"));
    expect(field("Model").value).toBe("b");
  });
});

describe("skills and repositories", () => {
  it("lists every registry skill in order with its switch; the net note marks the skills that need the internet", async () => {
    await open("/settings");
    await screen.findByRole("switch", { name: "Terminal / Shell" });
    const rows = [...document.querySelectorAll<HTMLElement>("[data-skill]")];
    expect(rows.map((r) => r.dataset.skill)).toEqual(skillRegistry.map((s) => s.id));
    expect(rows.map((r) => r.querySelector(".skill-head span")?.textContent)).toEqual(
      skillRegistry.map((s) => `${s.emoji} ${s.name}`),
    );
    const switchedOn = rows.map((r) => (r.querySelector('[role="switch"]') as HTMLInputElement).checked);
    expect(switchedOn).toEqual(skillRegistry.map((s) => s.defaultEnabled));
    const withNetNote = rows.filter((r) => r.textContent?.includes("(butuh internet)")).map((r) => r.dataset.skill);
    expect(withNetNote).toEqual(["web_search", "web_fetch", "arxiv_search", "youtube_transcript", "git_commit_push"]);
    // learning a skill is on by default and asks first
    expect((screen.getByLabelText("Belajar skill baru Cara jalan:") as HTMLSelectElement).value).toBe("confirm");
  });

  it("a risky skill shows its run mode only while switched on; changes are stored as skill flags", async () => {
    await open("/settings");
    const shell = await screen.findByRole("switch", { name: "Terminal / Shell" });
    expect(screen.queryByLabelText("Terminal / Shell Cara jalan:")).toBeNull();
    fireEvent.click(shell);
    const mode = (await screen.findByLabelText("Terminal / Shell Cara jalan:")) as HTMLSelectElement;
    expect(mode.value).toBe("confirm");
    fireEvent.change(mode, { target: { value: "auto" } });
    await waitFor(async () => expect((await getAllSettings())["skill.run_shell.auto"]).toBe("true"));
    expect((await getAllSettings())["skill.run_shell.enabled"]).toBe("true");
    fireEvent.click(shell);
    await waitFor(() => expect(screen.queryByLabelText("Terminal / Shell Cara jalan:")).toBeNull());
    expect((await getAllSettings())["skill.run_shell.enabled"]).toBe("false");
  });

  it("a stored switch and run mode are shown as stored; a stored 1 counts as on", async () => {
    ({ cleanup: stop } = await startPage());
    await setSkillFlag("skill.write_file.enabled", "1");
    await setSkillFlag("skill.write_file.auto", "true");
    await setSkillFlag("skill.query_todos.enabled", "false");
    renderAt("/settings", <SettingsPage />);
    const mode = (await screen.findByLabelText("Tulis file Cara jalan:")) as HTMLSelectElement;
    expect(mode.value).toBe("auto");
    expect((screen.getByRole("switch", { name: "Lihat / cari todo" }) as HTMLInputElement).checked).toBe(false);
  });

  it("lists learned skills and deletes one without asking", async () => {
    ({ cleanup: stop } = await startPage());
    const db = await getDb();
    await db.execute("INSERT INTO learned_skills (slug, name, description, steps) VALUES ('deploy', 'Deploy', NULL, $1)", ["x".repeat(200)]);
    await db.execute("INSERT INTO learned_skills (slug, name, description, steps, uses) VALUES ('rapat', 'Rapat', 'Catat rapat', 'a', 3)");
    renderAt("/settings", <SettingsPage />);
    await screen.findByText("🧩 Rapat");
    expect(screen.getByText("Catat rapat")).toBeTruthy();
    expect(screen.getByText("x".repeat(140))).toBeTruthy();
    const row = document.querySelector('[data-learned="rapat"]') as HTMLElement;
    fireEvent.click(within(row).getByText("Hapus"));
    await waitFor(() => expect(screen.queryByText("🧩 Rapat")).toBeNull());
    expect((await db.select("SELECT slug FROM learned_skills")).map((r) => r.slug)).toEqual(["deploy"]);
  });

  it("a failed add keeps what was typed in both entries", async () => {
    await open("/settings?tab=connections");
    await screen.findByText("Belum ada repo. Tambahin di bawah.");
    type("Nama (opsional)", "proj");
    type("path", "/home/me/proj");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const db = await getDb();
    await db.execute("DROP TABLE repo_sources");
    fireEvent.click(screen.getByText("Tambah"));
    await waitFor(() => expect(warn).toHaveBeenCalled());
    warn.mockRestore();
    expect(field("Nama (opsional)").value).toBe("proj");
    expect(field("path").value).toBe("/home/me/proj");
  });

  it("adds, switches and deletes repositories; the scan shows what it found and clears after 4 s", async () => {
    scan.calls.length = 0;
    scan.found = 2;
    await open("/settings?tab=connections");
    await screen.findByText("Belum ada repo. Tambahin di bawah.");
    expect((screen.getByText("Scan") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText("Tambah"));
    type("path", "  /home/me/proj  ");
    fireEvent.click(screen.getByText("Tambah"));
    await screen.findByText("/home/me/proj", { selector: ".repo-path" });
    expect(field("path").value).toBe("");
    const sw = screen.getByRole("switch", { name: "/home/me/proj" }) as HTMLInputElement;
    expect(sw.checked).toBe(true);
    fireEvent.click(sw);
    await waitFor(() => expect((screen.getByRole("switch", { name: "/home/me/proj" }) as HTMLInputElement).checked).toBe(false));

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(screen.getByText("Scan"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(scan.calls).toEqual([[24, { allowNotify: false }]]);
    expect(screen.getByText("Nemu 2 bukti baru — todo terkait jadi probably_done.")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(screen.queryByText(/Nemu 2 bukti/)).toBeNull();
    vi.useRealTimers();

    await addRepoSource("", "/other");
    fireEvent.click(screen.getAllByText("Hapus")[0]);
    await waitFor(() => expect(screen.queryByText("/home/me/proj", { selector: ".repo-path" })).toBeNull());
  });
});

describe("memory tab", () => {
  it("shows the memory map above the memory list: work patterns among the habits, cached answers under knowledge", async () => {
    const { upsertMemory } = await import("../memory/memories");
    ({ cleanup: stop } = await startPage());
    await upsertMemory({ key: "pattern:stale_keyword:laporan", value: "sering nunda laporan", category: "work_pattern" });
    await upsertMemory({ key: "qa:apa itu rekursi", value: "fungsi yang manggil dirinya", category: "knowledge" });
    await upsertMemory({ key: "chat:identity:nama", value: "namanya Rina", category: "identity" });
    renderAt("/settings?tab=memory", <SettingsPage />);
    const listed = (category: string) =>
      [...document.querySelectorAll(`.memory-page [data-category="${category}"] .mem-value`)].map((el) => el.textContent);
    await waitFor(() => expect(listed("habit")).toEqual(["sering nunda laporan"]));
    expect(listed("knowledge")).toEqual(["fungsi yang manggil dirinya"]);
    expect(listed("identity")).toEqual(["namanya Rina"]);
    expect(within(document.querySelector('.memory-page [data-category="activity"]') as HTMLElement).getByText("Tavo belum tau apa-apa di sini.")).toBeTruthy();
    const graph = document.querySelector("svg.memgraph")!;
    expect(graph.compareDocumentPosition(document.querySelector(".memory-page")!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    await waitFor(() => expect(graph.querySelectorAll(".memgraph-fact-node")).toHaveLength(3));
  });
});
