// @vitest-environment jsdom
import { cleanup as unmountAll, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { NodePlatform } from "../testing/nodePlatform";
import { addRecurringTodo, listRecurringTodos } from "../store/recurring";
import { useNodePlatform } from "../testing/setup";
import { RecurringTodosPanel } from "./RecurringTodosPanel";

let p: NodePlatform;
useNodePlatform((platform) => (p = platform));
afterEach(() => unmountAll());

const titleInput = () => screen.getByPlaceholderText("Judul (mis. Minum obat)") as HTMLInputElement;
const addButton = () => screen.getByRole("button", { name: "Tambah todo berulang" }) as HTMLButtonElement;

describe("RecurringTodosPanel", () => {
  it("shows the rules with their recurrence label and time", async () => {
    await addRecurringTodo({ title: "Minum obat", recurrence: "daily", recurTime: "09:00" });
    await addRecurringTodo({ title: "Olahraga", recurrence: "weekend" });
    p.database().prepare("UPDATE recurring_todos SET created_at = '2026-01-01 00:00:00' WHERE title = 'Minum obat'").run();
    const { container } = render(<RecurringTodosPanel />);
    expect(screen.getByText("Todo berulang 🔁")).toBeTruthy();
    await screen.findByText("Minum obat");
    const rows = [...container.querySelectorAll(".settings-group .field")].filter((r) => r.querySelector("input[type=checkbox]"));
    expect(rows.map((r) => r.textContent)).toEqual([
      "Olahraga — Tiap weekend (Sab–Min)Hapus",
      "Minum obat — Tiap hari · 09:00Hapus",
    ]);
  });

  it("adds with the button, then clears the inputs and sets the recurrence back to daily", async () => {
    const { container } = render(<RecurringTodosPanel />);
    const select = container.querySelector("select") as HTMLSelectElement;
    const time = container.querySelector("input[type=time]") as HTMLInputElement;
    fireEvent.change(titleInput(), { target: { value: "  Stand-up  " } });
    fireEvent.change(select, { target: { value: "weekday" } });
    fireEvent.change(time, { target: { value: "10:15" } });
    fireEvent.click(addButton());
    await screen.findByText("Stand-up");
    expect(await listRecurringTodos()).toMatchObject([
      { title: "Stand-up", recurrence: "weekday", recurTime: "10:15", project: null, priority: 3, enabled: true },
    ]);
    expect([titleInput().value, select.value, time.value]).toEqual(["", "daily", ""]);
  });

  it("adds on Enter without a time; a blank title adds nothing and keeps the button disabled", async () => {
    render(<RecurringTodosPanel />);
    expect(addButton().disabled).toBe(true);
    fireEvent.change(titleInput(), { target: { value: "   " } });
    expect(addButton().disabled).toBe(true);
    fireEvent.keyDown(titleInput(), { key: "Enter" });
    fireEvent.change(titleInput(), { target: { value: "Minum obat" } });
    expect(addButton().disabled).toBe(false);
    fireEvent.keyDown(titleInput(), { key: "Enter" });
    await screen.findByText("Minum obat");
    expect((await listRecurringTodos()).map((r) => [r.title, r.recurrence, r.recurTime])).toEqual([["Minum obat", "daily", null]]);
  });

  it("the check box switches a rule and Hapus deletes it at once", async () => {
    await addRecurringTodo({ title: "Minum obat", recurrence: "daily" });
    render(<RecurringTodosPanel />);
    const box = (await screen.findByRole("checkbox", { name: "Minum obat" })) as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    await waitFor(async () => expect((await listRecurringTodos())[0].enabled).toBe(false));
    await waitFor(() => expect((screen.getByRole("checkbox", { name: "Minum obat" }) as HTMLInputElement).checked).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "Hapus" }));
    await waitFor(() => expect(screen.queryByText("Minum obat")).toBeNull());
    expect(await listRecurringTodos()).toEqual([]);
  });

  it("a second Enter while the first add is being stored adds nothing", async () => {
    render(<RecurringTodosPanel />);
    fireEvent.change(titleInput(), { target: { value: "Minum obat" } });
    fireEvent.keyDown(titleInput(), { key: "Enter" });
    fireEvent.keyDown(titleInput(), { key: "Enter" });
    fireEvent.click(addButton());
    await screen.findByText("Minum obat");
    expect((await listRecurringTodos()).map((r) => r.title)).toEqual(["Minum obat"]);
  });

  it("a failing operation leaves the panel as it was, the typed title kept, and rejects nothing unhandled", async () => {
    await addRecurringTodo({ title: "Minum obat", recurrence: "daily" });
    const unhandled: unknown[] = [];
    const onUnhandled = (e: unknown) => unhandled.push(e);
    process.on("unhandledRejection", onUnhandled);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      render(<RecurringTodosPanel />);
      await screen.findByText("Minum obat");
      const execute = p.sql.execute.bind(p.sql);
      p.sql.execute = async () => {
        throw new Error("database is locked");
      };
      fireEvent.change(titleInput(), { target: { value: "Stand-up" } });
      fireEvent.click(addButton());
      fireEvent.click(screen.getByRole("checkbox", { name: "Minum obat" }));
      fireEvent.click(screen.getByRole("button", { name: "Hapus" }));
      await waitFor(() => expect(warn).toHaveBeenCalledTimes(3));
      await new Promise((r) => setTimeout(r, 20));
      expect(unhandled).toEqual([]);
      expect(titleInput().value).toBe("Stand-up");
      expect((screen.getByRole("checkbox", { name: "Minum obat" }) as HTMLInputElement).checked).toBe(true);
      p.sql.execute = execute;
      // the add works again once the database does
      fireEvent.click(addButton());
      await screen.findByText("Stand-up");
      expect((await listRecurringTodos()).map((r) => [r.title, r.enabled])).toEqual([
        ["Stand-up", true],
        ["Minum obat", true],
      ]);
    } finally {
      process.off("unhandledRejection", onUnhandled);
      warn.mockRestore();
    }
  });
});
