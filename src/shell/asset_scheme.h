// The app's own URL scheme: tavo://localhost/<path> answers from the embedded asset table only.
#pragma once

#include <QWebEngineUrlSchemeHandler>

#include <string>

namespace tavo {

inline constexpr const char* kAppScheme = "tavo";
inline constexpr const char* kAppHost = "localhost";
inline constexpr const char* kAppStartUrl = "tavo://localhost/index.html";

// Must run before the QApplication exists.
void register_app_scheme();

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
