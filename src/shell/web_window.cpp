#include "shell/web_window.h"

#include "platform/input_region.h"
#include "platform/window_state.h"
#include "shell/page_bridge.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace tavo {

namespace {

// True where the native window id is one that platform/window_state understands (an X window, a
// Windows HWND); elsewhere (Wayland) only Qt's own flags apply.
bool native_window_state() {
  const QString name = QGuiApplication::platformName();
  return name == QLatin1String("xcb") || name == QLatin1String("windows");
}

int logical(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

LockedPage::LockedPage(QWebEngineProfile* profile, QUrl home, QObject* parent)
    : QWebEnginePage(profile, parent), home_(std::move(home)) {}

bool LockedPage::sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

bool LockedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  // The pages never leave the app: links to anything else are refused.
  return sameOrigin(url, home_);
}

WebWindow::WebWindow(const WindowConfig& config, QWebEngineProfile* profile, PageBridge* bridge, const QUrl& home,
                     const std::string& globalScript, CloseRequestHandler closeRequest)
    : config_(config), bridge_(bridge), closeRequest_(std::move(closeRequest)) {
  setObjectName(QString::fromStdString(config.label));
  setWindowTitle(QString::fromStdString(config.title));
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* page = new LockedPage(profile, home, this);
  setPage(page);

  // Per-window initialisation: the label first, then the shared script (channel bootstrap, frozen
  // prototype). Both run at document creation, in the page's own world, before its scripts.
  QWebEngineScript labelScript;
  labelScript.setName(QStringLiteral("tavo-window-label"));
  labelScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
  labelScript.setWorldId(QWebEngineScript::MainWorld);
  labelScript.setRunsOnSubFrames(false);
  labelScript.setSourceCode(QStringLiteral("Object.defineProperty(window,'__TAVO_WINDOW_LABEL__',{value:%1});")
                                .arg(QString::fromStdString(nlohmann::json(config.label).dump())));
  page->scripts().insert(labelScript);
  QWebEngineScript init;
  init.setName(QStringLiteral("tavo-init"));
  init.setInjectionPoint(QWebEngineScript::DocumentCreation);
  init.setWorldId(QWebEngineScript::MainWorld);
  init.setRunsOnSubFrames(false);
  init.setSourceCode(QString::fromStdString(globalScript));
  page->scripts().insert(init);

  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("tavoBridge"), bridge_);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);
  connect(page, &QWebEnginePage::loadStarted, bridge_, [b = bridge_] { b->newDocument(); });
  // A new document has not said yet where it draws: the whole window takes the pointer meanwhile.
  connect(page, &QWebEnginePage::loadStarted, this, [this] {
    if (inputRegion_) setInputRegion(std::nullopt);
  });

#if defined(TAVO_TEST_BUILD) || defined(TAVO_DEV_BUILD)
  setContextMenuPolicy(Qt::DefaultContextMenu);
#else
  setContextMenuPolicy(Qt::NoContextMenu);
#endif

  Qt::WindowFlags flags = Qt::Window;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.alwaysOnTop) flags |= Qt::WindowStaysOnTopHint;
  if (config.skipTaskbar) flags |= Qt::Tool;
  if (!config.shadow) flags |= Qt::NoDropShadowWindowHint;
  if (!config.focus) flags |= Qt::WindowDoesNotAcceptFocus;
  setWindowFlags(flags);

  if (config.transparent) {
    setAttribute(Qt::WA_TranslucentBackground);
    page->setBackgroundColor(Qt::transparent);
  } else if (!config.visible) {
    // A page that loads in a window not yet shown, over an opaque background colour, leaves the
    // engine's display compositor waiting for a frame that the unmapped window never draws: it
    // then wakes 60 times a second until the window is first shown. Over a transparent colour it
    // rests. The window takes its opaque colour back when it is first shown (see showEvent).
    page->setBackgroundColor(Qt::transparent);
    opaqueOnFirstShow_ = true;
  }
  if (config.minWidth || config.minHeight) {
    setMinimumSize(config.minWidth ? logical(*config.minWidth) : 0, config.minHeight ? logical(*config.minHeight) : 0);
  }
  applyLogicalSize(config.width, config.height);
  if (config.center) centerOnScreen();
}

