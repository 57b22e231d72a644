// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { appEventName, emitAppEvent } from "../bridge/events";
import type { NodePlatform } from "../testing/nodePlatform";
import { schedulerIdle } from "../engine/scheduler";
import { upsertMemory } from "../memory/memories";
import { useI18n } from "../i18n/I18nProvider";
import { getDb } from "../store/db";
import { setSettings } from "../store/settings";
import { createTodo, getTodo, listTodos, type NewTodo, type Todo } from "../store/todos";
import { localDateKey, toDbLocalTimeText, toLocalTimeText } from "../store/localTime";
import { DashboardPage } from "./DashboardPage";
import { MainApp } from "./MainApp";
import { telegramPollState } from "../telegram/bot";
import { requestShareConfirm } from "../telegram/share";
import { MainLayout } from "./MainLayout";
import { dayAtNine } from "./rules";
import { TasksPage } from "./TasksPage";
import { gate, renderAt, startPage } from "./test-support";
import { TopBar } from "./TopBar";
import { drawFirst } from "./TodoCard";

let p: NodePlatform;
let stop: () => void;

async function begin(opts: Parameters<typeof startPage>[0] = {}) {
  ({ platform: p, cleanup: stop } = await startPage(opts));
}

afterEach(() => {
  cleanup();
  stop?.();
});

const location = () => screen.getByTestId("location").textContent;
const hoursFromNow = (h: number) => toLocalTimeText(new Date(Date.now() + h * 3_600_000));

/** Creates a todo, then sets the columns that no create can set (done, completed and updated times). */
async function seed(input: NewTodo, raw: Record<string, string | number | null> = {}): Promise<Todo> {
  const todo = await createTodo(input);
  const db = await getDb();
  for (const [column, value] of Object.entries(raw)) {
    await db.execute(`UPDATE todos SET ${column} = $1 WHERE id = $2`, [value, todo.id]);
  }
  return (await getTodo(todo.id))!;
}

function card(title: string): HTMLElement {
  const el = screen.getByText(title, { selector: ".todo-title" }).closest(".todo-card");
  if (!el) throw new Error(`no card for ${title}`);
  return el as HTMLElement;
}

