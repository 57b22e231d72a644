// @vitest-environment jsdom
import { act, cleanup as unmountAll, fireEvent, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitAppEvent } from "../../bridge/events";
import type { NodePlatform } from "../../testing/nodePlatform";
import type { UpdateDownloadEvent, UpdateInfo } from "../../bridge/platform";
import { setSetting } from "../../store/settings";
import { useNodePlatform } from "../../testing/setup";
import { AboutSection } from "./AboutSection";
import { releaseNotes } from "./releaseNotes";
import { UpdatePrompt } from "./UpdatePrompt";
import { checkForUpdate, installUpdate, type UpdateProgress } from "./updates";
import { WhatsNewDialog, lastSeenVersionKey } from "./WhatsNewDialog";

let p: NodePlatform;
let logged: unknown[][];

const record: UpdateInfo = { version: "0.2.0", currentVersion: "0.1.2", date: "2026-07-01", body: "Fitur baru\n- satu" };

useNodePlatform((platform) => (p = platform));

beforeEach(() => {
  logged = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => {
    logged.push(args);
  });
  localStorage.clear();
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Lets timers run for `ms` and every promise they start settle, inside React's act. */
async function pass(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("checkForUpdate", () => {
  it("gives the updater's record or null", async () => {
    p.updater.nextCheck = record;
    expect(await checkForUpdate({ silent: false })).toEqual(record);
    p.updater.nextCheck = null;
    expect(await checkForUpdate()).toBeNull();
  });

  it("with internet access off: quiet gives null, loud fails with the fixed text, the updater is not asked", async () => {
    await setSetting("privacy.allowInternet", "false");
    p.updater.nextCheck = record;
    expect(await checkForUpdate({ silent: true })).toBeNull();
    await expect(checkForUpdate({ silent: false })).rejects.toThrow("Akses internet sedang dimatikan di Skill & Izin.");
    expect(p.updater.checks).toBe(0);
  });

  it("logs a failing updater; only a loud check passes the failure on", async () => {
    p.updater.nextCheck = () => {
      throw new Error("feed rusak");
    };
    // silent counts as true unless it is exactly false
    for (const opts of [undefined, {}, { silent: true }, { silent: undefined }]) {
      expect(await checkForUpdate(opts)).toBeNull();
    }
    await expect(checkForUpdate({ silent: false })).rejects.toThrow("feed rusak");
    expect(logged.length).toBe(5);
    for (const entry of logged) {
      expect(entry[0]).toBe("[updater] check failed:");
      expect(String(entry[1])).toContain("feed rusak");
    }
  });
});

describe("installUpdate", () => {
  it("keeps a running count of the download and restarts after the install", async () => {
    p.updater.install = [
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 300 } },
      { event: "Progress", data: { chunkLength: 700 } },
      { event: "Finished" },
    ];
    const seen: UpdateProgress[] = [];
    await installUpdate(record, (pr) => seen.push(pr));
    expect(seen).toEqual([
      { downloaded: 0, total: 1000 },
      { downloaded: 300, total: 1000 },
      { downloaded: 1000, total: 1000 },
      { downloaded: 1000, total: 1000 },
    ]);
    expect(p.restarts).toBe(1);
  });

  it("without a content length the total stays null", async () => {
    p.updater.install = [{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 5 } }];
    const seen: UpdateProgress[] = [];
    await installUpdate(record, (pr) => seen.push(pr));
    expect(seen).toEqual([
      { downloaded: 0, total: null },
      { downloaded: 5, total: null },
    ]);
  });

  it("a failed install passes on and does not restart", async () => {
    p.updater.install = async () => {
      throw new Error("Update ditolak: tanda tangan update tidak cocok dengan isi paket.");
    };
    await expect(installUpdate(record, () => undefined)).rejects.toThrow("tanda tangan");
    expect(p.restarts).toBe(0);
  });
});