double WebWindow::scale() const {
  if (QWindow* h = windowHandle()) return h->devicePixelRatio();
  if (QScreen* s = screen()) return s->devicePixelRatio();
  return 1.0;
}

void WebWindow::applyLogicalSize(double width, double height) {
  // No window grows past the virtual desktop (all screens together): the engine would allocate
  // surfaces for whatever size it is given.
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  const QSize desktop = s ? s->virtualSize() : QSize(16384, 16384);
  const int w = logical(std::clamp(width, 1.0, double(std::max(1, desktop.width()))));
  const int h = logical(std::clamp(height, 1.0, double(std::max(1, desktop.height()))));
  if (!config_.resizable) {
    setFixedSize(w, h);
  } else {
    resize(std::max(w, minimumWidth()), std::max(h, minimumHeight()));
  }
}

void WebWindow::centerOnScreen() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  const QSize outer = frameGeometry().size().isValid() && isVisible() ? frameGeometry().size() : size();
  move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

void WebWindow::applyFlags(Qt::WindowFlags flags) {
  // Changing the flags of a shown window hides it; show it again where it was.
  const bool wasVisible = isVisible();
  const QPoint at = pos();
  setWindowFlags(flags);
  if (wasVisible) {
    move(at);
    show();
  }
}

void WebWindow::setAlwaysOnTop(bool on) {
  if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == on) return;
  applyFlags(on ? windowFlags() | Qt::WindowStaysOnTopHint : windowFlags() & ~Qt::WindowStaysOnTopHint);
}

void WebWindow::setSkipTaskbar(bool on) {
  config_.skipTaskbar = on;
  if (bool(windowFlags() & Qt::Tool) != on) {
    applyFlags(on ? windowFlags() | Qt::Tool : windowFlags() & ~Qt::Tool);
  } else if (native_window_state() && isVisible()) {
    platform::set_skip_taskbar(static_cast<uint64_t>(winId()), on, true);
  }
}

void WebWindow::setInputRegion(const std::optional<std::vector<LogicalRect>>& rects) {
  inputRegion_ = rects;
  applyInputRegion();
}

void WebWindow::applyInputRegion() {
  QWindow* handle = windowHandle();
  if (!handle || !native_window_state()) return;
  std::optional<std::vector<platform::InputRect>> physical;
  if (inputRegion_) {
    // Physical pixels, rounded outwards so that nothing drawn falls outside.
    const double s = scale();
    physical.emplace();
    for (const LogicalRect& r : *inputRegion_) {
      const double x0 = std::floor(r.x * s), y0 = std::floor(r.y * s);
      const double x1 = std::ceil((r.x + r.width) * s), y1 = std::ceil((r.y + r.height) * s);
      if (x1 <= x0 || y1 <= y0) continue;
      physical->push_back(platform::InputRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                                              static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)});
    }
  }
  platform::set_input_region(static_cast<uint64_t>(handle->winId()), physical);
}

void WebWindow::showEvent(QShowEvent* event) {
  // Runs before the window is mapped.
  if (opaqueOnFirstShow_) {
    // Over a transparent colour the engine's view is stacked above the rest of the window; the
    // page's first frame, opaque, makes it an ordinary opaque view. Made while the window is on
    // screen, that change leaves the window showing its plain grey background until it is shown
    // again. Given back before mapping, the engine's own default (white) keeps the view opaque
    // from the start.
    opaqueOnFirstShow_ = false;
    page()->setBackgroundColor(Qt::white);
  }
  // The window manager sees the taskbar state at once.
  if (native_window_state() && config_.skipTaskbar) {
    platform::set_skip_taskbar(static_cast<uint64_t>(winId()), true, false);
  }
  QWebEngineView::showEvent(event);
}

bool WebWindow::event(QEvent* event) {
  if (event->type() == QEvent::WinIdChange) watchNativeWindow();
  return QWebEngineView::event(event);
}

