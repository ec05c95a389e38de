// MagazineList bookkeeping of the robot stand-in.
#include "RobotMagazine.h"

#include "db/CommonServices.h"

namespace zv::robot {

namespace {

// Reads the current row of a query whose first three columns are Unit_Number, Unit_Position and
// Magazine; any nonzero Magazine counts as storage.
TPlace PlaceOf(TQuery& q) {
  return TPlace{static_cast<int32_t>(q.Field(0).AsInteger()),
                static_cast<int32_t>(q.Field(1).AsInteger()), q.Field(2).AsInteger() != 0};
}

}  // namespace

TRobotMagazine::TRobotMagazine(const std::string& path, const std::string& key) {
  // The host names the file and its key; the cell's settings say whether the cell database
  // is that file or lives on a database server.
  TDatabaseParams params = CellDatabaseSettings(path);
  // Only an SQLCipher file takes the key; no other engine uses it.
  if (params.Engine == TDatabaseEngine::SQLCipher) params.Password = key;
  db_ = std::make_unique<TDatabase>("Robot", params);
  db_->Open();
}

std::optional<TPlace> TRobotMagazine::Find(int32_t cell, int32_t item) {
  // Item 0 marks an empty place, so 0 and negative numbers are never looked up.
  if (item <= 0) return std::nullopt;
  // Ordering by Magazine puts chuck rows (0) before storage rows (1). So when unit 3 chuck 2 and a
  // storage row both name item 7, the chuck is answered.
  TQuery q(*db_,
           "select Unit_Number, Unit_Position, Magazine from MagazineList where Cell_Number = ? "
           "and Item_Number = ? order by Magazine, Unit_Number, Unit_Position",
           {int64_t{cell}, int64_t{item}});
  if (!q.Open()) return std::nullopt;
  return PlaceOf(q);
}

std::optional<int32_t> TRobotMagazine::RowItem(int32_t cell, const TPlace& place) {
  TQuery q(*db_,
           "select Item_Number from MagazineList where Cell_Number = ? and Unit_Number = ? and "
           "Unit_Position = ? and Magazine = ?",
           {int64_t{cell}, int64_t{place.Unit}, int64_t{place.Position},
            int64_t{place.Storage ? 1 : 0}});
  if (!q.Open()) return std::nullopt;
  return static_cast<int32_t>(q.Field(0).AsInteger());
}

int32_t TRobotMagazine::ItemAt(int32_t cell, const TPlace& place) {
  // A missing row and an empty row both give 0 here.
  return RowItem(cell, place).value_or(0);
}

std::optional<TPlace> TRobotMagazine::FreeStoragePlace(int32_t cell, const std::string& chuckType,
                                                       const std::optional<TPlace>& preferred) {
  // RowItem answers none for a place without a row, and none does not equal 0, so such a preferred
  // place is passed over.
  if (preferred && preferred->Storage && RowItem(cell, *preferred) == 0) return preferred;
  // Empty storage rows of the wanted chuck type sort first: asked for type "A", an empty A row at
  // unit 2 beats an empty B row at unit 1.
  TQuery q(*db_,
           "select Unit_Number, Unit_Position, Magazine from MagazineList where Cell_Number = ? "
           "and Magazine = 1 and Item_Number = 0 order by case when Chuck_Type = ? then 0 else 1 "
           "end, Unit_Number, Unit_Position",
           {int64_t{cell}, chuckType});
  if (!q.Open()) return std::nullopt;
  return PlaceOf(q);
}

std::optional<TPlace> TRobotMagazine::Transfer(int32_t cell, int32_t item,
                                               const std::optional<TPlace>& from,
                                               const std::optional<TPlace>& to,
                                               const std::string& chuckType,
                                               const std::string& storageType) {
  // The transaction takes the cell's write lock first: another robot's choice is committed
  // before this one looks, or made after this one is.
  db_->StartTransaction();
  try {
    std::optional<TPlace> place = to;
    // Only a storage target is chosen again here. A chuck target is kept as given, and an absent
    // one means the gripper.
    if (to && to->Storage) {
      place = FreeStoragePlace(cell, storageType, to);
      if (!place) throw EDatabaseError("no storage place is free for item " + std::to_string(item));
    }
    // The source is emptied before the target is filled; with no source only the target is
    // written.
    if (from) Store(cell, *from, 0, chuckType);
    if (place) Store(cell, *place, item, chuckType);
    db_->Commit();
    return place;
  } catch (...) {
    db_->Rollback();
    throw;
  }
}

void TRobotMagazine::Store(int32_t cell, const TPlace& place, int32_t item,
                           const std::string& chuckType) {
  const int64_t magazine = place.Storage ? 1 : 0;
  const int changed = db_->Execute(
      "update MagazineList set Item_Number = ? where Cell_Number = ? and Unit_Number = ? and "
      "Unit_Position = ? and Magazine = ?",
      {int64_t{item}, int64_t{cell}, int64_t{place.Unit}, int64_t{place.Position}, magazine});
  // A machine chuck without a row gets one with the given chuck type; a storage place without a
  // row is not written.
  if (changed == 0 && !place.Storage) {
    db_->Execute(
        "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, Chuck_Type, "
        "Item_Number, Magazine) values(?, ?, ?, ?, ?, 0)",
        {int64_t{cell}, int64_t{place.Unit}, int64_t{place.Position}, chuckType, int64_t{item}});
  }
}

}  // namespace zv::robot
