// SQL bridge timings on the host side alone: the statements run directly on the connection, and the
// same statements through the shell command handler (argument JSON in, answer JSON out, the
// service's worker thread in between). bench/sql-roundtrip.mjs adds the page-to-host figures.
//
//   sql_bridge_bench [--json]
// Prints a table, or with --json one JSON object: {direct: {...}, handler: {...}} in milliseconds.
#include "shell/services.h"
#include "core/shell_commands.h"
#include "shell/sql_bridge.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const char* kCreate =
    "CREATE TABLE IF NOT EXISTS todos (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, description TEXT, "
    "project TEXT, status TEXT NOT NULL DEFAULT 'inbox', priority INTEGER NOT NULL DEFAULT 3, due_at TEXT, "
    "planned_for TEXT, completed_at TEXT, source TEXT, evidence_type TEXT, evidence_ref TEXT, "
    "confidence REAL NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')))";
const char* kFill =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10000) "
    "INSERT INTO todos (title, description, project, status, priority, due_at, source, confidence) "
    "SELECT 'Tugas nomor ' || x, 'Catatan untuk tugas ' || x, 'proyek-' || (x % 7), 'planned', 1 + x % 3, "
    "'2026-07-01 10:00:00', 'manual', 0.25 FROM n";
const char* kOneRow = "SELECT * FROM todos WHERE id = $1";
const char* kAllRows = "SELECT * FROM todos ORDER BY id";

struct Stats {
  double p50 = 0, p99 = 0, mean = 0;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Stats s;
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * (ms.size() - 1) + 0.5))]; };
  s.p50 = at(0.50);
  s.p99 = at(0.99);
  for (double v : ms) s.mean += v;
  s.mean /= ms.size();
  return s;
}

double time_ms(const std::function<void()>& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One call through the registered handler, as the page channel makes it, waiting for the answer
// and serialising it as the channel does. Gives the answer's JSON text.
std::string through_handler(const std::string& name, const json& args) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::string text;
  tavo::CommandCall call;
  call.name = name;
  call.argsJson = args.dump();
  call.windowLabel = "main";
  call.answer = [&](tavo::CommandAnswer a) {
    std::string t = a.takeText();
    std::lock_guard lock(m);
    text = std::move(t);
    done = true;
    cv.notify_one();
  };
  auto handler = tavo::ShellCommandRegistry::instance().find(name);
  handler(call, json::parse(call.argsJson));
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool asJson = argc > 1 && std::string(argv[1]) == "--json";
  QCoreApplication app(argc, argv);
  const auto dir = std::filesystem::temp_directory_path() / ("tavo-sql-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  json out;
  {
    tavo::SqlDatabase db((dir / "direct.db").string());
    db.execute(kCreate, json::array());
    db.execute(kFill, json::array());
    std::vector<double> one, all;
    for (int i = 0; i < 1000; ++i) one.push_back(time_ms([&] { db.select(kOneRow, json::array({1 + i % 10000})); }));
    for (int i = 0; i < 20; ++i) all.push_back(time_ms([&] { db.select(kAllRows, json::array()); }));
    const auto s1 = stats(one), s2 = stats(all);
    out["direct"] = {{"oneRow", {{"p50", s1.p50}, {"p99", s1.p99}}}, {"allRows", {{"p50", s2.p50}, {"p99", s2.p99}}}};
  }
  {
    tavo::ServicesConfig config;
    config.configDir = (dir / "service").string();
    tavo::register_shell_services(config);
    const json db = "sqlite:tavo.db";
    through_handler("sql.execute", {{"db", db}, {"query", kCreate}});
    through_handler("sql.execute", {{"db", db}, {"query", kFill}});
    std::vector<double> one, all;
    for (int i = 0; i < 1000; ++i)
      one.push_back(time_ms([&] { through_handler("sql.select", {{"db", db}, {"query", kOneRow}, {"values", {1 + i % 10000}}}); }));
    for (int i = 0; i < 20; ++i)
      all.push_back(time_ms([&] { through_handler("sql.select", {{"db", db}, {"query", kAllRows}}); }));
    tavo::shutdown_shell_services();
    const auto s1 = stats(one), s2 = stats(all);
    out["handler"] = {{"oneRow", {{"p50", s1.p50}, {"p99", s1.p99}}}, {"allRows", {{"p50", s2.p50}, {"p99", s2.p99}}}};
  }
  std::filesystem::remove_all(dir);

  if (asJson) {
    std::printf("%s\n", out.dump().c_str());
    return 0;
  }
  std::printf("%-34s %10s %10s\n", "SQL bridge, host side (ms)", "p50", "p99");
  for (const char* path : {"direct", "handler"}) {
    for (const char* what : {"oneRow", "allRows"}) {
      std::printf("%-34s %10.3f %10.3f\n", (std::string(path) + " " + (std::string(what) == "oneRow" ? "one-row select" : "10,000-row select")).c_str(),
                  out[path][what]["p50"].get<double>(), out[path][what]["p99"].get<double>());
    }
  }
  return 0;
}