void WebWindow::watchNativeWindow() {
  // Qt makes a new native window when the page's view widget first arrives (and when the flags
  // change): the window manager sees a fresh window that carries none of the state set on the old.
  QWindow* handle = windowHandle();
  if (handle == nativeWindow_) return;
  if (nativeWindow_) nativeWindow_->removeEventFilter(this);
  nativeWindow_ = handle;
  exposed_ = false;
  if (handle) handle->installEventFilter(this);
  // A new native window has the whole of itself for the pointer.
  if (inputRegion_) applyInputRegion();
}

void WebWindow::childEvent(QChildEvent* event) {
  // The engine's view widget (the focus proxy; popups are children too) paints the page over its
  // own clear colour: watch it in a transparent window (see eventFilter).
  if (config_.transparent && event->type() == QEvent::ChildAdded && event->child()->isWidgetType()) {
    event->child()->installEventFilter(this);
  }
  QWebEngineView::childEvent(event);
}

bool WebWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == nativeWindow_ && event->type() == QEvent::Expose) {
    const bool exposed = nativeWindow_->isExposed();
    // Once the window manager has mapped the window, ask it for the state; what the window carried
    // before mapping may have been dropped (Qt writes its own state on every map).
    if (exposed && !exposed_ && native_window_state() && config_.skipTaskbar) {
      platform::set_skip_taskbar(static_cast<uint64_t>(nativeWindow_->winId()), true, true);
    }
    // Mapped anew, the window may sit in new frames of the window manager, which get the region too.
    if (exposed && !exposed_ && inputRegion_) applyInputRegion();
    exposed_ = exposed;
  } else if (config_.transparent && watched->isWidgetType() && watched == focusProxy() &&
             static_cast<QWidget*>(watched)->testAttribute(Qt::WA_OpaquePaintEvent) && !backgroundRestoreQueued_) {
    // The engine takes the first background colour the page paints (before the page's own script
    // has made it transparent) as the view's clear colour and keeps it: the window would show an
    // opaque box. Give the view the transparent colour back.
    backgroundRestoreQueued_ = true;
    QMetaObject::invokeMethod(this, &WebWindow::restoreTransparentBackground, Qt::QueuedConnection);
  }
  return QWebEngineView::eventFilter(watched, event);
}

void WebWindow::restoreTransparentBackground() {
  backgroundRestoreQueued_ = false;
  // Setting the same colour again is ignored: pass through another fully transparent value first.
  page()->setBackgroundColor(QColor::fromHsv(0, 0, 0, 0));
  page()->setBackgroundColor(Qt::transparent);
}

void WebWindow::closeEvent(QCloseEvent* event) {
  // A window the hook hides (main, chat and quick_add) keeps its page running.
  QtShellWindow self(config_.label, this);
  if (closeRequest_ && closeRequest_(self)) {
    event->ignore();
    return;
  }
  event->accept();
  deleteLater();
}

// ShellWindow face.

namespace {

int32_t physical(double logicalValue, double scale) { return static_cast<int32_t>(std::lround(logicalValue * scale)); }

uint32_t physical_extent(double logicalValue, double scale) {
  return static_cast<uint32_t>(std::lround(logicalValue * scale));
}

Rect physical_rect(const QRect& r, double scale) {
  return Rect{physical(r.x(), scale), physical(r.y(), scale), physical_extent(r.width(), scale),
              physical_extent(r.height(), scale)};
}

}  // namespace

std::optional<Monitor> monitor_of(QScreen* screen) {
  if (!screen) return std::nullopt;
  const double f = screen->devicePixelRatio();
  return Monitor{screen->name().toStdString(), physical_rect(screen->geometry(), f),
                 physical_rect(screen->availableGeometry(), f), f};
}

bool QtShellWindow::show() {
  if (!w_) return false;
  w_->show();
  return true;
}

bool QtShellWindow::hide() {
  if (!w_) return false;
  w_->hide();
  return true;
}

bool QtShellWindow::close() {
  if (!w_) return false;
  w_->close();
  return true;
}

bool QtShellWindow::center() {
  if (!w_) return false;
  w_->centerOnScreen();
  return true;
}

