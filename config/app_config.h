// The build-time configuration of the program: identity, the four window records, the content
// policy of the pages, plugin settings and the permission table of the shell's own page commands.
// Everything here is fixed at build time and read-only at run time.
#pragma once

#include "config/windows.h"  // the window labels (made from config/windows.json)

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

struct AppConfig {
  std::string productName;
  std::string version;
  std::string identifier;
  std::string description;
};

// One window of the configuration. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";
  double width = 800;
  double height = 600;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool alwaysOnTop = false;
  bool skipTaskbar = false;
  bool visible = true;
  bool focus = true;
  bool shadow = true;
  bool create = true;
};

struct PluginSettings {
  std::vector<std::string> sqlPreload;        // databases the SQL bridge opens at start
  std::vector<std::string> updaterEndpoints;  // the https feed ending in /latest.json
  std::string updaterPubkey;                  // base64 text of the minisign public-key file
};

// One grant: a shell command, the window labels that may call it and, optionally, the URL scope of
// the call (allow entries; the deny list is always empty).
struct WindowPermissionGrant {
  std::string command;
  std::vector<std::string> windows;
  std::vector<std::string> allowUrls;
};

class WindowCapabilities {
 public:
  explicit WindowCapabilities(std::vector<WindowPermissionGrant> grants) : grants_(std::move(grants)) {}

  const std::vector<WindowPermissionGrant>& grants() const { return grants_; }
  const WindowPermissionGrant* find(std::string_view command) const;
  bool allows(std::string_view command, std::string_view label) const;
  // Nothing when `label` may call `command`; otherwise the refusal text for the page.
  std::optional<std::string> refusal(std::string_view command, std::string_view label) const;

 private:
  std::vector<WindowPermissionGrant> grants_;
};

// Content policy of the pages in user builds and while developing.
extern const char* const kProductionCsp;
extern const char* const kDevelopmentCsp;
// The development server the pages load from in development builds only.
extern const char* const kDevServerUrl;

// Text of the refusal for a shell command the caller is not granted.
std::string acl_refusal_text(std::string_view command);

struct AppContext {
  AppConfig app;
  std::vector<WindowConfig> windows;
  std::string csp;                   // the policy this build serves (without the script hash)
  std::optional<std::string> devUrl; // set in development builds only
  PluginSettings plugins;
  WindowCapabilities capabilities{{}};
  const WindowConfig* window(std::string_view label) const;
};

// The application context of this build. Built once; the same object on every call.
const AppContext& build_app_context();

}  // namespace tavo