describe("top bar", () => {
  // A model that answers only when the test lets it: a slow parse.
  function slowModel() {
    const answer = gate<void>();
    let requests = 0;
    const fetch = (async () => {
      requests++;
      await answer.promise;
      const parsed = {
        title: "Bayar listrik",
        status: "planned",
        priority: 2,
        due_at: dayAtNine(1).slice(0, 16),
        planned_for: null,
        evidence_type: "manual_confirmation",
        confidence: 0.9,
      };
      return new Response(JSON.stringify({ choices: [{ message: { content: JSON.stringify(parsed) } }] }), {
        status: 200,
        headers: { "content-type": "application/json" },
      });
    }) as typeof globalThis.fetch;
    return { fetch, answer, requests: () => requests };
  }

  it("adds once when Enter is pressed again while a slow parse runs", async () => {
    const model = slowModel();
    await begin({ fetch: model.fetch });
    await setSettings([
      ["llm.enabled", "true"],
      ["llm.provider", "ollama"],
      ["llm.baseUrl", "http://127.0.0.1:9/v1"],
      ["llm.parserMode", "llm_first_with_rule_fallback"],
    ]);
    renderAt("/", <TopBar />);
    const input = screen.getByLabelText("Tugas baru") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "  bayar listrik besok jam 9  " } });
    const form = input.closest("form")!;
    fireEvent.submit(form);
    fireEvent.submit(form);
    await waitFor(() => expect(model.requests()).toBe(1));
    fireEvent.submit(form);
    expect(await listTodos()).toHaveLength(0);

    model.answer.open();
    await waitFor(() => expect(location()).toBe("/tugas?view=today"));
    const todos = await listTodos();
    expect(todos).toHaveLength(1);
    expect(todos[0]).toMatchObject({ title: "Bayar listrik", status: "planned", priority: 2, source: "topbar", confidence: 0.9 });
    expect(input.value).toBe("");
    expect(model.requests()).toBe(1);
  });

  it("sends an unscheduled todo to the inbox view", async () => {
    await begin();
    renderAt("/", <TopBar />);
    const input = screen.getByLabelText("Tugas baru") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "beli kopi" } });
    fireEvent.click(screen.getByRole("button", { name: "Tambah" }));
    await waitFor(() => expect(location()).toBe("/tugas?view=inbox"));
    expect((await listTodos()).map((t) => [t.title, t.status, t.source])).toEqual([["Beli kopi", "inbox", "topbar"]]);
  });

  it("keeps the text and stays put when the todo cannot be stored", async () => {
    await begin();
    p.database().exec("CREATE TRIGGER refuse BEFORE INSERT ON todos BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    renderAt("/", <TopBar />);
    const input = screen.getByLabelText("Tugas baru") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "beli kopi" } });
    fireEvent.submit(input.closest("form")!);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(input.value).toBe("beli kopi");
    expect(location()).toBe("/");

    // once storing works again, the same text goes through
    p.database().exec("DROP TRIGGER refuse");
    fireEvent.submit(input.closest("form")!);
    await waitFor(() => expect(location()).toBe("/tugas?view=inbox"));
    expect(input.value).toBe("");
  });

  it("adds nothing for an entry of blanks", async () => {
    await begin();
    renderAt("/", <TopBar />);
    const input = screen.getByLabelText("Tugas baru") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "   " } });
    fireEvent.submit(input.closest("form")!);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 30));
    });
    expect(await listTodos()).toHaveLength(0);
    expect(location()).toBe("/");
  });

  it("toggles the fox and opens quick add through the window commands", async () => {
    await begin({ commands: { is_fox_visible: true, show_fox: null, open_quick_add: null } });
    renderAt("/", <TopBar />);
    fireEvent.click(screen.getByRole("button", { name: "Munculin / sembunyiin rubah" }));
    fireEvent.click(screen.getByRole("button", { name: "Tambah cepat" }));
    await waitFor(() =>
      expect(p.calls.map((c) => [c.command, c.args])).toEqual([
        ["is_fox_visible", {}],
        ["open_quick_add", {}],
        ["show_fox", { visible: false }],
      ]),
    );
  });
});

describe("dashboard", () => {
  beforeEach(() => begin());

  const tileNum = (tile: string) =>
    document.querySelector(`[data-tile="${tile}"] .bento-num`) as HTMLElement;

  it("shows the counts of the tiles and follows new todos", async () => {
    const yesterday = toDbLocalTimeText(new Date(Date.now() - 86_400_000));
    await seed({ title: "telat p1", status: "planned", priority: 1, dueAt: hoursFromNow(-30) });
    await seed({ title: "tertahan hari ini", status: "blocked", plannedFor: `${localDateKey(new Date())}T00:00:00` });
    await seed({ title: "selesai tadi" }, { status: "done", completed_at: null });
    await seed({ title: "selesai kemarin" }, { status: "done", completed_at: yesterday, updated_at: yesterday });
    await seed({ title: "cek dulu", status: "probably_done" });
    await seed({ title: "masuk" });
    renderAt("/", <DashboardPage />);

    await waitFor(() => expect(tileNum("focus").textContent).toBe("2"));
    expect(tileNum("inbox").textContent).toBe("1");
    expect(tileNum("overdue").textContent).toBe("1");
    expect(tileNum("overdue").className).toContain("bento-alert");
    expect(tileNum("needs-confirm").textContent).toBe("1");
    expect(tileNum("done-today").textContent).toBe("1");
    expect(tileNum("done-today").className).toContain("bento-good");
    const focus = document.querySelector('[data-tile="focus"]') as HTMLElement;
    expect([...focus.querySelectorAll(".focus-item")].map((li) => li.textContent)).toEqual(["telat p1", "tertahan hari ini"]);

    await act(async () => {
      await createTodo({ title: "satu lagi" });
    });
    await waitFor(() => expect(tileNum("inbox").textContent).toBe("2"));
  });

  it("shows zero tiles without colour, the no-focus text and the empty memory text", async () => {
    renderAt("/", <DashboardPage />);
    await waitFor(() => expect(screen.getByText("Belum ada fokus khusus hari ini.")).toBeTruthy());
    expect(tileNum("overdue").className).not.toContain("bento-alert");
    expect(tileNum("done-today").className).not.toContain("bento-good");
    await waitFor(() => expect(screen.getByText("Tavo belum kenal kamu — makin sering dipakai, makin paham.")).toBeTruthy());
  });

  it.each([
    [5, 5, null],
    [7, 5, "+2"],
  ])("with %i memories shows %i chips and the extra chip %s", async (count, shown, more) => {
    for (let i = 0; i < count; i++) await upsertMemory({ key: `k${i}`, value: `fakta ${i}` });
    renderAt("/", <DashboardPage />);
    await waitFor(() => expect(document.querySelectorAll(".memory-chip:not(.more)")).toHaveLength(shown));
    expect(document.querySelector(".memory-chip.more")?.textContent ?? null).toBe(more);
  });

  it("opens the task views from the tiles", async () => {
    renderAt("/", <DashboardPage />);
    fireEvent.click(document.querySelector('[data-tile="inbox"]')!);
    expect(location()).toBe("/tugas?view=inbox");
    fireEvent.click(document.querySelector('[data-tile="memory"]')!);
    expect(location()).toBe("/settings?tab=memory");
  });
});

