/*
 * Runs the windows of the shell on one shared web profile and carries events from the program to
 * their pages. The constructor builds the init script, hashes it and puts the hash into the policy
 * of the asset handler, so script and policy must come from the same text. createWindows then
 * makes a bridge, a window and a handle for each wanted record, and the maps keyed by label serve
 * the later lookups. Events may come from another thread; they are turned into text there and
 * delivered on this object's thread.
 */
#include "shell/shell_app.h"

#include "platform/private_files.h"
#include "shell/asset_scheme.h"
#include "shell/page_bridge.h"
#include "shell/web_window.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <cmath>

namespace tavo {

namespace {

// A resource that can't be opened gives an empty string, not an error.
std::string read_resource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// The script every page gets before its own: the channel bootstrap (the page's bridge object comes
// as the promise window.__tavoChannel) and the frozen object prototype.
std::string make_init_script() {
  std::string s = "(function () {\n";
  s += read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  // The transport may not be there yet when the script runs, so connect() tries again every 4 ms
  // until it is. The property is defined with a value only, which makes it read-only and fixed for
  // the page. The freeze comes last, after the channel library and the bootstrap have run.
  s += R"JS(
  var ready = new Promise(function (resolve) {
    function connect() {
      if (typeof qt === "object" && qt && qt.webChannelTransport) {
        new QWebChannel(qt.webChannelTransport, function (channel) {
          var bridge = channel.objects.tavoBridge;
          // A post wants no answer: it goes out as a write of the bridge's `posted` property, which
          // the channel answers with nothing. As a method call every post (a walking fox's window
          // moves, many a second) would have an empty answer sent back and a promise kept until it came.
          bridge.post = function (name, argsJson) {
            bridge.posted = [String(name), String(argsJson)];
          };
          resolve(bridge);
        });
      } else {
        setTimeout(connect, 4);
      }
    }
    connect();
  });
  Object.defineProperty(window, "__tavoChannel", { value: ready });
})();
Object.freeze(Object.prototype);
)JS";
  return s;
}

}  // namespace

// The hash covers the exact bytes, so a single changed character in the script gives another
// source and the policy no longer matches. fromRawData doesn't copy, which is fine as the digest
// is computed before `script` can go away.
std::string script_hash_source(const std::string& script) {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromRawData(script.data(), static_cast<qsizetype>(script.size())),
                               QCryptographicHash::Sha256);
  return "'sha256-" + digest.toBase64().toStdString() + "'";
}

// Adds the hash at the end of the existing script-src directive: "script-src 'self'; img-src *"
// becomes "script-src 'self' 'sha256-...'; img-src *". If the directive is the last one, without a
// semicolon, the hash goes at the end of the text.
std::string csp_with_script_hash(const std::string& policy, const std::string& quotedHash) {
  const std::string directive = "script-src";
  size_t pos = policy.find(directive);
  // A match counts only at the start of the policy or after a space or semicolon, so the tail of a
  // longer word such as "x-script-src" is passed over.
  while (pos != std::string::npos && pos != 0 && policy[pos - 1] != ' ' && policy[pos - 1] != ';') {
    pos = policy.find(directive, pos + 1);
  }
  if (pos == std::string::npos) return policy + "; script-src " + quotedHash;
  const size_t end = policy.find(';', pos);
  std::string out = policy;
  out.insert(end == std::string::npos ? out.size() : end, " " + quotedHash);
  return out;
}

// The context is kept by reference and must outlive this object.
ShellApp::ShellApp(const AppContext& context, QString dataDir, ShellHooks hooks, QObject* parent)
    : QObject(parent), context_(context), hooks_(std::move(hooks)) {
  // The script is built once and stored, since the windows inject this same string and the policy
  // holds its hash.
  initScript_ = make_init_script();
  // The content policy admits the init script by its hash.
  const std::string scriptHash = script_hash_source(initScript_);

  profile_ = new QWebEngineProfile(QStringLiteral("tavo-doroz"), this);
  // The page storage (local storage, cookies) is the user's alone.
  (void)platform::ensure_private_dir(dataDir.toStdString());
  profile_->setPersistentStoragePath(QDir(dataDir).filePath(QStringLiteral("webengine")));
  profile_->setCachePath(QDir(dataDir).filePath(QStringLiteral("webengine-cache")));
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  auto* settings = profile_->settings();
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::ShowScrollBars, true);
  settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  // Installed before createWindows can load a page, so the first request already finds the handler
  // and the finished policy.
  profile_->installUrlSchemeHandler(kAppScheme, new AssetSchemeHandler(csp_with_script_hash(context_.csp, scriptHash), this));
}

ShellApp::~ShellApp() {
  // Pages go before the profile they live in.
  for (auto& [label, w] : windows_) delete w.data();
  windows_.clear();
}

