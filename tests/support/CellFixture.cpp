#include "support/CellFixture.h"

#include "db/CellSchema.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace zv::test {

TTempCell::TTempCell() {
  std::string pattern = "/tmp/zvcell-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
  folder_ = std::string(buffer.data()) + "/";
  db_ = std::make_unique<TDatabase>("ORV", CellDatabaseParams(DbPath(), kCellKey, true));
  db_->Open();
  ApplyCellSchema(*db_);
}

TTempCell::~TTempCell() {
  db_.reset();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::unique_ptr<TDatabase> TTempCell::OpenDatabase(const std::string& name) const {
  auto db = std::make_unique<TDatabase>(name, CellDatabaseParams(DbPath(), kCellKey, false));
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
