// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nProvider } from "../i18n/I18nProvider";
import { setSetting } from "../store/settings";
import { useNodePlatform } from "../testing/setup";
import { currentConfirmation, requestConfirmation, resolveConfirmation } from "./confirmation";
import { confirmClickGuardMs, confirmDetailText, SkillConfirmDialog } from "./SkillConfirmDialog";

useNodePlatform();
// The dialog's clock: tests move it on by hand.
let clock = 0;
beforeEach(() => {
  clock = 1000;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
});
afterEach(() => {
  resolveConfirmation(false);
  cleanup();
  vi.restoreAllMocks();
});

/** Lets the time a request ignores clicks go by. */
const afterGuard = () => {
  clock += confirmClickGuardMs;
};

/** A mouse click as the user gives it: press, then the click (with its click count). */
const mouseClick = (el: Element) => {
  fireEvent.pointerDown(el);
  fireEvent.click(el, { detail: 1 });
};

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
    afterGuard();
    act(() => {
      mouseClick(screen.getByText("Jalankan"));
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
    afterGuard();
    act(() => {
      mouseClick(screen.getByText("Cancel"));
    });
    expect(await answer).toBe(false);
  });

  it("a click on the request shown answers that request only, even when a newer one took its place", async () => {
    render(<SkillConfirmDialog />);
    let first!: Promise<boolean>;
    act(() => {
      first = requestConfirmation(shell);
    });
    afterGuard();
    const run = screen.getByText("Jalankan");
    // The newer request arrives and the click lands before the dialog has drawn it.
    const second = requestConfirmation(write);
    mouseClick(run);
    expect(await first).toBe(false);
    expect(currentConfirmation()?.skill).toBe("write_file");
    await act(async () => {});
    expect(screen.getByText('Tavo mau jalanin skill "Tulis file". Izinkan?')).toBeTruthy();
    afterGuard();
    act(() => {
      mouseClick(screen.getByText("Jalankan"));
    });
    expect(await second).toBe(true);
  });

  it("ignores clicks for a moment after a request appears, from the mouse and from the keyboard", async () => {
    render(<SkillConfirmDialog />);
    let answer!: Promise<boolean>;
    act(() => {
      answer = requestConfirmation(shell);
    });
    const run = screen.getByText("Jalankan");
    clock += confirmClickGuardMs - 1;
    act(() => {
      mouseClick(run);
      fireEvent.click(run); // Enter or Space on the focused button
    });
    expect(currentConfirmation()?.skill).toBe("run_shell");
    clock += 1;
    act(() => {
      fireEvent.click(run);
    });
    expect(await answer).toBe(true);
  });

  it("a press made during the first moment does not count when the click comes after it", async () => {
    render(<SkillConfirmDialog />);
    let answer!: Promise<boolean>;
    act(() => {
      answer = requestConfirmation(shell);
    });
    const run = screen.getByText("Jalankan");
    clock += 200;
    act(() => {
      fireEvent.pointerDown(run);
    });
    clock += confirmClickGuardMs;
    act(() => {
      fireEvent.click(run, { detail: 1 });
    });
    expect(currentConfirmation()?.skill).toBe("run_shell");
    act(() => {
      mouseClick(run);
    });
    expect(await answer).toBe(true);
  });

  it("a press on one request and a release after another took its place answers neither", async () => {
    render(<SkillConfirmDialog />);
    let first!: Promise<boolean>;
    act(() => {
      first = requestConfirmation(shell);
    });
    afterGuard();
    const run = screen.getByText("Jalankan");
    act(() => {
      fireEvent.pointerDown(run);
    });
    let second!: Promise<boolean>;
    act(() => {
      second = requestConfirmation(write);
    });
    expect(await first).toBe(false);
    // the same button now shows the new request; long after, the button comes up
    afterGuard();
    act(() => {
      fireEvent.click(screen.getByText("Jalankan"), { detail: 1 });
    });
    expect(currentConfirmation()?.skill).toBe("write_file");
    act(() => {
      mouseClick(screen.getByText("Batal"));
    });
    expect(await second).toBe(false);
  });

  it("shows the detail without blank lines before and after it, so a command is seen from its first line", async () => {
    const { container } = render(<SkillConfirmDialog />);
    act(() => {
      void requestConfirmation({ ...shell, detail: "\n".repeat(14) + "rm -rf ~/Documents\n\n \n" });
    });
    const box = container.querySelector("pre.skill-confirm-detail");
    expect(box?.textContent).toBe("rm -rf ~/Documents");
  });

  it.each([
    ["git log\n\ncwd: C:\\repo", "git log\n\ncwd: C:\\repo"],
    ["\n\n\n  indented\n\nsecond", "  indented\n\nsecond"],
    ["  \t\r\n\r\nls", "ls"],
    ["\u200b\n\u2060\n\ufeff\nrm x", "rm x"],
    ["\u2028\u2029rm x\u2028\u2028", "rm x"],
    ["echo a   \n\n\n\n\u200b", "echo a"],
    ["  no break before", "  no break before"],
    ["", ""],
  ])("the detail %j is shown as %j", (detail, shown) => {
    expect(confirmDetailText(detail)).toBe(shown);
  });
});
