// The SQLCipher backend: one encrypted SQLite file per connection.
//
// Every connection of a cell opens the same file, so writers must queue rather than fail:
// the busy time-out makes a blocked statement wait, and write transactions start with
// BEGIN IMMEDIATE so that two connections never both hold a read lock and then wait for
// each other to upgrade it (SQLite answers that dead-lock with SQLITE_BUSY at once).
#include "db/Connection.h"
#include "db/Database.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>
#include <type_traits>
#include <utility>

namespace zv {
namespace {

// The pause between tries of a statement that met another process's set-up.
constexpr int kOpenRetryMs = 20;

std::string WithSql(const std::string& message, const std::string& sql) {
  return message + " (SQL: " + sql + ")";
}

// Identifiers cannot be bound, so the few pragmas that take a table name get it quoted.
std::string QuoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Pragma rows hold plain integers and names; anything else reads as 0 or "".
int64_t IntOf(const TValue& value) {
  return std::holds_alternative<int64_t>(value) ? std::get<int64_t>(value) : 0;
}
std::string TextOf(const TValue& value) {
  return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "";
}

bool OnlySpaceOrSemicolons(const char* text) {
  for (; text != nullptr && *text != '\0'; ++text) {
    if (*text != ';' && *text != ' ' && *text != '\t' && *text != '\r' && *text != '\n')
      return false;
  }
  return true;
}

class TSqliteStatement final : public IStatement {
public:
  TSqliteStatement(sqlite3* db, sqlite3_stmt* stmt, std::string sql)
      : db_(db), stmt_(stmt), sql_(std::move(sql)) {}
  ~TSqliteStatement() override { sqlite3_finalize(stmt_); }

  void Bind(int index1, const TValue& value) override {
    if (stmt_ == nullptr) Fail("bind parameter out of range");
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return sqlite3_bind_null(stmt_, index1);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(stmt_, index1, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt_, index1, v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return sqlite3_bind_text(stmt_, index1, v.data(), static_cast<int>(v.size()),
                                     SQLITE_TRANSIENT);
          } else {
            // A null data pointer would bind NULL; an empty blob stays an empty blob.
            if (v.empty()) return sqlite3_bind_zeroblob(stmt_, index1, 0);
            return sqlite3_bind_blob(stmt_, index1, v.data(), static_cast<int>(v.size()),
                                     SQLITE_TRANSIENT);
          }
        },
        value);
    if (rc != SQLITE_OK) Fail(rc == SQLITE_RANGE ? "bind parameter out of range" : Message());
  }

  bool Step() override {
    if (stmt_ == nullptr) return false;  // empty SQL text: nothing to run
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string message = Message();
    sqlite3_reset(stmt_);
    Fail(message);
  }

  int ColumnCount() override { return stmt_ == nullptr ? 0 : sqlite3_column_count(stmt_); }

  std::string ColumnName(int index0) override {
    const char* name = stmt_ == nullptr ? nullptr : sqlite3_column_name(stmt_, index0);
    return name == nullptr ? std::string() : std::string(name);
  }

  TValue Column(int index0) override {
    if (stmt_ == nullptr) return Null();
    switch (sqlite3_column_type(stmt_, index0)) {
      case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(stmt_, index0));
      case SQLITE_FLOAT: return sqlite3_column_double(stmt_, index0);
      case SQLITE_TEXT: {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index0));
        return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index0)));
      }
      case SQLITE_BLOB: {
        auto data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index0));
        auto size = static_cast<size_t>(sqlite3_column_bytes(stmt_, index0));
        return data == nullptr ? TBlob{} : TBlob(data, data + size);
      }
      default: return Null();
    }
  }

  void Reset() override {
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }

