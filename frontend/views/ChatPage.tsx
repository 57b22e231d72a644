// Placeholder for the chat page; the real page replaces this file.
import { useI18n } from "../i18n/I18nProvider";

export function ChatPage() {
  const { t } = useI18n();
  return (
    <div className="page-narrow">
      <div className="page-head">
        <h1 className="page-title">{t("nav.chat")}</h1>
      </div>
    </div>
  );
}