void ShellApp::createWindows() {
  const QUrl home(QString::fromStdString(context_.devUrl ? *context_.devUrl : std::string(kAppStartUrl)));
  WebWindow* focusTarget = nullptr;
  // The first window's page (the main window) loads first, so that it paints as early as possible;
  // the others start loading as soon as it has loaded (or after a short while at the latest).
  WebWindow* firstPage = nullptr;
  // Guarded pointers, because a window may be destroyed before its delayed load comes.
  std::vector<QPointer<WebWindow>> later;
  for (const WindowConfig& cfg : context_.windows) {
    // With a repeated label the first record wins; a second call to this method also skips the
    // windows already made.
    if (!cfg.create || windows_.count(cfg.label)) continue;
    auto* bridge = new PageBridge(cfg.label, this, &context_.capabilities, hooks_.plainCommands, this);
    auto* w = new WebWindow(cfg, profile_, bridge, home, initScript_, hooks_.closeRequest);
    windows_[cfg.label] = w;
    handles_[cfg.label] = std::make_unique<QtShellWindow>(cfg.label, w);
    order_.push_back(cfg.label);
    if (!firstPage) {
      firstPage = w;
      w->load(home);
    } else {
      later.push_back(w);
    }
    if (cfg.visible) {
      w->show();
      if (cfg.focus && !focusTarget) focusTarget = w;
    } else {
      // A hidden window exists on the desktop too, unmapped, from the start.
      w->winId();
    }
  }
  if (firstPage && !later.empty()) {
    // The page signal and the timer each hold a copy of the lambda; the shared flag lets only the
    // first of them start the loads.
    auto started = std::make_shared<bool>(false);
    auto loadRest = [later, home, started] {
      if (*started) return;
      *started = true;
      for (const auto& w : later) {
        if (w) w->load(home);
      }
    };
    // loadFinished also comes after a failed load, so a broken first page doesn't hold up the
    // others. The single-shot connection keeps later reloads of that page from calling this again.
    connect(firstPage, &QWebEngineView::loadFinished, this, loadRest, Qt::SingleShotConnection);
    // Covers a first page that takes longer than 1.5 s.
    QTimer::singleShot(1500, this, loadRest);
  }
  // The first shown window that takes focus gets it (the main window).
  if (focusTarget) {
    focusTarget->raise();
    focusTarget->activateWindow();
  }
}

// Gives nullptr for an unknown label and also for a window already destroyed, as the guarded
// pointer clears itself.
WebWindow* ShellApp::webWindow(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.data();
}

ShellWindow* ShellApp::window(const std::string& label) {
  auto it = handles_.find(label);
  // The handle stays in the map when its window has gone, so being found is not enough.
  if (it == handles_.end() || !it->second->alive()) return nullptr;
  return it->second.get();
}

std::optional<Monitor> ShellApp::primaryMonitor() const { return monitor_of(QGuiApplication::primaryScreen()); }

std::vector<Monitor> ShellApp::monitors() const {
  std::vector<Monitor> out;
  for (QScreen* s : QGuiApplication::screens()) {
    // Screens that yield no monitor are left out, so the list can be shorter than Qt's.
    if (auto m = monitor_of(s)) out.push_back(std::move(*m));
  }
  return out;
}

std::optional<PhysicalPosition> ShellApp::cursorPosition() const {
  const QPoint p = QCursor::pos();
  QScreen* s = QGuiApplication::screenAt(p);
  const double f = s ? s->devicePixelRatio() : 1.0;
  // Scales Qt's logical position by the ratio of the screen under the cursor: (101, 50) at 1.5
  // gives 151.5 and 75, rounded to (152, 75). Outside every screen the factor is 1.
  return PhysicalPosition{static_cast<int32_t>(std::lround(p.x() * f)), static_cast<int32_t>(std::lround(p.y() * f))};
}

// A null label means every window, in creation order; otherwise only the named one gets the event.
// Windows that have gone are skipped. Must run on this object's thread, as it touches the widgets.
void ShellApp::deliver(const std::string* label, const std::string& event, const std::string& payloadJson) {
  for (const auto& name : order_) {
    if (label && name != *label) continue;
    if (WebWindow* w = webWindow(name)) w->bridge()->pushEvent(event, payloadJson);
  }
}

bool ShellApp::emitAll(const std::string& event, const nlohmann::json& payload) {
  // Invalid UTF-8 is replaced with U+FFFD, where the default handler would throw. Dumping here
  // also means the queued call needs no reference to the caller's payload.
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (QThread::currentThread() == thread()) {
    deliver(nullptr, event, text);
  } else {
    // With `this` as the context, Qt drops the queued call if the shell is destroyed first.
    QMetaObject::invokeMethod(this, [this, event, text] { deliver(nullptr, event, text); }, Qt::QueuedConnection);
  }
  return true;
}

bool ShellApp::emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload) {
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (QThread::currentThread() == thread()) {
    deliver(&label, event, text);
  } else {
    // The label is captured by value and deliver gets the address of that copy, since the caller's
    // string may be gone by then.
    QMetaObject::invokeMethod(this, [this, label, event, text] { deliver(&label, event, text); }, Qt::QueuedConnection);
  }
  // True says the event was handed over; an unknown label or a delivery still queued gives the
  // same result.
  return true;
}

void ShellApp::requestExit(int code) {
  // Leave the current call first, so its answer can still be sent.
  QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

}  // namespace tavo
