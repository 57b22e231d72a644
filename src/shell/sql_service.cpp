#include "shell/sql_service.h"

#include "core/shell_commands.h"
#include "core/utf8_text.h"
#include "core/command_args.h"
#include "shell/service_commands.h"

#include <filesystem>
#include <stdexcept>

namespace tavo {

using nlohmann::json;
using nlohmann::ordered_json;

void SqlService::preload(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    if (url != kDatabaseUrl) continue;
    worker_.post([this, url] {
      try {
        open(url);
      } catch (const std::exception&) {
        // A failed preload is reported to the first page that loads the database.
      }
    });
  }
}

void SqlService::load(const CommandCall& call, const json& args) {
  const std::string url = CommandArgs(call.name, args).text("db");
  check_url(url);
  auto answer = call.answer;
  worker_.post([this, url, answer] {
    try {
      open(url);
      answer(CommandAnswer::success(url));
    } catch (const std::exception& e) {
      answer(CommandAnswer::failure(e.what()));
    }
  });
}

void SqlService::run(const CommandCall& call, const json& args, bool select) {
  const CommandArgs a(call.name, args);
  const std::string url = a.text("db");
  check_url(url);
  std::string query = a.text("query");
  const json* given = a.find("values");
  json values = given ? *given : json::array();
  if (!values.is_null() && !values.is_array()) a.fail("values", "expected a list");
  auto answer = call.answer;
  worker_.post([this, url, query = std::move(query), values = std::move(values), answer, select] {
    try {
      auto db = open(url);
      if (select) {
        answer(CommandAnswer::success(db->select(query, values)));
      } else {
        auto r = db->execute(query, values);
        answer(CommandAnswer::success(ordered_json{{"rowsAffected", r.rowsAffected}, {"lastInsertId", r.lastInsertId}}));
      }
    } catch (const std::exception& e) {
      answer(CommandAnswer::failure(e.what()));
    }
  });
}

void SqlService::close(const CommandCall& call, const json& args) {
  const std::string url = CommandArgs(call.name, args).optText("db").value_or(kDatabaseUrl);
  check_url(url);
  // Every page shares the connection, so one page closing it would break the others: it stays
  // open until the program ends. The answer goes through the worker to keep the page's order.
  auto answer = call.answer;
  worker_.post([answer] { answer(CommandAnswer::success(true)); });
}

void SqlService::stop() {
  worker_.stop();
  std::lock_guard lock(mutex_);
  open_.clear();
}

void SqlService::check_url(const std::string& url) {
  if (url != kDatabaseUrl) throw std::invalid_argument("database not allowed: " + url + " (only " + kDatabaseUrl + ")");
}

std::shared_ptr<SqlDatabase> SqlService::open(const std::string& url) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(url);
  if (it != open_.end()) return it->second;
  std::error_code ec;
  std::filesystem::create_directories(utf8_path(configDir_), ec);
  if (ec) throw SqlError("cannot create the configuration folder: " + ec.message());
  auto db = std::make_shared<SqlDatabase>(utf8_text(utf8_path(configDir_) / kDatabaseFile));
  open_[url] = db;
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
