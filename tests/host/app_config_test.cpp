// The build-time configuration: window records, content policy texts and the permission table.
#include "config/app_config.h"
#include "shell/shell_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo {
namespace {

// Pins the identity and plugin settings as literal text, so a change to the version or the
// identifier has to be repeated here.
TEST(AppConfig, IdentityAndPluginSettings) {
  const AppContext& c = build_app_context();
  // Compares addresses, not contents: repeated calls must hand back the same object, which is what
  // lets the tests below keep references into it.
  EXPECT_EQ(&c, &build_app_context());
  EXPECT_EQ(c.app.productName, "Tavo Doroz");
  EXPECT_EQ(c.app.version, "0.1.2");
  EXPECT_EQ(c.app.identifier, "com.tavo-doroz.app");
  EXPECT_EQ(c.app.description, "Tavo Doroz — local-first desktop todo guardian");
  EXPECT_EQ(c.plugins.sqlPreload, std::vector<std::string>{"sqlite:tavo.db"});
#if !defined(TAVO_DEV_BUILD)
  // Checked only when TAVO_DEV_BUILD is not defined: such a build names no dev server and carries
  // the production policy.
  EXPECT_FALSE(c.devUrl.has_value());
  EXPECT_EQ(c.csp, kProductionCsp);
#endif
}

// Compares the window list with a table by position, so reordering the windows fails just as a
// changed value does.
TEST(AppConfig, WindowRecordsInOrderWithEveryColumn) {
  struct Row {
    const char* label;
    const char* title;
    double w, h;
    double minW, minH;  // 0 = none
    bool center, resizable, decorations, transparent, onTop, skipTaskbar, visible, shadow;
  };
  // The rows are filled by position: each must follow the field order of Row, where swapping two
  // of the eight flags would still compile.
  const Row rows[] = {
      {"main", "Tavo Doroz", 1100, 760, 900, 600, true, true, true, false, false, false, true, true},
      {"quick_add", "Tavo Quick Add", 520, 180, 0, 0, true, false, false, false, true, true, false, true},
      {"fox", "Tavo Fox", 136, 118, 0, 0, false, false, false, true, true, true, true, false},
      {"chat", "Tavo Chat", 360, 190, 320, 150, true, true, false, true, true, true, false, false},
  };
  const auto& windows = build_app_context().windows;
  // An assertion rather than an expectation, because the loop below indexes four entries and must
  // not run past a shorter list.
  ASSERT_EQ(windows.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const Row& r = rows[i];
    const WindowConfig& w = windows[i];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(w.label, r.label);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, r.w);
    EXPECT_EQ(w.height, r.h);
    // A window without a minimum size reads as 0 here, matching the 0 written in its row.
    EXPECT_EQ(w.minWidth.value_or(0), r.minW);
    EXPECT_EQ(w.minHeight.value_or(0), r.minH);
    EXPECT_EQ(w.center, r.center);
    EXPECT_EQ(w.resizable, r.resizable);
    EXPECT_EQ(w.decorations, r.decorations);
    EXPECT_EQ(w.transparent, r.transparent);
    EXPECT_EQ(w.alwaysOnTop, r.onTop);
    EXPECT_EQ(w.skipTaskbar, r.skipTaskbar);
    EXPECT_EQ(w.visible, r.visible);
    EXPECT_EQ(w.shadow, r.shadow);
    // Focus and creation are the same for all four windows, so they have no column in the table.
    EXPECT_TRUE(w.focus);
    EXPECT_TRUE(w.create);
  }
}

TEST(AppConfig, ContentPoliciesVerbatim) {
  const std::string prod = kProductionCsp;
  const std::string dev = kDevelopmentCsp;
  EXPECT_EQ(prod.size(), 336u);
  // The development policy is 48 characters longer: 14 for 'unsafe-eval' with its space and 34 for
  // the two ws: sources with theirs. The two searches below look for exactly these additions.
  EXPECT_EQ(dev.size(), 384u);
  EXPECT_EQ(prod,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
            "asset: http://asset.localhost; font-src 'self' data:; connect-src ipc: http://ipc.localhost "
            "http://localhost:* http://127.0.0.1:* https://localhost:* https://127.0.0.1:* https:; object-src "
            "'none'; base-uri 'none'; frame-ancestors 'none'");
  EXPECT_NE(dev.find("script-src 'self' 'unsafe-eval';"), std::string::npos);
  EXPECT_NE(dev.find("https://127.0.0.1:* ws://localhost:* ws://127.0.0.1:* https:;"), std::string::npos);
  EXPECT_EQ(std::string(kDevServerUrl), "http://localhost:1420/");
}