private:
  std::string Message() const { return sqlite3_errmsg(db_); }
  [[noreturn]] void Fail(const std::string& message) const {
    throw EDatabaseError(WithSql(message, sql_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::string sql_;
};

class TSqliteConnection final : public IConnection {
public:
  explicit TSqliteConnection(sqlite3* db) : db_(db) {}
  // close_v2 keeps the handle alive until statements that are still open are finalised.
  ~TSqliteConnection() override { sqlite3_close_v2(db_); }

  std::unique_ptr<IStatement> Prepare(const std::string& sql) override {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()) + 1, &stmt, &tail);
    if (rc != SQLITE_OK) throw EDatabaseError(WithSql(sqlite3_errmsg(db_), sql));
    // A second statement would be silently ignored; refuse it instead.
    if (!OnlySpaceOrSemicolons(tail)) {
      sqlite3_finalize(stmt);
      throw EDatabaseError(WithSql("more than one statement in a query", sql));
    }
    return std::make_unique<TSqliteStatement>(db_, stmt, sql);
  }

  void Exec(const std::string& sql) override {
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw EDatabaseError(WithSql(message, sql));
    }
  }

  bool InTransaction() override { return sqlite3_get_autocommit(db_) == 0; }
  void Begin() override { Exec("BEGIN IMMEDIATE"); }
  void Commit() override { Exec("COMMIT"); }
  void Rollback() override {
    // Some errors (a full disk, an I/O error) already rolled the transaction back.
    if (InTransaction()) Exec("ROLLBACK");
  }

  bool TableExists(const std::string& table) override {
    auto stmt = Prepare(
        "select count(*) from sqlite_master where type = 'table' and "
        "name = ? collate nocase");
    stmt->Bind(1, table);
    return stmt->Step() && IntOf(stmt->Column(0)) > 0;
  }

  TIndexInfo PrimaryIndex(const std::string& table) override {
    TIndexInfo info;
    if (!TableExists(table)) return info;
    std::string indexName;
    {
      auto list = Prepare("pragma index_list(" + QuoteIdentifier(table) + ")");
      int nameCol = -1;
      int originCol = -1;
      for (int i = 0; i < list->ColumnCount(); ++i) {
        if (list->ColumnName(i) == "name") nameCol = i;
        if (list->ColumnName(i) == "origin") originCol = i;
      }
      while (nameCol >= 0 && originCol >= 0 && list->Step()) {
        if (TextOf(list->Column(originCol)) == "pk") {
          indexName = TextOf(list->Column(nameCol));
          break;
        }
      }
    }
    if (!indexName.empty()) {
      // Columns: seqno, cid, name, desc, coll, key; only key columns belong to the index.
      auto xinfo = Prepare("pragma index_xinfo(" + QuoteIdentifier(indexName) + ")");
      while (xinfo->Step()) {
        if (IntOf(xinfo->Column(5)) == 0) continue;
        std::string name = TextOf(xinfo->Column(2));
        info.Fields.push_back(name);
        if (IntOf(xinfo->Column(3)) != 0) info.DescFields.push_back(name);
      }
    } else {
      // An INTEGER PRIMARY KEY is the rowid itself and has no index of its own.
      // Columns: cid, name, type, notnull, dflt_value, pk (position in the key, 0 = none).
      std::vector<std::pair<int64_t, std::string>> keyColumns;
      auto columns = Prepare("pragma table_info(" + QuoteIdentifier(table) + ")");
      while (columns->Step()) {
        int64_t position = IntOf(columns->Column(5));
        if (position > 0) keyColumns.emplace_back(position, TextOf(columns->Column(1)));
      }
      std::sort(keyColumns.begin(), keyColumns.end());
      for (auto& column : keyColumns) info.Fields.push_back(column.second);
    }
    if (info.Exists()) info.Name = "Primary";
    return info;
  }

  int Changes() override { return sqlite3_changes(db_); }
  int64_t LastInsertId() override { return sqlite3_last_insert_rowid(db_); }
  bool Lost() override { return false; }

private:
  sqlite3* db_;
};

// Runs a statement on a connection that another process may be setting up at this moment:
// while the file answers "busy" or "locked" at once (a journal-mode switch or a recovery of
// the write-ahead log does not always wait on the busy time-out), try again until that
// time-out has passed. Answers the last result code; `firstText` receives the first column
// of the first row, if any.
int ExecWaiting(sqlite3* db, const char* sql, int timeoutMs, std::string* firstText = nullptr) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW && firstText != nullptr) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        *firstText = text != nullptr ? reinterpret_cast<const char*>(text) : "";
      }
      while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
      sqlite3_finalize(stmt);
    }
    const int primary = rc & 0xff;
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
        std::chrono::steady_clock::now() >= deadline)
      return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryMs));
  }
}

[[noreturn]] void FailOpen(const std::string& file, const std::string& reason) {
  throw EDatabaseError("Cannot open database \"" + file + "\": " + reason);
}

}  // namespace

std::unique_ptr<IConnection> OpenSqliteConnection(const TDatabaseParams& params) {
  const std::string& file = params.FileName;
  std::error_code ec;
  if (!params.CreateIfMissing && !std::filesystem::exists(file, ec))
    FailOpen(file, "the file does not exist");

  const int flags = params.ReadOnly
                        ? SQLITE_OPEN_READONLY
                        : SQLITE_OPEN_READWRITE | (params.CreateIfMissing ? SQLITE_OPEN_CREATE : 0);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    FailOpen(file, reason);
  }
  // From here on the connection object owns the handle and closes it on every exit.
  auto connection = std::make_unique<TSqliteConnection>(db);
  sqlite3_busy_timeout(db, params.BusyTimeoutMs);
  if (!params.Password.empty() &&
      sqlite3_key(db, params.Password.data(), static_cast<int>(params.Password.size())) !=
          SQLITE_OK)
    FailOpen(file, sqlite3_errmsg(db));

  // The key is only checked when the first page is read: read it now, so a wrong key is
  // reported here, naming the file, instead of by the first query of some later operation.
  rc = ExecWaiting(db, "select count(*) from sqlite_master", params.BusyTimeoutMs);
  if (rc == SQLITE_NOTADB)
    FailOpen(file, "wrong or missing key (file is encrypted or is not a database)");
  if (rc != SQLITE_OK) FailOpen(file, sqlite3_errmsg(db));

  if (params.ReadOnly) return connection;
  // The switch to the write-ahead log needs the file to itself: skip it when the file is in
  // that mode already (the usual case), and otherwise wait for other openers as long as the
  // busy time-out allows.
  std::string mode;
  rc = ExecWaiting(db, "PRAGMA journal_mode", params.BusyTimeoutMs, &mode);
  std::transform(mode.begin(), mode.end(), mode.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (rc == SQLITE_OK && mode != "wal")
    rc = ExecWaiting(db, "PRAGMA journal_mode=WAL", params.BusyTimeoutMs);
  if (rc != SQLITE_OK) FailOpen(file, WithSql(sqlite3_errmsg(db), "PRAGMA journal_mode=WAL"));
  try {
    connection->Exec("PRAGMA synchronous=NORMAL");
  } catch (const EDatabaseError& e) {
    FailOpen(file, e.what());
  }
  return connection;
}

}  // namespace zv
