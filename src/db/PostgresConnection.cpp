// The database server backend: one libpq connection per TDatabase.
//
// The module's SQL is the embedded engine's; each statement is rewritten once
// (db/SqlDialect.h), prepared untyped once per connection and text, and described, so the
// server's inferred parameter types decide how each value is sent. Results are read whole
// before the first row is handed out: the module nests statements on one connection.
//
// A write transaction takes the cell's one write lock (a transaction-level advisory lock),
// as BEGIN IMMEDIATE does on the embedded engine: the job claim's pallet rule reads other
// jobs' rows and is only sound when writers of the queue take turns.
#include "db/Connection.h"
#include "db/Database.h"
#include "db/ServerSchema.h"
#include "db/SqlDialect.h"
#include "platform/DynLib.h"
#include "platform/SocketWait.h"
#include "platform/Text.h"

#include "db/CellSchemaSql.h"

#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

// The client library and those it brings (TLS, Kerberos) keep process-wide state that their
// first use allocates and nothing frees: once this module has brought them into a process,
// they stay when the module is unloaded, rather than leave that state behind unreachable.
__attribute__((constructor)) static void KeepClientLibraryLoaded() {
  zv::KeepLibraryLoaded(reinterpret_cast<const void*>(&PQconnectdbParams));
}

namespace zv {
namespace {

// Type numbers of the server's built-in types that the reader converts.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kNumericOid = 1700;

// Error classes the backend acts on.
constexpr const char* kFeatureNotSupported = "0A000";  // a cached plan's tables changed
constexpr const char* kLockNotAvailable = "55P03";     // lock_timeout ran out
constexpr const char* kDeadlockDetected = "40P01";

// A lone statement chosen as a dead-lock victim runs again this many times.
constexpr int kDeadlockRetries = 3;
constexpr int kStatementTimeoutMs = 30000;
constexpr int kIdleInTransactionTimeoutMs = 60000;

using TResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

TResultPtr Wrap(PGresult* result) { return TResultPtr(result, &PQclear); }

std::string SqlState(const PGresult* result) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state ? state : "";
}

bool Succeeded(const PGresult* result) {
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string WithSql(const std::string& message, const std::string& sql) {
  return message + " (SQL: " + sql + ")";
}

// The server's message for a failed result (or the connection's, without one), in one line.
std::string ErrorText(PGconn* conn, const PGresult* result) {
  std::string text = result ? PQresultErrorMessage(result) : "";
  if (text.empty()) text = PQerrorMessage(conn);
  if (SqlState(result) == kLockNotAvailable) text = "database is busy: " + text;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "the database server did not answer" : text;
}

// The script's spelling of the schema's names; the server reports them in lower case.
const std::map<std::string, std::string>& Spellings() {
  static const std::map<std::string, std::string> spellings = SchemaSpellings(kCellSchemaSql);
  return spellings;
}

std::string Spelling(const std::string& serverName) {
  const auto it = Spellings().find(serverName);
  return it == Spellings().end() ? serverName : it->second;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF), the only text the server takes.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// The characters of Windows-1252's bytes 0x80-0x9F; the five it leaves undefined keep
// their own code, as Windows maps them.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Machines and older cell programs write 8-bit Windows text; the server refuses any text
// that is not UTF-8. Such a text is read byte by byte as Windows-1252 and sent as UTF-8, so
// a machine's "Überlast" written in Windows-1252 is stored rather than lost. UTF-8 goes as
// it is.
std::string ServerText(const std::string& text) {
  if (IsUtf8(text)) return text;
  std::string converted;
  converted.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const char16_t code = byte < 0x80   ? byte
                          : byte < 0xA0 ? kWindows1252High[byte - 0x80]
                                        : char16_t{byte};
    if (code < 0x80) {
      converted += static_cast<char>(code);
    } else if (code < 0x800) {
      converted += static_cast<char>(0xC0 | (code >> 6));
      converted += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      converted += static_cast<char>(0xE0 | (code >> 12));
      converted += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      converted += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return converted;
}

// How one value travels: its text (or bytes) and whether it goes in binary form.
struct TWireValue {
  std::optional<std::string> Data;  // nullopt: NULL
  bool Binary = false;
};

// Values go as text, so an integer meets a text column as it does on the embedded engine;
// a bytea parameter takes the bytes as they are (its text form would read a '\' as an escape).
TWireValue ToWire(const TValue& value, Oid type) {
  return std::visit(
      [&](const auto& v) -> TWireValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return {std::to_string(v), false};
        } else if constexpr (std::is_same_v<T, double>) {
          char buffer[64];
          auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
          return {ec == std::errc() ? std::string(buffer, end) : std::string("0"), false};
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (type == kByteaOid) return {v, true};
          return {ServerText(v), false};
        } else {
          return {std::string(v.begin(), v.end()), type == kByteaOid};
        }
      },
      value);
}

TValue FromWire(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return Null();
  const char* text = PQgetvalue(result, row, column);
  const size_t size = static_cast<size_t>(PQgetlength(result, row, column));
  switch (PQftype(result, column)) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid: {
      int64_t number = 0;
      std::from_chars(text, text + size, number);
      return number;
    }
    case kBoolOid: return int64_t{text[0] == 't' ? 1 : 0};
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid: return ParseFloat(std::string(text, size)).value_or(0.0);
    case kByteaOid: {
      size_t length = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
      if (bytes == nullptr) return TBlob{};
      TBlob blob(bytes, bytes + length);
      PQfreemem(bytes);
      return blob;
    }
    default: return std::string(text, size);
  }
}

