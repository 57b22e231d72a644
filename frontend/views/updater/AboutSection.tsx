// The about tab of the settings page: the running version, the update check button and the change log.
import { useEffect, useState } from "react";
import { emitAppEvent } from "../../bridge/events";
import { appVersion } from "../../bridge/services";
import { releaseNotes } from "./releaseNotes";
import "./updater.css";

export function AboutSection() {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let unmounted = false;
    appVersion()
      .then(
        (v) => {
          if (!unmounted) setVersion(v);
        },
        () => {
          if (!unmounted) setVersion(releaseNotes[0]?.version ?? "");
        },
      );
    return () => {
      unmounted = true;
    };
  }, []);

  const askCheck = () => {
    emitAppEvent({ type: "check_update" }).catch((e) => console.error("[updater] check_update not sent:", e));
  };

  return (
    <div className="settings-group">
      <h3>Tentang &amp; Pembaruan 🚀</h3>
      <div className="field">
        <label>Versi terpasang</label>
        <div className="about-version">
          <b>{version !== null ? "v" + version : ""}</b>
          <button type="button" className="btn small" onClick={askCheck}>
            Cek update
          </button>
        </div>
      </div>
      <div className="changelog">
        {releaseNotes.map((n) => (
          <div className="changelog-item" key={n.version}>
            <div className="changelog-head">
              <span className="changelog-ver">{"v" + n.version}</span>
              <span className="changelog-date">{n.date}</span>
            </div>
            <div className="changelog-notes">{n.notes}</div>
          </div>
        ))}
      </div>
    </div>
  );
}