bool QtShellWindow::unminimize() {
  if (!w_) return false;
  if (w_->windowState() & Qt::WindowMinimized) w_->setWindowState(w_->windowState() & ~Qt::WindowMinimized);
  return true;
}

bool QtShellWindow::setFocus() {
  if (!w_) return false;
  w_->raise();
  w_->activateWindow();
  return true;
}

bool QtShellWindow::setLogicalSize(double width, double height) {
  if (!w_ || !std::isfinite(width) || !std::isfinite(height)) return false;
  w_->applyLogicalSize(width, height);
  return true;
}

bool QtShellWindow::setPhysicalPosition(double x, double y) {
  if (!w_ || !std::isfinite(x) || !std::isfinite(y)) return false;
  const double s = w_->scale();
  w_->move(static_cast<int>(std::lround(x / s)), static_cast<int>(std::lround(y / s)));
  return true;
}

bool QtShellWindow::setAlwaysOnTop(bool on) {
  if (!w_) return false;
  w_->setAlwaysOnTop(on);
  return true;
}

bool QtShellWindow::setSkipTaskbar(bool on) {
  if (!w_) return false;
  w_->setSkipTaskbar(on);
  return true;
}

bool QtShellWindow::setInputRegion(const std::optional<std::vector<LogicalRect>>& rects) {
  if (!w_) return false;
  w_->setInputRegion(rects);
  return true;
}

bool QtShellWindow::startDragging() {
  if (!w_) return false;
  QWindow* h = w_->windowHandle();
  return h && h->startSystemMove();
}

std::optional<bool> QtShellWindow::isVisible() const {
  if (!w_) return std::nullopt;
  return w_->isVisible();
}

std::optional<PhysicalPosition> QtShellWindow::outerPosition() const {
  if (!w_) return std::nullopt;
  const double s = w_->scale();
  const QRect f = w_->frameGeometry();
  return PhysicalPosition{physical(f.x(), s), physical(f.y(), s)};
}

std::optional<PhysicalPosition> QtShellWindow::innerPosition() const {
  if (!w_) return std::nullopt;
  const double s = w_->scale();
  const QRect g = w_->geometry();
  return PhysicalPosition{physical(g.x(), s), physical(g.y(), s)};
}

std::optional<PhysicalSize> QtShellWindow::outerSize() const {
  if (!w_) return std::nullopt;
  const double s = w_->scale();
  const QSize outer = w_->frameGeometry().size();
  return PhysicalSize{physical_extent(outer.width(), s), physical_extent(outer.height(), s)};
}

std::optional<PhysicalSize> QtShellWindow::innerSize() const {
  if (!w_) return std::nullopt;
  const double s = w_->scale();
  return PhysicalSize{physical_extent(w_->width(), s), physical_extent(w_->height(), s)};
}

std::optional<double> QtShellWindow::scaleFactor() const {
  if (!w_) return std::nullopt;
  return w_->scale();
}

std::optional<std::string> QtShellWindow::title() const {
  if (!w_) return std::nullopt;
  return w_->windowTitle().toStdString();
}

std::optional<bool> QtShellWindow::isAlwaysOnTop() const {
  if (!w_) return std::nullopt;
  return bool(w_->windowFlags() & Qt::WindowStaysOnTopHint);
}

std::optional<bool> QtShellWindow::isDecorated() const {
  if (!w_) return std::nullopt;
  return !(w_->windowFlags() & Qt::FramelessWindowHint);
}

std::optional<bool> QtShellWindow::isFocused() const {
  if (!w_) return std::nullopt;
  return w_->isActiveWindow();
}

std::optional<bool> QtShellWindow::isMinimized() const {
  if (!w_) return std::nullopt;
  return w_->isMinimized();
}

std::optional<bool> QtShellWindow::isMaximized() const {
  if (!w_) return std::nullopt;
  return w_->isMaximized();
}

std::optional<bool> QtShellWindow::isResizable() const {
  if (!w_) return std::nullopt;
  return w_->config().resizable;
}

std::optional<Monitor> QtShellWindow::currentMonitor() const {
  if (!w_) return std::nullopt;
  return monitor_of(w_->screen());
}

}  // namespace tavo