// One statement prepared on the server: its name, the types the server inferred for its
// parameters and the names of its result columns.
struct TPrepared {
  std::string Name;
  std::string ServerText;
  std::vector<Oid> ParamTypes;
  std::vector<std::string> Columns;
};

class TPostgresConnection;

class TPostgresStatement final : public IStatement {
public:
  TPostgresStatement(TPostgresConnection& conn, std::string sql, std::shared_ptr<TPrepared> p)
      : conn_(conn),
        sql_(std::move(sql)),
        prepared_(std::move(p)),
        values_(prepared_->ParamTypes.size()) {}

  void Bind(int index1, const TValue& value) override {
    if (index1 < 1 || static_cast<size_t>(index1) > values_.size())
      throw EDatabaseError(WithSql("bind parameter out of range", sql_));
    values_[static_cast<size_t>(index1) - 1] = value;
  }

  bool Step() override;
  // After a step: the description the statement last ran with (it may have been made anew).
  int ColumnCount() override { return static_cast<int>(prepared_->Columns.size()); }
  std::string ColumnName(int index0) override {
    if (index0 < 0 || index0 >= ColumnCount()) return {};
    return prepared_->Columns[static_cast<size_t>(index0)];
  }
  TValue Column(int index0) override {
    if (!result_ || row_ < 0 || index0 < 0 || index0 >= PQnfields(result_.get())) return Null();
    return FromWire(result_.get(), row_, index0);
  }
  void Reset() override {
    result_.reset();
    row_ = -1;
  }

private:
  TPostgresConnection& conn_;
  std::string sql_;
  std::shared_ptr<TPrepared> prepared_;
  std::vector<TValue> values_;
  TResultPtr result_{nullptr, &PQclear};
  int row_ = -1;
};

class TPostgresConnection final : public IConnection {
public:
  TPostgresConnection(PGconn* conn, TDatabaseParams params)
      : conn_(conn), params_(std::move(params)) {}
  ~TPostgresConnection() override { PQfinish(conn_); }

  std::unique_ptr<IStatement> Prepare(const std::string& sql) override {
    return std::make_unique<TPostgresStatement>(*this, sql, Prepared(sql));
  }

  void Exec(const std::string& sql) override {
    TResultPtr result = Wrap(PQexec(conn_, sql.c_str()));
    if (!Succeeded(result.get())) Fail(result.get(), sql);
  }

  bool InTransaction() override {
    const PGTransactionStatusType status = PQtransactionStatus(conn_);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
  }

