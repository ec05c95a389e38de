#include "support/CellFixture.h"

#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "platform/Text.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zv::test {

namespace {

// A database name no other fixture of this run picks.
std::string FreshDatabaseName() {
  std::random_device random;
  std::ostringstream name;
  name << "zvtest_" << getpid() << "_" << std::hex << random() << random();
  return name.str();
}

}  // namespace

TDatabaseEngine TestEngine() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before a test starts its threads
  const char* engine = std::getenv("ZORVANE_DB_ENGINE");
  return engine != nullptr && EqualsNoCase(engine, "PostgreSQL") ? TDatabaseEngine::PostgreSQL
                                                                 : TDatabaseEngine::SQLCipher;
}

TTempCell::TTempCell() {
  std::string pattern = "/tmp/zvcell-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
  folder_ = std::string(buffer.data()) + "/";
  if (TestEngine() == TDatabaseEngine::PostgreSQL) {
    // The server named by the environment; a database of its own for this cell, which the
    // module and the tools started by the test find through the same environment.
    serverAdmin_ = CellDatabaseSettings(DbPath());
    if (serverAdmin_.Engine != TDatabaseEngine::PostgreSQL)
      throw std::runtime_error("ZORVANE_DB_ENGINE=PostgreSQL, yet the settings name no server");
    params_ = serverAdmin_;
    params_.Server.Name = FreshDatabaseName();
    TDatabase admin("Admin", serverAdmin_);
    admin.Open();
    admin.Connection().Exec("create database " + params_.Server.Name + " template template0");
    // NOLINTNEXTLINE(concurrency-mt-unsafe): set before the test starts its threads
    setenv("ZORVANE_PG_DATABASE", params_.Server.Name.c_str(), 1);
  } else {
    params_ = CellDatabaseParams(DbPath(), kCellKey, true);
  }
  db_ = std::make_unique<TDatabase>("ORV", params_);
  db_->Open();
  ApplyCellSchema(*db_);
  params_.CreateIfMissing = false;
}

TTempCell::~TTempCell() {
  db_.reset();
  if (params_.Engine == TDatabaseEngine::PostgreSQL) {
    try {
      TDatabase admin("Admin", serverAdmin_);
      admin.Open();
      admin.Connection().Exec("drop database if exists " + params_.Server.Name + " with (force)");
    } catch (const std::exception&) {
      // A server that is gone takes its databases with it.
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the test's threads have ended
    setenv("ZORVANE_PG_DATABASE", serverAdmin_.Server.Name.c_str(), 1);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::unique_ptr<TDatabase> TTempCell::OpenDatabase(const std::string& name) const {
  auto db = std::make_unique<TDatabase>(name, params_);
  db->Open();
  return db;
}

void TTempCell::AddConfig(int cell, int unit, const std::string& section, const std::string& item,
                          const std::string& value) {
  db_->Execute("insert into Config values(?, ?, ?, ?, ?)",
               {int64_t{cell}, int64_t{unit}, section, item, value});
}

void TTempCell::SetOption(int number, bool value) {
  db_->Execute("insert or replace into Options (Option_Number, Option_Value) values(?, ?)",
               {int64_t{number}, int64_t{value ? 1 : 0}});
}

void TTempCell::SetCellUser(const std::string& computer, const std::string& user) {
  // Twenty computer names, then twenty user names, each a length byte and 50 characters.
  TBlob block(2 * 20 * 51, 0);
  block[0] = static_cast<uint8_t>(computer.size());
  std::copy(computer.begin(), computer.end(), block.begin() + 1);
  block[20 * 51] = static_cast<uint8_t>(user.size());
  std::copy(user.begin(), user.end(), block.begin() + 20 * 51 + 1);
  db_->Execute("insert or replace into CellStatus (Cell, Unit, Status_Data) values(0, 0, ?)",
               {block});
}

int64_t QueryInt(TDatabase& db, const std::string& sql, std::vector<TValue> params) {
  TQuery q(db, sql, std::move(params));
  return q.Open() ? q.Field(0).AsInteger() : -1;
}

std::string QueryText(TDatabase& db, const std::string& sql, std::vector<TValue> params) {
  TQuery q(db, sql, std::move(params));
  return q.Open() ? q.Field(0).AsString() : "<no row>";
}

}  // namespace zv::test