TEST(AppConfig, ScriptHashJoinsTheScriptSourcesOfThePolicy) {
  const std::string hash = script_hash_source("console.log(1)");
  // A SHA-256 digest is 32 bytes, which is 44 characters in base64; with the 8 of the prefix and
  // the closing quote that makes 53. Stopping here also keeps back() off an empty string.
  ASSERT_EQ(hash.size(), 53u);
  EXPECT_EQ(hash.substr(0, 8), "'sha256-");
  EXPECT_EQ(hash.back(), '\'');
  // Known digest: sha256("abc") in base64.
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  const std::string policy = csp_with_script_hash(kProductionCsp, hash);
  const std::string expected = std::string("default-src 'self'; script-src 'self' ") + hash +
                               "; style-src 'self' 'unsafe-inline';";
  EXPECT_EQ(policy.substr(0, expected.size()), expected);
  // The policy grows by one space and the 53 characters of the hash, to 390, so nothing after the
  // compared beginning was dropped or added twice.
  EXPECT_EQ(policy.size(), 336u + 1 + 53);
}

TEST(WindowCapabilities, GrantsByWindow) {
  const WindowCapabilities& caps = build_app_context().capabilities;
  struct Case {
    const char* command;
    std::vector<std::string> allowed;
  };
  const std::vector<std::string> all = {"main", "quick_add", "fox", "chat"};
  const std::vector<std::string> fetchers = {"main", "quick_add", "chat"};
  const std::vector<std::string> mainOnly = {"main"};
  // An empty list means that every window must be refused, which covers both commands at the end
  // of the table.
  const Case cases[] = {
      {"http.fetch", fetchers},          {"http.fetch_cancel", fetchers},
      {"notification.show", mainOnly},   {"notification.is_permission_granted", mainOnly},
      {"notification.request_permission", mainOnly},
      {"updater.check", mainOnly},       {"updater.download_and_install", mainOnly},
      {"process.restart", mainOnly},     {"secrets.protect", fetchers},
      {"secrets.unprotect", fetchers},   {"sql.load", all},
      {"sql.execute", all},              {"sql.select", all},
      {"event.emit", all},               {"event.emit_to", all},
      {"window.set_position", all},      {"window.start_dragging", all},
      {"window.outer_size", all},        {"window.available_monitors", all},
      {"window.set_input_region", {"fox"}},
      {"app.version", all},              {"global_shortcut.register", {}},
      {"sql.nope", {}},
  };
  // Tries every command from all four windows, so unwanted grants are caught as well as lacking
  // ones.
  for (const Case& c : cases) {
    for (const std::string& label : all) {
      SCOPED_TRACE(std::string(c.command) + " from " + label);
      const bool expected = std::find(c.allowed.begin(), c.allowed.end(), label) != c.allowed.end();
      EXPECT_EQ(caps.allows(c.command, label), expected);
      // allows() and refusal() must agree: a refusal text exists exactly when the command is not
      // allowed, and it names the command but not the window.
      const auto refusal = caps.refusal(c.command, label);
      if (expected) {
        EXPECT_FALSE(refusal.has_value());
      } else {
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(*refusal, std::string("Command ") + c.command + " not allowed by ACL");
      }
    }
  }
  // Labels are compared exactly.
  EXPECT_FALSE(caps.allows("http.fetch", "Main"));
  EXPECT_FALSE(caps.allows("http.fetch", ""));
}

TEST(WindowCapabilities, ScopesOfTheSqlAndFetchGrants) {
  const WindowCapabilities& caps = build_app_context().capabilities;
  EXPECT_EQ(caps.find("sql.execute")->allowUrls, std::vector<std::string>{"sqlite:tavo.db"});
  EXPECT_EQ(caps.find("sql.select")->allowUrls, std::vector<std::string>{"sqlite:tavo.db"});
  // sql.load is granted to all windows yet lists no URLs, unlike the two commands above, which
  // name the preloaded database.
  EXPECT_TRUE(caps.find("sql.load")->allowUrls.empty());
  // The list is compared in order. Plain http is limited to the local machine, while https also
  // has a pattern for other hosts.
  EXPECT_EQ(caps.find("http.fetch")->allowUrls,
            (std::vector<std::string>{"http://localhost:*", "http://127.0.0.1:*", "https://localhost:*",
                                      "https://127.0.0.1:*", "https://*/*"}));
}

TEST(WindowCapabilities, TableSizeOfTheGrantedShellCommands) {
  // Every grant of the table once: 132 commands, plus the two secrets commands of this shell, the
  // fox window's input region and the test hooks of test builds.
  size_t n = 0;
  for (const auto& g : build_app_context().capabilities.grants()) {
    // rfind with position 0 can only match at the start, so it works as a prefix test:
    // "secrets.protect" gives 0 and is left out, "sql.load" gives npos and is counted.
    if (g.command.rfind("test.", 0) != 0 && g.command.rfind("secrets.", 0) != 0 && g.command != "window.set_input_region") ++n;
  }
  // Adding or removing a counted grant changes this total, so the number has to be updated along
  // with the table.
  EXPECT_EQ(n, 132u);
}

}  // namespace
}  // namespace tavo
