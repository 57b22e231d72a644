// One window of the application: a web view made from its window record, with its own page
// channel, navigation locked to the app origin and the close hook.
#pragma once

#include "config/app_config.h"
#include "core/app_handle.h"
#include "shell/shell_hooks.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <optional>
#include <vector>

class QScreen;
class QWebChannel;

namespace tavo {

class PageBridge;

// A page that may only show the app's own origin.
class LockedPage : public QWebEnginePage {
  Q_OBJECT
 public:
  LockedPage(QWebEngineProfile* profile, QUrl home, QObject* parent);
  static bool sameOrigin(const QUrl& a, const QUrl& b);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  QUrl home_;
};

class WebWindow : public QWebEngineView {
  Q_OBJECT
 public:
  // `closeRequest` decides what a close request does (see shell_hooks.h).
  WebWindow(const WindowConfig& config, QWebEngineProfile* profile, PageBridge* bridge, const QUrl& home,
            const std::string& globalScript, CloseRequestHandler closeRequest);

  const WindowConfig& config() const { return config_; }
  PageBridge* bridge() const { return bridge_; }

  // Logical size, honouring the minimum size and whether the user may resize.
  void applyLogicalSize(double width, double height);
  void centerOnScreen();
  void setAlwaysOnTop(bool on);
  void setSkipTaskbar(bool on);
  // The parts of the window that take the pointer (logical pixels); nothing: all of it. Kept and
  // given again to each new native window; a page that starts loading gives it up.
  void setInputRegion(const std::optional<std::vector<LogicalRect>>& rects);
  double scale() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  void childEvent(QChildEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyFlags(Qt::WindowFlags flags);
  void watchNativeWindow();
  void restoreTransparentBackground();
  void applyInputRegion();

  WindowConfig config_;
  PageBridge* bridge_;
  CloseRequestHandler closeRequest_;
  QWebChannel* channel_;
  // The native window whose mapping is watched (Qt replaces it, e.g. when the page's view arrives).
  QPointer<QWindow> nativeWindow_;
  bool exposed_ = false;
  bool backgroundRestoreQueued_ = false;
  // A hidden window loads over a transparent colour until its first showing (see the constructor).
  bool opaqueOnFirstShow_ = false;
  std::optional<std::vector<LogicalRect>> inputRegion_;
};

// The ShellWindow face of a WebWindow for command code. Operations on a window that is gone
// fail (false / nothing).
class QtShellWindow : public ShellWindow {
 public:
  QtShellWindow(std::string label, WebWindow* w) : label_(std::move(label)), w_(w) {}
  bool alive() const { return !w_.isNull(); }

  std::string label() const override { return label_; }
  bool show() override;
  bool hide() override;
  bool close() override;
  bool center() override;
  bool unminimize() override;
  bool setFocus() override;
  bool setLogicalSize(double width, double height) override;
  bool setPhysicalPosition(double x, double y) override;
  bool setAlwaysOnTop(bool on) override;
  bool setSkipTaskbar(bool on) override;
  bool startDragging() override;
  bool setInputRegion(const std::optional<std::vector<LogicalRect>>& rects) override;

  std::optional<bool> isVisible() const override;
  std::optional<PhysicalPosition> outerPosition() const override;
  std::optional<PhysicalPosition> innerPosition() const override;
  std::optional<PhysicalSize> outerSize() const override;
  std::optional<PhysicalSize> innerSize() const override;
  std::optional<double> scaleFactor() const override;
  std::optional<std::string> title() const override;
  std::optional<bool> isAlwaysOnTop() const override;
  std::optional<bool> isDecorated() const override;
  std::optional<bool> isFocused() const override;
  std::optional<bool> isMinimized() const override;
  std::optional<bool> isMaximized() const override;
  std::optional<bool> isResizable() const override;
  std::optional<Monitor> currentMonitor() const override;

 private:
  std::string label_;
  QPointer<WebWindow> w_;
};

// A screen in physical pixels; nothing for no screen.
std::optional<Monitor> monitor_of(QScreen* screen);

}  // namespace tavo
