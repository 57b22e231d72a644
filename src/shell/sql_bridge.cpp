#include "shell/sql_bridge.h"

#include "core/utf8_text.h"
#include "platform/private_files.h"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

namespace tavo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

bool same_name(const char* a, const char* b) { return a && sqlite3_stricmp(a, b) == 0; }

// The page's SQL never reaches files other than the database, native pointers, or settings that
// act on every window's connection. (SQLite asks before preparing each statement.)
int authorize(void*, int action, const char* arg1, const char* arg2, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      // fts3_tokenizer('name') answers a native address and fts3_tokenizer('name', x) installs one.
      return same_name(arg2, "fts3_tokenizer") ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA: {
      if (same_name(arg1, "temp_store_directory") || same_name(arg1, "data_store_directory")) return SQLITE_DENY;
      // Reading these is harmless. Setting them: writable_schema lets statements rewrite the schema
      // (defensive mode stops that too), journal_mode changes the file for every window's
      // connection, and an exclusive locking_mode would keep the other windows out for good.
      const bool setting = arg2 != nullptr;
      if (setting && (same_name(arg1, "writable_schema") || same_name(arg1, "journal_mode") ||
                      same_name(arg1, "locking_mode")))
        return SQLITE_DENY;
      return SQLITE_OK;
    }
    default:
      return SQLITE_OK;
  }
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

// JSON text of a number, as the pages' JSON reads it back: integers without a fraction, floats
// with one (2.0, not 2), and infinities as null as JSON has none.
void append_integer(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// A JSON string of well-formed UTF-8 text; runs of plain characters are copied whole. The
// answer's size is checked as escapes make it grow.
void append_string(std::string& out, std::string_view s, size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t plain = 0;    // start of the run of characters not yet copied
  size_t checked = 0;  // where the size was last checked
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    if (i - checked >= 65536) {
      checked = i;
      if (out.size() > limit) throw SqlError(kSqlAnswerTooLargeText);
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out.push_back('"');
}

// A blob as the list of its byte values, written in place.
void append_bytes(std::string& out, const unsigned char* p, size_t len) {
  struct Digits {
    char text[4];
    unsigned char size;
  };
  static const auto kDigits = [] {
    std::array<Digits, 256> t{};
    for (int b = 0; b < 256; ++b) {
      auto r = std::to_chars(t[b].text, t[b].text + 3, b);
      t[b].size = static_cast<unsigned char>(r.ptr - t[b].text);
    }
    return t;
  }();
  const size_t start = out.size();
  out.resize(start + 4 * len + 2);
  char* w = out.data() + start;
  *w++ = '[';
  for (size_t i = 0; i < len; ++i) {
    if (i > 0) *w++ = ',';
    const Digits& d = kDigits[p[i]];
    std::memcpy(w, d.text, 3);
    w += d.size;
  }
  *w++ = ']';
  out.resize(static_cast<size_t>(w - out.data()));
}

}  // namespace

// Writes the rows of the statements straight into the answer's JSON text: no value tree, and a
// blob's bytes go to text one by one without a copy in between.
class SqlDatabase::RowWriter {
 public:
  explicit RowWriter(size_t limit) : limit_(limit) { out_.push_back('['); }

  // The columns of the next statement. Rows are objects keyed by column name in the statement's
  // order; a name that repeats keeps its first place and takes its last column's value.
  void columns(sqlite3_stmt* stmt) {
    slots_.clear();
    std::vector<std::string> names;
    const int cols = sqlite3_column_count(stmt);
    for (int c = 0; c < cols; ++c) {
      const char* n = sqlite3_column_name(stmt, c);
      std::string name = sanitize_utf8(n ? n : "");
      size_t at = 0;
      while (at < names.size() && names[at] != name) ++at;
      if (at < names.size()) {
        slots_[at].column = c;
        continue;
      }
      std::string key;
      append_string(key, name, std::numeric_limits<size_t>::max());
      key.push_back(':');
      names.push_back(std::move(name));
      slots_.push_back({std::move(key), c});
    }
  }

  void row(sqlite3_stmt* stmt) {
    if (rows_++ > 0) out_.push_back(',');
    out_.push_back('{');
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (i > 0) out_.push_back(',');
      out_ += slots_[i].key;
      value(stmt, slots_[i].column);
      if (out_.size() > limit_) throw SqlError(kSqlAnswerTooLargeText);
    }
    out_.push_back('}');
  }

  std::string finish() {
    out_.push_back(']');
    return std::move(out_);
  }

 private:
  void value(sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
      case SQLITE_INTEGER:
        append_integer(out_, sqlite3_column_int64(stmt, col));
        return;
      case SQLITE_FLOAT:
        append_float(out_, sqlite3_column_double(stmt, col));
        return;
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        const std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
        if (out_.size() + text.size() + 2 > limit_) throw SqlError(kSqlAnswerTooLargeText);
        if (is_valid_utf8(text)) {
          append_string(out_, text, limit_);
        } else {
          append_string(out_, sanitize_utf8(text), limit_);
        }
        return;
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
        const size_t len = static_cast<size_t>(sqlite3_column_bytes(stmt, col));
        // Every byte takes at least two characters ("7,").
        if (out_.size() + 2 * len + 1 > limit_) throw SqlError(kSqlAnswerTooLargeText);
        append_bytes(out_, p, len);
        return;
      }
      default:
        out_ += "null";
    }
  }

  struct Slot {
    std::string key;  // the name as a JSON string and the colon
    int column;
  };
  size_t limit_;
  std::string out_;
  std::vector<Slot> slots_;
  size_t rows_ = 0;
};

