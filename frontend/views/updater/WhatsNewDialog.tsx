// The release notes of the running version, shown once after a start into a new version.
import { useEffect, useState } from "react";
import { appVersion } from "../../bridge/services";
import { releaseNotes, type ReleaseNote } from "./releaseNotes";
import "./updater.css";

/** Page-storage key holding the version of the last start. */
export const lastSeenVersionKey = "tavo.lastSeenVersion";

function readStored(): string | null {
  try {
    return globalThis.localStorage.getItem(lastSeenVersionKey);
  } catch {
    return null;
  }
}

function store(version: string): void {
  try {
    globalThis.localStorage.setItem(lastSeenVersionKey, version);
  } catch {
    // a page without storage just shows the notes again next time
  }
}

export function WhatsNewDialog() {
  const [entry, setEntry] = useState<ReleaseNote | null>(null);

  useEffect(() => {
    let unmounted = false;
    appVersion()
      .then(
        (version) => {
          if (unmounted) return;
          const stored = readStored();
          if (stored !== null && stored !== version) {
            const found = releaseNotes.find((n) => n.version === version);
            if (found) setEntry(found);
          }
          store(version);
        },
        () => undefined,
      );
    return () => {
      unmounted = true;
    };
  }, []);

  if (!entry) return null;
  return (
    <div className="update-overlay">
      <div className="update-modal" role="dialog" aria-modal="true" aria-labelledby="whatsnew-title">
        <div className="update-title" id="whatsnew-title">
          {"✨ Ada yang baru di v" + entry.version}
        </div>
        <div className="update-notes whatsnew-notes">{entry.notes}</div>
        <div className="update-actions">
          <button type="button" className="btn primary" onClick={() => setEntry(null)}>
            Oke, mantap!
          </button>
        </div>
      </div>
    </div>
  );
}
