// The storage backend behind TDatabase: one connection to one database file or server.
// SQLCipher (SQLite) keeps a cell on one computer; PostgreSQL serves a cell whose computers
// share one database server. The module's SQL is written once, for the embedded engine; the
// server's backend rewrites it (db/SqlDialect.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zv {

using TBlob = std::vector<uint8_t>;
// A value bound into a statement or read from a row.
using TValue = std::variant<std::monostate, int64_t, double, std::string, TBlob>;

inline TValue Null() { return TValue{}; }

struct TIndexInfo {
  std::string Name;                     // "Primary" for the index behind the primary key
  std::vector<std::string> Fields;      // in index order
  std::vector<std::string> DescFields;  // those of Fields that are descending, in order
  bool Exists() const { return !Fields.empty(); }
};

class IStatement {
public:
  virtual ~IStatement() = default;
  virtual void Bind(int index1, const TValue& value) = 0;  // 1-based, like '?' positions
  virtual bool Step() = 0;                                 // true: a row is ready
  virtual int ColumnCount() = 0;
  virtual std::string ColumnName(int index0) = 0;
  virtual TValue Column(int index0) = 0;
  virtual void Reset() = 0;
};

class IConnection {
public:
  virtual ~IConnection() = default;
  virtual std::unique_ptr<IStatement> Prepare(const std::string& sql) = 0;
  virtual void Exec(const std::string& sql) = 0;  // fixed SQL without values (pragmas, DDL)
  virtual bool InTransaction() = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool TableExists(const std::string& table) = 0;
  virtual TIndexInfo PrimaryIndex(const std::string& table) = 0;
  virtual int Changes() = 0;
  virtual int64_t LastInsertId() = 0;
  // The line to a database server broke (seen by the last statement); a file never is.
  virtual bool Lost() = 0;
};

struct TDatabaseParams;
struct TServerParams;
// Opens a SQLCipher connection: key, WAL, synchronous=NORMAL, busy time-out; verifies
// the key by reading the schema so a wrong key is reported at open, naming the file.
std::unique_ptr<IConnection> OpenSqliteConnection(const TDatabaseParams& params);
// Opens a connection to the database server: login, TLS, keep-alives and time-outs; a
// failure raises EDatabaseError naming the server and user, never the password. Raises
// when the module is built without the server's client library.
std::unique_ptr<IConnection> OpenPostgresConnection(const TDatabaseParams& params);
// Reads a server address as the client library does: a URL ("postgresql://user@host:port/name")
// or "key=value ..." text. A password in it is refused (a command line shows it to every user
// of the computer), as is an unknown key; missing parts keep `defaults`' values.
TServerParams ParseServerAddress(const std::string& text, const TServerParams& defaults);
// The backend that params.Engine names.
std::unique_ptr<IConnection> OpenConnection(const TDatabaseParams& params);

}  // namespace zv
