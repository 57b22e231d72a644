// The frame of the main window: the sidebar, the top bar and the routed content area. The chat,
// appearance and settings pages (with the assistant, the fox's looks, the memory map and the
// updater) are loaded when first opened.
import { lazy, Suspense, useCallback } from "react";
import { Link, Route, Routes, useLocation, useNavigate } from "react-router-dom";
import type { AppEvent } from "../bridge/events";
import { quitApp } from "../bridge/hostCommands";
import { useI18n } from "../i18n/I18nProvider";
import { DashboardPage } from "./DashboardPage";
import { isNavActive, navItems } from "./rules";
import { TasksPage } from "./TasksPage";
import { TopBar } from "./TopBar";
import { useAppEvents } from "./useAppEvents";

const ChatPage = lazy(() => import("./ChatPage").then((m) => ({ default: m.ChatPage })));
const AppearancePage = lazy(() => import("./AppearancePage").then((m) => ({ default: m.AppearancePage })));
const SettingsPage = lazy(() => import("./SettingsPage").then((m) => ({ default: m.SettingsPage })));

export function MainLayout() {
  const { t } = useI18n();
  const location = useLocation();
  const navigate = useNavigate();

  useAppEvents(
    useCallback(
      (event: AppEvent) => {
        if (event.type === "open_settings") navigate("/settings");
      },
      [navigate],
    ),
  );

  return (
    <div className="app">
      <aside className="sidebar">
        <div className="brand">
          <img className="brand-logo" src="/logo.png" alt="" />
          <div className="brand-text">
            <span className="brand-name">Tavo Doroz</span>
            <span className="brand-sub">{t("brand.subtitle")}</span>
          </div>
        </div>
        <nav className="nav">
          {navItems.map((item) => {
            const active = isNavActive(item, location.pathname);
            return (
              <Link
                key={item.to}
                to={item.to}
                className={active ? "nav-item active" : "nav-item"}
                aria-current={active ? "page" : undefined}
              >
                <span className="nav-icon">
                  {item.to === "/tampilan" ? <img className="nav-logo" src="/logo.png" alt="" /> : item.icon}
                </span>
                <span className="nav-label">{t(item.labelKey)}</span>
              </Link>
            );
          })}
        </nav>
        <div className="sidebar-spacer" />
        <button type="button" className="btn ghost" data-action="quit" onClick={() => quitApp().catch(() => {})}>
          {t("sidebar.quit")}
        </button>
      </aside>
      <div className="main">
        <TopBar />
        <main className="content">
          <Suspense fallback={null}>
            <Routes>
              <Route path="/" element={<DashboardPage />} />
              <Route path="/tugas" element={<TasksPage />} />
              <Route path="/chat" element={<ChatPage />} />
              <Route path="/tampilan" element={<AppearancePage />} />
              <Route path="/settings" element={<SettingsPage />} />
              <Route path="*" element={null} />
            </Routes>
          </Suspense>
        </main>
      </div>
    </div>
  );
}
