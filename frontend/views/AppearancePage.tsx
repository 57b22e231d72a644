// Placeholder for the fox appearance page; the real page replaces this file.
import { useI18n } from "../i18n/I18nProvider";

export function AppearancePage() {
  const { t } = useI18n();
  return (
    <div className="page-narrow">
      <div className="page-head">
        <h1 className="page-title">{t("nav.appearance")}</h1>
      </div>
    </div>
  );
}
