// The main window's root: the text tables, the hash router and the layout; the minute scheduler
// runs while this page is mounted.
import { useEffect } from "react";
import { HashRouter } from "react-router-dom";
import { startScheduler } from "../engine/scheduler";
import { I18nProvider } from "../i18n/I18nProvider";
import { MainLayout } from "./MainLayout";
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
      </HashRouter>
    </I18nProvider>
  );
}
