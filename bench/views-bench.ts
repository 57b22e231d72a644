// The main window's dashboard and today view over a database of 100 and of 10,000 todos, rendered
// in jsdom over the Node platform (real SQLite): time from navigation to the rendered list.
//   npm run bench:views
// Figures per size and view: median and worst of the runs, in milliseconds; for the today view the
// time until it shows (its first cards drawn) and until all its cards are drawn. Target: the today
// view of 10,000 todos under 100 ms.
import { createRequire } from "node:module";

interface DomWindow {
  window: Record<string, unknown>;
}
const { JSDOM } = createRequire(import.meta.url)("jsdom") as {
  JSDOM: new (html: string, options: { url: string }) => DomWindow;
};

const sizes = [100, 10_000];
const runs = 7;

function installDom(): void {
  const dom = new JSDOM("<!doctype html><html><body><div id=root></div></body></html>", { url: "http://localhost/" });
  const g = globalThis as Record<string, unknown>;
  for (const key of ["window", "document", "navigator", "HTMLElement", "Node", "MutationObserver", "getComputedStyle"]) {
    const value = dom.window[key];
    Object.defineProperty(g, key, { value: typeof value === "function" && key === "getComputedStyle" ? (value as Function).bind(dom.window) : value, configurable: true, writable: true });
  }
  g.IS_REACT_ACT_ENVIRONMENT = false;
}

