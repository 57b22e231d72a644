#include "shell/sql_bridge.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>
#include <vector>

using nlohmann::json;
using tavo::SqlDatabase;
using tavo::SqlError;
using namespace std::chrono_literals;

namespace {

class SqlBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavo-sql-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = std::make_unique<SqlDatabase>((dir_ / "tavo.db").string());
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  void makeTodoTables() {
    db_->execute(
        "CREATE TABLE todos (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
        "status TEXT NOT NULL DEFAULT 'inbox', priority INTEGER NOT NULL DEFAULT 3, confidence REAL NOT NULL DEFAULT 0)",
        json::array());
    db_->execute(
        "CREATE TABLE evidence_events (id INTEGER PRIMARY KEY AUTOINCREMENT, todo_id INTEGER NOT NULL, "
        "type TEXT NOT NULL, summary TEXT NOT NULL, FOREIGN KEY(todo_id) REFERENCES todos(id) ON DELETE CASCADE)",
        json::array());
  }
  std::filesystem::path dir_;
  std::unique_ptr<SqlDatabase> db_;
};

TEST_F(SqlBridgeTest, DollarTwoBeforeDollarOneBindsByNumber) {
  makeTodoTables();
  db_->execute("INSERT INTO todos (title, status) VALUES ($1, $2)", json::array({"a", "inbox"}));
  // $2 appears first in the text: SQLite numbers it 1; binding by position would swap the values.
  auto r = db_->execute("UPDATE todos SET status = $2 WHERE id = $1", json::array({1, "done"}));
  EXPECT_EQ(r.rowsAffected, 1);
  auto rows = db_->select("SELECT title, status FROM todos WHERE id = $1", json::array({1}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "done");
  // The same number used twice takes the same value.
  rows = db_->select("SELECT $1 AS a, $2 AS b, $1 AS c", json::array({"x", "y"}));
  EXPECT_EQ(rows[0], (json{{"a", "x"}, {"b", "y"}, {"c", "x"}}));
}

TEST_F(SqlBridgeTest, TodoDeleteCascadesToEvidence) {
  makeTodoTables();
  auto t = db_->execute("INSERT INTO todos (title) VALUES ($1)", json::array({"tulis laporan"}));
  db_->execute("INSERT INTO evidence_events (todo_id, type, summary) VALUES ($1, 'git_commit', 's1')",
               json::array({t.lastInsertId}));
  db_->execute("INSERT INTO evidence_events (todo_id, type, summary) VALUES ($1, 'manual', 's2')",
               json::array({t.lastInsertId}));
  auto other = db_->execute("INSERT INTO todos (title) VALUES ('lain')", json::array());
  db_->execute("INSERT INTO evidence_events (todo_id, type, summary) VALUES ($1, 'manual', 's3')",
               json::array({other.lastInsertId}));

  auto del = db_->execute("DELETE FROM todos WHERE id = $1", json::array({t.lastInsertId}));
  EXPECT_EQ(del.rowsAffected, 1);  // cascaded rows are not counted, as SQLite counts them
  auto rows = db_->select("SELECT summary FROM evidence_events ORDER BY id", json());
  EXPECT_EQ(rows, json::parse(R"([{"summary":"s3"}])"));
  // And evidence for a missing todo is refused.
  try {
    db_->execute("INSERT INTO evidence_events (todo_id, type, summary) VALUES (999, 'x', 'y')", json::array());
    FAIL() << "foreign key not enforced";
  } catch (const SqlError& e) {
    EXPECT_STREQ(e.what(), "FOREIGN KEY constraint failed");
  }
}

TEST_F(SqlBridgeTest, ConcurrentInsertsEachGetTheirOwnId) {
  db_->execute("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, who TEXT, n INTEGER)", json::array());
  constexpr int kPerThread = 300;
  std::vector<std::vector<int64_t>> ids(2);
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerThread; ++i) {
        auto r = db_->execute("INSERT INTO t (who, n) VALUES ($1, $2)", json::array({w == 0 ? "a" : "b", i}));
        ids[w].push_back(r.lastInsertId);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int64_t> seen;
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kPerThread; ++i) {
      const int64_t id = ids[w][i];
      EXPECT_TRUE(seen.insert(id).second) << "id given twice: " << id;
      auto row = db_->select("SELECT who, n FROM t WHERE id = $1", json::array({id}));
      ASSERT_EQ(row.size(), 1u);
      EXPECT_EQ(row[0]["who"], w == 0 ? "a" : "b");
      EXPECT_EQ(row[0]["n"], i);
    }
  }
}

