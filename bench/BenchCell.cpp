#include "BenchCell.h"

#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "jobs/JobHistory.h"
#include "jobs/JobInfo.h"
#include "platform/Text.h"

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zv::bench {

namespace {

// Rows a multi-row insert carries: well inside the 999 values the embedded engine binds
// into one statement.
constexpr int kRowsPerInsert = 100;

// The value of a setting the server cases cannot do without.
std::string RequiredSetting(const char* name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the benchmarks start their threads
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    throw std::runtime_error(std::string(name) +
                             " is not set: the PostgreSQL cases need a database server; run "
                             "the benchmarks as scripts/with-postgres <benchmark program>");
  return value;
}

std::optional<std::string> Environment(const char* name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the benchmarks start their threads
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void RestoreEnvironment(const char* name, const std::optional<std::string>& value) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the benchmark's threads have ended
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

// A database name that no other cell of this run, nor of another run on the same
// server, picks.
std::string FreshDatabaseName() {
  std::random_device random;
  std::ostringstream name;
  name << "zvbench_" << getpid() << "_" << std::hex << random() << random();
  return name.str();
}

// Inserts `count` rows, kRowsPerInsert a statement: `head` is "insert into T (columns)
// values", `marks` one row's "(?, ...)", and `row(i, params)` appends row i's values.
void InsertRows(TDatabase& db, const std::string& head, const std::string& marks, int count,
                const std::function<void(int, std::vector<TValue>&)>& row) {
  std::string sql;
  int rowsInSql = 0;
  std::vector<TValue> params;
  for (int first = 0; first < count; first += kRowsPerInsert) {
    const int rows = std::min(kRowsPerInsert, count - first);
    if (rows != rowsInSql) {
      sql = head;
      for (int i = 0; i < rows; ++i) sql += (i == 0 ? " " : ", ") + marks;
      rowsInSql = rows;
    }
    params.clear();
    for (int i = first; i < first + rows; ++i) row(i, params);
    db.Execute(sql, params);
  }
}

}  // namespace

const char* EngineName(TDatabaseEngine engine) {
  return engine == TDatabaseEngine::PostgreSQL ? "PostgreSQL" : "SQLCipher";
}

TDatabaseParams ServerFromEnvironment() {
  TDatabaseParams params;
  params.Engine = TDatabaseEngine::PostgreSQL;
  params.Server.Host = RequiredSetting("ZORVANE_PG_HOST");
  const std::string port = RequiredSetting("ZORVANE_PG_PORT");
  const auto number = ParseInteger(port);
  if (!number || *number < 1 || *number > 65535)
    throw std::runtime_error("ZORVANE_PG_PORT \"" + port + "\" is not a port number (1-65535)");
  params.Server.Port = static_cast<int>(*number);
  params.Server.User = RequiredSetting("ZORVANE_PG_USER");
  params.Server.Name = RequiredSetting("ZORVANE_PG_DATABASE");
  if (auto mode = Environment("ZORVANE_PG_SSLMODE"); mode && !mode->empty())
    params.Server.TlsMode = *mode;
  // A server may trust its loopback clients: the password alone may be missing.
  params.Password = Environment("ZORVANE_PG_PASSWORD").value_or("");
  return params;
}

TBenchCell::TBenchCell(TBaseFolder base, TDatabaseEngine engine)
    : base_(base == TBaseFolder::ThisCell) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zvbench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern + "/";
  // NOLINTNEXTLINE(concurrency-mt-unsafe): set before the benchmark starts its threads
  if (base_) setenv("MARROWBY_BASE", folder_.c_str(), 1);
  try {
    if (engine == TDatabaseEngine::PostgreSQL)
      CreateServerDatabase();
    else
      params_ =
          CellDatabaseParams(folder_ + "ORV.db", base_ ? CellDatabaseKey() : "bench-key", true);
    db_ = std::make_unique<TDatabase>("ORV", params_);
    db_->Open();
    ApplyCellSchema(*db_);
    params_.CreateIfMissing = false;
    db_->Execute("insert into Options (Option_Number, Option_Value) values(?, 1)",
                 {int64_t{kOptionJobHistory}});
  } catch (...) {
    db_.reset();
    Remove();
    throw;
  }
}

TBenchCell::~TBenchCell() {
  db_.reset();
  Remove();
}

void TBenchCell::Remove() noexcept {
  if (params_.Engine == TDatabaseEngine::PostgreSQL) DropServerDatabase();
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the benchmark's threads have ended
  if (base_) unsetenv("MARROWBY_BASE");
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void TBenchCell::CreateServerDatabase() {
  serverAdmin_ = ServerFromEnvironment();
  TDatabaseParams cell = serverAdmin_;
  cell.Server.Name = FreshDatabaseName();
  TDatabase admin("Admin", serverAdmin_);
  admin.Open();
  admin.Connection().Exec("create database " + cell.Server.Name + " template template0");
  params_ = cell;  // from here on the cell has a database to drop
  if (base_) {
    // The module's cell settings name the engine and the database; the rest of the server's
    // settings are already in the environment.
    savedEngine_ = Environment("ZORVANE_DB_ENGINE");
    savedServerDatabase_ = Environment("ZORVANE_PG_DATABASE");
    // NOLINTBEGIN(concurrency-mt-unsafe): set before the benchmark starts its threads
    setenv("ZORVANE_DB_ENGINE", EngineName(TDatabaseEngine::PostgreSQL), 1);
    setenv("ZORVANE_PG_DATABASE", params_.Server.Name.c_str(), 1);
    // NOLINTEND(concurrency-mt-unsafe)
  }
}

void TBenchCell::DropServerDatabase() noexcept {
  if (base_) {
    RestoreEnvironment("ZORVANE_DB_ENGINE", savedEngine_);
    RestoreEnvironment("ZORVANE_PG_DATABASE", savedServerDatabase_);
  }
  try {
    TDatabase admin("Admin", serverAdmin_);
    admin.Open();
    admin.Connection().Exec("drop database if exists " + params_.Server.Name + " with (force)");
  } catch (const std::exception&) {
    // A server that is gone takes its databases with it.
  }
}

std::unique_ptr<TDatabase> TBenchCell::OpenDatabase(const std::string& name) const {
  auto db = std::make_unique<TDatabase>(name, params_);
  db->Open();
  return db;
}

void TBenchCell::FillQueue(int rows, const std::string& queuedType, int queued) {
  const int pallets = std::min(1000, rows / 10);
  const auto isQueued = [&](int i) { return i >= rows - queued; };
  db_->StartTransaction();
  try {
    InsertRows(*db_, "insert into PalletList (Pallet_Number, Chuck_Type) values", "(?, 'EROWA')",
               pallets,
               [](int i, std::vector<TValue>& params) { params.emplace_back(int64_t{i + 1}); });
    InsertRows(*db_,
               "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Job_Type, "
               "Part_Number, Est_Seconds) values",
               "(?, ?, ?, ?, 'PART', '600')", rows, [&](int i, std::vector<TValue>& params) {
                 params.insert(params.end(), {int64_t{i % 30000}, int64_t{1 + i % pallets},
                                              int64_t{1 + i / pallets},
                                              std::string(isQueued(i) ? queuedType : kJobType)});
               });
    InsertRows(*db_,
               "insert into JobList (Pallet_Number, Job_Number, Job_Status, Priority, [Order]) "
               "values",
               "(?, ?, ?, 'Normal', ?)", rows, [&](int i, std::vector<TValue>& params) {
                 const int job = 1 + i / pallets;
                 params.insert(params.end(), {int64_t{1 + i % pallets}, int64_t{job},
                                              int64_t{isQueued(i) ? kJobQueued : kJobCompleted},
                                              std::to_string(job)});
               });
    db_->Commit();
  } catch (...) {
    try {
      db_->Rollback();
    } catch (const std::exception&) {
      // The failure that stopped the filling is the one to report.
    }
    throw;
  }
  // A server keeps its tables' statistics itself, a busy cell's long since; a table filled
  // a moment ago has none yet, and its planner would be guessing.
  if (params_.Engine == TDatabaseEngine::PostgreSQL) db_->Connection().Exec("analyze");
}

}  // namespace zv::bench
