// Where the robot finds and leaves items: the cell database's MagazineList, whose rows are
// the machines' chucks (Magazine 0) and the storage places (Magazine 1).
#pragma once

#include "db/Database.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zv::robot {

// One position that can hold an item.
struct TPlace {
  int32_t Unit = 0;
  int32_t Position = 0;
  bool Storage = false;  // a storage place, else a machine chuck
  bool operator==(const TPlace&) const = default;
};

class TRobotMagazine {
public:
  // Opens the cell database; raises EDatabaseError when it cannot.
  TRobotMagazine(const std::string& path, const std::string& key);

  // Where an item is; a machine chuck wins over a storage place that still names it.
  std::optional<TPlace> Find(int32_t cell, int32_t item);
  // The item at a place, 0 when it is empty or unknown.
  int32_t ItemAt(int32_t cell, const TPlace& place);
  // An empty storage place: `preferred` when it is empty, else one of the item's chuck type,
  // else any; none when the storage is full.
  std::optional<TPlace> FreeStoragePlace(int32_t cell, const std::string& chuckType,
                                         const std::optional<TPlace>& preferred);
  // Moves an item in one transaction; an absent place is the robot's gripper. A machine chuck
  // without a row gets one. A storage place is chosen inside the transaction, since the robots
  // of a cell's other hosts share the storage: `to` when it is still empty, else as
  // FreeStoragePlace chooses for `storageType`. Answers where the item went; raises
  // EDatabaseError, changing nothing, when the storage is full.
  std::optional<TPlace> Transfer(int32_t cell, int32_t item, const std::optional<TPlace>& from,
                                 const std::optional<TPlace>& to, const std::string& chuckType,
                                 const std::string& storageType);

private:
  // The item of the place's row; none without a row.
  std::optional<int32_t> RowItem(int32_t cell, const TPlace& place);
  void Store(int32_t cell, const TPlace& place, int32_t item, const std::string& chuckType);
  std::unique_ptr<TDatabase> db_;
};

}  // namespace zv::robot
