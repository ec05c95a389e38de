// System messages: how the programs of a cell tell each other about events, through the
// SystemModules and SystemMessages tables of the cell database.
#pragma once

#include "db/Database.h"
#include "platform/TimeText.h"

#include <cstdint>
#include <string>

namespace zv {

// Message numbers this module posts or obeys.
enum TSystemMessageCode : int32_t {
  kMsgNone = 0,
  kMsgCellUserChanged = 1,
  kMsgCellModeChanged = 4,
  kMsgShutdown = 11,
  kMsgRefresh = 12,
  kMsgUnitRequest = 14,
  kMsgChucksChanged = 22,
  kMsgOwnSkipped = 26,
  kMsgJobStatusBase = 100,  // + the job status
};

struct TSystemMessage {
  int32_t Message = kMsgNone;
  int32_t Cell = 0;
  int32_t Pallet = 0;
  int32_t Job = 0;
  int32_t Group = 0;
};

// Who posts or reads: the unit's SystemModules key, its computer, cell and unit.
struct TMessageParty {
  int32_t Key = 0;
  std::string Computer;
  int32_t Cell = 0;
  int32_t Unit = 0;
};

// Registers (computer, cell, unit) in SystemModules when not there yet; answers its key.
int32_t RegisterModule(TDatabase& db, const std::string& computer, int cell, int unit);
void UnregisterModule(TDatabase& db, const std::string& computer, int cell, int unit);

// Appends a message stamped with the clock. Stamps strictly increase across every poster of
// the cell, so no two messages share one and none is stamped before one already posted.
// Joins the caller's transaction when one is open. Raises on failure.
void PostSystemMessage(TDatabase& db, const TMessageParty& from, const TSystemMessage& message);

// The next message meant for `reader` after `cursor` (Message 0 when none); advances the
// cursor past every row it read.
TSystemMessage GetSystemMessage(TDatabase& db, const TMessageParty& reader, TTimeStamp& cursor);

}  // namespace zv