const pad2 = (n: number) => String(n).padStart(2, "0");
function localText(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}:00`;
}

/** A mix like a long-used database: mostly done, some open, a few overdue, blocked or to check. */
function fill(db: import("better-sqlite3").Database, n: number): void {
  const insert = db.prepare(
    "INSERT INTO todos (title, project, status, priority, due_at, planned_for, completed_at, confidence, evidence_type, created_at, updated_at) " +
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
  );
  const now = Date.now();
  const day = 86_400_000;
  db.transaction(() => {
    for (let i = 0; i < n; i++) {
      const r = i % 100;
      const created = localText(new Date(now - (i % 400) * day));
      let status = "done";
      let due: string | null = null;
      let completed: string | null = created;
      if (r < 6) status = "inbox";
      else if (r < 12) (status = "planned"), (due = localText(new Date(now + ((i % 30) + 1) * day)));
      else if (r < 14) (status = "in_progress"), (completed = null);
      else if (r < 15) status = "blocked";
      else if (r < 16) status = "probably_done";
      else if (r < 17) (status = "planned"), (due = localText(new Date(now - ((i % 20) + 1) * day)));
      else if (r < 18) status = "cancelled";
      if (status !== "done") completed = null;
      insert.run(
        `Tugas nomor ${i} — deploy payment service ke production`,
        i % 3 === 0 ? `proyek-${i % 12}` : null,
        status,
        (i % 3) + 1,
        due,
        null,
        completed,
        status === "probably_done" ? 0.55 : 0,
        i % 4 === 0 ? "local_git_commit" : "unknown",
        created,
        created,
      );
    }
  })();
}

async function waitUntil(check: () => boolean, limitMs = 20_000): Promise<void> {
  const start = Date.now();
  while (!check()) {
    if (Date.now() - start > limitMs) throw new Error("view did not render in time");
    await new Promise((r) => setImmediate(r));
  }
}

export async function main(): Promise<void> {
  installDom();
  const React = await import("react");
  const { createRoot } = await import("react-dom/client");
  const { flushSync } = await import("react-dom");
  const { MemoryRouter, Route, Routes, useNavigate } = await import("react-router-dom");
  const { installNodePlatform } = await import("../frontend/testing/nodePlatform");
  const { getDb, resetDbForTests } = await import("../frontend/store/db");
  const { I18nProvider } = await import("../frontend/i18n/I18nProvider");
  const { DashboardPage } = await import("../frontend/views/DashboardPage");
  const { TasksPage } = await import("../frontend/views/TasksPage");
  const { listTodos } = await import("../frontend/store/todos");
  const { groupToday } = await import("../frontend/views/rules");
  const { dayViewFilter, todayViewFilter } = await import("../frontend/views/useTodos");
  const h = React.createElement;

  let navigate: ((to: string) => void) | null = null;
  function Navigator() {
    navigate = useNavigate();
    return null;
  }

  const results: string[] = [];
  for (const n of sizes) {
    resetDbForTests();
    const { platform, cleanup } = installNodePlatform();
    await getDb();
    fill(platform.database(), n);

    const container = document.getElementById("root")!;
    const root = createRoot(container);
    flushSync(() =>
      root.render(
        h(I18nProvider, null,
          h(MemoryRouter, { initialEntries: ["/blank"] },
            h(Navigator),
            h(Routes, null,
              h(Route, { path: "/", element: h(DashboardPage) }),
              h(Route, { path: "/tugas", element: h(TasksPage) }),
              h(Route, { path: "*", element: null }),
            ),
          ),
        ),
      ),
    );
    await waitUntil(() => navigate !== null);

    const inbox = String((platform.database().prepare("SELECT COUNT(*) AS n FROM todos WHERE status = 'inbox'").get() as { n: number }).n);
    // every card of the today view: the sizes of its groups over the whole list
    const todayCards = Object.values(groupToday(await listTodos(), new Date())).reduce((k, g) => k + g.length, 0);
    const cardCount = () => container.querySelectorAll(".todo-card").length;
    const views: [string, string, () => boolean][] = [
      // the dashboard has drawn the loaded list once the inbox tile shows the inbox count
      ["dashboard", "/", () => container.querySelector('[data-tile="inbox"] .bento-num')?.textContent === inbox],
      // the today view shows its lists (in place of the loading text) once the list has loaded; a
      // long view draws its first cards at once and the rest in the tasks after
      ["today view", "/tugas?view=today", () => container.querySelector(".today-view") !== null],
      ["today, all", "/tugas?view=today", () => container.querySelector(".today-view") !== null && cardCount() === todayCards],
    ];
    for (const [name, path, rendered] of views) {
      const times: number[] = [];
      let firstCards = 0;
      for (let i = 0; i < runs; i++) {
        navigate!("/blank");
        await waitUntil(() => container.childElementCount === 0);
        const t0 = performance.now();
        navigate!(path);
        await waitUntil(rendered);
        times.push(performance.now() - t0);
        firstCards = cardCount();
      }
      times.sort((a, b) => a - b);
      const note =
        name === "today view" ? ` (${firstCards} of its ${todayCards} cards drawn)` : name === "today, all" ? ` (all ${todayCards} cards drawn)` : "";
      results.push(
        `${name.padEnd(11)} ${String(n).padStart(6)} todos: median ${times[runs >> 1].toFixed(1)} ms, worst ${times[runs - 1].toFixed(1)} ms${note}`,
      );
    }
    // the store's share: a read through the platform, without any view (median time, rows)
    const timedRead = async (read: () => Promise<unknown[]>) => {
      const times: number[] = [];
      let rows = 0;
      for (let i = 0; i < runs; i++) {
        const t0 = performance.now();
        rows = (await read()).length;
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return { ms: times[runs >> 1].toFixed(1), rows };
    };
    const whole = await timedRead(() => listTodos());
    results.push(`${"listTodos".padEnd(11)} ${String(n).padStart(6)} todos: median ${whole.ms} ms (the store's read alone)`);
    // the read of the dashboard and review views: no cancelled todos, no done history
    const day = await timedRead(() => listTodos(dayViewFilter()));
    results.push(`${"day views".padEnd(11)} ${String(n).padStart(6)} todos: median ${day.ms} ms (the dashboard's and review's read alone, ${day.rows} rows)`);
    // the read of the today view: only the todos it can show
    const today = await timedRead(() => listTodos(todayViewFilter()));
    results.push(`${"today read".padEnd(11)} ${String(n).padStart(6)} todos: median ${today.ms} ms (the today view's read alone, ${today.rows} rows)`);
    root.unmount();
    cleanup();
  }
  console.log("Main window views, navigation to rendered list (jsdom, Node platform, real SQLite):");
  for (const line of results) console.log("  " + line);
}
