// The pages' SQL bridge: one SQLite connection shared by every page, serialised by a mutex.
//
// Statements use numbered parameters `$1`, `$2`, ...; `$n` takes the n-th value of the list wherever
// it stands in the text (bound by parameter name, since SQLite numbers parameters by first
// appearance). Values map as follows:
//   bound:  JSON integer that fits int64 -> INTEGER; any other number -> REAL; string -> TEXT;
//           null -> NULL; true/false -> INTEGER 1/0; arrays and objects are refused.
//   read:   rows are objects with the columns in the statement's order;
//           INTEGER -> JSON integer; REAL -> JSON float; TEXT -> string (ill-formed UTF-8 replaced
//           by U+FFFD); NULL -> null; BLOB -> array of byte values (0..255).
// A text may hold several statements; execute and select run all of them in order (select gives
// the rows of all of them). `rowsAffected` adds up the rows changed directly by each statement;
// `lastInsertId` is the connection's last inserted row id, read under the same lock as the insert.
// ATTACH, DETACH and extension loading are refused. Errors carry SQLite's own message.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace tavo {

class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SqlExecResult {
  int64_t rowsAffected = 0;
  int64_t lastInsertId = 0;
};

class SqlDatabase {
 public:
  // Opens (creating when missing) the database file with foreign keys on, WAL and a busy timeout.
  // Throws SqlError.
  explicit SqlDatabase(const std::string& path);
  ~SqlDatabase();
  SqlDatabase(const SqlDatabase&) = delete;
  SqlDatabase& operator=(const SqlDatabase&) = delete;

  // Both are safe to call from any thread; calls are serialised. Throw SqlError.
  SqlExecResult execute(const std::string& query, const nlohmann::json& values);
  nlohmann::ordered_json select(const std::string& query, const nlohmann::json& values);

  const std::string& path() const { return path_; }

 private:
  nlohmann::ordered_json run(const std::string& query, const nlohmann::json& values, bool collectRows,
                     SqlExecResult* exec);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::string path_;
};

// The one database URL the pages may load, and the file it names inside the config folder.
inline constexpr const char* kDatabaseUrl = "sqlite:tavo.db";
inline constexpr const char* kDatabaseFile = "tavo.db";

}  // namespace tavo
