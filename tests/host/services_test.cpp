#include "services_test.h"
#include "commands/command_bodies.h"
#include "commands/telegram_upload.h"
#include "core/app_handle.h"
#include "fake_app.h"
#include "shell/services.h"
#include "platform/descriptors.h"
#include "platform/process_runner.h"
#include "shell/sql_bridge.h"
#include "tiny_http_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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

json sql_args(const std::string& query, json values = json::array()) {
  return {{"db", "sqlite:tavo.db"}, {"query", query}, {"values", std::move(values)}};
}

TEST_F(ServicesTest, OneWindowsTransactionNeverTakesInAnotherWindowsWrites) {
  ASSERT_TRUE(call_service("sql.execute", sql_args("CREATE TABLE t (who TEXT)")).ok);
  // A transaction the fox page leaves open would take in the main page's insert, and its rollback
  // would lose a write already acknowledged to the main page.
  auto begin = call_service("sql.execute", sql_args("BEGIN IMMEDIATE"), "fox");
  EXPECT_FALSE(begin.ok);
  EXPECT_EQ(begin.value, tavo::kSqlOpenTransactionText);
  auto insert = call_service("sql.execute", sql_args("INSERT INTO t VALUES ('main')"), "main");
  ASSERT_TRUE(insert.ok) << insert.value;
  auto rollback = call_service("sql.execute", sql_args("ROLLBACK"), "fox");
  EXPECT_FALSE(rollback.ok);
  EXPECT_EQ(rollback.value, "cannot rollback - no transaction is active");
  // A transaction within one call runs on the fox's own connection: the main page's insert made
  // meanwhile waits for the lock and survives the fox's rollback.
  auto fox = start_service("sql.execute",
                           sql_args("BEGIN IMMEDIATE; INSERT INTO t VALUES ('fox'); "
                                    "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                    "WHERE x < 300000) SELECT x FROM c); ROLLBACK"),
                           "fox");
  auto late = start_service("sql.execute", sql_args("INSERT INTO t VALUES ('main again')"), "main");
  EXPECT_TRUE(wait_answer(fox).ok);
  EXPECT_TRUE(wait_answer(late).ok);
  auto rows = call_service("sql.select", sql_args("SELECT who FROM t ORDER BY rowid"), "chat");
  EXPECT_EQ(rows.value, json::parse(R"([{"who":"main"},{"who":"main again"}])"));
}

// What another process learns of this one's lock on byte 128 of a -shm file, where every open WAL
// connection holds a read lock: another SQLite client that finds it free takes the database for
// unused, and on closing checkpoints and deletes the -wal and resets the -shm. Asked with
// fcntl(F_GETLK) from a child process, since a process is never told of its own locks.
std::string shm_lock_seen_from_another_process(const std::filesystem::path& shm) {
  const std::string path = shm.string();
  const pid_t self = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // The child of a threaded process: system calls only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ::_exit(3);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 128;
    l.l_len = 1;
    if (::fcntl(fd, F_GETLK, &l) != 0) ::_exit(4);
    if (l.l_type == F_UNLCK) ::_exit(1);
    ::_exit(l.l_type == F_RDLCK && l.l_pid == self ? 0 : 2);
  }
  if (child < 0) return "fork failed";
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "the child did not end";
  switch (WEXITSTATUS(status)) {
    case 0: return "read lock of this process";
    case 1: return "no lock";
    case 2: return "another lock";
    case 3: return "no -shm file";
    default: return "fcntl failed";
  }
}

// Runs one statement text in the sqlite3 shell, as a user reading the database beside the
// program does: it opens the file, runs the statements and closes it. Its output, or the failure.
std::string sqlite_shell(const std::filesystem::path& db, const std::string& sql) {
  tavo::platform::ProcessOptions o;
  o.program = "sqlite3";
  o.args = {db.string(), sql};
  o.timeout = std::chrono::seconds(20);
  const auto r = tavo::platform::run_process(o);
  if (!r.started()) return "sqlite3 did not start: " + *r.startError;
  if (r.exitCode != 0 || !r.err.empty()) return "sqlite3 failed (" + std::to_string(r.exitCode) + "): " + r.err + r.out;
  return r.out;
}

