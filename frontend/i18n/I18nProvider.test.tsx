// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import type { NodePlatform } from "../testing/nodePlatform";
import { getDb } from "../store/db";
import { getSetting, setSetting } from "../store/settings";
import { startPage } from "../views/test-support";
import { I18nProvider, useI18n } from "./I18nProvider";

function Probe() {
  const { t, lang, setLang } = useI18n();
  return (
    <div>
      <span data-testid="lang">{lang}</span>
      <span data-testid="home">{t("nav.home")}</span>
      <span data-testid="missing">{t("no.such.key")}</span>
      <button onClick={() => setLang("en")}>to-en</button>
      <button onClick={() => setLang("id")}>to-id</button>
    </div>
  );
}

let p: NodePlatform;
let stop: () => void;
beforeEach(async () => {
  ({ platform: p, cleanup: stop } = await startPage());
});
afterEach(() => {
  cleanup();
  stop();
});

describe("I18nProvider", () => {
  it("switches to the stored English after the first read", async () => {
    await setSetting("app.language", "en");
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("home").textContent).toBe("Home"));
    expect(screen.getByTestId("lang").textContent).toBe("en");
    expect(screen.getByTestId("missing").textContent).toBe("no.such.key");
  });

  it.each([["fr"], [null]])("stays Indonesian for the stored language %s", async (stored) => {
    const db = await getDb();
    if (stored === null) await db.execute("DELETE FROM settings WHERE key = 'app.language'");
    else await setSetting("app.language", stored);
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    // give the stored-language read its time, then check nothing switched
    await act(async () => {
      await getSetting("app.language");
    });
    expect(screen.getByTestId("home").textContent).toBe("Beranda");
    expect(screen.getByTestId("lang").textContent).toBe("id");
  });

  it("stays Indonesian when the language cannot be read", async () => {
    p.database().exec("DROP TABLE settings");
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(screen.getByTestId("home").textContent).toBe("Beranda");
  });

  it("setLang switches at once and stores the language", async () => {
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    act(() => screen.getByText("to-en").click());
    expect(screen.getByTestId("home").textContent).toBe("Home");
    await waitFor(async () => expect(await getSetting("app.language")).toBe("en"));
    act(() => screen.getByText("to-id").click());
    expect(screen.getByTestId("home").textContent).toBe("Beranda");
    await waitFor(async () => expect(await getSetting("app.language")).toBe("id"));
  });

  it("gives Indonesian outside a provider whatever is stored", async () => {
    await setSetting("app.language", "en");
    render(<Probe />);
    await act(async () => {
      await getSetting("app.language");
    });
    expect(screen.getByTestId("home").textContent).toBe("Beranda");
    act(() => screen.getByText("to-en").click());
    expect(screen.getByTestId("home").textContent).toBe("Beranda");
  });
});