describe("tasks page", () => {
  beforeEach(() => begin());

  const selectedTab = () => screen.getByRole("tab", { selected: true }).getAttribute("data-view");

  it("shows the today view for an unknown view name and switches views through the address", async () => {
    renderAt("/tugas?view=kanban", <TasksPage />);
    expect(selectedTab()).toBe("today");
    await waitFor(() => expect(screen.getByText("Belum ada tugas. Tulis tugas baru di kolom atas.")).toBeTruthy());
    expect(screen.queryByText("Fokus hari ini")).toBeNull();

    fireEvent.click(screen.getByRole("tab", { name: /Kotak Masuk/ }));
    expect(location()).toBe("/tugas?view=inbox");
    expect(selectedTab()).toBe("inbox");
    fireEvent.click(screen.getByRole("tab", { name: /Hari Ini/ }));
    expect(location()).toBe("/tugas");
  });

  it("shows the focus section with its empty text beside a blocked todo", async () => {
    await seed({ title: "nunggu review", status: "blocked" });
    renderAt("/tugas", <TasksPage />);
    await waitFor(() => expect(screen.getByText("Belum ada fokus khusus hari ini.")).toBeTruthy());
    expect(screen.getByText("Tertahan", { selector: ".todo-section-head span" })).toBeTruthy();
    expect(screen.queryByText("Belum ada tugas. Tulis tugas baru di kolom atas.")).toBeNull();
  });

  it("draws a long today view's first cards at once and the rest after, in section order, with the whole counts", async () => {
    const db = p.database();
    const insert = db.prepare("INSERT INTO todos (title, status, priority) VALUES (?, ?, 3)");
    for (let i = 0; i < drawFirst - 10; i++) insert.run(`cek ${i}`, "probably_done");
    for (let i = 0; i < 30; i++) insert.run(`tahan ${i}`, "blocked");
    renderAt("/tugas", <TasksPage />);
    await waitFor(() => expect(document.querySelector(".today-view")).toBeTruthy());
    const drawn = () => document.querySelectorAll(".todo-card").length;
    const count = (head: string) => screen.getByText(head, { selector: ".todo-section-head span" }).parentElement!.querySelector(".todo-section-count")!.textContent;
    // the first drawing: every card of the first section, the head of the second, and the counts
    const first = drawn();
    expect(first).toBe(drawFirst);
    expect(count("Perlu dicek")).toBe(String(drawFirst - 10));
    expect(count("Tertahan")).toBe("30");
    await waitFor(() => expect(drawn()).toBe(drawFirst + 20));
    const titles = [...document.querySelectorAll(".todo-card .todo-title")].map((e) => e.textContent);
    expect(titles.slice(drawFirst - 10)).toEqual(Array.from({ length: 30 }, (_, i) => `tahan ${29 - i}`));
  });

  it("changes status from the card and redraws the list", async () => {
    await seed({ title: "deploy payment", priority: 1 });
    renderAt("/tugas", <TasksPage />);
    await waitFor(() => expect(card("deploy payment")).toBeTruthy());
    expect(within(card("deploy payment")).getByText("Belum dijadwalin")).toBeTruthy();

    fireEvent.click(within(card("deploy payment")).getByRole("button", { name: "Mulai" }));
    await waitFor(() => expect(within(card("deploy payment")).getByText("Dikerjakan")).toBeTruthy());
    expect(within(card("deploy payment")).queryByRole("button", { name: "Mulai" })).toBeNull();

    fireEvent.click(within(card("deploy payment")).getByRole("button", { name: "Selesai" }));
    await waitFor(() => expect(within(card("deploy payment")).getByText("Selesai", { selector: ".badge" })).toBeTruthy());
    expect(within(card("deploy payment")).getByText("Dikonfirmasi manual")).toBeTruthy();

    fireEvent.click(within(card("deploy payment")).getByRole("button", { name: "Hapus" }));
    await waitFor(() => expect(screen.queryByText("deploy payment")).toBeNull());
    expect(await listTodos()).toHaveLength(0);
  });

  it("shows the card's chips", async () => {
    await seed({ title: "tulis laporan", project: "kantor", dueAt: hoursFromNow(-2), confidence: 0.55, evidenceType: "unknown" });
    renderAt("/tugas?view=projects", <TasksPage />);
    await waitFor(() => expect(card("tulis laporan")).toBeTruthy());
    const chips = [...card("tulis laporan").querySelectorAll("[data-chip]")].map((c) => [c.getAttribute("data-chip"), c.className]);
    expect(chips.map(([kind]) => kind)).toEqual(["priority", "project", "due", "confidence"]);
    expect(chips[2][1]).toContain("chip-danger");
    expect(within(card("tulis laporan")).getByText("Yakin 55%")).toBeTruthy();
    expect(screen.getByText("kantor", { selector: ".todo-section-head span" })).toBeTruthy();
  });

  it("plans an inbox todo for today at nine", async () => {
    const todo = await seed({ title: "beli kopi" });
    renderAt("/tugas?view=inbox", <TasksPage />);
    await waitFor(() => expect(card("beli kopi")).toBeTruthy());
    fireEvent.click(within(card("beli kopi")).getByRole("button", { name: "Hari ini" }));
    await waitFor(() => expect(screen.getByText("Kotak masuk kosong.")).toBeTruthy());
    expect(await getTodo(todo.id)).toMatchObject({ status: "planned", plannedFor: dayAtNine(0), dueAt: null });
  });

  it("reloads on a todo event sent by another page", async () => {
    renderAt("/tugas?view=inbox", <TasksPage />);
    await waitFor(() => expect(screen.getByText("Kotak masuk kosong.")).toBeTruthy());
    p.database().prepare("INSERT INTO todos (title) VALUES (?)").run("dari telegram");
    p.bus.emitFromHost(appEventName, { type: "todos_changed" });
    await waitFor(() => expect(card("dari telegram")).toBeTruthy());
  });

  it("ends its bus subscriptions when it goes away, also while they are still being set up", async () => {
    const first = renderAt("/tugas", <TasksPage />);
    await waitFor(() => expect(p.bus.listenerCount(appEventName)).toBe(1));
    first.unmount();
    await waitFor(() => expect(p.bus.listenerCount(appEventName)).toBe(0));

    renderAt("/tugas", <TasksPage />).unmount();
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(p.bus.listenerCount(appEventName)).toBe(0);
  });

  it("shows titles as text, never as markup", async () => {
    const title = '<img src=x onerror="window.__owned=1"><b>tebal</b>';
    await seed({ title, priority: 1 });
    renderAt("/tugas", <TasksPage />);
    await waitFor(() => expect(card(title)).toBeTruthy());
    expect(card(title).querySelector("img, b")).toBeNull();
  });

  it("sums up the review and moves the open todos one day on, twice", async () => {
    const due = hoursFromNow(5);
    const a = await seed({ title: "satu" });
    const b = await seed({ title: "dua", dueAt: due });
    const c = await seed({ title: "tiga", status: "in_progress" });
    await seed({ title: "lama", status: "stale" });
    await seed({ title: "kemarin", dueAt: hoursFromNow(-30) });
    renderAt("/tugas?view=review", <TasksPage />);
    await waitFor(() => expect(screen.getByText("Selesai 0 · perlu cek 0 · terbuka 3 · tertahan 0 · telat 2")).toBeTruthy());

    const move = screen.getByRole("button", { name: "Pindahkan yang terbuka ke besok (3)" });
    const before = Date.now();
    fireEvent.click(move);
    fireEvent.click(move); // a second press while the first runs moves nothing more
    await waitFor(async () => expect((await getTodo(a.id))!.dueAt).not.toBeNull());
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    const dayMs = 86_400_000;
    const at = (text: string | null) => new Date(text!.replace(" ", "T")).getTime();
    expect(at((await getTodo(b.id))!.dueAt)).toBe(at(due) + dayMs);
    for (const id of [a.id, c.id]) {
      const moved = at((await getTodo(id))!.dueAt);
      expect(moved).toBeGreaterThanOrEqual(Math.floor(before / 1000) * 1000 + dayMs);
      expect(moved).toBeLessThanOrEqual(Date.now() + dayMs);
    }
    expect((await getTodo(c.id))!.status).toBe("in_progress");
    expect(screen.getByRole("button", { name: "Pindahkan yang terbuka ke besok (3)" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Pindahkan yang terbuka ke besok (3)" }));
    await waitFor(async () => expect(at((await getTodo(b.id))!.dueAt)).toBe(at(due) + 2 * dayMs));
  });

  it("disables moving when nothing is open", async () => {
    await seed({ title: "lama", status: "stale" });
    renderAt("/tugas?view=review", <TasksPage />);
    await waitFor(() => expect(screen.getByText("Selesai 0 · perlu cek 0 · terbuka 0 · tertahan 0 · telat 1")).toBeTruthy());
    expect((screen.getByRole("button", { name: "Pindahkan yang terbuka ke besok (0)" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("layout", () => {
  beforeEach(() => begin());

  function LanguageSwitch() {
    const { setLang } = useI18n();
    return <button onClick={() => setLang("en")}>english</button>;
  }

  it("marks the current entry, switches the sidebar language at once and follows open_settings", async () => {
    renderAt(
      "/tugas?view=inbox",
      <>
        <MainLayout />
        <LanguageSwitch />
      </>,
    );
    const sidebar = document.querySelector(".sidebar") as HTMLElement;
    const active = () => [...sidebar.querySelectorAll(".nav-item.active")].map((a) => a.textContent);
    expect(active()).toEqual(["📋Tugas"]);

    fireEvent.click(screen.getByText("english"));
    expect([...sidebar.querySelectorAll(".nav-label")].map((a) => a.textContent)).toEqual([
      "Home",
      "Tasks",
      "Chat",
      "Appearance",
      "Settings",
    ]);

    await act(async () => {
      await emitAppEvent({ type: "open_settings" });
    });
    await waitFor(() => expect(location()).toBe("/settings"));
    expect(active()).toEqual(["⚙️Settings"]);
  });

  it("shows an empty content area for an unknown path", async () => {
    renderAt("/nowhere", <MainLayout />);
    expect((document.querySelector(".content") as HTMLElement).children).toHaveLength(0);
  });
});

describe("main root", () => {
  it("runs the scheduler and the Telegram bot while mounted, and shows the share question", async () => {
    await begin();
    expect(p.bus.listenerCount("tray://check_now")).toBe(0);
    const view = render(<MainApp />);
    await waitFor(() => expect(p.bus.listenerCount("tray://check_now")).toBe(1));
    expect(p.bus.listenerCount("tray://pause_nudges")).toBe(1);
    expect(telegramPollState()).toMatchObject({ running: true, stopped: false });
    let answer!: Promise<boolean>;
    act(() => {
      answer = requestShareConfirm("laporan.pdf");
    });
    expect(await screen.findByText('Ada permintaan kirim "laporan.pdf" ke Telegram. Izinkan?')).toBeTruthy();
    fireEvent.click(screen.getByText("Batal"));
    expect(await answer).toBe(false);
    view.unmount();
    await waitFor(() => expect(p.bus.listenerCount("tray://check_now")).toBe(0));
    expect(p.bus.listenerCount("tray://pause_nudges")).toBe(0);
    expect(telegramPollState().stopped).toBe(true);
    await schedulerIdle();
  });
});
