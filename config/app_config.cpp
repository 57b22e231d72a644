#include "config/app_config.h"

#include <initializer_list>

namespace tavo {

const char* const kProductionCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: asset: "
    "http://asset.localhost; font-src 'self' data:; connect-src ipc: http://ipc.localhost http://localhost:* "
    "http://127.0.0.1:* https://localhost:* https://127.0.0.1:* https:; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

const char* const kDevelopmentCsp =
    "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "blob: asset: http://asset.localhost; font-src 'self' data:; connect-src ipc: http://ipc.localhost "
    "http://localhost:* http://127.0.0.1:* https://localhost:* https://127.0.0.1:* ws://localhost:* "
    "ws://127.0.0.1:* https:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

const char* const kDevServerUrl = "http://localhost:1420/";

std::string acl_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

const WindowPermissionGrant* WindowCapabilities::find(std::string_view command) const {
  for (const auto& g : grants_) {
    if (g.command == command) return &g;
  }
  return nullptr;
}

bool WindowCapabilities::allows(std::string_view command, std::string_view label) const {
  const auto* g = find(command);
  if (!g) return false;
  for (const auto& w : g->windows) {
    if (w == label) return true;
  }
  return false;
}

std::optional<std::string> WindowCapabilities::refusal(std::string_view command, std::string_view label) const {
  if (allows(command, label)) return std::nullopt;
  return acl_refusal_text(command);
}

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

namespace {

std::vector<WindowConfig> window_records() {
  std::vector<WindowConfig> out;
  {
    WindowConfig w;
    w.label = kMainLabel;
    w.title = "Tavo Doroz";
    w.width = 1100;
    w.height = 760;
    w.minWidth = 900;
    w.minHeight = 600;
    w.center = true;
    w.resizable = true;
    w.decorations = true;
    w.transparent = false;
    w.alwaysOnTop = false;
    w.skipTaskbar = false;
    w.visible = true;
    w.shadow = true;
    out.push_back(w);
  }
  {
    WindowConfig w;
    w.label = kQuickAddLabel;
    w.title = "Tavo Quick Add";
    w.width = 520;
    w.height = 180;
    w.center = true;
    w.resizable = false;
    w.decorations = false;
    w.transparent = false;
    w.alwaysOnTop = true;
    w.skipTaskbar = true;
    w.visible = false;
    w.shadow = true;
    out.push_back(w);
  }
  {
    WindowConfig w;
    w.label = kFoxLabel;
    w.title = "Tavo Fox";
    w.width = kFoxStartSize.width;
    w.height = kFoxStartSize.height;
    w.center = false;
    w.resizable = false;
    w.decorations = false;
    w.transparent = true;
    w.alwaysOnTop = true;
    w.skipTaskbar = true;
    w.visible = true;
    w.shadow = false;
    out.push_back(w);
  }
  {
    WindowConfig w;
    w.label = kChatLabel;
    w.title = "Tavo Chat";
    w.width = 360;
    w.height = 190;
    w.minWidth = 320;
    w.minHeight = 150;
    w.center = true;
    w.resizable = true;
    w.decorations = false;
    w.transparent = true;
    w.alwaysOnTop = true;
    w.skipTaskbar = true;
    w.visible = false;
    w.shadow = false;
    out.push_back(w);
  }
  return out;
}

std::vector<WindowPermissionGrant> grant_table() {
  const std::vector<std::string> all = {kMainLabel, kQuickAddLabel, kFoxLabel, kChatLabel};
  const std::vector<std::string> fetchers = {kMainLabel, kQuickAddLabel, kChatLabel};
  const std::vector<std::string> mainOnly = {kMainLabel};
  std::vector<WindowPermissionGrant> g;
  auto add = [&](const std::string& prefix, std::initializer_list<const char*> names,
                 const std::vector<std::string>& windows, std::vector<std::string> scope = {}) {
    for (const char* n : names) g.push_back({prefix + n, windows, scope});
  };
  add("event.", {"emit", "emit_to", "listen", "unlisten"}, all);
  add("app.", {"name", "version", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
               "register_listener", "remove_listener"},
      all);
  add("path.", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"},
      all);
  add("image.", {"new", "from_bytes", "from_path", "rgba", "size", "close"}, all);
  add("menu.", {"new", "get", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items",
                "popup", "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_icon",
                "set_accelerator", "set_as_app_menu", "set_as_window_menu", "set_as_help_menu_for_nsapp",
                "set_as_windows_menu_for_nsapp"},
      all);
  add("tray.", {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"},
      all);
  add("webview.", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}, all);
  add("window.", {"get_all_windows", "primary_monitor", "current_monitor", "available_monitors", "monitor_from_point",
                  "cursor_position", "inner_position", "outer_position", "inner_size", "outer_size", "scale_factor",
                  "theme", "title", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                  "is_resizable", "is_visible", "activity_name", "scene_identifier", "internal_toggle_maximize"},
      all);
  add("window.", {"center", "close", "hide", "show", "set_focus", "set_size", "set_position", "set_always_on_top",
                  "set_skip_taskbar", "start_dragging"},
      all);
  // The fox window takes the pointer only where the fox, its bubble and its menu are drawn.
  add("window.", {"set_input_region"}, {kFoxLabel});
  add("sql.", {"load", "close"}, all);
  add("sql.", {"execute", "select"}, all, {"sqlite:tavo.db"});
  add("http.", {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}, fetchers,
      {"http://localhost:*", "http://127.0.0.1:*", "https://localhost:*", "https://127.0.0.1:*", "https://*/*"});
  add("notification.", {"notify", "show", "request_permission", "is_permission_granted", "permission_state",
                        "check_permissions", "register_listener", "register_action_types", "batch", "cancel",
                        "get_pending", "get_active", "remove_active", "create_channel", "delete_channel",
                        "list_channels"},
      mainOnly);
  add("secrets.", {"protect", "unprotect"}, fetchers);
  add("process.", {"restart"}, mainOnly);
  add("updater.", {"check", "download", "install", "download_and_install"}, mainOnly);
#if defined(TAVO_TEST_BUILD)
  // Test builds only: the hooks that let end-to-end tests work the tray from any page.
  add("test.", {"tray_menu", "tray_icon", "tray_state"}, all);
#endif
  return g;
}

AppContext make_context() {
  AppContext c;
  c.app = {"Tavo Doroz", TAVO_VERSION, "com.tavo-doroz.app", "Tavo Doroz — local-first desktop todo guardian"};
  c.windows = window_records();
#if defined(TAVO_DEV_BUILD)
  c.csp = kDevelopmentCsp;
  c.devUrl = kDevServerUrl;
#else
  c.csp = kProductionCsp;
#endif
  c.plugins.sqlPreload = {"sqlite:tavo.db"};
  const std::string endpoint = TAVO_UPDATE_ENDPOINT;
  if (!endpoint.empty()) c.plugins.updaterEndpoints = {endpoint};
  c.plugins.updaterPubkey = TAVO_UPDATE_PUBKEY;
  c.capabilities = WindowCapabilities(grant_table());
  return c;
}

}  // namespace

const AppContext& build_app_context() {
  static const AppContext context = make_context();
  return context;
}

}  // namespace tavo
