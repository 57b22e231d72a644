// The Qt side of the desktop shell: the page-storage profile, the four windows made from the window
// records, their page channels, host events and the close hook. Implements AppHandle for the
// command bodies, the tray and the setup step.
#pragma once

#include "config/app_config.h"
#include "core/app_handle.h"
#include "shell/shell_hooks.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QWebEngineProfile;

namespace tavo {

class PageBridge;
class WebWindow;
class QtShellWindow;

class ShellApp : public QObject, public AppHandle {
  Q_OBJECT

 public:
  // `dataDir` is the folder for the page-storage profile; `hooks` go to every window and its channel.
  ShellApp(const AppContext& context, QString dataDir, ShellHooks hooks, QObject* parent = nullptr);
  ~ShellApp() override;

  // Creates every window whose record says `create`, in the order of the records, and loads its page.
  void createWindows();

  // AppHandle.
  ShellWindow* window(const std::string& label) override;
  std::optional<Monitor> primaryMonitor() const override;
  std::vector<Monitor> monitors() const override;
  std::optional<PhysicalPosition> cursorPosition() const override;
  bool emitAll(const std::string& event, const nlohmann::json& payload) override;
  bool emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload) override;
  void requestExit(int code) override;

  // The window widget of a label (GUI thread), or nullptr.
  WebWindow* webWindow(const std::string& label) const;

 private:
  void deliver(const std::string* label, const std::string& event, const std::string& payloadJson);

  const AppContext& context_;
  ShellHooks hooks_;
  QWebEngineProfile* profile_ = nullptr;
  std::string initScript_;
  std::vector<std::string> order_;
  std::map<std::string, QPointer<WebWindow>> windows_;
  std::map<std::string, std::unique_ptr<QtShellWindow>> handles_;
};

// The content policy of served HTML: the build's policy plus the global script hash.
std::string csp_with_script_hash(const std::string& policy, const std::string& quotedHash);
// The quoted SHA-256 hash source of a script text: 'sha256-<base64>' (53 characters).
std::string script_hash_source(const std::string& script);

}  // namespace tavo