TEST_F(SqlBridgeTest, AttachAndExtensionLoadingRefused) {
  const auto other = (dir_ / "other.db").string();
  EXPECT_THROW(db_->execute("ATTACH DATABASE $1 AS o", json::array({other})), SqlError);
  EXPECT_FALSE(std::filesystem::exists(other));
  // VACUUM INTO attaches its target too.
  EXPECT_THROW(db_->execute("VACUUM INTO $1", json::array({other})), SqlError);
  EXPECT_FALSE(std::filesystem::exists(other));
  try {
    db_->select("SELECT load_extension('/tmp/nothing.so')", json::array());
    FAIL() << "load_extension ran";
  } catch (const SqlError& e) {
    EXPECT_STREQ(e.what(), "not authorized");
  }
}

TEST_F(SqlBridgeTest, ValueMapping) {
  db_->execute("CREATE TABLE v (a, b, c, d, e, f, g)", json::array());
  // Values as the page's JSON text carries them: integer, float written with a point, text, null,
  // booleans and an integer beyond int64.
  auto values = json::parse(R"([7, 2.0, "teks", null, true, false, 18446744073709551615])");
  db_->execute("INSERT INTO v VALUES ($1, $2, $3, $4, $5, $6, $7)", values);
  auto rows = db_->select(
      "SELECT a, typeof(a) AS ta, b, typeof(b) AS tb, c, typeof(c) AS tc, d, typeof(d) AS td, e, f, "
      "typeof(g) AS tg FROM v",
      json());
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  EXPECT_EQ(r["ta"], "integer");
  EXPECT_TRUE(r["a"].is_number_integer());
  EXPECT_EQ(r["a"], 7);
  EXPECT_EQ(r["tb"], "real");
  EXPECT_TRUE(r["b"].is_number_float());
  EXPECT_EQ(r["b"].get<double>(), 2.0);
  EXPECT_EQ(r["tc"], "text");
  EXPECT_EQ(r["c"], "teks");
  EXPECT_EQ(r["td"], "null");
  EXPECT_TRUE(r["d"].is_null());
  EXPECT_EQ(r["e"], 1);
  EXPECT_EQ(r["f"], 0);
  EXPECT_EQ(r["tg"], "real");

  rows = db_->select("SELECT x'00ff10' AS blob, CAST('3.5' AS REAL) AS real, 'é' AS t", json());
  EXPECT_EQ(rows[0]["blob"], json::parse("[0, 255, 16]"));
  EXPECT_EQ(rows[0]["real"].get<double>(), 3.5);
  EXPECT_EQ(rows[0]["t"], "é");
  // Text that is not valid UTF-8 still gives a valid JSON string.
  rows = db_->select("SELECT CAST(x'61ff62' AS TEXT) AS bad", json());
  EXPECT_EQ(rows[0]["bad"], "a\xEF\xBF\xBD" "b");
  EXPECT_NO_THROW(rows.dump());
}

TEST_F(SqlBridgeTest, RowsKeepTheColumnsInTheStatementsOrder) {
  auto rows = db_->select("SELECT 3 AS zeta, 1 AS alpha, 2 AS mid", json());
  EXPECT_EQ(rows.dump(), R"([{"zeta":3,"alpha":1,"mid":2}])");
  // A repeated name keeps its first place and takes the later column's value.
  rows = db_->select("SELECT 1 AS b, 2 AS a, 3 AS b", json());
  EXPECT_EQ(rows.dump(), R"([{"b":3,"a":2}])");
}

