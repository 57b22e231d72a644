#include "services_test.h"
#include "core/app_handle.h"
#include "fake_app.h"
#include "shell/services.h"
#include "tiny_http_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using nlohmann::json;
using tavo::test::call_service;
using tavo::test::start_service;
using tavo::test::wait_answer;

namespace {

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavo::test::qt_app();
    dir_ = std::filesystem::temp_directory_path() /
           ("tavo-services-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
           "com.tavo-doroz.app";
    std::filesystem::remove_all(dir_.parent_path());
    tavo::ServicesConfig config;
    config.configDir = dir_.string();
    tavo::register_shell_services(config);
  }
  void TearDown() override {
    tavo::shutdown_shell_services();
    std::filesystem::remove_all(dir_.parent_path());
  }
  std::filesystem::path dir_;
};

TEST_F(ServicesTest, DatabaseIsPreloadedInTheConfigFolder) {
  // Preloading creates the folder and the file before any page asks.
  ASSERT_TRUE(tavo::test::pump_until([&] { return std::filesystem::exists(dir_ / "tavo.db"); }));
  auto a = call_service("sql.load", {{"db", "sqlite:tavo.db"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, "sqlite:tavo.db");
}

TEST_F(ServicesTest, OnlyTheConfiguredDatabaseLoads) {
  for (const char* url : {"sqlite:other.db", "sqlite:../tavo.db", "sqlite:/tmp/x.db", "sqlite:"}) {
    auto a = call_service("sql.load", {{"db", url}});
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.value, std::string("database not allowed: ") + url + " (only sqlite:tavo.db)");
    a = call_service("sql.select", {{"db", url}, {"query", "SELECT 1"}});
    EXPECT_FALSE(a.ok) << url;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "other.db"));
  auto a = call_service("sql.execute", {{"query", "SELECT 1"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "invalid args `db` for command `sql.execute`: command sql.execute missing required key db");
}

TEST_F(ServicesTest, StatementsKeepTheirOrderAndAnswerOffTheGuiThread) {
  auto a = call_service("sql.execute", {{"db", "sqlite:tavo.db"}, {"query", "CREATE TABLE t (n INTEGER)"}});
  ASSERT_TRUE(a.ok) << a.value;
  // Many calls issued at once, without waiting: each answer comes in the order of the calls, and the
  // select issued last sees every insert.
  std::vector<std::shared_ptr<tavo::test::PendingAnswer>> pending;
  for (int i = 0; i < 200; ++i)
    pending.push_back(start_service("sql.execute", {{"db", "sqlite:tavo.db"}, {"query", "INSERT INTO t VALUES ($1)"}, {"values", {i}}}));
  auto count = start_service("sql.select", {{"db", "sqlite:tavo.db"}, {"query", "SELECT count(*) AS n, max(rowid) AS m FROM t"}});
  auto rows = wait_answer(count);
  ASSERT_TRUE(rows.ok) << rows.value;
  // The text the page receives: columns in the statement's order, not sorted by name.
  EXPECT_EQ(rows.value.dump(), R"([{"n":200,"m":200}])");
  for (int i = 0; i < 200; ++i) {
    auto r = wait_answer(pending[i]);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.dump(), R"({"rowsAffected":1,"lastInsertId":)" + std::to_string(i + 1) + "}");
    EXPECT_EQ(pending[i]->count, 1);
    EXPECT_NE(pending[i]->thread, std::this_thread::get_id()) << "answered on the calling (GUI) thread";
  }
  // A malformed statement answers SQLite's message and the next call still works.
  a = call_service("sql.execute", {{"db", "sqlite:tavo.db"}, {"query", "INSERT INTO t VALUES ("}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "incomplete input");
  a = call_service("sql.select", {{"db", "sqlite:tavo.db"}, {"query", "SELECT count(*) AS n FROM t"}});
  EXPECT_EQ(a.value, json::parse(R"([{"n":200}])"));
  // close answers true and leaves the shared connection open for the other pages.
  a = call_service("sql.close", {{"db", "sqlite:tavo.db"}});
  EXPECT_EQ(a.value, true);
  a = call_service("sql.select", {{"db", "sqlite:tavo.db"}, {"query", "SELECT 1 AS one"}}, "fox");
  EXPECT_EQ(a.value, json::parse(R"([{"one":1}])"));
}

TEST_F(ServicesTest, FetchAnswersStatusHeadersAndBody) {
  tavo::test::TinyServer s;
  auto a = call_service("http.fetch", {{"rid", 1}, {"url", s.base() + "/echo"}, {"method", "POST"},
                                       {"headers", {{"Content-Type", "application/json"}}}, {"body", "{}"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["status"], 200);
  EXPECT_EQ(a.value["headers"]["content-length"], std::to_string(a.value["body"].get<std::string>().size()));
  EXPECT_EQ(a.value["body"].get<std::string>().substr(0, 5), "POST\n");
  a = call_service("http.fetch", {{"url", "http://192.168.0.1/"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "url not allowed on the configured scope: http://192.168.0.1/");
  EXPECT_EQ(s.connections(), 1);
}

TEST_F(ServicesTest, FetchTimeLimitIsCheckedAndAHugeOneMeansNone) {
  tavo::test::TinyServer s;
  auto huge = call_service("http.fetch", {{"url", s.base() + "/echo"}, {"timeoutMs", 1e300}});
  EXPECT_TRUE(huge.ok) << huge.value;
  for (const json& bad : {json(-1), json("1000"), json(true)}) {
    auto a = call_service("http.fetch", {{"url", s.base() + "/echo"}, {"timeoutMs", bad}});
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_EQ(a.value, "invalid args `timeoutMs` for command `http.fetch`: expected a number of milliseconds") << bad;
  }
  EXPECT_EQ(s.connections(), 1);
}

TEST_F(ServicesTest, FetchCancelReachesOnlyTheCallersOwnRequest) {
  tavo::test::TinyServer s;
  auto slow = start_service("http.fetch", {{"rid", 7}, {"url", s.base() + "/slow"}}, "main");
  ASSERT_TRUE(tavo::test::pump_until([&] { return s.connections() == 1; }));
  // Another window's cancel with the same id does nothing to it.
  auto other = call_service("http.fetch_cancel", {{"rid", 7}}, "chat");
  EXPECT_TRUE(other.ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(slow->ready());
  auto own = call_service("http.fetch_cancel", {{"rid", 7}}, "main");
  EXPECT_TRUE(own.ok);
  auto r = wait_answer(slow, 2000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "request cancelled");
}

TEST_F(ServicesTest, AppIdentity) {
  EXPECT_EQ(call_service("app.version", json::object()).value, "0.1.2");
  EXPECT_EQ(call_service("app.name", json::object()).value, "Tavo Doroz");
  EXPECT_EQ(call_service("app.identifier", json::object()).value, "com.tavo-doroz.app");
}

TEST(ServicesConfigDir, FollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/tmp/xdg-test-home", 1);
  EXPECT_EQ(tavo::default_config_dir(), "/tmp/xdg-test-home/com.tavo-doroz.app");
  setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored, as the XDG rules say
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(tavo::default_config_dir(), "/home/someone/.config/com.tavo-doroz.app");
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace

namespace {

class RecordingApp : public tavo::testing::FakeApp {
 public:
  std::atomic<int> exitCode{-1};
  void requestExit(int code) override { exitCode = code; }
};

TEST(ServicesRestart, StartsTheNewInstanceThenEndsThisOne) {
  tavo::test::qt_app();
  const auto dir = std::filesystem::temp_directory_path() / ("tavo-restart-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto marker = dir / "started";
  tavo::ServicesConfig config;
  config.configDir = (dir / "config").string();
  config.restartCommand = {"/bin/sh", "-c", "echo \"$0\" > '" + marker.string() + "'", "new-instance"};
  tavo::register_shell_services(config);

  RecordingApp app;
  auto pending = std::make_shared<tavo::test::PendingAnswer>();
  tavo::CommandCall call;
  call.name = "process.restart";
  call.windowLabel = "main";
  call.app = &app;
  call.answer = [pending](tavo::CommandAnswer a) {
    std::lock_guard lock(pending->mutex);
    pending->answer = std::move(a);
  };
  tavo::ShellCommandRegistry::instance().find("process.restart")(call, json::object());
  auto a = tavo::test::wait_answer(pending);
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(app.exitCode.load(), 0);
  EXPECT_TRUE(tavo::test::pump_until([&] { return std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0; }));

  // A program that cannot start: an error, and this instance keeps running.
  config.restartCommand = {(dir / "no-such-program").string()};
  tavo::register_shell_services(config);
  RecordingApp app2;
  auto pending2 = std::make_shared<tavo::test::PendingAnswer>();
  call.app = &app2;
  call.answer = [pending2](tavo::CommandAnswer a) {
    std::lock_guard lock(pending2->mutex);
    pending2->answer = std::move(a);
  };
  tavo::ShellCommandRegistry::instance().find("process.restart")(call, json::object());
  a = tavo::test::wait_answer(pending2);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Gagal memulai ulang aplikasi: program baru tidak bisa dijalankan.");
  EXPECT_EQ(app2.exitCode.load(), -1);
  tavo::shutdown_shell_services();
  std::filesystem::remove_all(dir);
}

}  // namespace