describe("UpdatePrompt", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  const checkNow = () => act(async () => emitAppEvent({ type: "check_update" }));

  it("at start with an update in the feed: the dialog after 3 s, no toast before it", async () => {
    p.updater.nextCheck = record;
    const { container } = render(<UpdatePrompt />);
    await pass(2999);
    expect(container.innerHTML).toBe("");
    expect(p.updater.checks).toBe(0);
    await pass(1);
    expect(p.updater.checks).toBe(1);
    expect(screen.getByRole("dialog").textContent).toContain("Update tersedia");
    expect(container.querySelector(".update-version")?.textContent).toBe("Versi v0.2.0 siap dipasang - sekarang v0.1.2");
    expect(container.querySelector(".update-version b")?.textContent).toBe("v0.2.0");
    expect(container.querySelector(".update-notes")?.textContent).toBe("Fitur baru\n- satu");
    expect(container.querySelector(".update-toast")).toBeNull();
    expect(screen.getByRole("button", { name: "Nanti" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Update sekarang" })).toBeTruthy();
  });

  it("at start with no update, or a failing updater: nothing is shown at all", async () => {
    for (const next of [null, () => Promise.reject(new Error("offline"))] as const) {
      p.updater.nextCheck = next;
      const { container, unmount } = render(<UpdatePrompt />);
      await pass(10000);
      expect(container.innerHTML).toBe("");
      unmount();
    }
    expect(p.updater.checks).toBe(2);
  });

  it("Cek update without an update: the toast for 3 s", async () => {
    const { container } = render(<UpdatePrompt />);
    await pass(3000);
    await checkNow();
    await pass(0);
    expect(container.querySelector(".update-toast")?.textContent).toBe("Kamu sudah pakai versi terbaru");
    await pass(2999);
    expect(container.querySelector(".update-toast")).not.toBeNull();
    await pass(1);
    expect(container.innerHTML).toBe("");
  });

  it("shows the checking toast while a loud check runs and ignores a second check meanwhile", async () => {
    const pending = deferred<UpdateInfo | null>();
    p.updater.nextCheck = () => pending.promise;
    const { container } = render(<UpdatePrompt />);
    await checkNow();
    expect(container.querySelector(".update-toast")?.textContent).toBe("Mengecek update...");
    await checkNow();
    await pass(3000); // the quiet check at 3 s is ignored too
    expect(p.updater.checks).toBe(1);
    await act(async () => pending.resolve(record));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(container.querySelector(".update-toast")).toBeNull();
  });

  it("Nanti, then Cek update: the checking toast, then the dialog again", async () => {
    p.updater.nextCheck = record;
    const { container } = render(<UpdatePrompt />);
    await pass(3000);
    fireEvent.click(screen.getByRole("button", { name: "Nanti" }));
    expect(container.innerHTML).toBe("");
    const pending = deferred<UpdateInfo | null>();
    p.updater.nextCheck = () => pending.promise;
    await checkNow();
    expect(container.querySelector(".update-toast")?.textContent).toBe("Mengecek update...");
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => pending.resolve(record));
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("a loud failure shows the error toast for 5 s; internet off gives its own text", async () => {
    p.updater.nextCheck = () => Promise.reject(new Error("Gagal membaca feed update: timeout"));
    const { container } = render(<UpdatePrompt />);
    await pass(3000);
    expect(container.innerHTML).toBe(""); // the quiet check failed silently
    await checkNow();
    await pass(0);
    const toast = container.querySelector(".update-toast.update-toast-error");
    expect(toast?.textContent).toBe("Gagal cek update: Gagal membaca feed update: timeout");
    await pass(4999);
    expect(container.querySelector(".update-toast-error")).not.toBeNull();
    await pass(1);
    expect(container.innerHTML).toBe("");

    await setSetting("privacy.allowInternet", "false");
    await checkNow();
    await pass(0);
    expect(container.querySelector(".update-toast-error")?.textContent).toBe(
      "Gagal cek update: Akses internet sedang dimatikan di Skill & Izin.",
    );
  });

  it.each([
    ["finds nothing", null],
    ["fails", () => Promise.reject(new Error("offline"))],
  ] as const)("the quiet check at start, when it %s, leaves the error toast of a loud check before it as it is", async (_what, quiet) => {
    p.updater.nextCheck = () => Promise.reject(new Error("Gagal membaca feed update: server menjawab HTTP 404"));
    const { container } = render(<UpdatePrompt />);
    await pass(1000);
    await checkNow();
    await pass(0);
    const shown = "Gagal cek update: Gagal membaca feed update: server menjawab HTTP 404";
    expect(container.querySelector(".update-toast-error")?.textContent).toBe(shown);
    p.updater.nextCheck = quiet;
    await pass(2000);
    expect(p.updater.checks).toBe(2);
    expect(container.querySelector(".update-toast-error")?.textContent).toBe(shown);
    // and it goes when its own 5 s are over
    await pass(2999);
    expect(container.querySelector(".update-toast-error")?.textContent).toBe(shown);
    await pass(1);
    expect(container.innerHTML).toBe("");
  });

  it("a loud failure drops a held record; a failure without a message shows 'error'", async () => {
    p.updater.nextCheck = record;
    const { container } = render(<UpdatePrompt />);
    await pass(3000);
    expect(screen.getByRole("dialog")).toBeTruthy();
    p.updater.nextCheck = () => Promise.reject({});
    await checkNow();
    await pass(0);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(container.querySelector(".update-toast-error")?.textContent).toBe("Gagal cek update: error");
  });

  it("downloads with a live bar, and restarts when installed", async () => {
    p.updater.nextCheck = record;
    const step = deferred<void>();
    let report: ((e: UpdateDownloadEvent) => void) | undefined;
    p.updater.install = async (onEvent) => {
      report = onEvent;
      await step.promise;
    };
    const { container } = render(<UpdatePrompt />);
    await pass(3000);
    fireEvent.click(screen.getByRole("button", { name: "Update sekarang" }));
    await pass(0);
    const installing = screen.getByRole("button", { name: "Memasang..." }) as HTMLButtonElement;
    expect(installing.disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Nanti" })).toBeNull();
    const fill = () => (container.querySelector(".update-bar-fill") as HTMLElement).style.width;
    const text = () => container.querySelector(".update-progress .update-dim")?.textContent;

    await act(async () => report!({ event: "Started", data: { contentLength: 300 } }));
    expect([fill(), text()]).toEqual(["0%", "Mengunduh... 0%"]);
    await act(async () => report!({ event: "Progress", data: { chunkLength: 100 } }));
    expect([fill(), text()]).toEqual(["33%", "Mengunduh... 33%"]);
    await act(async () => report!({ event: "Progress", data: { chunkLength: 200 } }));
    expect([fill(), text()]).toEqual(["100%", "Mengunduh... 100%"]);
    expect(p.restarts).toBe(0);
    await act(async () => step.resolve());
    expect(p.restarts).toBe(1);
  });

  it("a server without a content length: the bar stands at 40 % and the text has no percentage", async () => {
    p.updater.nextCheck = record;
    let report: ((e: UpdateDownloadEvent) => void) | undefined;
    p.updater.install = (onEvent) => {
      report = onEvent;
      return new Promise(() => undefined);
    };
    const { container } = render(<UpdatePrompt />);
    await pass(3000);
    fireEvent.click(screen.getByRole("button", { name: "Update sekarang" }));
    await pass(0);
    await act(async () => report!({ event: "Started", data: {} }));
    await act(async () => report!({ event: "Progress", data: { chunkLength: 4096 } }));
    expect((container.querySelector(".update-bar-fill") as HTMLElement).style.width).toBe("40%");
    expect(container.querySelector(".update-progress .update-dim")?.textContent).toBe("Mengunduh...");
  });

  it("a failed install keeps the dialog with the error and offers a retry that runs again", async () => {
    p.updater.nextCheck = record;
    p.updater.install = async () => {
      throw new Error("Update ditolak: tanda tangan update tidak cocok dengan isi paket.");
    };
    const { container } = render(<UpdatePrompt />);
    await pass(3000);
    fireEvent.click(screen.getByRole("button", { name: "Update sekarang" }));
    await pass(0);
    expect(container.querySelector(".update-error")?.textContent).toBe(
      "Gagal update: Update ditolak: tanda tangan update tidak cocok dengan isi paket.",
    );
    await pass(10000); // an error with a record stays until the user acts
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(p.restarts).toBe(0);

    p.updater.install = [{ event: "Finished" }];
    fireEvent.click(screen.getByRole("button", { name: "Coba lagi" }));
    await pass(0);
    expect(p.updater.installs).toBe(2);
    expect(p.restarts).toBe(1);
    expect(container.querySelector(".update-error")).toBeNull();
  });

  it("stops listening and cancels the quiet check on unmount", async () => {
    p.updater.nextCheck = record;
    const { unmount } = render(<UpdatePrompt />);
    await pass(0);
    unmount();
    await pass(5000);
    await act(async () => emitAppEvent({ type: "check_update" }));
    expect(p.updater.checks).toBe(0);
  });
});

describe("WhatsNewDialog", () => {
  async function mount(version: string | Error) {
    if (version instanceof Error) vi.spyOn(p, "appVersion").mockRejectedValue(version);
    else vi.spyOn(p, "appVersion").mockResolvedValue(version);
    const r = render(<WhatsNewDialog />);
    await act(async () => undefined);
    return r;
  }

  it("first start shows nothing and records the version; the same version again shows nothing", async () => {
    let r = await mount("0.1.2");
    expect(r.container.innerHTML).toBe("");
    expect(localStorage.getItem(lastSeenVersionKey)).toBe("0.1.2");
    r.unmount();
    r = await mount("0.1.2");
    expect(r.container.innerHTML).toBe("");
  });

  it("a start of 0.1.2 after 0.1.0 shows the 0.1.2 notes once", async () => {
    localStorage.setItem(lastSeenVersionKey, "0.1.0");
    const r = await mount("0.1.2");
    expect(screen.getByRole("dialog").querySelector(".update-title")?.textContent).toBe("✨ Ada yang baru di v0.1.2");
    expect(r.container.querySelector(".update-notes")?.textContent).toBe(releaseNotes[0].notes);
    expect(localStorage.getItem(lastSeenVersionKey)).toBe("0.1.2");
    fireEvent.click(screen.getByRole("button", { name: "Oke, mantap!" }));
    expect(r.container.innerHTML).toBe("");
    r.unmount();
    const again = await mount("0.1.2");
    expect(again.container.innerHTML).toBe("");
  });

  it("a new version without notes shows nothing but is recorded; a failing version query stores nothing", async () => {
    localStorage.setItem(lastSeenVersionKey, "0.1.2");
    const r = await mount("0.3.0");
    expect(r.container.innerHTML).toBe("");
    expect(localStorage.getItem(lastSeenVersionKey)).toBe("0.3.0");
    r.unmount();
    localStorage.setItem(lastSeenVersionKey, "0.1.0");
    const failed = await mount(new Error("no channel"));
    expect(failed.container.innerHTML).toBe("");
    expect(localStorage.getItem(lastSeenVersionKey)).toBe("0.1.0");
  });

  it("a failing page storage counts as none and is otherwise ignored", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const r = await mount("0.1.2");
    expect(r.container.innerHTML).toBe("");
  });

  it("does nothing when unmounted before the version arrives", async () => {
    localStorage.setItem(lastSeenVersionKey, "0.1.0");
    const version = deferred<string>();
    vi.spyOn(p, "appVersion").mockReturnValue(version.promise);
    const r = render(<WhatsNewDialog />);
    r.unmount();
    await act(async () => version.resolve("0.1.2"));
    expect(localStorage.getItem(lastSeenVersionKey)).toBe("0.1.0");
  });
});

describe("AboutSection", () => {
  it("shows the running version, the change log newest first, and asks for a check", async () => {
    vi.spyOn(p, "appVersion").mockResolvedValue("0.1.2");
    const heard: unknown[] = [];
    await p.listen("tavo://app-event", (e) => heard.push(e));
    const { container } = render(<AboutSection />);
    await act(async () => undefined);
    expect(container.querySelector("h3")?.textContent).toBe("Tentang & Pembaruan 🚀");
    expect(container.querySelector(".field label")?.textContent).toBe("Versi terpasang");
    expect(container.querySelector(".about-version b")?.textContent).toBe("v0.1.2");
    const items = [...container.querySelectorAll(".changelog-item")];
    expect(items.map((i) => i.querySelector(".changelog-ver")?.textContent)).toEqual(["v0.1.2", "v0.1.0"]);
    expect(items.map((i) => i.querySelector(".changelog-date")?.textContent)).toEqual(["2026-06-29", "2026-06-27"]);
    expect(items[1].querySelector(".changelog-notes")?.textContent).toBe(
      "Rilis pertama Tavo Doroz 🎉\n- Todo guardian lokal-first (SQLite)\n- Quick Add global (Ctrl+Shift+Space)\n" +
        "- Fox mascot + chat\n- Integrasi Telegram & Git\n- Auto-update bawaan",
    );
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cek update" })));
    expect(heard).toEqual([{ type: "check_update" }]);
  });

  it("falls back to the newest release-notes version when the version query fails", async () => {
    vi.spyOn(p, "appVersion").mockRejectedValue(new Error("no channel"));
    const { container } = render(<AboutSection />);
    await act(async () => undefined);
    expect(container.querySelector(".about-version b")?.textContent).toBe("v0.1.2");
  });

  it("the button reaches a mounted UpdatePrompt", async () => {
    vi.useFakeTimers();
    p.updater.nextCheck = null;
    const { container } = render(
      <>
        <AboutSection />
        <UpdatePrompt />
      </>,
    );
    await pass(0);
    fireEvent.click(screen.getByRole("button", { name: "Cek update" }));
    await pass(0);
    expect(container.querySelector(".update-toast")?.textContent).toBe("Kamu sudah pakai versi terbaru");
  });
});

describe("updater.css", () => {
  it("uses plain colours: the page engine (Chromium 102) has no color-mix()", () => {
    const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "updater.css"), "utf8");
    expect(css.replace(/\/\*[\s\S]*?\*\//g, "")).not.toMatch(/color-mix\s*\(/);
    // The error toast's border: 55 % of --red over --border, worked out by hand.
    expect(css).toMatch(/\.update-toast-error\s*\{[^}]*border-color:\s*#914a44;/);
  });
});
