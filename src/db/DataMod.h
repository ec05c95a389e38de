// The data module: the one object through which the module reaches its two databases (the
// shared cell database "ORV.db" and the module's own "Zorvane.db"), with the folders given
// by the cell controller. It loads no library: the rotary table's binding is the module
// object's (links/IndexerBinding.h).
#pragma once

#include "db/Database.h"
#include "db/DbAccess.h"

#include <zorvane/Zorvane.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv {

// A query kept for a window: "select * from T", a filter line, and the primary-key order.
struct TTableQuery {
  TDatabase* Db = nullptr;
  std::vector<std::string> Lines;  // [0] select, [1] filter ("where 1 = 1"), [2] order (optional)
  std::vector<TValue> Params;      // values of the filter line's placeholders
  bool Active = false;
  std::string Text() const;
  // Replaces the filter line (and its values), keeping the order.
  void SetFilter(const std::string& whereLine, std::vector<TValue> params);
};

// Builds the table query's lines from the table's primary index: "order by A, B desc".
std::vector<std::string> TableQueryLines(TDatabase& db, const std::string& table);
// Fills `query` for `table` and opens it once to prove it works. On failure, with
// `showError`, tells the person "<table> is not active!" and asks the host to stop.
bool OpenTableQuery(TTableQuery& query, TDatabase& db, const std::string& table, bool showError);

// The cell option that gives the cell a rotary table (the indexer library is loaded).
inline constexpr int kOptionRotaryTable = 6;

// Reads which pallets sit in a unit's chucks from MagazineList; positions other than 1 and
// 2 leave the values as they are.
void ReadMagazine(TDatabase& db, int cell, int unit, int32_t& chuck1Item, int32_t& chuck2Item);

class TDM {
public:
  TDM();
  ~TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  // Opens both databases. Raises EDatabaseError when a database cannot be opened.
  void OpenDatabases(const std::string& moduleFolder, const std::string& cellDataFolder,
                     int32_t hostValue, int32_t reserved);

  const std::string& ModuleFolder() const { return moduleFolder_; }
  const std::string& CellDataFolder() const { return cellDataFolder_; }
  const std::string& CellDatabaseFile() const { return cellDatabaseFile_; }
  int32_t HostValue() const { return hostValue_; }
  bool Opened() const { return database_ != nullptr && database_->Connected(); }

  // The shared "ORV" connection (threads without their own take it through LeaseDatabase).
  TDatabase& Database();
  // The module's own database; it is shared by every thread, one at a time.
  TDbLease LeaseLocalDatabase();
  TTableQuery& QueryActions() { return queryActions_; }
  TTableQuery& QueryAlarmLog() { return queryAlarmLog_; }

  // Parameters to open another connection to the cell database (a heartbeat's own).
  TDatabaseParams CellDatabaseParams() const;

private:
  void OpenLocalDatabase();

  std::string moduleFolder_;
  std::string cellDataFolder_;
  std::string cellDatabaseFile_;
  int32_t hostValue_ = 0;
  TSession session_{"ORV"};
  TSession defaultSession_{"Default"};
  TDatabase* database_ = nullptr;
  TDatabase* localDatabase_ = nullptr;
  std::recursive_mutex localMutex_;
  TTableQuery queryActions_;
  TTableQuery queryAlarmLog_;
};

// The module's data module; exists from library load to unload.
TDM& DM();
void SetDM(TDM* dm);

}  // namespace zv
