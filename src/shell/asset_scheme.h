// The app's own URL scheme: tavo://localhost/<path> answers from the embedded asset table only.
#pragma once

#include <QWebEngineUrlSchemeHandler>

#include <optional>
#include <string>

class QUrl;

namespace tavo {

inline constexpr const char* kAppScheme = "tavo";
inline constexpr const char* kAppHost = "localhost";
inline constexpr const char* kAppStartUrl = "tavo://localhost/index.html";

// Must run before the QApplication exists.
void register_app_scheme();

// The table key a request of the app scheme asks for ("/" and the bare origin mean
// "/index.html"), or nothing when no table entry may answer it: another host, a port, user info,
// a query, an encoded dot, slash, backslash or NUL, a backslash, an empty segment, or a "." or
// ".." segment. The table is the only source: nothing here ever reaches the file system.
std::optional<std::string> asset_request_path(const QUrl& url);

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // `policy` is the full content policy put on every HTML file.
  AssetSchemeHandler(std::string policy, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::string policy_;
};

}  // namespace tavo