TEST_F(ServicesTest, AnotherSqliteClientBesideTheWindowsLosesNothing) {
  // Two windows connected, as the pages are after their first statements.
  ASSERT_TRUE(call_service("sql.execute", sql_args("CREATE TABLE t (n INTEGER)"), "main").ok);
  ASSERT_TRUE(call_service("sql.select", sql_args("SELECT count(*) AS n FROM t"), "fox").ok);
  const auto db = dir_ / "tavo.db";
  EXPECT_EQ(shm_lock_seen_from_another_process(dir_ / "tavo.db-shm"), "read lock of this process");
  // Another client opens, reads and closes the file, again and again while the first window
  // writes; it sees every row written so far, and writes one of its own.
  EXPECT_EQ(sqlite_shell(db, "SELECT count(*) FROM t;"), "0\n");
  for (int i = 1; i <= 50; ++i) {
    ASSERT_TRUE(call_service("sql.execute", sql_args("INSERT INTO t VALUES ($1)", {i}), "main").ok) << i;
    if (i % 10 == 0) EXPECT_EQ(sqlite_shell(db, "SELECT count(*) FROM t;"), std::to_string(i) + "\n") << i;
  }
  EXPECT_EQ(sqlite_shell(db, "INSERT INTO t VALUES (1000); SELECT count(*) FROM t;"), "51\n");
  EXPECT_EQ(call_service("sql.select", sql_args("SELECT count(*) AS n, sum(n) AS s FROM t"), "fox").value,
            json::parse(R"([{"n":51,"s":2275}])"));
  EXPECT_EQ(shm_lock_seen_from_another_process(dir_ / "tavo.db-shm"), "read lock of this process");

  // Everything is in the file once the program has closed its connections.
  tavo::shutdown_shell_services();
  EXPECT_EQ(sqlite_shell(db, "SELECT count(*), sum(n) FROM t; PRAGMA integrity_check;"), "51|2275\nok\n");
  tavo::SqlDatabase reopened(db.string());
  EXPECT_EQ(reopened.select("SELECT count(*) AS n FROM t", json()), json::parse(R"([{"n":51}])"));
}

