// Placeholder for the settings page; the real page replaces this file.
import { useI18n } from "../i18n/I18nProvider";

export function SettingsPage() {
  const { t } = useI18n();
  return (
    <div className="page-narrow">
      <div className="page-head">
        <h1 className="page-title">{t("settings.title")}</h1>
      </div>
    </div>
  );
}
