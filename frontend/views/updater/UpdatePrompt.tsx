// The update dialog and the update toast of the main window. Looks quietly 3 s after mount and
// loudly on every `check_update` of the app event bus.
import { useCallback, useEffect, useRef, useState } from "react";
import { subscribeAppEvents } from "../../bridge/events";
import type { Unlisten } from "../../bridge/platform";
import { checkForUpdate, errorText, installUpdate, type UpdateInfo, type UpdateProgress } from "./updates";
import "./updater.css";

export type UpdatePhase = "idle" | "checking" | "available" | "uptodate" | "downloading" | "error";

export const quietCheckDelayMs = 3000;
export const upToDateToastMs = 3000;
export const errorToastMs = 5000;

export function UpdatePrompt() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [phase, setPhase] = useState<UpdatePhase>("idle");
  const [progress, setProgress] = useState<UpdateProgress>({ downloaded: 0, total: null });
  const [error, setError] = useState("");
  const busy = useRef(false);

  const check = useCallback(async (loud: boolean) => {
    if (busy.current) return;
    busy.current = true;
    // A quiet check shows only an update it finds: what a loud check before it shows (its toast
    // and that toast's text) stays as it is.
    if (loud) {
      setError("");
      setPhase("checking");
    }
    try {
      const found = await checkForUpdate({ silent: !loud });
      if (found) {
        setError("");
        setUpdate(found);
        setPhase("available");
      } else if (loud) {
        setUpdate(null);
        setPhase("uptodate");
      }
    } catch (e) {
      if (loud) {
        setUpdate(null);
        setError(errorText(e));
        setPhase("error");
      }
    } finally {
      busy.current = false;
    }
  }, []);

  useEffect(() => {
    let unmounted = false;
    let unlisten: Unlisten | null = null;
    subscribeAppEvents((event) => {
      if (event.type === "check_update") void check(true);
    }).then(
      (off) => {
        if (unmounted) void off();
        else unlisten = off;
      },
      (e) => console.error("[updater] cannot listen for update checks:", e),
    );
    const timer = setTimeout(() => void check(false), quietCheckDelayMs);
    return () => {
      unmounted = true;
      clearTimeout(timer);
      if (unlisten) void unlisten();
    };
  }, [check]);

  useEffect(() => {
    let ms = 0;
    if (phase === "uptodate") ms = upToDateToastMs;
    else if (phase === "error" && !update) ms = errorToastMs;
    if (!ms) return;
    const timer = setTimeout(() => setPhase("idle"), ms);
    return () => clearTimeout(timer);
  }, [phase, update]);

  const install = async () => {
    if (!update) return;
    setPhase("downloading");
    setError("");
    setProgress({ downloaded: 0, total: null });
    try {
      await installUpdate(update, setProgress);
    } catch (e) {
      setError(errorText(e));
      setPhase("error");
    }
  };

  if (phase === "idle") return null;
  if (phase === "checking") return <div className="update-toast" role="status">Mengecek update...</div>;
  if (phase === "uptodate") {
    return (
      <div className="update-toast" role="status">
        Kamu sudah pakai versi terbaru
      </div>
    );
  }
  if (!update) {
    if (phase !== "error") return null;
    return (
      <div className="update-toast update-toast-error" role="alert">
        {"Gagal cek update: " + (error || "error")}
      </div>
    );
  }

  const downloading = phase === "downloading";
  const percent =
    progress.total !== null && progress.total > 0 ? Math.round((progress.downloaded / progress.total) * 100) : null;

  return (
    <div className="update-overlay">
      <div className="update-modal" role="dialog" aria-modal="true" aria-labelledby="update-title">
        <div className="update-title" id="update-title">
          Update tersedia
        </div>
        <div className="update-version">
          Versi <b>{"v" + update.version}</b> siap dipasang
          {update.currentVersion ? <span className="update-dim">{" - sekarang v" + update.currentVersion}</span> : null}
        </div>
        {update.body ? <div className="update-notes">{update.body}</div> : null}
        {downloading ? (
          <div className="update-progress">
            <div className="update-bar">
              <div className="update-bar-fill" style={{ width: `${percent ?? 40}%` }} />
            </div>
            <div className="update-dim">{percent !== null ? `Mengunduh... ${percent}%` : "Mengunduh..."}</div>
          </div>
        ) : null}
        {phase === "error" ? <div className="update-error">{"Gagal update: " + error}</div> : null}
        <div className="update-actions">
          {downloading ? (
            <button type="button" className="btn primary" disabled>
              Memasang...
            </button>
          ) : (
            <>
              <button type="button" className="btn ghost" onClick={() => setPhase("idle")}>
                Nanti
              </button>
              <button type="button" className="btn primary" onClick={() => void install()}>
                {phase === "error" ? "Coba lagi" : "Update sekarang"}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