TEST_F(SqlBridgeTest, BadInputGivesClearErrorsAndChangesNothing) {
  db_->execute("CREATE TABLE t (x TEXT)", json::array());
  struct Case {
    const char* sql;
    json values;
    const char* error;
  } cases[] = {
      {"INSERT INTO t VALUES ($1", json::array({"a"}), "incomplete input"},
      {"INSERT INTO nope VALUES ($1)", json::array({"a"}), "no such table: nope"},
      {"INSERT INTO t VALUES ($2)", json::array({"a"}), "missing value for parameter $2"},
      {"INSERT INTO t VALUES (?)", json::array({"a"}), "unsupported parameter ?: statements use $1, $2, ..."},
      {"INSERT INTO t VALUES (:x)", json::array({"a"}), "unsupported parameter :x: statements use $1, $2, ..."},
      {"INSERT INTO t VALUES ($1)", json::array({json::array({1})}), "unsupported value for parameter $1: array"},
      {"INSERT INTO t VALUES ($1)", json::object(), "values must be a list"},
  };
  for (const auto& c : cases) {
    try {
      db_->execute(c.sql, c.values);
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const SqlError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.sql;
    }
  }
  EXPECT_EQ(db_->select("SELECT count(*) AS n FROM t", json())[0]["n"], 0);
}

TEST_F(SqlBridgeTest, SeveralStatementsInOneText) {
  auto r = db_->execute(
      "CREATE TABLE a (x INTEGER); INSERT INTO a VALUES ($1); INSERT INTO a VALUES ($2), ($1);  -- end",
      json::array({1, 2}));
  EXPECT_EQ(r.rowsAffected, 3);
  EXPECT_EQ(r.lastInsertId, 3);
  // A DDL statement after an insert does not report the insert's count again.
  r = db_->execute("CREATE TABLE b (y)", json::array());
  EXPECT_EQ(r.rowsAffected, 0);
  auto rows = db_->select("SELECT x FROM a WHERE x = $1; SELECT count(*) AS n FROM a", json::array({1}));
  EXPECT_EQ(rows, json::parse(R"([{"x":1},{"x":1},{"n":3}])"));
  // The statements before a failing one stay applied; nothing after it runs.
  EXPECT_THROW(db_->execute("INSERT INTO a VALUES (9); INSERT INTO zz VALUES (1); INSERT INTO a VALUES (10)", json()),
               SqlError);
  EXPECT_EQ(db_->select("SELECT group_concat(x) AS g FROM a WHERE x >= 9", json())[0]["g"], "9");
}

// The error text of one call, or "<no error>".
std::string sql_error(SqlDatabase& db, const std::string& query, const json& values = json::array()) {
  try {
    db.execute(query, values);
  } catch (const SqlError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST_F(SqlBridgeTest, AnswerTextIsExactJson) {
  struct Case {
    const char* select;
    const char* json;
  } cases[] = {
      {"SELECT 2.0 AS v", R"([{"v":2.0}])"},
      {"SELECT -0.5 AS v, 1e300 AS w, 9e999 AS inf", R"([{"v":-0.5,"w":1e+300,"inf":null}])"},
      {"SELECT -9223372036854775808 AS v", R"([{"v":-9223372036854775808}])"},
      {"SELECT 'a\"b' || char(92, 10, 9, 1, 31, 127) AS v", R"([{"v":"a\"b\\\n\t\u0001\u001f"}])"},
      {"SELECT 'ok 👋' AS \"k\"\"ey\"", R"([{"k\"ey":"ok 👋"}])"},
      {"SELECT x'' AS e, x'00ff' AS b, NULL AS n", R"([{"e":[],"b":[0,255],"n":null}])"},
      {"SELECT 1 AS a WHERE 0", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(db_->selectJson(c.select, json::array()), c.json) << c.select;
}

