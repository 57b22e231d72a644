// The small windows and the settings pages for real: quick add through the global shortcut, a
// general setting that survives a restart, the fox size control, the chat window, and screenshots
// of every settings tab and both small windows.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { TITLES, waitFor, windowInfo, xdotoolKey, type Label } from "./harness";
import { chooseOption, clickAt, typeAndEnter, typeInto } from "./input";
import { screens, usePagesApp } from "./pages";

// One data folder for both runs of the program, so that the second run sees what the first stored.
const pages = usePagesApp("tavo-windows-e2e-");
const { main, sql, go } = pages;

async function shot(label: Label, name: string): Promise<void> {
  writeFileSync(join(screens, `${name}.png`), await pages.app.stillScreenshot(label));
}

/** The whole X screen, to see the transparent windows as the user does. */
function screenShot(name: string): void {
  execFileSync("import", ["-window", "root", join(screens, `${name}.png`)]);
}

/** The element of this page with this selector. */
const query = (selector: string) => `document.querySelector(${JSON.stringify(selector)})`;

/** Clicks the element (a button by default) with this text where it is drawn. */
async function clickText(label: Label, text: string, selector = "button"): Promise<void> {
  await clickAt(pages.app, label, `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent === ${JSON.stringify(text)})`);
}

const mapped = (label: Label) => windowInfo(TITLES[label])?.mapped === true;

describe("quick add", () => {
  it("Ctrl+Shift+Space opens it; typing and Enter add the todo, hide the window and reload the main list", async () => {
    await go("/tugas?view=inbox");
    xdotoolKey("ctrl+shift+space");
    await waitFor(() => mapped("quick_add"), "the quick-add window shown");
    await waitFor(
      () => pages.app.evaluate<boolean>("quick_add", "document.hasFocus() && document.activeElement?.classList.contains('quickadd-input')"),
      "the entry focused",
    );
    execFileSync("xdotool", ["type", "--delay", "20", "beli kopi buat tim"]);
    await waitFor(
      async () => (await pages.app.evaluate<string>("quick_add", "document.querySelector('.quickadd-input').value")) === "beli kopi buat tim",
      "the typed text",
    );
    await waitFor(() => pages.app.evaluate<boolean>("quick_add", "document.querySelector('.quickadd-preview') !== null"), "the preview");
    await shot("quick_add", "quick-add");
    screenShot("quick-add-screen");
    execFileSync("xdotool", ["key", "Return"]);
    await waitFor(() => !mapped("quick_add"), "the quick-add window hidden");
    const rows = await sql<Array<{ title: string; source: string; status: string }>>("SELECT title, source, status FROM todos");
    expect(rows).toEqual([{ title: "Beli kopi buat tim", source: "quick_add", status: "inbox" }]);
    // the inbox view was open before: it reloads on the announcement, without navigating
    await waitFor(
      () => main<boolean>("[...document.querySelectorAll('.todo-title')].some((e) => e.textContent === 'Beli kopi buat tim')"),
      "the new card in the main window",
    );
    expect(await pages.app.evaluate<string>("quick_add", "document.querySelector('.quickadd-input').value")).toBe("");
  });
});

describe("settings and appearance", () => {
  it("shows every settings tab", async () => {
    for (const tab of ["skills", "memory", "general", "ai", "connections", "about"]) {
      await go(tab === "skills" ? "/settings" : `/settings?tab=${tab}`);
      await waitFor(() => main<boolean>(`document.querySelector('[role=tabpanel][data-tab="${tab}"]') !== null`), `the ${tab} tab`);
      await shot("main", `settings-${tab}`);
      if (await main<boolean>("(() => { const c = document.querySelector('.content'); return c.scrollHeight > c.clientHeight; })()")) {
        await main("(() => { const c = document.querySelector('.content'); c.scrollTop = c.scrollHeight; return true; })()");
        await shot("main", `settings-${tab}-end`);
        await main("(document.querySelector('.content').scrollTop = 0, true)");
      }
    }
  });

  it("the appearance size control resizes the fox window", async () => {
    await go("/tampilan");
    await waitFor(() => main<boolean>("document.querySelector('.appearance-page select') !== null"), "the appearance page");
    await shot("main", "appearance");
    await chooseOption(pages.app, "main", query('.appearance-page select[aria-label="Ukuran"]'), "Desktop - besar");
    await waitFor(() => {
      const fox = windowInfo(TITLES.fox);
      return fox && fox.width === 264 && fox.height === 228;
    }, "the big fox window");
    expect(await sql("SELECT value FROM settings WHERE key = 'fox.size'")).toEqual([{ value: "big" }]);
    await chooseOption(pages.app, "main", query('.appearance-page select[aria-label="Ukuran"]'), "Desktop - normal");
    await waitFor(() => {
      const fox = windowInfo(TITLES.fox);
      return fox && fox.width === 136 && fox.height === 118;
    }, "the small fox window");
  });

  it("the chat window answers through the agent loop (the model-off text), and grows when expanded", async () => {
    await pages.app.invoke("main", "open_chat");
    await waitFor(() => mapped("chat"), "the chat window shown");
    await typeAndEnter(pages.app, "chat", query(".chatwin input.quick-input"), "halo tavo");
    await waitFor(
      () => pages.app.evaluate<boolean>("chat", "document.body.textContent.includes('LLM-nya masih mati')"),
      "the model-off reply",
    );
    await shot("chat", "chat-window-compact");
    screenShot("chat-window-compact-screen");
    const compact = windowInfo(TITLES.chat)!;
    expect({ w: compact.width, h: compact.height }).toEqual({ w: 360, h: 190 });
    await clickAt(pages.app, "chat", query("button[title=History]"));
    await waitFor(() => {
      const w = windowInfo(TITLES.chat);
      return w && w.width === 380 && w.height === 540 && w.x === compact.x && w.y === compact.y;
    }, "the expanded chat window");
    await shot("chat", "chat-window-expanded");
    await clickAt(pages.app, "chat", query("button[title=Compact]"));
    await waitFor(() => windowInfo(TITLES.chat)?.height === 190, "the compact chat window");
    await clickAt(pages.app, "chat", query("button[title=Settings]"));
    await waitFor(() => !mapped("chat"), "the chat window hidden");
    await waitFor(async () => (await main<string>("location.hash")).startsWith("#/settings"), "the settings page");

    await go("/chat");
    await waitFor(() => main<boolean>("document.body.textContent.includes('halo tavo')"), "the shared history on the chat page");
    await shot("main", "chat-page");
  });

  it("a general setting saved on the settings page survives a restart", async () => {
    await go("/settings?tab=general");
    await waitFor(
      async () => (await main<string>("document.querySelector('input[aria-label=\"Zona waktu\"]')?.value")) === "Asia/Jakarta",
      "the time zone field",
    );
    await typeInto(pages.app, "main", query('input[aria-label="Zona waktu"]'), "Asia/Makassar", true);
    await clickText("main", "Simpan");
    await waitFor(() => main<boolean>("document.body.textContent.includes('Tersimpan ✓')"), "the saved text");
    expect(await sql("SELECT value FROM settings WHERE key = 'app.timezone'")).toEqual([{ value: "Asia/Makassar" }]);

    await pages.restart();
    await waitFor(() => main<boolean>("document.querySelector('.sidebar .nav-item') !== null"), "the main layout again");
    await go("/settings?tab=general");
    await waitFor(
      async () => (await main<string>("document.querySelector('input[aria-label=\"Zona waktu\"]')?.value")) === "Asia/Makassar",
      "the stored time zone after the restart",
    );
  });
});
