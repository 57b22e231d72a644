// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nProvider } from "../i18n/I18nProvider";
import { setSetting } from "../store/settings";
import { useNodePlatform } from "../testing/setup";
import { currentConfirmation, requestConfirmation, resolveConfirmation } from "./confirmation";
import { SkillConfirmDialog } from "./SkillConfirmDialog";

useNodePlatform();
afterEach(() => {
  resolveConfirmation(false);
  cleanup();
});

const shell = { skill: "run_shell", name: "Terminal / Shell", detail: "git log\n\ncwd: C:\\repo" };
const write = { skill: "write_file", name: "Tulis file", detail: "Tulis a.txt (3 karakter)" };

describe("SkillConfirmDialog", () => {
  it("shows nothing while no request is pending, then the request in Indonesian without a text provider", async () => {
    const { container } = render(<SkillConfirmDialog />);
    expect(container.innerHTML).toBe("");
    let answer!: Promise<boolean>;
    act(() => {
      answer = requestConfirmation(shell);
    });
    expect(screen.getByText("⚡ Jalanin skill ini?")).toBeTruthy();
    expect(screen.getByText('Tavo mau jalanin skill "Terminal / Shell". Izinkan?')).toBeTruthy();
    expect(container.querySelector("pre")?.textContent).toBe("git log\n\ncwd: C:\\repo");
    expect(container.querySelector(".update-overlay .update-modal .update-actions")).toBeTruthy();
    act(() => {
      fireEvent.click(screen.getByText("Jalankan"));
    });
    expect(await answer).toBe(true);
    expect(container.innerHTML).toBe("");
  });

  it("answers no with Batal, in the page's language", async () => {
    await setSetting("app.language", "en");
    render(
      <I18nProvider>
        <SkillConfirmDialog />
      </I18nProvider>,
    );
    let answer!: Promise<boolean>;
    act(() => {
      answer = requestConfirmation(write);
    });
    expect(await screen.findByText('Tavo wants to run the "Tulis file" skill. Allow?')).toBeTruthy();
    act(() => {
      fireEvent.click(screen.getByText("Cancel"));
    });
    expect(await answer).toBe(false);
  });

  it("a click on the request shown answers that request only, even when a newer one took its place", async () => {
    render(<SkillConfirmDialog />);
    let first!: Promise<boolean>;
    act(() => {
      first = requestConfirmation(shell);
    });
    const run = screen.getByText("Jalankan");
    // The newer request arrives and the click lands before the dialog has drawn it.
    const second = requestConfirmation(write);
    fireEvent.click(run);
    expect(await first).toBe(false);
    expect(currentConfirmation()?.skill).toBe("write_file");
    await act(async () => {});
    expect(screen.getByText('Tavo mau jalanin skill "Tulis file". Izinkan?')).toBeTruthy();
    act(() => {
      fireEvent.click(screen.getByText("Jalankan"));
    });
    expect(await second).toBe(true);
  });
});
