// The main window for real: adding from the top bar, the card actions, the language switch and its
// survival over a restart, and screenshots of the dashboard, the task views and a card.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { waitFor } from "./harness";
import { chooseOption, clickAt, typeAndEnter } from "./input";
import { screens, usePagesApp } from "./pages";

// One data folder for both runs of the program, so that the second run sees what the first stored.
const pages = usePagesApp("tavo-main-e2e-");
const { main, sql, go } = pages;

/** Clicks the button with this text inside the card whose title is given, where it is drawn. */
async function clickInCard(title: string, button: string): Promise<void> {
  await clickAt(
    pages.app,
    "main",
    `(() => {
      const card = [...document.querySelectorAll('.todo-card')]
        .find((c) => c.querySelector('.todo-title')?.textContent === ${JSON.stringify(title)});
      return card && [...card.querySelectorAll('button')].find((b) => b.textContent === ${JSON.stringify(button)});
    })()`,
  );
}

function cardBadge(title: string): Promise<string | null> {
  return main<string | null>(`(() => {
    const card = [...document.querySelectorAll('.todo-card')]
      .find((c) => c.querySelector('.todo-title')?.textContent === ${JSON.stringify(title)});
    return card ? (card.querySelector('.badge')?.textContent ?? '') : null;
  })()`);
}

/** Clicks into the top bar's entry, types and presses Enter. */
async function typeInTopBar(text: string): Promise<void> {
  await typeAndEnter(pages.app, "main", "document.querySelector('.quick-input input')", text);
}

async function shot(name: string): Promise<void> {
  writeFileSync(join(screens, `${name}.png`), await pages.app.stillScreenshot("main"));
}

const sidebarLabels = () => main<string[]>("[...document.querySelectorAll('.sidebar .nav-label')].map((e) => e.textContent)");

describe("main window", () => {
  it("adds a todo from the top bar and moves to its view", async () => {
    await typeInTopBar("beli kopi buat tim");
    await waitFor(async () => (await main<string>("location.hash")) === "#/tugas?view=inbox", "the inbox view");
    await waitFor(async () => (await cardBadge("Beli kopi buat tim")) !== null, "the new card");
    expect(await main<string>("document.querySelector('.quick-input input').value")).toBe("");
    const rows = await sql<Array<{ title: string; status: string; source: string }>>("SELECT title, status, source FROM todos");
    expect(rows).toEqual([{ title: "Beli kopi buat tim", status: "inbox", source: "topbar" }]);

    await typeInTopBar("deploy payment besok jam 9 urgent");
    await waitFor(async () => (await main<string>("location.hash")) === "#/tugas?view=today", "the today view");
    const planned = await sql<Array<{ status: string; priority: number }>>("SELECT status, priority FROM todos WHERE title LIKE 'Deploy payment%'");
    expect(planned).toEqual([{ status: "planned", priority: 1 }]);
  });

  it("changes the status from the cards and the lists follow", async () => {
    await go("/tugas?view=inbox");
    await waitFor(async () => (await cardBadge("Beli kopi buat tim")) !== null, "the inbox card");
    await shot("inbox-view");
    await clickInCard("Beli kopi buat tim", "Hari ini");
    await waitFor(() => main<boolean>("document.querySelector('.inbox-view .empty') !== null"), "the inbox emptied");

    await go("/tugas");
    await waitFor(async () => (await cardBadge("Beli kopi buat tim")) === "Terjadwal", "the card in today's focus");
    await clickInCard("Beli kopi buat tim", "Mulai");
    await waitFor(async () => (await cardBadge("Beli kopi buat tim")) === "Dikerjakan", "the card in progress");
    await shot("today-view");
    await main(`(() => {
      const card = [...document.querySelectorAll('.todo-card')]
        .find((c) => c.querySelector('.todo-title')?.textContent === 'Beli kopi buat tim');
      card.scrollIntoView();
      return true;
    })()`);
    const cardShot = await pages.app.client("main").Page.captureScreenshot({
      format: "png",
      clip: await main<{ x: number; y: number; width: number; height: number; scale: number }>(`(() => {
        const card = [...document.querySelectorAll('.todo-card')]
          .find((c) => c.querySelector('.todo-title')?.textContent === 'Beli kopi buat tim');
        const r = card.getBoundingClientRect();
        return { x: r.x - 8, y: r.y - 8, width: r.width + 16, height: r.height + 16, scale: 1 };
      })()`),
    });
    writeFileSync(join(screens, "todo-card.png"), Buffer.from(cardShot.data, "base64"));

    await clickInCard("Beli kopi buat tim", "Selesai");
    await waitFor(async () => (await cardBadge("Beli kopi buat tim")) === "Selesai", "the card done");
    const rows = await sql<Array<{ status: string; evidence_type: string }>>(
      "SELECT status, evidence_type FROM todos WHERE title = 'Beli kopi buat tim'",
    );
    expect(rows).toEqual([{ status: "done", evidence_type: "manual_confirmation" }]);

    await go("/tugas?view=projects");
    await waitFor(() => main<boolean>("document.querySelector('.projects-view') !== null"), "the projects view");
    await shot("projects-view");
    await go("/tugas?view=review");
    await waitFor(() => main<boolean>("document.querySelector('.review-view') !== null"), "the review view");
    await shot("review-view");
    await go("/");
    await waitFor(() => main<boolean>("document.querySelector('.clock-time') !== null"), "the dashboard");
    await waitFor(async () => (await main<string>("document.querySelector('[data-tile=\"done-today\"] .bento-num').textContent")) === "1", "done today counted");
    await shot("dashboard");

    // narrower windows: the sidebar narrows, then hides and the top bar stacks; one dashboard column
    const client = pages.app.client("main") as unknown as {
      Emulation: {
        setDeviceMetricsOverride(p: { width: number; height: number; deviceScaleFactor: number; mobile: boolean }): Promise<void>;
        clearDeviceMetricsOverride(): Promise<void>;
      };
    };
    for (const width of [1000, 780, 520]) {
      await client.Emulation.setDeviceMetricsOverride({ width, height: 760, deviceScaleFactor: 1, mobile: false });
      await shot(`dashboard-${width}`);
      expect(await main<number>("document.documentElement.scrollWidth"), `no sideways scroll at ${width}`).toBeLessThanOrEqual(width);
    }
    await client.Emulation.clearDeviceMetricsOverride();
  });

  it("switches the sidebar to English at once, and keeps English after a restart", async () => {
    expect(await sidebarLabels()).toEqual(["Beranda", "Tugas", "Ngobrol", "Tampilan", "Pengaturan"]);
    await go("/settings?tab=general");
    const select = 'document.querySelector(\'select[aria-label="Bahasa"]\')';
    await waitFor(() => main<boolean>(`${select} !== null`), "the language choice of the settings page");
    await chooseOption(pages.app, "main", select, "English");
    await waitFor(async () => (await sidebarLabels())[0] === "Home", "the English sidebar");
    expect(await sidebarLabels()).toEqual(["Home", "Tasks", "Chat", "Appearance", "Settings"]);
    await waitFor(
      async () => (await sql<Array<{ value: string }>>("SELECT value FROM settings WHERE key = 'app.language'"))[0]?.value === "en",
      "the stored language",
    );
    await go("/");
    await shot("dashboard-en");

    await pages.restart();
    await waitFor(async () => (await main<string[]>("[...document.querySelectorAll('.sidebar .nav-label')].map((e) => e.textContent)"))[0] === "Home", "English after the restart", 20000);
  });
});
