// The configuration dialog's OK: the machine group check, the save of every setting with the
// robot signal rows and the magazine rows, and the swap of the edited settings into the unit.
#include "unit/Configuration.h"

#include "config/ConfigStore.h"
#include "db/DbAccess.h"
#include "jobs/JobInfo.h"
#include "jobs/JobQueue.h"
#include "unit/Inst.h"
#include "unit/Locks.h"

#include <map>
#include <mutex>

namespace zv {

namespace {

// The chuck types of one unit as its Config rows hold them ("" without a row).
std::string StoredChuckType(TDatabase& db, int cell, int unit, const char* item) {
  TQuery q(db, "select [Value] from Config where Cell_Number = ? and Unit_Number = ? and Item = ?",
           {int64_t{cell}, int64_t{unit}, std::string(item)});
  return q.Open() ? q.Field(0).AsString() : std::string();
}

// A machine group holds units with the same chucks: the group's lowest unit sets them. An
// empty group, or one that no unit has yet, always passes. Answers "" when the group is
// valid, else the message to show.
std::string CheckMachineGroup(TDatabase& db, int cell, const std::string& group,
                              const std::string& chuck1, const std::string& chuck2) {
  if (group.empty()) return {};
  int64_t lowest = 0;
  {
    TQuery q(db,
             "select min(Unit_Number) from Config where Cell_Number = ? and "
             "Item = 'Machine Group' and [Value] = ?",
             {int64_t{cell}, group});
    if (!q.Open() || q.Field(0).IsNull()) return {};
    lowest = q.Field(0).AsInteger();
  }
  const int unit = static_cast<int>(lowest);
  if (StoredChuckType(db, cell, unit, "Chuck 1") == chuck1 &&
      StoredChuckType(db, cell, unit, "Chuck 2") == chuck2)
    return {};
  // Two lines: the window shows them in one error box with an OK button and keeps the
  // dialog open.
  return "Group " + group + " is invalid\nThe chuck configurations do not match";
}

bool HasChuck2(const std::string& chuck2Type) {
  return !chuck2Type.empty() && chuck2Type != kNoChuckType;
}

// The unit's magazine rows for its new chuck types. Each position keeps the item it holds:
// a pallet in a chuck stays there when the chuck's type is corrected.
std::string RewriteMagazine(TDatabase& db, const TProperties& p) {
  const int64_t cell = p.CellNumber;
  const int64_t unit = p.UnitNumber;
  std::map<int64_t, int64_t> items;  // position -> item
  {
    TQuery q(db,
             "select Unit_Position, Item_Number from MagazineList where Cell_Number = ? and "
             "Unit_Number = ?",
             {cell, unit});
    for (bool row = q.Open(); row; row = q.Next())
      items[q.Field(0).AsInteger()] = q.Field(1).AsInteger();
  }
  std::string error = ExecuteStatement(
      db, "delete from MagazineList where Cell_Number = ? and Unit_Number = ?", {cell, unit});
  auto insert = [&](int64_t position, const std::string& chuckType) {
    if (!error.empty()) return;
    error = ExecuteStatement(db,
                             "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, "
                             "Chuck_Type, Item_Number, Magazine) values(?, ?, ?, ?, ?, ?)",
                             {cell, unit, position, chuckType, items[position], int64_t{0}});
  };
  if (!p.Chuck1Type.empty()) insert(1, p.Chuck1Type);
  if (HasChuck2(p.Chuck2Type)) insert(2, p.Chuck2Type);
  return error;
}

// Every write of the OK in one transaction: all of it is stored or none.
std::string SaveConfiguration(TDatabase& db, const TProperties& p, bool chucksChanged) {
  std::string error;
  InJobTransaction(db, [&] {
    error = SaveProperties(p, db);
    if (error.empty()) error = SaveRobotSignals(p, db);
    if (error.empty() && chucksChanged) error = RewriteMagazine(db, p);
    return error.empty();
  });
  return error;
}

}  // namespace

std::string TInst::ApplyConfiguration(const TConfigurationEdit& edit) {
  // What is saved: the unit's properties as they are now, with the dialog's settings.
  TProperties saved;
  {
    std::lock_guard lock(InstanceLock());
    saved = Props();
  }
  const std::string liveChuck1 = saved.Chuck1Type;
  const std::string liveChuck2 = saved.Chuck2Type;
  edit.WriteSettings(saved);

  // The database work runs without the instance lock, which heartbeats need every beat.
  try {
    TDbLease lease = LeaseDatabase();
    std::string message =
        CheckMachineGroup(lease.Db(), Cell(), saved.MachineGroup, liveChuck1, liveChuck2);
    if (!message.empty()) return message;
    message = SaveConfiguration(lease.Db(), saved, edit.ChucksChanged);
    if (!message.empty()) return message;
  } catch (const EDatabaseError& e) {
    return e.what();
  }

  std::lock_guard lock(InstanceLock());
  TProperties& p = Props();
  const bool rotaryWasOn = p.RotaryControl;
  // The pages write their fields again, into the unit's properties as they are now: what a
  // beat or the operator changed elsewhere while the database was written stays.
  edit.WriteSettings(p);
  const bool rotaryTurnedOn = !rotaryWasOn && p.RotaryControl;
  FillTypeNames();
  if (rotaryTurnedOn) Reqs().RegisterIndexer = true;
  if (edit.ChucksChanged) {
    TMachineStatus& status = MStatus();
    status.StoreChuckType(1, p.Chuck1Type);
    status.StoreChuckType(2, HasChuck2(p.Chuck2Type) ? p.Chuck2Type : std::string());
    MUpdates().ChuckTypeChanged = true;
    Updates->ChucksChanged = true;
  }
  // The beat checks the configuration again; the map item shows the not-configured sign
  // until then.
  Configured = false;
  try {
    StressTestRegistration(JobOwner());
  } catch (const EDatabaseError& e) {
    // The settings are stored; the StressTest rows follow at the next OK.
    WriteLogFile(std::string("Stress test registration: ") + e.what());
  }
  LogMessage("Properties have been edited");
  return {};
}

}  // namespace zv
