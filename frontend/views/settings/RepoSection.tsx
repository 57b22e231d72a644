// The local git repositories of the connections tab: the list with switch and delete, the add
// row and the scan button.
import { useCallback, useEffect, useRef, useState } from "react";
import { scanGitEvidence } from "../../engine/gitEvidence";
import { useI18n } from "../../i18n/I18nProvider";
import { fillText } from "../../i18n/texts";
import { addRepoSource, deleteRepoSource, listRepoSources, setRepoSourceEnabled, type RepoSource } from "../../store/repoSources";
import { Field, Switch } from "./controls";
import { scanStatusShowMs } from "./pageValues";

export function RepoSection() {
  const { t } = useI18n();
  const [repos, setRepos] = useState<RepoSource[]>([]);
  const [name, setName] = useState("");
  const [path, setPath] = useState("");
  const [scanStatus, setScanStatus] = useState<string | null>(null);
  const clearTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef(true);

  const reload = useCallback(async () => {
    try {
      const list = await listRepoSources();
      if (live.current) setRepos(list);
    } catch (e) {
      console.warn("repositories could not be read:", e);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void reload();
    return () => {
      live.current = false;
      if (clearTimer.current) clearTimeout(clearTimer.current);
    };
  }, [reload]);

  const act = async (work: () => Promise<void>) => {
    try {
      await work();
    } catch (e) {
      console.warn("repository change failed:", e);
    }
    await reload();
  };

  const add = async () => {
    const p = path.trim();
    if (p === "") return;
    const n = name.trim();
    try {
      await addRepoSource(n, p);
    } catch (e) {
      // not shown; the entries keep what the user typed
      console.warn("repository not added:", e);
      return;
    }
    if (live.current) {
      setName("");
      setPath("");
    }
    await reload();
  };

  const scan = async () => {
    if (clearTimer.current) clearTimeout(clearTimer.current);
    setScanStatus(t("git.scanning"));
    let found = 0;
    try {
      found = await scanGitEvidence(24, { allowNotify: false });
    } catch (e) {
      console.warn("git scan failed:", e);
    }
    if (!live.current) return;
    setScanStatus(found > 0 ? fillText(t("git.found"), { n: found }) : t("git.none"));
    clearTimer.current = setTimeout(() => setScanStatus(null), scanStatusShowMs);
  };

  return (
    <div className="settings-group">
      <h3>{t("git.title")}</h3>
      <p className="dim">{t("git.desc")}</p>
      {repos.length === 0 ? (
        <div className="empty">{t("git.empty")}</div>
      ) : (
        repos.map((repo) => (
          <Field
            key={repo.id}
            title={repo.path}
            label={
              <>
                <div>{repo.name}</div>
                <div className="dim repo-path">{repo.path}</div>
              </>
            }
          >
            <div className="field-pair">
              <Switch label={repo.name} checked={repo.enabled} onChange={(on) => void act(() => setRepoSourceEnabled(repo.id, on))} />
              <button type="button" className="btn danger small" onClick={() => void act(() => deleteRepoSource(repo.id))}>
                {t("git.delete")}
              </button>
            </div>
          </Field>
        ))
      )}
      <Field label={t("git.addRepo")}>
        <div className="field-pair">
          <input className="repo-name" aria-label={t("git.name")} placeholder={t("git.name")} value={name} onChange={(e) => setName(e.target.value)} />
          <input aria-label="path" placeholder={"C:\\path\\ke\\repo"} value={path} onChange={(e) => setPath(e.target.value)} />
          <button type="button" className="btn primary small" onClick={() => void add()}>
            {t("git.add")}
          </button>
        </div>
      </Field>
      <Field label={t("git.scanNow")}>
        <div className="field-pair">
          <button type="button" className="btn small" disabled={repos.length === 0} onClick={() => void scan()}>
            {t("git.scanBtn")}
          </button>
          {scanStatus && <span className="dim settings-result">{scanStatus}</span>}
        </div>
      </Field>
    </div>
  );
}
