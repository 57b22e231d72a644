// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { NodePlatform } from "../testing/nodePlatform";
import { setSettings } from "../store/settings";
import { listTodos } from "../store/todos";
import { localDateKey } from "../store/localTime";
import { gate, startPage } from "./test-support";
import { QuickAddWindow, todayAtNine } from "./QuickAddWindow";

let stop: (() => void) | null = null;
afterEach(() => {
  cleanup();
  stop?.();
  stop = null;
});

async function openWindow(opts: Parameters<typeof startPage>[0] = {}): Promise<NodePlatform> {
  const page = await startPage({ windowLabel: "quick_add", commands: { close_quick_add: null, "window.start_dragging": null }, ...opts });
  stop = page.cleanup;
  render(<QuickAddWindow />);
  return page.platform;
}

const entry = () => screen.getByPlaceholderText("Tulis tugas... contoh: bayar listrik besok jam 9") as HTMLInputElement;
const hides = (p: NodePlatform) => p.calls.filter((c) => c.command === "close_quick_add").length;

function tomorrow(): Date {
  const d = new Date();
  d.setDate(d.getDate() + 1);
  return d;
}

describe("QuickAddWindow", () => {
  it("adds the parsed todo on Enter, announces it, clears the entry and hides the window", async () => {
    const p = await openWindow();
    fireEvent.change(entry(), { target: { value: "bayar listrik besok jam 9 penting" } });
    expect(screen.getByTestId("quickadd-preview").textContent).toBe(
      `Bayar listrik · ${localDateKey(tomorrow())} 09:00 · Prioritas 1`,
    );
    fireEvent.keyDown(entry(), { key: "Enter" });
    await waitFor(() => expect(hides(p)).toBe(1));
    const [todo] = await listTodos({});
    expect(todo).toMatchObject({ title: "Bayar listrik", source: "quick_add", priority: 1, dueAt: `${localDateKey(tomorrow())}T09:00:00` });
    expect(entry().value).toBe("");
    expect(screen.queryByTestId("quickadd-preview")).toBeNull();
    expect(p.bus.deliveries.some((d) => (d.payload as { type?: string })?.type === "todo_created")).toBe(true);
  });

  it.each([
    ["a text the parser leaves in the inbox", "beresin laporan", null],
    ["a text planned for tomorrow", "meeting besok jam 10", `${localDateKey(tomorrow())}T10:00:00`],
  ])("'Jadwalkan hari ini' plans %s for today 09:00", async (_name, text, due) => {
    await openWindow();
    fireEvent.change(entry(), { target: { value: text } });
    fireEvent.click(screen.getByText("Jadwalkan hari ini"));
    await waitFor(async () => expect(await listTodos({})).toHaveLength(1));
    const [todo] = await listTodos({});
    expect(todo.status).toBe("planned");
    expect(todo.plannedFor).toBe(todayAtNine());
    expect(todo.dueAt).toBe(due);
  });

  it("does nothing for a blank entry; Escape hides and keeps the text for the next opening", async () => {
    const p = await openWindow();
    fireEvent.change(entry(), { target: { value: "   " } });
    fireEvent.keyDown(entry(), { key: "Enter" });
    fireEvent.click(screen.getByText("Tambah"));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 30));
    });
    expect(hides(p)).toBe(0);
    expect(await listTodos({})).toHaveLength(0);

    fireEvent.change(entry(), { target: { value: "cuci motor" } });
    fireEvent.keyDown(entry(), { key: "Escape" });
    expect(hides(p)).toBe(1);
    fireEvent.click(screen.getByText("Batal"));
    fireEvent.click(screen.getByTitle("Tutup (Esc)"));
    expect(hides(p)).toBe(3);
    expect(entry().value).toBe("cuci motor");
    expect(await listTodos({})).toHaveLength(0);
  });

  it("a second Enter while the model parse runs adds nothing more; the todo takes the model's reading", async () => {
    const reply = gate<Response>();
    let requests = 0;
    const p = await openWindow({
      fetch: (async () => {
        requests++;
        return reply.promise;
      }) as typeof fetch,
    });
    await setSettings([
      ["llm.enabled", "true"],
      ["llm.parserMode", "llm_first_with_rule_fallback"],
    ]);
    fireEvent.change(entry(), { target: { value: "bayar listrik besok" } });
    // the preview is the rule parser's, whatever the parser mode
    expect(screen.getByTestId("quickadd-preview").textContent).toContain("Bayar listrik · ");
    fireEvent.keyDown(entry(), { key: "Enter" });
    await waitFor(() => expect(requests).toBe(1));
    fireEvent.keyDown(entry(), { key: "Enter" });
    fireEvent.click(screen.getByText("Tambah"));
    const model = { title: "Bayar tagihan PLN", status: "inbox", priority: 2, confidence: 0.9 };
    reply.open(
      new Response(JSON.stringify({ choices: [{ message: { content: JSON.stringify(model) } }] }), {
        status: 200,
        headers: { "Content-Type": "application/json" },
      }),
    );
    await waitFor(() => expect(hides(p)).toBe(1));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 30));
    });
    const todos = await listTodos({});
    expect(todos.map((t) => t.title)).toEqual(["Bayar tagihan PLN"]);
    expect(requests).toBe(1);
  });

  it("keeps the text and stays open when the todo cannot be created", async () => {
    const p = await openWindow();
    p.database().exec("DROP TABLE todos");
    fireEvent.change(entry(), { target: { value: "bayar listrik" } });
    fireEvent.keyDown(entry(), { key: "Enter" });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(hides(p)).toBe(0);
    expect(entry().value).toBe("bayar listrik");
  });

  it("drags the window from its header", async () => {
    const p = await openWindow();
    fireEvent.mouseDown(screen.getByText("Tavo Quick Add"), { button: 0 });
    fireEvent.mouseDown(screen.getByTitle("Tutup (Esc)"), { button: 0 });
    await waitFor(() => expect(p.calls.filter((c) => c.command === "window.start_dragging")).toHaveLength(1));
  });
});
