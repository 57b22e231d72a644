/*
 * Runs the pages' SQL commands: arguments are checked on the calling thread, then the database
 * work is queued on the window's own worker, which sends the answer. Sessions are found or made by
 * window label, and a session's connection is opened by its first job that needs one. Bad
 * arguments and a stopped service throw to the caller before anything is queued, while errors
 * inside a job become the call's failure answer. The service's mutex guards the session map; each
 * session's mutex lets stop() reach a connection that the worker is using.
 */
#include "shell/sql_service.h"

#include "core/shell_commands.h"
#include "core/utf8_text.h"
#include "core/command_args.h"
#include "platform/private_files.h"
#include "shell/service_commands.h"

#include <stdexcept>

namespace tavo {

using nlohmann::json;
using nlohmann::ordered_json;

void SqlService::preload(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    if (url != kDatabaseUrl) continue;
    // Creates the folder and the file (and tightens them) before any page asks. A failure is
    // reported to the first page that loads the database.
    preloader_.post([this] {
      try {
        // The returned connection is dropped at once, so only the folder and the file remain for
        // the windows' own connections.
        open_database();
      } catch (const std::exception&) {
      }
    });
  }
}

void SqlService::load(const CommandCall& call, const json& args) {
  const std::string url = CommandArgs(call.name, args).text("db");
  check_url(url);
  auto s = session(call.windowLabel);
  auto answer = call.answer;
  // The job holds a bare pointer to the session, which stop() keeps alive until the worker has
  // ended.
  post(*s, answer, [this, s = s.get(), url, answer] {
    connection(*s);
    answer(CommandAnswer::success(url));
  });
}

void SqlService::run(const CommandCall& call, const json& args, bool select) {
  const CommandArgs a(call.name, args);
  const std::string url = a.text("db");
  check_url(url);
  std::string query = a.text("query");
  const json* given = a.find("values");
  // A call without values gets an empty list; an explicit null is passed on as it is.
  json values = given ? *given : json::array();
  if (!values.is_null() && !values.is_array()) a.fail("values", "expected a list");
  auto s = session(call.windowLabel);
  auto answer = call.answer;
  post(*s, answer, [this, s = s.get(), query = std::move(query), values = std::move(values), answer, select] {
    auto db = connection(*s);
    if (select) {
      answer(CommandAnswer::successJson(db->selectJson(query, values)));
    } else {
      auto r = db->execute(query, values);
      answer(CommandAnswer::success(ordered_json{{"rowsAffected", r.rowsAffected}, {"lastInsertId", r.lastInsertId}}));
    }
  });
}

void SqlService::close(const CommandCall& call, const json& args) {
  const std::string url = CommandArgs(call.name, args).optText("db").value_or(kDatabaseUrl);
  check_url(url);
  // The window's connection stays open (the page's next load would only open it again). The
  // answer goes through the window's thread to keep the page's order.
  auto s = session(call.windowLabel);
  auto answer = call.answer;
  post(*s, answer, [answer] { answer(CommandAnswer::success(true)); });
}

void SqlService::stop() {
  std::map<std::string, std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taking the map under the same lock that sets the flag leaves no gap in which session() could
    // add a window that is never stopped. A second call finds the map empty.
    sessions.swap(sessions_);
  }
  // Every session is interrupted before the first worker is waited for, so slow statements do not
  // add up their waits.
  for (auto& [label, s] : sessions) {
    std::lock_guard lock(s->mutex);
    s->stopping = true;
    if (s->db) s->db->interrupt();
  }
  // The jobs refer to their session: it goes only after its thread has ended.
  for (auto& [label, s] : sessions) s->worker.stop();
  preloader_.stop();
}

void SqlService::check_url(const std::string& url) {
  if (url != kDatabaseUrl) throw std::invalid_argument("database not allowed: " + url + " (only " + kDatabaseUrl + ")");
}

void SqlService::post(Session& s, const std::function<void(CommandAnswer)>& answer, std::function<void()> job) {
  const bool queued = s.worker.post([answer, job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      answer(CommandAnswer::failure(e.what()));
    }
  });
  // A refused job never runs, so the answer is given here, on the calling thread.
  if (!queued) answer(CommandAnswer::failure(kSqlClosingText));
}

std::shared_ptr<SqlService::Session> SqlService::session(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (stopping_) throw SqlError(kSqlClosingText);
  auto& s = sessions_[label];
  if (!s) s = std::make_shared<Session>();
  return s;
}

std::shared_ptr<SqlDatabase> SqlService::open_database() {
  const std::string error = platform::ensure_private_dir(configDir_);
  if (!error.empty()) throw SqlError("cannot create the configuration folder: " + error);
  return std::make_shared<SqlDatabase>(utf8_text(utf8_path(configDir_) / kDatabaseFile));
}

std::shared_ptr<SqlDatabase> SqlService::connection(Session& s) {
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping) throw SqlError(kSqlClosingText);
    if (s.db) return s.db;
  }
  // Opened outside the lock, so that stop() need not wait for the file. Only the session's own
  // worker comes here, so no second connection can be made meanwhile.
  auto db = open_database();
  std::lock_guard lock(s.mutex);
  s.db = db;
  // stop() may have passed while the file was opening and found no connection to interrupt; the
  // flag it left is acted on here.
  if (s.stopping) db->interrupt();
  return db;
}

void register_sql_commands(SqlService* sql) {
  auto& reg = ShellCommandRegistry::instance();
  reg.add("sql.load", [sql](const CommandCall& c, const json& a) { sql->load(c, a); });
  reg.add("sql.execute", [sql](const CommandCall& c, const json& a) { sql->run(c, a, false); });
  reg.add("sql.select", [sql](const CommandCall& c, const json& a) { sql->run(c, a, true); });
  reg.add("sql.close", [sql](const CommandCall& c, const json& a) { sql->close(c, a); });
}

}  // namespace tavo
