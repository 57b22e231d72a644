// The main window's root: the text tables, the hash router, the layout and the page's dialogs; the
// minute scheduler and the Telegram bot run while this page is mounted.
import { useEffect } from "react";
import { HashRouter } from "react-router-dom";
import { SkillConfirmDialog } from "../assistant/SkillConfirmDialog";
import { startScheduler } from "../engine/scheduler";
import { I18nProvider } from "../i18n/I18nProvider";
import { ShareConfirmDialog } from "../telegram/ShareConfirmDialog";
import { startTelegramBot } from "../telegram/bot";
import { MainLayout } from "./MainLayout";
import { UpdatePrompt } from "./updater/UpdatePrompt";
import { WhatsNewDialog } from "./updater/WhatsNewDialog";
import "./theme.css";

export function MainApp() {
  useEffect(() => {
    const stopScheduler = startScheduler();
    const stopTelegram = startTelegramBot();
    return () => {
      stopScheduler();
      stopTelegram();
    };
  }, []);

  return (
    <I18nProvider>
      <HashRouter>
        <MainLayout />
        <UpdatePrompt />
        <WhatsNewDialog />
        <ShareConfirmDialog />
        <SkillConfirmDialog />
      </HashRouter>
    </I18nProvider>
  );
}