SqlDatabase::SqlDatabase(const std::string& path, std::chrono::milliseconds callTimeLimit)
    : path_(path), callTimeLimit_(callTimeLimit) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqlError(msg);
  }
  // SQLite has created a missing file and gives new -wal and -shm files the rights the database
  // file has when they are made, which happens at the first statement: the database file is made
  // private before that, and files left by an older run are tightened. By path only: other
  // connections of this process may have these files open, and opening and closing one here would
  // drop the locks SQLite holds on it for them (POSIX locks belong to the process, and any close
  // of the file ends them all). Another SQLite client would then take the database for unused,
  // delete the -wal that the program still writes into and reset the -shm it has mapped.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) (void)platform::make_file_private(path + suffix);
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, static_cast<int>(kSqlMaxAnswerBytes));
  sqlite3_busy_timeout(db_, static_cast<int>(kSqlBusyTimeout.count()));
  // Switching a new file to WAL reads its header, then upgrades to a write; SQLite does not wait on
  // the busy handler for that upgrade, so another connection doing the same at that moment (the
  // preload at start and a window's first call) makes it fail at once with "database is locked".
  // Such a failure is retried for as long as the busy timeout would have waited.
  const auto setupDeadline = std::chrono::steady_clock::now() + kSqlBusyTimeout;
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON"}) {
    for (;;) {
      char* err = nullptr;
      const int rc = sqlite3_exec(db_, pragma, nullptr, nullptr, &err);
      if (rc == SQLITE_OK) break;
      if (rc == SQLITE_BUSY && std::chrono::steady_clock::now() < setupDeadline) {
        sqlite3_free(err);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      sqlite3_close(db_);
      db_ = nullptr;
      throw SqlError(msg);
    }
  }
  sqlite3_set_authorizer(db_, authorize, nullptr);
  sqlite3_progress_handler(db_, 1000, &SqlDatabase::onProgress, this);
}

SqlDatabase::~SqlDatabase() {
  if (!db_) return;
  if (stopped_.load()) {
    // An interrupt that found no statement running stays pending and would stop the checkpoint
    // that closing runs: a statement started with none running clears it.
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db_);
}

