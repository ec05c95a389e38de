// Sessions, databases and queries: the one way the module talks to its databases.
//
// A TSession is a named group of databases (the main thread's "ORV", one per heartbeat).
// A TDatabase is one open connection with its own transaction state. A TQuery is a
// short-lived statement on a database: SQL text with '?' placeholders, values bound by
// position, rows read by field name. No value is ever formatted into SQL text.
#pragma once

#include "db/Connection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv {

// Raised for every database failure; what() is a text an operator can act on.
class EDatabaseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The line to the database server broke while COMMIT was on its way and the server could
// not be asked in time whether the transaction committed. Xid names the transaction, so
// that whoever owns the work can settle it once the server answers again.
class EOutcomeUnknown : public EDatabaseError {
public:
  EOutcomeUnknown(std::string xid, const std::string& message)
      : EDatabaseError(message), Xid(std::move(xid)) {}
  std::string Xid;
};

// What became of a transaction whose COMMIT went unanswered. NotKnown: the server answered
// but holds no record of the number (too old for it, or one it never gave, as a server
// restored or replaced gives); only the rows the transaction wrote can tell then.
enum class TTransactionOutcome : uint8_t { Committed, Aborted, Unknown, NotKnown };
class IConnection;
// Asks the database server (on `conn`) about transaction `xid`; Unknown when it cannot be
// asked now or the transaction is still in progress.
TTransactionOutcome AskTransactionOutcome(IConnection& conn, const std::string& xid);

// The cell's one write lock on a database server: every write transaction of the module
// takes this transaction-level advisory lock first, as a writer of the embedded file takes
// its write lock. Other programs that write JobList must take it too.
inline constexpr int64_t kCellWriteLockKey = 0x5A56'4A4F'4253;  // "ZVJOBS"

// Where a cell database lives: an encrypted file on this computer, or a database server
// that the cell's computers share.
enum class TDatabaseEngine { SQLCipher, PostgreSQL };

// The server's address and login, without its password (TDatabaseParams::Password).
struct TServerParams {
  std::string Host;
  int Port = 5432;
  std::string Name;  // the database on the server
  std::string User;
  std::string TlsMode = "prefer";  // the client's sslmode
  std::string TlsRootCertificate;  // a file; empty: the client's default
  // "postgresql://user@host:port/name": names the server in messages, never the password.
  std::string Address() const;
};

struct TDatabaseParams {
  TDatabaseEngine Engine = TDatabaseEngine::SQLCipher;
  std::string FileName;       // SQLCipher: the database file
  TServerParams Server;       // PostgreSQL: the server
  std::string Password;       // the file's key (empty: not encrypted) or the server password
  int BusyTimeoutMs = 10000;  // the cell's many sessions wait for each other
  bool CreateIfMissing = false;
  bool ReadOnly = false;  // a reader that changes nothing, the journal mode included
  // The file name, or the server's address: what messages name.
  std::string Describe() const;
};

class TDatabase {
public:
  TDatabase(std::string name, TDatabaseParams params);
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& FileName() const { return params_.FileName; }
  const TDatabaseParams& Params() const { return params_; }
  TDatabaseEngine Engine() const { return params_.Engine; }

  // Opens the file; a wrong or missing key raises EDatabaseError naming the file.
  void Open();
  void Close();
  bool Connected() const { return conn_ != nullptr; }
  // The connection is open but its line to the server broke: Reopen gives a new one.
  bool Lost() const { return conn_ && conn_->Lost(); }
  void Reopen();

  bool InTransaction() const;
  void StartTransaction();
  void Commit();
  void Rollback();

  bool TableExists(const std::string& table);
  TIndexInfo PrimaryIndex(const std::string& table);

  // Runs a statement that returns no rows; answers the number of rows it changed.
  int Execute(const std::string& sql, const std::vector<TValue>& params = {});
  int64_t LastInsertId();

  IConnection& Connection();

private:
  std::string name_;
  TDatabaseParams params_;
  std::unique_ptr<IConnection> conn_;
};

class TSession {
public:
  explicit TSession(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  // Adds a database under its name (replacing one of the same name) and returns it.
  TDatabase& AddDatabase(const std::string& name, TDatabaseParams params);
  TDatabase* FindDatabase(const std::string& name);
  void CloseAll();

private:
  std::string name_;
  std::map<std::string, std::unique_ptr<TDatabase>> databases_;
};

// One field of the current row.
class TField {
public:
  explicit TField(const TValue* v) : v_(v) {}
  bool IsNull() const;
  int64_t AsInteger() const;  // NULL and non-numbers read 0
  double AsFloat() const;
  std::string AsString() const;  // NULL reads ""
  bool AsBoolean() const;        // non-zero number or "True"
  std::vector<uint8_t> AsBlob() const;
  const TValue& Value() const { return *v_; }

private:
  const TValue* v_;
};

// A short-lived statement. Typical use:
//   TQuery q(db, "select [Value] from Config where Cell_Number = ? and Item = ?", {cell, item});
//   if (q.Open()) text = q.Field(0).AsString();
class TQuery {
public:
  TQuery(TDatabase& db, std::string sql, std::vector<TValue> params = {});
  ~TQuery();
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  // Runs the statement and moves to the first row; answers false at end of data.
  bool Open();
  bool Eof() const { return eof_; }
  // Moves to the next row; answers false at end of data.
  bool Next();
  void Close();

  int FieldCount() const;
  std::string FieldName(int index) const;
  TField Field(int index) const;
  TField FieldByName(const std::string& name) const;  // raises EDatabaseError when unknown

  // Runs a statement that returns no rows; answers the number of rows changed.
  int ExecSQL();

  const std::string& SQL() const { return sql_; }

private:
  void Fetch();
  void TakeRow(bool row);  // after a step: keeps the row's values, or finishes at the end
  TDatabase& db_;
  std::string sql_;
  std::vector<TValue> params_;
  std::unique_ptr<IStatement> stmt_;
  std::vector<std::string> names_;
  std::vector<TValue> row_;
  bool eof_ = true;
};

// Runs `work` so that a failure undoes its own writes alone: inside an open transaction under a
// savepoint, so the transaction carries on (a database server would otherwise refuse every
// further statement of it); without one, as it stands. The failure is raised again.
void RunUnderSavepoint(TDatabase& db, const std::function<void()>& work);

// Runs one statement inside a transaction of its own unless one is already open, as the
// module's statement executor does. On failure it rolls back what it started (inside the
// caller's transaction: the statement's own writes) and returns the error text ("" on
// success) instead of raising.
std::string ExecuteStatement(TDatabase& db, const std::string& sql,
                             const std::vector<TValue>& params = {});

}  // namespace zv
