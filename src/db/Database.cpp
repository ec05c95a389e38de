// Sessions, databases, queries and the statement executor on top of an IConnection.
#include "db/Database.h"

#include "platform/Text.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace zv {
namespace {

const TValue kNullValue{};

}  // namespace

// --- TDatabaseParams -----------------------------------------------------------------------

std::string TServerParams::Address() const {
  return "postgresql://" + User + "@" + Host + ":" + std::to_string(Port) + "/" + Name;
}

std::string TDatabaseParams::Describe() const {
  return Engine == TDatabaseEngine::PostgreSQL ? Server.Address() : FileName;
}

std::unique_ptr<IConnection> OpenConnection(const TDatabaseParams& params) {
  return params.Engine == TDatabaseEngine::PostgreSQL ? OpenPostgresConnection(params)
                                                      : OpenSqliteConnection(params);
}

// --- TDatabase -----------------------------------------------------------------------------

TDatabase::TDatabase(std::string name, TDatabaseParams params)
    : name_(std::move(name)), params_(std::move(params)) {}

TDatabase::~TDatabase() { Close(); }

void TDatabase::Open() {
  if (!conn_) conn_ = OpenConnection(params_);
}

void TDatabase::Close() { conn_.reset(); }

void TDatabase::Reopen() {
  conn_.reset();
  Open();
}

bool TDatabase::InTransaction() const { return conn_ && conn_->InTransaction(); }
void TDatabase::StartTransaction() { Connection().Begin(); }
void TDatabase::Commit() { Connection().Commit(); }
void TDatabase::Rollback() { Connection().Rollback(); }

bool TDatabase::TableExists(const std::string& table) { return Connection().TableExists(table); }

TIndexInfo TDatabase::PrimaryIndex(const std::string& table) {
  return Connection().PrimaryIndex(table);
}

int TDatabase::Execute(const std::string& sql, const std::vector<TValue>& params) {
  auto stmt = Connection().Prepare(sql);
  for (size_t i = 0; i < params.size(); ++i) stmt->Bind(static_cast<int>(i) + 1, params[i]);
  while (stmt->Step()) {
  }
  return Connection().Changes();
}

int64_t TDatabase::LastInsertId() { return Connection().LastInsertId(); }

IConnection& TDatabase::Connection() {
  if (!conn_) throw EDatabaseError("Database \"" + name_ + "\" is not open");
  return *conn_;
}

// --- TSession ------------------------------------------------------------------------------

TDatabase& TSession::AddDatabase(const std::string& name, TDatabaseParams params) {
  auto& slot = databases_[name];
  slot = std::make_unique<TDatabase>(name, std::move(params));
  return *slot;
}

TDatabase* TSession::FindDatabase(const std::string& name) {
  auto it = databases_.find(name);
  return it == databases_.end() ? nullptr : it->second.get();
}

void TSession::CloseAll() {
  for (auto& entry : databases_) entry.second->Close();
}

// --- TField --------------------------------------------------------------------------------

bool TField::IsNull() const { return std::holds_alternative<std::monostate>(*v_); }

int64_t TField::AsInteger() const {
  if (auto i = std::get_if<int64_t>(v_)) return *i;
  if (auto d = std::get_if<double>(v_)) {
    if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return 0;
    return std::llround(*d);
  }
  if (auto s = std::get_if<std::string>(v_)) return ParseInteger(*s).value_or(0);
  return 0;
}

double TField::AsFloat() const {
  if (auto i = std::get_if<int64_t>(v_)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(v_)) return *d;
  if (auto s = std::get_if<std::string>(v_)) return ParseFloat(*s).value_or(0.0);
  return 0.0;
}

std::string TField::AsString() const {
  if (auto i = std::get_if<int64_t>(v_)) return std::to_string(*i);
  if (auto d = std::get_if<double>(v_)) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *d);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
  }
  if (auto s = std::get_if<std::string>(v_)) return *s;
  if (auto b = std::get_if<TBlob>(v_)) return std::string(b->begin(), b->end());
  return {};
}

bool TField::AsBoolean() const {
  if (auto i = std::get_if<int64_t>(v_)) return *i != 0;
  if (auto d = std::get_if<double>(v_)) return *d != 0.0;
  if (auto s = std::get_if<std::string>(v_)) {
    if (EqualsNoCase(Trim(*s), "True")) return true;
    auto number = ParseFloat(*s);
    return number && *number != 0.0;
  }
  return false;
}

std::vector<uint8_t> TField::AsBlob() const {
  if (auto b = std::get_if<TBlob>(v_)) return *b;
  if (auto s = std::get_if<std::string>(v_)) return TBlob(s->begin(), s->end());
  return {};
}

// --- TQuery --------------------------------------------------------------------------------

TQuery::TQuery(TDatabase& db, std::string sql, std::vector<TValue> params)
    : db_(db), sql_(std::move(sql)), params_(std::move(params)) {}

TQuery::~TQuery() = default;

