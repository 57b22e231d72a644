// The main window's root: the text tables, the hash router, the layout and the page's dialogs; the
// minute scheduler runs while this page is mounted.
import { useEffect } from "react";
import { HashRouter } from "react-router-dom";
import { SkillConfirmDialog } from "../assistant/SkillConfirmDialog";
import { startScheduler } from "../engine/scheduler";
import { I18nProvider } from "../i18n/I18nProvider";
import { MainLayout } from "./MainLayout";
import { UpdatePrompt } from "./updater/UpdatePrompt";
import { WhatsNewDialog } from "./updater/WhatsNewDialog";
import "./theme.css";

export function MainApp() {
  useEffect(() => {
    const stopScheduler = startScheduler();
    return () => {
      stopScheduler();
    };
  }, []);

  return (
    <I18nProvider>
      <HashRouter>
        <MainLayout />
        <UpdatePrompt />
        <WhatsNewDialog />
        <SkillConfirmDialog />
      </HashRouter>
    </I18nProvider>
  );
}