TEST_F(ServicesTest, TheFileCommandsLeaveTheOpenDatabasesFilesAlone) {
  // A workspace or share folder that takes in the configuration folder (the home folder, say): the
  // assistant reading the database, or the bot sending it, would open and close the files the
  // windows' connections hold locks on; replacing or deleting the -wal would take every row not yet
  // copied into the database with it.
  ASSERT_TRUE(call_service("sql.execute", sql_args("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (7)"), "main").ok);
  ASSERT_TRUE(call_service("sql.select", sql_args("SELECT count(*) AS n FROM t"), "fox").ok);
  std::ofstream(dir_ / "catatan.txt") << "halo";
  std::ofstream(dir_ / "sampah.txt") << "buang";
  // The -wal by two more names: a hard link is the file itself, a symbolic link leads to it.
  ASSERT_EQ(::link((dir_ / "tavo.db-wal").c_str(), (dir_ / "wal-kedua").c_str()), 0);
  std::filesystem::create_symlink("tavo.db-wal", dir_ / "wal-tautan");
  const std::string folder = dir_.parent_path().string();
  const std::string held = tavo::platform::kHeldOpenReason;
  // The answer in short: a file's bytes would fill the screen.
  auto outcome = [](const tavo::CommandAnswer& a) {
    const std::string text = a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
    return (a.ok ? "ok: " : "error: ") + text.substr(0, 60);
  };
  // Every command that opens, replaces or removes a file a user names, with its failures' prefix.
  struct Command {
    const char* what;
    std::string prefix;
    std::function<tavo::CommandAnswer(const std::string&)> run;
  };
  const std::vector<Command> commands = {
      {"read", "Gagal buka file: ", [&](const std::string& rel) { return tavo::fs_read(folder, rel, std::nullopt); }},
      {"append", "Gagal buka file: ", [&](const std::string& rel) { return tavo::fs_write(folder, rel, "x", true); }},
      {"replace", "Gagal nulis file: ", [&](const std::string& rel) { return tavo::fs_write(folder, rel, "x", false); }},
      {"send", "Gagal baca file: ",
       [&](const std::string& rel) {
         return tavo::send_file_to_telegram("http://127.0.0.1:9", "123456:" + std::string(35, 'A'), 1, folder, rel);
       }},
      {"delete", "Gagal hapus file: ", [&](const std::string& rel) { return tavo::fs_delete(folder, rel); }},
  };
  for (const char* name : {"tavo.db", "tavo.db-wal", "tavo.db-shm", "wal-kedua"}) {
    for (const Command& c : commands) {
      const std::string rel = std::string("com.tavo-doroz.app/") + name;
      EXPECT_EQ(outcome(c.run(rel)), "error: " + c.prefix + held) << c.what << " " << name;
      EXPECT_TRUE(std::filesystem::exists(dir_ / name)) << c.what << " " << name;
    }
  }
  // Through the symbolic link each command but the delete reaches the -wal and is refused; the
  // delete removes the link alone.
  for (const Command& c : commands) {
    if (std::string(c.what) == "delete") continue;
    EXPECT_EQ(outcome(c.run("com.tavo-doroz.app/wal-tautan")), "error: " + c.prefix + held) << c.what;
  }
  EXPECT_EQ(outcome(tavo::fs_delete(folder, "com.tavo-doroz.app/wal-tautan")), "ok: null");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "wal-tautan"));
  // The folder that holds them is not removed, nor anything in it.
  EXPECT_EQ(outcome(tavo::fs_delete(folder, "com.tavo-doroz.app")),
            "error: Gagal hapus folder (harus kosong): Directory not empty");
  for (const char* name : {"tavo.db", "tavo.db-wal", "tavo.db-shm", "wal-kedua", "catatan.txt", "sampah.txt"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_ / name)) << name;
  }
  // Other files of the folder are read and deleted as ever.
  EXPECT_EQ(outcome(tavo::fs_read(folder, "com.tavo-doroz.app/catatan.txt", std::nullopt)), "ok: halo");
  EXPECT_EQ(outcome(tavo::fs_delete(folder, "com.tavo-doroz.app/sampah.txt")), "ok: null");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sampah.txt"));

  EXPECT_EQ(shm_lock_seen_from_another_process(dir_ / "tavo.db-shm"), "read lock of this process");
  EXPECT_EQ(sqlite_shell(dir_ / "tavo.db", "INSERT INTO t VALUES (8); SELECT sum(n) FROM t;"), "15\n");
  ASSERT_TRUE(call_service("sql.execute", sql_args("INSERT INTO t VALUES (9)"), "main").ok);
  tavo::shutdown_shell_services();
  EXPECT_EQ(sqlite_shell(dir_ / "tavo.db", "SELECT sum(n) FROM t; PRAGMA integrity_check;"), "24\nok\n");
}