TEST_F(SqlBridgeTest, NativePointersStayOutOfReach) {
  // The FTS3 tokenizer function reads out and installs native addresses; the program would crash
  // in a virtual table using a forged one.
  EXPECT_EQ(sql_error(*db_, "SELECT hex(fts3_tokenizer('simple'))"), "not authorized to use function: fts3_tokenizer");
  EXPECT_EQ(sql_error(*db_, "SELECT fts3_tokenizer('x', $1)", json::array({"AAAAAAAA"})),
            "not authorized to use function: fts3_tokenizer");
  EXPECT_EQ(sql_error(*db_, "SELECT FTS3_Tokenizer('simple')"), "not authorized to use function: FTS3_Tokenizer");
  EXPECT_EQ(sql_error(*db_, "CREATE VIRTUAL TABLE v USING fts3(tokenize=x)"), "unknown tokenizer: x");
  // Full-text search itself keeps working.
  db_->execute("CREATE VIRTUAL TABLE notes USING fts4(body)", json::array());
  db_->execute("INSERT INTO notes (body) VALUES ('tulis laporan mingguan')", json::array());
  EXPECT_EQ(db_->select("SELECT count(*) AS n FROM notes WHERE notes MATCH 'laporan'", json())[0]["n"], 1);
}

TEST_F(SqlBridgeTest, TheSchemaAndTheFileSettingsCannotBeChanged) {
  db_->execute("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('kept')", json::array());
  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {"PRAGMA writable_schema = ON", "not authorized"},
      {"UPDATE sqlite_master SET sql = 'CREATE TABLE t (' WHERE name = 't'", "table sqlite_master may not be modified"},
      {"PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'x' WHERE name = 't'", "not authorized"},
      {"PRAGMA temp_store_directory = '/tmp'", "not authorized"},
      {"PRAGMA data_store_directory", "not authorized"},
      {"PRAGMA journal_mode = DELETE", "not authorized"},
      {"PRAGMA main.journal_mode = OFF", "not authorized"},
      {"PRAGMA locking_mode = EXCLUSIVE", "not authorized"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_error(*db_, c.sql), c.error) << c.sql;
  // Reading the settings is fine.
  EXPECT_EQ(db_->select("PRAGMA journal_mode", json())[0]["journal_mode"], "wal");
  EXPECT_EQ(db_->select("PRAGMA locking_mode", json())[0]["locking_mode"], "normal");
  // The file opens again with its schema intact.
  db_.reset();
  db_ = std::make_unique<SqlDatabase>((dir_ / "tavo.db").string());
  EXPECT_EQ(db_->select("SELECT x FROM t", json()), json::parse(R"([{"x":"kept"}])"));
}

TEST_F(SqlBridgeTest, ATransactionEndsWithTheCallThatBeganIt) {
  db_->execute("CREATE TABLE t (x INTEGER)", json::array());
  // Within one call a transaction works as usual.
  db_->execute("BEGIN; INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); COMMIT", json::array());
  // Left open, it is rolled back and the call fails: no lock outlives the call.
  EXPECT_EQ(sql_error(*db_, "BEGIN IMMEDIATE"), tavo::kSqlOpenTransactionText);
  EXPECT_EQ(sql_error(*db_, "BEGIN; INSERT INTO t VALUES (3)"), tavo::kSqlOpenTransactionText);
  EXPECT_EQ(sql_error(*db_, "SAVEPOINT s; INSERT INTO t VALUES (4)"), tavo::kSqlOpenTransactionText);
  EXPECT_EQ(sql_error(*db_, "COMMIT"), "cannot commit - no transaction is active");
  // A failing statement inside a transaction takes the transaction's earlier statements with it.
  EXPECT_EQ(sql_error(*db_, "BEGIN; INSERT INTO t VALUES (5); INSERT INTO nope VALUES (1); COMMIT"), "no such table: nope");
  EXPECT_EQ(db_->select("SELECT group_concat(x) AS g FROM t", json())[0]["g"], "1,2");
  // Another connection can write at once.
  SqlDatabase other((dir_ / "tavo.db").string());
  EXPECT_EQ(other.execute("INSERT INTO t VALUES (6)", json::array()).rowsAffected, 1);
}