  void Begin() override {
    if (InTransaction()) throw EDatabaseError("cannot start a transaction within a transaction");
    Exec("BEGIN");
    try {
      TResultPtr result =
          Query("select pg_advisory_xact_lock(" + std::to_string(kCellWriteLockKey) +
                "), pg_current_xact_id()::text");
      xid_ = PQgetvalue(result.get(), 0, 1);
    } catch (...) {
      RollbackQuietly();
      throw;
    }
  }

  void Commit() override {
    if (!InTransaction()) throw EDatabaseError("cannot commit - no transaction is active");
    TResultPtr result = Wrap(PQexec(conn_, "COMMIT"));
    if (result && PQresultStatus(result.get()) == PGRES_COMMAND_OK) {
      // After an error the server ends the transaction with a rollback and says so only
      // in the command tag.
      if (std::string(PQcmdStatus(result.get())) == "ROLLBACK")
        throw EDatabaseError(
            "The transaction was rolled back: a statement in it failed before the commit");
      return;
    }
    if (PQstatus(conn_) == CONNECTION_OK) Fail(result.get(), "COMMIT");
    SettleLostCommit(ErrorText(conn_, result.get()));
  }

  void Rollback() override {
    if (PQstatus(conn_) != CONNECTION_OK) return;  // the server rolls back a lost session
    if (InTransaction()) Exec("ROLLBACK");
  }

  bool TableExists(const std::string& table) override {
    TResultPtr result = Query(
        "select count(*) from pg_catalog.pg_class c where c.relname = lower($1) and "
        "c.relkind in ('r', 'p') and pg_catalog.pg_table_is_visible(c.oid)",
        table);
    return std::get<int64_t>(FromWire(result.get(), 0, 0)) > 0;
  }

  TIndexInfo PrimaryIndex(const std::string& table) override {
    TResultPtr result = Query(
        "select a.attname, (i.indoption[k.n - 1] & 1) <> 0 from pg_catalog.pg_index i "
        "join pg_catalog.pg_class c on c.oid = i.indrelid "
        "cross join lateral unnest(i.indkey) with ordinality as k(attnum, n) "
        "join pg_catalog.pg_attribute a on a.attrelid = c.oid and a.attnum = k.attnum "
        "where i.indisprimary and c.relname = lower($1) and "
        "pg_catalog.pg_table_is_visible(c.oid) order by k.n",
        table);
    TIndexInfo info;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      const std::string name = Spelling(PQgetvalue(result.get(), row, 0));
      info.Fields.push_back(name);
      if (std::get<int64_t>(FromWire(result.get(), row, 1)) != 0) info.DescFields.push_back(name);
    }
    if (info.Exists()) info.Name = "Primary";
    return info;
  }

  int Changes() override { return changes_; }
  // Reads what the server sent meanwhile without waiting: a server that shut down has said so
  // and closed the line, which marks the connection bad.
  bool Lost() override {
    // The server's farewell comes first, the end of the stream after it: read while there is
    // something to read (a few times at most; an idle connection has nothing).
    for (int reads = 0; reads < 4 && PQstatus(conn_) == CONNECTION_OK &&
                        PQtransactionStatus(conn_) == PQTRANS_IDLE &&
                        WaitForSocket(PQsocket(conn_), TSocketWait::Readable, 0);
         ++reads) {
      if (PQconsumeInput(conn_) == 0) break;
    }
    return PQstatus(conn_) != CONNECTION_OK;
  }

  int64_t LastInsertId() override {
    if (!inserted_) return 0;  // lastval() would fail, and with it the caller's transaction
    TResultPtr result = Query("select lastval()");
    return std::get<int64_t>(FromWire(result.get(), 0, 0));
  }

  // Runs a prepared statement with its values; retries a lone statement that lost a
  // dead-lock and prepares again once when a peer altered a table the plan used.
  TResultPtr Run(const std::string& sql, std::shared_ptr<TPrepared>& prepared,
                 const std::vector<TValue>& values) {
    for (int attempt = 0;; ++attempt) {
      const bool lone = !InTransaction();
      const size_t count = prepared->ParamTypes.size();
      std::vector<TWireValue> wire(count);
      std::vector<const char*> data(count);
      std::vector<int> lengths(count);
      std::vector<int> formats(count);
      for (size_t i = 0; i < count; ++i) {
        wire[i] = ToWire(values[i], prepared->ParamTypes[i]);
        data[i] = wire[i].Data ? wire[i].Data->data() : nullptr;
        lengths[i] = wire[i].Data ? static_cast<int>(wire[i].Data->size()) : 0;
        formats[i] = wire[i].Binary ? 1 : 0;
      }
      TResultPtr result =
          Wrap(PQexecPrepared(conn_, prepared->Name.c_str(), static_cast<int>(count), data.data(),
                              lengths.data(), formats.data(), 0));
      if (Succeeded(result.get())) {
        const char* tuples = PQcmdTuples(result.get());
        changes_ = (tuples && *tuples) ? std::atoi(tuples) : 0;
        if (changes_ > 0 && std::string(PQcmdStatus(result.get())).rfind("INSERT", 0) == 0)
          inserted_ = true;
        return result;
      }
      const std::string state = SqlState(result.get());
      if (state == kFeatureNotSupported && attempt == 0) {
        statements_.erase(sql);
        if (lone) {
          prepared = Prepared(sql);
          continue;
        }
      }
      if (state == kDeadlockDetected && lone && attempt < kDeadlockRetries) continue;
      Fail(result.get(), sql);
    }
  }

