// The main window's question "send this file to Telegram?" (nothing while none is pending).
import { useEffect, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { answerShareConfirm, getPendingShare, onShareConfirmChange } from "./share";

const pendingName = (): string | null => getPendingShare()?.name ?? null;

export function ShareConfirmDialog() {
  const { t } = useI18n();
  const [name, setName] = useState<string | null>(pendingName);

  useEffect(() => {
    setName(pendingName());
    return onShareConfirmChange(() => setName(pendingName()));
  }, []);

  if (name === null) return null;
  // Only the first placeholder is filled, and the name goes in as it stands ("$&" included).
  const body = t("share.confirm.body").replace("{name}", () => name);
  return (
    <div className="update-overlay" role="dialog" aria-modal="true" aria-label={t("share.confirm.title")}>
      <div className="update-modal">
        <div className="update-title">📎 {t("share.confirm.title")}</div>
        <div className="update-version">{body}</div>
        <div className="update-actions">
          <button type="button" className="btn btn-ghost" onClick={() => answerShareConfirm(false)}>
            {t("share.confirm.no")}
          </button>
          <button type="button" className="btn btn-primary" onClick={() => answerShareConfirm(true)}>
            {t("share.confirm.yes")}
          </button>
        </div>
      </div>
    </div>
  );
}
