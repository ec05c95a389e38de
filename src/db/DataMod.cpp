// Opening the databases, the windows' table queries and the magazine read.
#include "db/DataMod.h"

#include "db/CommonServices.h"
#include "platform/Paths.h"
#include "platform/UiServices.h"

#include <algorithm>
#include <atomic>

namespace zv {

namespace {

const char* const kActionsTable = "Actions";
const char* const kAlarmLogTable = "AlarmLog";
const char* const kActionsSchema =
    "create table if not exists Actions (Number INTEGER PRIMARY KEY, Attended INTEGER, "
    "Unattended INTEGER, Description TEXT)";

// The registered data module, read by DM() from any thread. SetDM's release store pairs with DM's
// acquire load, so a reader sees a fully built TDM.
std::atomic<TDM*> currentDM{nullptr};

}  // namespace

// Joins the lines with newlines, without a trailing newline.
std::string TTableQuery::Text() const {
  std::string text;
  for (const auto& line : Lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

void TTableQuery::SetFilter(const std::string& whereLine, std::vector<TValue> params) {
  if (Lines.size() < 2) Lines.resize(2);
  Lines[1] = whereLine;
  Params = std::move(params);
}

// With a primary key on Cell and a descending Unit, the lines are the select, "where 1 = 1" and
// "order by [Cell], [Unit] desc". A table without a key gets only the select line.
std::vector<std::string> TableQueryLines(TDatabase& db, const std::string& table) {
  // Names are bracketed: a table or key may be named by a reserved word ("Order", "Group").
  std::vector<std::string> lines{"select * from [" + table + "]"};
  const TIndexInfo primary = db.PrimaryIndex(table);
  if (primary.Exists()) {
    std::string order;
    for (const auto& field : primary.Fields) {
      if (!order.empty()) order += ", ";
      order += "[" + field + "]";
      if (std::find(primary.DescFields.begin(), primary.DescFields.end(), field) !=
          primary.DescFields.end())
        order += " desc";
    }
    lines.push_back("where 1 = 1");
    lines.push_back("order by " + order);
  }
  return lines;
}

// Opening a throwaway probe proves the text runs. Active stays false on any exception, and when
// showError is set the module asks to terminate.
bool OpenTableQuery(TTableQuery& query, TDatabase& db, const std::string& table, bool showError) {
  query.Db = &db;
  query.Active = false;
  try {
    query.Lines = TableQueryLines(db, table);
    query.Params.clear();
    TQuery probe(db, query.Text());
    probe.Open();
    query.Active = true;
    return true;
  } catch (const std::exception&) {
    if (showError) {
      UiServices().ShowMessage(table + " is not active!", TMessageKind::Error);
      UiServices().RequestTerminate(table + " is not active!");
    }
    return false;
  }
}

// The outputs are left untouched when no row matches. A row with position 1 or 2 overwrites the
// matching output, so a later row wins, and other positions are ignored.
void ReadMagazine(TDatabase& db, int cell, int unit, int32_t& chuck1Item, int32_t& chuck2Item) {
  TQuery q(db,
           "select Item_Number, Unit_Position from MagazineList where Cell_Number = ? and "
           "Unit_Number = ?",
           {int64_t{cell}, int64_t{unit}});
  for (bool row = q.Open(); row; row = q.Next()) {
    const auto item = static_cast<int32_t>(q.FieldByName("Item_Number").AsInteger());
    switch (q.FieldByName("Unit_Position").AsInteger()) {
      case 1: chuck1Item = item; break;
      case 2: chuck2Item = item; break;
      default: break;
    }
  }
}

TDM::TDM() = default;

// The shared database is cleared only when this instance is the registered one, so destroying
// another TDM leaves the current one's database alone.
TDM::~TDM() {
  if (currentDM.load() == this) SetSharedDatabase(nullptr);
  session_.CloseAll();
  defaultSession_.CloseAll();
}

TDatabase& TDM::Database() {
  if (!database_) throw EDatabaseError("The cell database is not open");
  return *database_;
}

// The lock moves into the lease, so other callers wait until the lease is released.
TDbLease TDM::LeaseLocalDatabase() {
  std::unique_lock lock(localMutex_);
  if (!localDatabase_) throw EDatabaseError("The module database is not open");
  return TDbLease(*localDatabase_, std::move(lock));
}

// `create` is left at its default, so the cell database is opened but never created here.
TDatabaseParams TDM::CellDatabaseParams() const { return CellDatabaseSettings(cellDatabaseFile_); }

void TDM::OpenDatabases(const std::string& moduleFolder, const std::string& cellDataFolder,
                        int32_t hostValue, int32_t /*reserved*/) {
  hostValue_ = hostValue;
  moduleFolder_ = IncludeTrailingSeparator(moduleFolder);
  cellDataFolder_ = IncludeTrailingSeparator(cellDataFolder);
  cellDatabaseFile_ = cellDataFolder_ + "ORV.db";

  // The local database opens first, because its Actions table is created there before the Actions
  // query is probed.
  OpenLocalDatabase();
  OpenTableQuery(queryActions_, *localDatabase_, kActionsTable, true);

  database_ = &session_.AddDatabase("ORV", CellDatabaseParams());
  database_->Open();
  // The database is shared before the alarm log query opens, so other users can reach it from this
  // point on.
  SetSharedDatabase(database_);
  OpenTableQuery(queryAlarmLog_, *database_, kAlarmLogTable, true);
}

void TDM::OpenLocalDatabase() {
  TDatabaseParams params;
  params.FileName = moduleFolder_ + "Zorvane.db";
  params.CreateIfMissing = true;
  std::lock_guard lock(localMutex_);
  localDatabase_ = &defaultSession_.AddDatabase("Local", params);
  localDatabase_->Open();
  // This runs before the Actions query opens, so a new local file always has the table.
  localDatabase_->Connection().Exec(kActionsSchema);
  // Compaction keeps the file small; a failure (another process has it open) is harmless.
  try {
    localDatabase_->Connection().Exec("vacuum");
  } catch (const EDatabaseError&) {
  }
}

// Throws when no data module is registered, so a caller never gets a null reference.
TDM& DM() {
  TDM* dm = currentDM.load(std::memory_order_acquire);
  if (!dm) throw EDatabaseError("The data module does not exist");
  return *dm;
}

void SetDM(TDM* dm) { currentDM.store(dm, std::memory_order_release); }

}  // namespace zv