private:
  // The backend's own statements, written for the server: run as they stand, with at most
  // one text value.
  TResultPtr Query(const std::string& serverSql, std::optional<std::string> value = {}) {
    const char* values[] = {value ? value->c_str() : nullptr};
    TResultPtr result = Wrap(PQexecParams(conn_, serverSql.c_str(), value ? 1 : 0, nullptr, values,
                                          nullptr, nullptr, 0));
    if (!Succeeded(result.get())) Fail(result.get(), serverSql);
    return result;
  }

  std::shared_ptr<TPrepared> Prepared(const std::string& sql) {
    if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
    const TServerStatement server = ToServerSql(sql);
    auto prepared = std::make_shared<TPrepared>();
    prepared->Name = "zv" + std::to_string(++statementNumber_);
    prepared->ServerText = server.Text;
    TResultPtr made =
        Wrap(PQprepare(conn_, prepared->Name.c_str(), server.Text.c_str(), 0, nullptr));
    if (!Succeeded(made.get())) Fail(made.get(), sql);
    TResultPtr described = Wrap(PQdescribePrepared(conn_, prepared->Name.c_str()));
    if (!Succeeded(described.get())) Fail(described.get(), sql);
    for (int i = 0; i < PQnparams(described.get()); ++i)
      prepared->ParamTypes.push_back(PQparamtype(described.get(), i));
    for (int i = 0; i < PQnfields(described.get()); ++i)
      prepared->Columns.push_back(Spelling(PQfname(described.get(), i)));
    statements_[sql] = prepared;
    return prepared;
  }

  [[noreturn]] void Fail(const PGresult* result, const std::string& sql) const {
    throw EDatabaseError(WithSql(ErrorText(conn_, result), sql));
  }

  void RollbackQuietly() {
    if (PQstatus(conn_) != CONNECTION_OK) return;
    TResultPtr result = Wrap(PQexec(conn_, "ROLLBACK"));
  }

  // COMMIT went out and no answer came back: ask the server on a new connection what
  // became of the transaction, for as long as a busy writer would wait.
  void SettleLostCommit(const std::string& lineError) {
    const std::string xid = xid_;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(params_.BusyTimeoutMs);
    do {
      TTransactionOutcome outcome = TTransactionOutcome::Unknown;
      try {
        auto fresh = OpenPostgresConnection(params_);
        outcome = AskTransactionOutcome(*fresh, xid);
      } catch (const EDatabaseError&) {
        // Not reachable yet: asked again until the time is up.
      }
      if (outcome == TTransactionOutcome::Committed) return;
      if (outcome == TTransactionOutcome::Aborted)
        throw EDatabaseError("The transaction " + xid + " was rolled back: " + lineError);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    throw EOutcomeUnknown(xid, "The connection to " + params_.Describe() +
                                   " was lost during COMMIT; the outcome of transaction " + xid +
                                   " is unknown: " + lineError);
  }

  PGconn* conn_;
  TDatabaseParams params_;
  std::map<std::string, std::shared_ptr<TPrepared>> statements_;
  int statementNumber_ = 0;
  int changes_ = 0;
  bool inserted_ = false;
  std::string xid_;
};