TEST_F(ServicesTest, ASlowStatementHoldsUpOnlyItsOwnWindowAndQuitStopsIt) {
  const auto endless = sql_args("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  auto slow = start_service("sql.select", endless, "fox");
  auto queued = start_service("sql.select", sql_args("SELECT 2 AS two"), "fox");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto quick = call_service("sql.select", sql_args("SELECT 1 AS one"), "main");
  EXPECT_TRUE(quick.ok) << quick.value;
  EXPECT_EQ(quick.value, json::parse(R"([{"one":1}])"));
  EXPECT_FALSE(slow->ready());
  // Quitting stops the running statement and fails the queued one without waiting for either.
  const auto t0 = std::chrono::steady_clock::now();
  tavo::shutdown_shell_services();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  for (auto* p : {&slow, &queued}) {
    auto a = wait_answer(*p, 2000);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, tavo::kSqlClosingText);
  }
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
  // A positive limit below a millisecond is a limit, not none.
  const auto t0 = std::chrono::steady_clock::now();
  auto tiny = call_service("http.fetch", {{"url", s.base() + "/slow"}, {"timeoutMs", 0.4}});
  EXPECT_FALSE(tiny.ok);
  EXPECT_EQ(tiny.value, "request timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  for (const json& bad : {json(-1), json("1000"), json(true)}) {
    auto a = call_service("http.fetch", {{"url", s.base() + "/echo"}, {"timeoutMs", bad}});
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_EQ(a.value, "invalid args `timeoutMs` for command `http.fetch`: expected a number of milliseconds") << bad;
  }
  // A refused call sends nothing: only the first call reached /echo. (The timed-out request may or
  // may not have connected by now, so connections are not counted; a request sent after the
  // refused ones comes back before the check.)
  ASSERT_TRUE(call_service("http.fetch", {{"url", s.base() + "/hello"}}).ok);
  int echoes = 0;
  for (const auto& r : s.requests()) echoes += r.path == "/echo";
  EXPECT_EQ(echoes, 1);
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

TEST(ServicesPrivateFiles, TheDataFolderAndTheDatabaseFilesAreTheUsersAlone) {
  tavo::test::qt_app();
  const auto root = std::filesystem::temp_directory_path() / ("tavo-private-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const mode_t oldMask = ::umask(022);
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
  };
  // A new folder and database.
  const auto fresh = root / "fresh" / "com.tavo-doroz.app";
  tavo::ServicesConfig config;
  config.configDir = fresh.string();
  tavo::register_shell_services(config);
  EXPECT_TRUE(call_service("sql.execute", sql_args("CREATE TABLE t (x); INSERT INTO t VALUES (1)")).ok);
  EXPECT_EQ(mode(fresh), 0700);
  for (const char* f : {"tavo.db", "tavo.db-wal", "tavo.db-shm"}) EXPECT_EQ(mode(fresh / f), 0600) << f;
  tavo::shutdown_shell_services();

  // A folder and files left open to others by an older run are tightened at start, whichever of
  // the group's and the others' rights they have.
  struct Rights {
    mode_t folder, database, log;
  };
  const Rights leftOpen[] = {
      {0755, 0644, 0644},
      {0705, 0604, 0640},
      {0750, 0640, 0604},
      {0701, 0602, 0620},
      {0710, 0620, 0602},
  };
  int n = 0;
  for (const Rights& r : leftOpen) {
    const auto old = root / ("old-" + std::to_string(n++)) / "com.tavo-doroz.app";
    char rights[32];
    std::snprintf(rights, sizeof rights, "%04o %04o %04o", unsigned(r.folder), unsigned(r.database), unsigned(r.log));
    std::filesystem::create_directories(old);
    std::filesystem::copy_file(fresh / "tavo.db", old / "tavo.db");
    std::ofstream(old / "tavo.db-wal").put('\0');
    ::chmod(old.c_str(), r.folder);
    ::chmod((old / "tavo.db").c_str(), r.database);
    ::chmod((old / "tavo.db-wal").c_str(), r.log);
    config.configDir = old.string();
    tavo::register_shell_services(config);
    EXPECT_TRUE(tavo::test::pump_until([&] { return mode(old) == 0700 && mode(old / "tavo.db") == 0600; })) << rights;
    EXPECT_EQ(call_service("sql.select", sql_args("SELECT x FROM t")).value, json::parse(R"([{"x":1}])")) << rights;
    for (const char* f : {"tavo.db", "tavo.db-wal", "tavo.db-shm"}) EXPECT_EQ(mode(old / f), 0600) << f << " " << rights;
    tavo::shutdown_shell_services();
  }
  ::umask(oldMask);
  std::filesystem::remove_all(root);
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
