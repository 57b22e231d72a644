// One SQLite connection of the pages' SQL bridge. The service (services.cpp) gives every window a
// connection of its own, so that one page's transaction never takes in another page's statements.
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
//
// What a page cannot do through a connection: attach or detach files, load extensions, use the
// FTS3 tokenizer function (it hands out and takes native pointers), write the schema tables
// (defensive mode), point SQLite's temporary or data files elsewhere, or change the journal or
// locking mode, which would reach the other windows' connections. A transaction lives within one
// call: one left open when the call's statements end is rolled back and the call fails. A call
// has a time limit, and the rows of one answer a size limit. Errors carry SQLite's own message or
// one of the texts below.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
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

// How long the statements of one call may run, and how large one answer's JSON text (and any one
// text or blob value) may grow.
inline constexpr std::chrono::milliseconds kSqlCallTimeLimit{10000};
inline constexpr size_t kSqlMaxAnswerBytes = 64u * 1024u * 1024u;
// How long a statement waits for another connection's lock before it fails with "database is locked".
inline constexpr std::chrono::milliseconds kSqlBusyTimeout{5000};

inline constexpr const char* kSqlAnswerTooLargeText = "query result too large: one answer may hold at most 64 MiB";
inline constexpr const char* kSqlOpenTransactionText =
    "a transaction must end in the call that began it: it was rolled back";
inline constexpr const char* kSqlClosingText = "the database is closing";

class SqlDatabase {
 public:
  // Opens (creating when missing) the database file, readable by the user alone, with foreign keys
  // on, WAL and a busy timeout. Throws SqlError.
  explicit SqlDatabase(const std::string& path, std::chrono::milliseconds callTimeLimit = kSqlCallTimeLimit);
  ~SqlDatabase();
  SqlDatabase(const SqlDatabase&) = delete;
  SqlDatabase& operator=(const SqlDatabase&) = delete;

  // Safe to call from any thread; calls are serialised. Throw SqlError.
  SqlExecResult execute(const std::string& query, const nlohmann::json& values);
  // The rows as the JSON text of an array, written straight from the statement.
  std::string selectJson(const std::string& query, const nlohmann::json& values);
  // The same rows as a JSON value.
  nlohmann::ordered_json select(const std::string& query, const nlohmann::json& values);

  // Stops the running statement and refuses every later call (the program is ending). Any thread.
  void interrupt();

  const std::string& path() const { return path_; }

 private:
  class RowWriter;
  void run(const std::string& query, const nlohmann::json& values, RowWriter* rows, SqlExecResult* exec);
  [[noreturn]] void fail(int rc);
  void rollbackOpenTransaction();
  static int onProgress(void* self);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::string path_;
  std::chrono::milliseconds callTimeLimit_;
  // The running call's deadline (the thread that holds the mutex only).
  std::chrono::steady_clock::time_point deadline_{};
  bool timeLimited_ = false;
  bool timedOut_ = false;
  std::atomic<bool> stopped_{false};
};

// The one database URL the pages may load, and the file it names inside the config folder.
inline constexpr const char* kDatabaseUrl = "sqlite:tavo.db";
inline constexpr const char* kDatabaseFile = "tavo.db";

}  // namespace tavo