bool TPostgresStatement::Step() {
  if (!result_) {
    result_ = conn_.Run(sql_, prepared_, values_);
    row_ = -1;
  }
  if (row_ + 1 >= PQntuples(result_.get())) return false;
  ++row_;
  return true;
}

[[noreturn]] void FailOpen(const TDatabaseParams& params, std::string reason) {
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  throw EDatabaseError("Cannot open database \"" + params.Server.Address() + "\": " + reason);
}

}  // namespace

TServerParams ParseServerAddress(const std::string& text, const TServerParams& defaults) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (options == nullptr) {
    // The client library's reason may quote the text, and with it a password: not shown.
    PQfreemem(error);
    throw EDatabaseError(
        "Cannot read the server address: it is neither a postgresql:// URL nor key=value text");
  }
  TServerParams server = defaults;
  std::string refused;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string key = option->keyword;
    const std::string value = option->val;
    if (key == "host")
      server.Host = value;
    else if (key == "port") {
      const auto port = ParseInteger(value);
      if (!port || *port < 1 || *port > 65535)
        refused = "the port \"" + value + "\"";
      else
        server.Port = static_cast<int>(*port);
    } else if (key == "dbname")
      server.Name = value;
    else if (key == "user")
      server.User = value;
    else if (key == "sslmode")
      server.TlsMode = value;
    else if (key == "sslrootcert")
      server.TlsRootCertificate = value;
    else if (key == "password")
      refused =
          "a password (give it by [Security] Database Password "
          "or ZORVANE_PG_PASSWORD: a command line is seen by "
          "every user of the computer)";
    else
      refused = "the setting \"" + key + "\"";
  }
  PQconninfoFree(options);
  if (!refused.empty()) throw EDatabaseError("The server address may not hold " + refused);
  return server;
}

std::unique_ptr<IConnection> OpenPostgresConnection(const TDatabaseParams& params) {
  const TServerParams& server = params.Server;
  const std::string port = std::to_string(server.Port);
  // Settings of the session, given at connect so they hold from the first statement: a
  // computer that vanished while holding the write lock frees it within a minute.
  std::string options =
      "-c lock_timeout=" + std::to_string(params.BusyTimeoutMs) +
      " -c statement_timeout=" + std::to_string(kStatementTimeoutMs) +
      " -c idle_in_transaction_session_timeout=" + std::to_string(kIdleInTransactionTimeoutMs) +
      " -c tcp_keepalives_idle=10 -c tcp_keepalives_interval=5"
      " -c tcp_keepalives_count=3";
  if (params.ReadOnly) options += " -c default_transaction_read_only=on";
  std::vector<std::pair<const char*, std::string>> settings = {
      {"host", server.Host},
      {"port", port},
      {"dbname", server.Name},
      {"user", server.User},
      {"password", params.Password},
      {"sslmode", server.TlsMode},
      {"connect_timeout", "5"},
      {"keepalives", "1"},
      {"keepalives_idle", "10"},
      {"keepalives_interval", "5"},
      {"keepalives_count", "3"},
      {"tcp_user_timeout", "30000"},
      {"application_name", "Zorvane"},
      {"client_encoding", "UTF8"},
      {"options", options},
  };
  if (!server.TlsRootCertificate.empty())
    settings.emplace_back("sslrootcert", server.TlsRootCertificate);
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [key, value] : settings) {
    keys.push_back(key);
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (conn == nullptr) FailOpen(params, "out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string reason = PQerrorMessage(conn);
    PQfinish(conn);
    // The server refuses a login past max_connections with "too many clients" (53300).
    if (reason.find("too many clients") != std::string::npos ||
        reason.find("remaining connection slots") != std::string::npos)
      reason += " - no free connection (max_connections)";
    FailOpen(params, reason);
  }
  // The server's notices (and its farewell at shut-down) are not for the cell controller's
  // console; errors reach the caller as exceptions.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  return std::make_unique<TPostgresConnection>(conn, params);
}

}  // namespace zv
