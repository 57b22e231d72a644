// The dialog of the pending skill confirmation of this page (nothing while none is pending). Its
// buttons answer the request it shows, by that request's id.
import { useEffect, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { currentConfirmation, resolveConfirmation, subscribeConfirmation, type PendingConfirmation } from "./confirmation";

export function SkillConfirmDialog() {
  const { t } = useI18n();
  const [request, setRequest] = useState<PendingConfirmation | null>(() => currentConfirmation());

  useEffect(() => {
    setRequest(currentConfirmation());
    return subscribeConfirmation(() => setRequest(currentConfirmation()));
  }, []);

  if (!request) return null;
  return (
    <div className="update-overlay" role="dialog" aria-modal="true" aria-label={t("skill.confirm.title")}>
      <div className="update-modal">
        <div className="update-title">⚡ {t("skill.confirm.title")}</div>
        <div className="update-version">{t("skill.confirm.body").split("{name}").join(request.name)}</div>
        <pre
          style={{
            margin: "10px 0",
            padding: "8px 10px",
            background: "rgba(0,0,0,0.06)",
            borderRadius: 8,
            maxHeight: 160,
            overflow: "auto",
            whiteSpace: "pre-wrap",
            wordBreak: "break-word",
            fontSize: 12,
          }}
        >
          {request.detail}
        </pre>
        <div className="update-actions">
          <button type="button" className="btn ghost" onClick={() => resolveConfirmation(false, request.id)}>
            {t("skill.confirm.cancel")}
          </button>
          <button type="button" className="btn primary" onClick={() => resolveConfirmation(true, request.id)}>
            {t("skill.confirm.run")}
          </button>
        </div>
      </div>
    </div>
  );
}