TEST_F(SqlBridgeTest, LongCallsAreStoppedAndTheConnectionGoesOn) {
  SqlDatabase db((dir_ / "tavo.db").string(), 300ms);
  const char* endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(sql_error(db, endless), "the statements took longer than 300 ms and were stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  // The limit covers the call: many short statements add up.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) SELECT x FROM c);";
  EXPECT_EQ(sql_error(db, many), "the statements took longer than 300 ms and were stopped");
  EXPECT_EQ(db.select("SELECT 1 AS one", json()), json::parse(R"([{"one":1}])"));

  // The program ending stops a running statement at once and refuses the calls after it.
  auto running = std::async(std::launch::async, [&] { return sql_error(*db_, endless); });
  std::this_thread::sleep_for(100ms);
  const auto t1 = std::chrono::steady_clock::now();
  db_->interrupt();
  ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 2s);
  EXPECT_EQ(running.get(), tavo::kSqlClosingText);
  EXPECT_EQ(sql_error(*db_, "SELECT 1"), tavo::kSqlClosingText);
}

TEST_F(SqlBridgeTest, AnswersAreLimitedInSize) {
  // Building answers near the size limit takes a while on a busy machine: the call time limit is
  // set far out of reach so only the size limit can end these calls.
  SqlDatabase db((dir_ / "tavo.db").string(), 10min);
  struct Case {
    const char* select;
    const char* error;
  } cases[] = {
      // 2^25 + 1 zero bytes need more than 64 MiB as a list of numbers.
      {"SELECT zeroblob(33554433) AS b", tavo::kSqlAnswerTooLargeText},
      // Rows that are fine one by one add up.
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 70) "
       "SELECT printf('%.*c', 1000000, 'x') AS t FROM c",
       tavo::kSqlAnswerTooLargeText},
      // So do many small values that no check of a single value sees: six million integers make
      // about 83 MB of JSON text.
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 6000000) SELECT x AS n FROM c",
       tavo::kSqlAnswerTooLargeText},
      // No single value may grow that large, even where nobody reads it.
      {"SELECT length(randomblob(100000000)) AS n", "string or blob too big"},
  };
  for (const auto& c : cases) {
    try {
      db.selectJson(c.select, json::array());
      ADD_FAILURE() << "no error for " << c.select;
    } catch (const SqlError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.select;
    }
  }
  // Just below the limit is fine.
  const std::string text = db.selectJson("SELECT zeroblob(16000000) AS b", json::array());
  EXPECT_EQ(text.size(), 2 * 16000000 - 1 + std::string(R"([{"b":[]}])").size());
}

TEST(SqlBridgeOpen, ANewFileHeldByAnotherConnectionIsWaitedForNotRefused) {
  // At start the preload and a window's first call open the new file together. Turning a file to
  // WAL upgrades a read to a write, which SQLite does not wait for: the connection that comes
  // second must wait for the first one's lock like any statement does, not fail with
  // "database is locked".
  const auto dir = std::filesystem::temp_directory_path() / ("tavo-sql-open-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "tavo.db").string();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // Its commit waits for the opener's brief read of the header like any client's would.
  sqlite3_busy_timeout(other, 10000);
  // The other connection holds the write lock of the new file while it is still in rollback mode.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::shared_future<std::string> opened = std::async(std::launch::async, [path]() -> std::string {
    try {
      SqlDatabase db(path);
      db.execute("CREATE TABLE t (n INTEGER)", json::array());
      return db.select("PRAGMA journal_mode", json())[0]["journal_mode"].get<std::string>();
    } catch (const SqlError& e) {
      return std::string("error: ") + e.what();
    }
  }).share();
  EXPECT_EQ(opened.wait_for(300ms), std::future_status::timeout) << opened.get();
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(opened.get(), "wal");
  sqlite3_close(other);
  std::filesystem::remove_all(dir);
}

TEST_F(SqlBridgeTest, WalForeignKeysAndBusyTimeoutAreOn) {
  auto rows = db_->select("PRAGMA journal_mode", json());
  EXPECT_EQ(rows[0]["journal_mode"], "wal");
  rows = db_->select("PRAGMA foreign_keys", json());
  EXPECT_EQ(rows[0]["foreign_keys"], 1);
  rows = db_->select("PRAGMA busy_timeout", json());
  EXPECT_GE(rows[0]["timeout"].get<int>(), 1000);
}

}  // namespace
