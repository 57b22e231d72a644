// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nProvider } from "../i18n/I18nProvider";
import { setSetting } from "../store/settings";
import { useNodePlatform } from "../testing/setup";
import { ShareConfirmDialog } from "./ShareConfirmDialog";
import { answerShareConfirm, getPendingShare, requestShareConfirm } from "./share";

useNodePlatform();
afterEach(() => {
  answerShareConfirm(false);
  cleanup();
});

describe("ShareConfirmDialog", () => {
  it("shows the pending request in the shared modal and sends on Kirim", async () => {
    const { container } = render(<ShareConfirmDialog />);
    expect(container.innerHTML).toBe("");
    let answer!: Promise<boolean>;
    act(() => {
      answer = requestShareConfirm("laporan.pdf");
    });
    expect(container.querySelector(".update-overlay .update-modal .update-title")?.textContent).toBe("📎 Kirim file ke Telegram?");
    expect(container.querySelector(".update-version")?.textContent).toBe('Ada permintaan kirim "laporan.pdf" ke Telegram. Izinkan?');
    const buttons = [...container.querySelectorAll(".update-actions button")].map((b) => [b.className, b.textContent]);
    expect(buttons).toEqual([
      ["btn btn-ghost", "Batal"],
      ["btn btn-primary", "Kirim"],
    ]);
    act(() => {
      fireEvent.click(screen.getByText("Kirim"));
    });
    expect(await answer).toBe(true);
    expect(container.innerHTML).toBe("");
  });

  it("puts the name in literally, follows a newer request, and cancels in the page's language", async () => {
    await setSetting("app.language", "en");
    render(
      <I18nProvider>
        <ShareConfirmDialog />
      </I18nProvider>,
    );
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    act(() => {
      first = requestShareConfirm("a.pdf");
    });
    act(() => {
      second = requestShareConfirm("$& {name} $1.txt");
    });
    expect(await first).toBe(false);
    const cancel = await screen.findByText("Cancel");
    expect(document.querySelector(".update-version")?.textContent).toBe('A request to send "$& {name} $1.txt" to Telegram. Allow?');
    act(() => {
      fireEvent.click(cancel);
    });
    expect(await second).toBe(false);
    expect(getPendingShare()).toBeNull();
  });
});
