// The main window's root: the text tables, the hash router, the layout and the page's dialogs; the
// minute scheduler and the Telegram bot run while this page is mounted. The updater's dialogs come
// in a part of their own, loaded after the first drawing.
import { lazy, Suspense, useEffect } from "react";
import { HashRouter } from "react-router-dom";
import { SkillConfirmDialog } from "../assistant/SkillConfirmDialog";
import { startScheduler } from "../engine/scheduler";
import { I18nProvider } from "../i18n/I18nProvider";
import { ShareConfirmDialog } from "../telegram/ShareConfirmDialog";
import { startTelegramBot } from "../telegram/bot";
import { MainLayout } from "./MainLayout";
import "./theme.css";

const UpdatePrompt = lazy(() => import("./updater/UpdatePrompt").then((m) => ({ default: m.UpdatePrompt })));
const WhatsNewDialog = lazy(() => import("./updater/WhatsNewDialog").then((m) => ({ default: m.WhatsNewDialog })));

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
        <Suspense fallback={null}>
          <UpdatePrompt />
          <WhatsNewDialog />
        </Suspense>
        <ShareConfirmDialog />
        <SkillConfirmDialog />
      </HashRouter>
    </I18nProvider>
  );
}
