// The dialog of the pending skill confirmation of this page (nothing while none is pending). Its
// buttons answer the request it shows, by that request's id.
//
// A question can replace another while the user is about to click: the dialog is shared by the
// chat and the Telegram bridge in the main window. So a click answers only when the button was
// pressed on the request now shown, and only once that request has been on screen for a moment.
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { currentConfirmation, resolveConfirmation, subscribeConfirmation, type PendingConfirmation } from "./confirmation";
import "./skillConfirm.css";

/** How long a newly shown request ignores clicks on its buttons. */
export const confirmClickGuardMs = 500;

const lineBreak = "(?:\\r\\n|[\\n\\r\\v\\f\\u0085\\u2028\\u2029])";
// Blank: white space or an invisible format character (zero-width space, joiners, marks).
const leadingBlankLines = new RegExp(`^[\\s\\p{Cf}]*${lineBreak}`, "u");
const trailingBlank = /[\s\p{Cf}]+$/u;

/**
 * The detail as the dialog shows it: without the blank lines before its first visible line and
 * whatever blank follows its last, so that the box opens on what will run.
 */
export function confirmDetailText(detail: string): string {
  return detail.replace(leadingBlankLines, "").replace(trailingBlank, "");
}

/** The pending request of this page, following its changes. */
export function usePendingConfirmation(): PendingConfirmation | null {
  const [request, setRequest] = useState<PendingConfirmation | null>(() => currentConfirmation());
  useEffect(() => {
    setRequest(currentConfirmation());
    return subscribeConfirmation(() => setRequest(currentConfirmation()));
  }, []);
  return request;
}

interface Mark {
  id: number;
  at: number;
}

export function SkillConfirmDialog() {
  const { t } = useI18n();
  const request = usePendingConfirmation();
  // When the request now shown appeared, and where the last press on a button fell.
  const shown = useRef<Mark | null>(null);
  const pressed = useRef<Mark | null>(null);
  const id = request?.id ?? null;

  useLayoutEffect(() => {
    shown.current = id === null ? null : { id, at: performance.now() };
    pressed.current = null;
  }, [id]);

  if (!request) return null;

  const onPress = () => {
    pressed.current = { id: request.id, at: performance.now() };
  };

  /** Whether a click on a button may answer the request shown. */
  const mayAnswer = (e: MouseEvent): boolean => {
    const since = shown.current;
    if (!since || since.id !== request.id) return false;
    // A click from the keyboard (or a script) has no press: it counts when it comes.
    if (e.detail === 0) return performance.now() - since.at >= confirmClickGuardMs;
    const press = pressed.current;
    return press !== null && press.id === request.id && press.at - since.at >= confirmClickGuardMs;
  };

  const answer = (yes: boolean) => (e: MouseEvent) => {
    if (mayAnswer(e)) resolveConfirmation(yes, request.id);
  };

  return (
    <div className="update-overlay skill-confirm-overlay" role="dialog" aria-modal="true" aria-label={t("skill.confirm.title")}>
      <div className="update-modal skill-confirm">
        <div className="update-title">⚡ {t("skill.confirm.title")}</div>
        <div className="update-version">{t("skill.confirm.body").split("{name}").join(request.name)}</div>
        <pre className="skill-confirm-detail">{confirmDetailText(request.detail)}</pre>
        <div className="update-actions">
          <button type="button" className="btn ghost" onPointerDown={onPress} onClick={answer(false)}>
            {t("skill.confirm.cancel")}
          </button>
          <button type="button" className="btn primary" onPointerDown={onPress} onClick={answer(true)}>
            {t("skill.confirm.run")}
          </button>
        </div>
      </div>
    </div>
  );
}