bool TQuery::Open() {
  Close();
  stmt_ = db_.Connection().Prepare(sql_);
  for (size_t i = 0; i < params_.size(); ++i) stmt_->Bind(static_cast<int>(i) + 1, params_[i]);
  // The names are read after the first step: a server may describe the statement anew when
  // a table it reads was altered since it was prepared.
  const bool row = stmt_->Step();
  names_.clear();
  for (int i = 0; i < stmt_->ColumnCount(); ++i) names_.push_back(stmt_->ColumnName(i));
  TakeRow(row);
  return !eof_;
}

bool TQuery::Next() {
  if (eof_ || !stmt_) return false;
  Fetch();
  return !eof_;
}

void TQuery::Fetch() { TakeRow(stmt_->Step()); }

void TQuery::TakeRow(bool row) {
  row_.clear();
  eof_ = !row;
  if (eof_) {
    // Finish the statement now so it holds no read snapshot while the caller writes.
    stmt_->Reset();
    return;
  }
  for (int i = 0; i < static_cast<int>(names_.size()); ++i) row_.push_back(stmt_->Column(i));
}

void TQuery::Close() {
  stmt_.reset();
  row_.clear();
  eof_ = true;
}

int TQuery::FieldCount() const { return static_cast<int>(names_.size()); }

std::string TQuery::FieldName(int index) const {
  if (index < 0 || index >= FieldCount())
    throw EDatabaseError("Field index " + std::to_string(index) + " out of range (SQL: " + sql_ +
                         ")");
  return names_[static_cast<size_t>(index)];
}

TField TQuery::Field(int index) const {
  if (index < 0 || index >= FieldCount())
    throw EDatabaseError("Field index " + std::to_string(index) + " out of range (SQL: " + sql_ +
                         ")");
  // Past the last row every field reads as NULL, so a reader's default stays in place.
  if (eof_ || static_cast<size_t>(index) >= row_.size()) return TField(&kNullValue);
  return TField(&row_[static_cast<size_t>(index)]);
}

TField TQuery::FieldByName(const std::string& name) const {
  // The first match wins, as in "select * from JobQueue Q, JobList L" where both tables
  // carry Pallet_Number and Job_Number.
  for (int i = 0; i < FieldCount(); ++i) {
    if (EqualsNoCase(names_[static_cast<size_t>(i)], name)) return Field(i);
  }
  throw EDatabaseError("Field '" + name + "' not found (SQL: " + sql_ + ")");
}

int TQuery::ExecSQL() {
  Close();
  return db_.Execute(sql_, params_);
}

// --- Transactions whose outcome was not heard -----------------------------------------------

TTransactionOutcome AskTransactionOutcome(IConnection& conn, const std::string& xid) {
  try {
    // A number the server has not given yet is not known to it, as one too old is: asked
    // about directly, the server would refuse it with an error that a lost line cannot be
    // told from.
    auto stmt = conn.Prepare(
        "select case when asked < pg_snapshot_xmax(pg_current_snapshot()) then "
        "pg_xact_status(asked) end from (select cast(? as xid8) as asked) as q");
    stmt->Bind(1, xid);
    if (!stmt->Step()) return TTransactionOutcome::Unknown;
    const TValue answer = stmt->Column(0);
    const auto* text = std::get_if<std::string>(&answer);
    if (!text) return TTransactionOutcome::NotKnown;
    if (*text == "committed") return TTransactionOutcome::Committed;
    if (*text == "aborted") return TTransactionOutcome::Aborted;
  } catch (const EDatabaseError&) {
    // The server cannot be asked now.
  }
  return TTransactionOutcome::Unknown;
}

// --- Savepoints and the statement executor -------------------------------------------------

void RunUnderSavepoint(TDatabase& db, const std::function<void()>& work) {
  if (!db.InTransaction()) {
    work();
    return;
  }
  IConnection& conn = db.Connection();
  conn.Exec("SAVEPOINT zv_work");
  try {
    work();
  } catch (...) {
    try {
      conn.Exec("ROLLBACK TO SAVEPOINT zv_work");
      conn.Exec("RELEASE SAVEPOINT zv_work");
    } catch (const std::exception&) {
      // The work's own error is the one worth reporting; a lost line shows at the commit.
    }
    throw;
  }
  conn.Exec("RELEASE SAVEPOINT zv_work");
}

std::string ExecuteStatement(TDatabase& db, const std::string& sql,
                             const std::vector<TValue>& params) {
  bool started = false;
  try {
    if (!db.InTransaction()) {
      db.StartTransaction();
      started = true;
    }
    RunUnderSavepoint(db, [&] { db.Execute(sql, params); });
    if (started) db.Commit();
    return "";
  } catch (const std::exception& e) {
    if (started) {
      try {
        db.Rollback();
      } catch (const std::exception&) {
        // The statement's own error is the one worth reporting.
      }
    }
    return e.what();
  }
}

}  // namespace zv