int SqlDatabase::onProgress(void* self) {
  auto* d = static_cast<SqlDatabase*>(self);
  if (d->stopped_.load(std::memory_order_relaxed)) return 1;
  if (d->timeLimited_ && std::chrono::steady_clock::now() >= d->deadline_) {
    d->timedOut_ = true;
    return 1;
  }
  return 0;
}

void SqlDatabase::interrupt() {
  stopped_.store(true);
  if (db_) sqlite3_interrupt(db_);
}

void SqlDatabase::fail(int rc) {
  if (rc == SQLITE_INTERRUPT && timedOut_) {
    const auto ms = callTimeLimit_.count();
    throw SqlError("the statements took longer than " +
                   (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
                   " and were stopped");
  }
  if (rc == SQLITE_INTERRUPT && stopped_.load()) throw SqlError(kSqlClosingText);
  throw SqlError(sqlite3_errmsg(db_));
}

void SqlDatabase::rollbackOpenTransaction() {
  if (sqlite3_get_autocommit(db_)) return;
  timeLimited_ = false;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

SqlExecResult SqlDatabase::execute(const std::string& query, const nlohmann::json& values) {
  SqlExecResult r;
  run(query, values, nullptr, &r);
  return r;
}

std::string SqlDatabase::selectJson(const std::string& query, const nlohmann::json& values) {
  RowWriter rows(kSqlMaxAnswerBytes);
  run(query, values, &rows, nullptr);
  return rows.finish();
}

nlohmann::ordered_json SqlDatabase::select(const std::string& query, const nlohmann::json& values) {
  return ordered_json::parse(selectJson(query, values));
}

void SqlDatabase::run(const std::string& query, const nlohmann::json& values, RowWriter* rows, SqlExecResult* exec) {
  if (!values.is_null() && !values.is_array()) throw SqlError("values must be a list");
  static const json kNoValues = json::array();
  const json& list = values.is_array() ? values : kNoValues;

  std::lock_guard lock(mutex_);
  if (!db_) throw SqlError("database is closed");
  if (stopped_.load()) throw SqlError(kSqlClosingText);
  deadline_ = std::chrono::steady_clock::now() + callTimeLimit_;
  timeLimited_ = true;
  timedOut_ = false;
  struct Unlimit {
    bool& on;
    ~Unlimit() { on = false; }
  } unlimit{timeLimited_};
  int64_t changed = 0;
  try {
    const char* tail = query.c_str();
    const char* end = tail + query.size();
    while (tail < end) {
      StmtGuard g;
      const char* next = nullptr;
      int rc = sqlite3_prepare_v3(db_, tail, static_cast<int>(end - tail), 0, &g.stmt, &next);
      if (rc != SQLITE_OK) fail(rc);
      tail = next;
      if (!g.stmt) continue;  // white space or a comment after the last statement
      bind_all(db_, g.stmt, list);

      const int64_t totalBefore = sqlite3_total_changes64(db_);
      if (rows) rows->columns(g.stmt);
      while ((rc = sqlite3_step(g.stmt)) == SQLITE_ROW) {
        if (rows) rows->row(g.stmt);
      }
      if (rc != SQLITE_DONE) fail(rc);
      // sqlite3_changes keeps the count of the last INSERT/UPDATE/DELETE, so a statement that
      // changed nothing (DDL, a select) must not pick up an older count.
      if (sqlite3_total_changes64(db_) != totalBefore) changed += sqlite3_changes64(db_);
    }
  } catch (...) {
    rollbackOpenTransaction();
    throw;
  }
  if (!sqlite3_get_autocommit(db_)) {
    rollbackOpenTransaction();
    throw SqlError(kSqlOpenTransactionText);
  }
  if (exec) {
    exec->rowsAffected = changed;
    exec->lastInsertId = sqlite3_last_insert_rowid(db_);
  }
}

}  // namespace tavo
