#include "shell/sql_bridge.h"

#include "core/utf8_text.h"

#include <sqlite3.h>

#include <charconv>
#include <limits>
#include <vector>

namespace tavo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

int deny_attach(void*, int action, const char*, const char*, const char*, const char*) {
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
  return SQLITE_OK;
}

struct StmtGuard {
  sqlite3_stmt* stmt = nullptr;
  ~StmtGuard() {
    if (stmt) sqlite3_finalize(stmt);
  }
};

// "$12" -> 12; anything else -> 0.
size_t dollar_index(const char* name) {
  if (!name || name[0] != '$' || name[1] == '\0') return 0;
  size_t n = 0;
  const char* end = name + std::char_traits<char>::length(name);
  auto [ptr, ec] = std::from_chars(name + 1, end, n);
  if (ec != std::errc() || ptr != end) return 0;
  return n;
}

void bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const char* name, const json& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case json::value_t::null:
      rc = sqlite3_bind_null(stmt, index);
      break;
    case json::value_t::boolean:
      rc = sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
      break;
    case json::value_t::number_integer:
      rc = sqlite3_bind_int64(stmt, index, v.get<int64_t>());
      break;
    case json::value_t::number_unsigned: {
      const auto u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        rc = sqlite3_bind_int64(stmt, index, static_cast<int64_t>(u));
      else
        rc = sqlite3_bind_double(stmt, index, static_cast<double>(u));
      break;
    }
    case json::value_t::number_float:
      rc = sqlite3_bind_double(stmt, index, v.get<double>());
      break;
    case json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default:
      throw SqlError(std::string("unsupported value for parameter ") + name + ": " + v.type_name());
  }
  if (rc != SQLITE_OK) throw SqlError(sqlite3_errmsg(db));
}

void bind_all(sqlite3* db, sqlite3_stmt* stmt, const json& values) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    const size_t n = dollar_index(name);
    if (n == 0) {
      throw SqlError(std::string("unsupported parameter ") + (name ? name : "?") +
                     ": statements use $1, $2, ...");
    }
    if (n > values.size()) {
      throw SqlError(std::string("missing value for parameter ") + name);
    }
    bind_value(db, stmt, i, name, values[n - 1]);
  }
}

ordered_json column_value(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return ordered_json(static_cast<int64_t>(sqlite3_column_int64(stmt, col)));
    case SQLITE_FLOAT:
      return ordered_json(sqlite3_column_double(stmt, col));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      const int len = sqlite3_column_bytes(stmt, col);
      return ordered_json(sanitize_utf8(std::string_view(p ? p : "", static_cast<size_t>(len))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
      const int len = sqlite3_column_bytes(stmt, col);
      ordered_json bytes = ordered_json::array();
      for (int i = 0; i < len; ++i) bytes.push_back(static_cast<int>(p[i]));
      return bytes;
    }
    default:
      return ordered_json(nullptr);
  }
}

}  // namespace

SqlDatabase::SqlDatabase(const std::string& path) : path_(path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqlError(msg);
  }
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_set_authorizer(db_, deny_attach, nullptr);
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON"}) {
    char* err = nullptr;
    if (sqlite3_exec(db_, pragma, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      sqlite3_close(db_);
      db_ = nullptr;
      throw SqlError(msg);
    }
  }
}

SqlDatabase::~SqlDatabase() {
  if (db_) sqlite3_close_v2(db_);
}

SqlExecResult SqlDatabase::execute(const std::string& query, const nlohmann::json& values) {
  SqlExecResult r;
  run(query, values, false, &r);
  return r;
}

nlohmann::ordered_json SqlDatabase::select(const std::string& query, const nlohmann::json& values) {
  return run(query, values, true, nullptr);
}

nlohmann::ordered_json SqlDatabase::run(const std::string& query, const nlohmann::json& values, bool collectRows,
                                SqlExecResult* exec) {
  if (!values.is_null() && !values.is_array()) throw SqlError("values must be a list");
  static const json kNoValues = json::array();
  const json& list = values.is_array() ? values : kNoValues;

  std::lock_guard lock(mutex_);
  if (!db_) throw SqlError("database is closed");
  ordered_json rows = ordered_json::array();
  int64_t changed = 0;
  const char* tail = query.c_str();
  const char* end = tail + query.size();
  while (tail < end) {
    StmtGuard g;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v3(db_, tail, static_cast<int>(end - tail), 0, &g.stmt, &next);
    if (rc != SQLITE_OK) throw SqlError(sqlite3_errmsg(db_));
    tail = next;
    if (!g.stmt) continue;  // white space or a comment after the last statement
    bind_all(db_, g.stmt, list);

    const int64_t totalBefore = sqlite3_total_changes64(db_);
    std::vector<std::string> names;
    if (collectRows) {
      const int cols = sqlite3_column_count(g.stmt);
      names.reserve(cols);
      for (int c = 0; c < cols; ++c) {
        const char* n = sqlite3_column_name(g.stmt, c);
        names.push_back(sanitize_utf8(n ? n : ""));
      }
    }
    while ((rc = sqlite3_step(g.stmt)) == SQLITE_ROW) {
      if (!collectRows) continue;
      // Columns in the statement's order; a name that repeats keeps its first place and its last value.
      ordered_json row = ordered_json::object();
      for (int c = 0; c < static_cast<int>(names.size()); ++c) row[names[c]] = column_value(g.stmt, c);
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) throw SqlError(sqlite3_errmsg(db_));
    // sqlite3_changes keeps the count of the last INSERT/UPDATE/DELETE, so a statement that
    // changed nothing (DDL, a select) must not pick up an older count.
    if (sqlite3_total_changes64(db_) != totalBefore) changed += sqlite3_changes64(db_);
  }
  if (exec) {
    exec->rowsAffected = changed;
    exec->lastInsertId = sqlite3_last_insert_rowid(db_);
  }
  return rows;
}

}  // namespace tavo
