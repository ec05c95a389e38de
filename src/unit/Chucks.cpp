// What sits in the unit's two chucks and how it changes: the magazine rows, the cell
// controller's pallet reports, the operator's "Set Chucks" entry, and the rules for moving a
// chuck's item by drag and drop, which end in a robot request.
#include "db/CommonServices.h"
#include "db/DataMod.h"
#include "db/DbAccess.h"
#include "platform/UiServices.h"
#include "records/Records.h"
#include "unit/DragControl.h"
#include "unit/Inst.h"
#include "unit/Locks.h"

#include <charconv>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace zv {

namespace {

constexpr const char* kBasketType = "Basket";
constexpr const char* kNoChuck = "(none)";
constexpr char kTypeSeparator = ';';
constexpr int64_t kLowestDropCellMode = 3;
constexpr int32_t kHighestDragUnit = 20;
// A drop target that never answers counts as refused after this long.
constexpr int kDropAnswerMs = 10'000;
constexpr int kDropAnswerStepMs = 250;

struct TRecordFree {
  void operator()(void* record) const noexcept { DestroyRecord(record); }
};

// The drag items alive between StartDrag and EndDrag. A control's tag is only a number: it
// is taken for a drag item only when it names one of these, so a stale or foreign tag is
// never followed and no item is freed twice.
std::mutex dragItemsMutex;
std::unordered_set<const TDragItem*> dragItems;

TDragItem* LiveDragItem(const TDragControl& control) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a control's tag is an integer by contract
  auto* item = reinterpret_cast<TDragItem*>(control.Tag());
  if (item == nullptr) return nullptr;
  std::lock_guard lock(dragItemsMutex);
  return dragItems.contains(item) ? item : nullptr;
}

void AdoptDragItem(const TDragItem* item) {
  std::lock_guard lock(dragItemsMutex);
  dragItems.insert(item);
}

// Frees the control's drag item, if it holds a live one, and clears the tag.
void ReleaseDragItem(TDragControl& control) {
  TDragItem* item = LiveDragItem(control);
  if (item == nullptr) return;
  {
    std::lock_guard lock(dragItemsMutex);
    if (dragItems.erase(item) == 0) return;
  }
  control.SetTag(0);
  DestroyRecord(item);
}

// Whether `type` is one of the types of `list` (";"-separated); a whole type list counts
// too. Names are matched whole, so "A" does not fit a chuck of type "AB".
bool TypeOccursIn(const std::string& type, const std::string& list) {
  if (type.empty()) return false;
  const std::string wrappedList = kTypeSeparator + list + kTypeSeparator;
  return wrappedList.find(kTypeSeparator + type + kTypeSeparator) != std::string::npos;
}

// The text as a whole number; -1 when it is not one.
int32_t ItemNumber(const std::string& text) {
  int32_t number = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && last == end && !text.empty() ? number : -1;
}

}  // namespace

// --- what the chucks hold -------------------------------------------------------------------

void TInst::LoadMagazine() {
  int32_t chuck1 = Status->Chuck1Item;
  int32_t chuck2 = Status->Chuck2Item;
  {
    TDbLease lease = LeaseDatabase();
    ReadMagazine(lease.Db(), Cell(), Unit(), chuck1, chuck2);
  }
  Status->Chuck1Item = chuck1;
  Status->Chuck2Item = chuck2;
}

void TInst::PalletMoved(int32_t chuck, int32_t item, const std::string& chuckType) {
  TMachineStatus& status = MStatus();
  (chuck == 2 ? status.Chuck2Item : status.Chuck1Item) = item;
  if (!chuckType.empty()) {
    const int which = chuck == 2 ? 2 : 1;
    if (chuckType != (which == 2 ? status.Chuck2Type() : status.Chuck1Type()))
      SetChuckType(which, chuckType);
    MUpdates().ChuckTypeChanged = true;
  }
  Updates->ChucksChanged = true;
  StatusDirty = true;
}

void TInst::SetChuckType(int chuck, const std::string& chuckType) {
  ExecSql(
      "update MagazineList set Chuck_Type = ? where Cell_Number = ? and Unit_Number = ? and "
      "Unit_Position = ?",
      {chuckType, int64_t{Cell()}, int64_t{Unit()}, int64_t{chuck}});
  MStatus().StoreChuckType(chuck, chuckType);
  MUpdates().ChuckTypeChanged = true;
  Updates->ChucksChanged = true;
}

bool TInst::HasSeveralTypes(int chuck) const {
  const TProperties& p = Props();
  return (chuck == 2 ? p.Chuck2Type : p.Chuck1Type).find(kTypeSeparator) != std::string::npos;
}

bool TInst::ValidateItem(const std::string& text, std::string& chuckType) {
  const int32_t number = ItemNumber(text);
  if (number < 0) return false;
  if (number == 0) return true;  // the chuck becomes empty

  TDbLease lease = LeaseDatabase();
  if (chuckType == kBasketType) {
    TQuery q(lease.Db(), "select * from BasketList where Basket_Number = ?", {int64_t{number}});
    return q.Open();
  }
  TQuery q(lease.Db(), "select Chuck_Type from PalletList where Pallet_Number = ?",
           {int64_t{number}});
  if (!q.Open()) return false;
  const std::string palletType = q.Field(0).AsString();
  if (!TypeOccursIn(palletType, chuckType)) return false;
  chuckType = palletType;
  return true;
}

void TInst::SetChucks(std::optional<TScreenPoint> chuck1Box,
                      std::optional<TScreenPoint> chuck2Box) {
  const TProperties& p = Props();
  TUiServices& ui = UiServices();
  if (p.Chuck1Type.empty() || p.Chuck2Type.empty()) {
    ui.ShowMessage("The chucks have not been configured.", TMessageKind::Warning);
    return;
  }
  for (int chuck = 1; chuck <= 2; ++chuck) {
    const std::string& configured = chuck == 2 ? p.Chuck2Type : p.Chuck1Type;
    if (chuck == 2 && configured == kNoChuck) break;

    int32_t current = 0;
    {
      TDbLease lease = LeaseDatabase();
      TQuery q(lease.Db(),
               "select Item_Number from MagazineList where Cell_Number = ? and Unit_Number = ? "
               "and Unit_Position = ?",
               {int64_t{Cell()}, int64_t{Unit()}, int64_t{chuck}});
      if (q.Open()) current = static_cast<int32_t>(q.Field(0).AsInteger());
    }

    std::string entered;
    std::string type;
    for (int value = current;;) {
      try {
        // Cancel ends the whole entry.
        if (!ui.AskNumber(configured, value, chuck == 2 ? chuck2Box : chuck1Box)) return;
      } catch (const std::exception&) {
        ui.ShowMessage("Error opening input window", TMessageKind::Error);
        return;
      }
      entered = std::to_string(value);
      type = configured;
      if (ValidateItem(entered, type)) break;
      std::string refusal = entered;
      refusal += " is not a valid pallet/tool for chuck type ";
      refusal += configured;
      ui.ShowMessage(refusal, TMessageKind::Error);
    }

    PalletMoved(chuck, current, type);
    const int32_t number = ItemNumber(entered);
    if (number != 0) {
      // An item is in one place only: it leaves every other position of its chuck type.
      ExecSql("update MagazineList set Item_Number = 0 where Item_Number = ? and Chuck_Type = ?",
              {int64_t{number}, type});
    }
    ExecSql(
        "update MagazineList set Item_Number = ? where Cell_Number = ? and Unit_Number = ? "
        "and Unit_Position = ?",
        {int64_t{number}, int64_t{Cell()}, int64_t{Unit()}, int64_t{chuck}});
    try {
      TDbLease lease = LeaseDatabase();
      PostSystemMessage(lease.Db(), MessageParty(), TSystemMessage{kMsgChucksChanged, Cell()});
    } catch (const std::exception& e) {
      WriteLogFile(std::string("Posting the magazine change failed: ") + e.what());
    }
    (chuck == 2 ? Status->Chuck2Item : Status->Chuck1Item) = number;
  }
  Updates->ChucksChanged = true;
}

// --- drag and drop --------------------------------------------------------------------------

namespace {

const std::string& ConfiguredType(const TInst& inst, int chuck) {
  return chuck == 2 ? inst.Props().Chuck2Type : inst.Props().Chuck1Type;
}

int32_t ChuckItem(const TInst& inst, int chuck) {
  return chuck == 2 ? inst.Status->Chuck2Item.load() : inst.Status->Chuck1Item.load();
}

std::string ReportedType(const TInst& inst, int chuck) {
  return chuck == 2 ? inst.MStatus().Chuck2Type() : inst.MStatus().Chuck1Type();
}

// The type text a chuck box offers to a drop: a chuck of several types that holds an item
// offers the type it has now, any other chuck its configured types.
std::string ChuckTypeText(const TInst& inst, int chuck) {
  if (inst.HasSeveralTypes(chuck) && ChuckItem(inst, chuck) > 0) return ReportedType(inst, chuck);
  return ConfiguredType(inst, chuck);
}

std::string ItemKind(int32_t item, const std::string& chuckType) {
  if (chuckType == kBasketType) return "basket";
  TDbLease lease = LeaseDatabase();
  TQuery q(lease.Db(), "select * from PalletList where Pallet_Number = ? and Visible = ?",
           {int64_t{item}, int64_t{1}});
  return q.Open() ? "pallet" : "tool";
}

// The cell's mode number; -1 unless exactly one cell status row gives it.
int64_t CellModeNumber(int cell) {
  TDbLease lease = LeaseDatabase();
  TQuery q(lease.Db(), "select Cell_Mode from CellStatus where Cell = ? and Unit = 0",
           {int64_t{cell}});
  if (!q.Open()) return -1;
  const int64_t mode = q.Field(0).AsInteger();
  return q.Next() ? -1 : mode;
}

}  // namespace

TDragItem* TInst::StartDrag(TDragControl& source) {
  // A source whose last drag never ended still holds that item: it goes first.
  ReleaseDragItem(source);

  const int chuck = source.ChuckPanel() == 2 ? 2 : 1;
  std::unique_ptr<TDragItem, TRecordFree> item(NewDragItem(!RobotAccessDenied()));
  item->Unit = Unit();
  item->Chuck = chuck;
  item->Item = ChuckItem(*this, chuck);
  std::string type = ReportedType(*this, chuck);
  if (type.empty()) type = ConfiguredType(*this, chuck);
  SetDragChuckType(item.get(), type);
  SetDragItemKind(item.get(), ItemKind(item->Item, type));

  auto refuse = [&](const char* text) {
    LogMessage(text);
    item->Allowed = 0;
  };
  if (item->Item == 0) {
    refuse("Cannot move pallet 0");
  } else if (Job) {
    refuse("Cannot move pallet while a job is running");
  } else if (!Status->Enabled || State() != StateCode(TProcessState::Ready) ||
             !MValues().AccessOK) {
    refuse("Machine is not ready for drag-n-drop");
  }
  const TProperties& p = Props();
  if (chuck == 2 && p.EmptyChuck1 && Status->Chuck1Item != 0) {
    refuse("Cannot unload chuck 2 until chuck 1 is emptied");
  } else if (chuck == 1 && p.EmptyChuck2 && Status->Chuck2Item != 0) {
    refuse("Cannot unload chuck 1 until chuck 2 is emptied");
  }

  AdoptDragItem(item.get());
  source.SetTag(reinterpret_cast<intptr_t>(item.get()));
  return item.release();
}

bool TInst::AcceptDrop(TDragControl& source, const std::string& chuckTypeHint) {
  if (!Status->Enabled || State() != StateCode(TProcessState::Ready) || Job) return false;
  const TDragItem* item = LiveDragItem(source);
  if (item == nullptr || !item->Allowed || item->Unit < 0 || item->Unit > kHighestDragUnit ||
      item->Chuck < 1)
    return false;
  if (CellModeNumber(Cell()) < kLowestDropCellMode) return false;

  const std::string type(FieldText(item->ChuckType));
  const bool sameUnit = item->Unit == Unit();
  int target = 1;
  if (!chuckTypeHint.empty()) {
    if (!TypeOccursIn(type, chuckTypeHint)) return false;
    target = TypeOccursIn(ConfiguredType(*this, 2), chuckTypeHint) ? 2 : 1;
    if (HasSeveralTypes(target) && ChuckItem(*this, target) != 0 &&
        ChuckTypeText(*this, target) != chuckTypeHint)
      return false;
  } else {
    if (sameUnit) return false;
    const bool fits1 = TypeOccursIn(type, ConfiguredType(*this, 1));
    const bool fits2 = TypeOccursIn(type, ConfiguredType(*this, 2));
    if (fits1 && fits2) return false;
    target = fits2 ? 2 : 1;
  }
  if (!TypeOccursIn(type, ConfiguredType(*this, target))) return false;
  if (HasSeveralTypes(target)) {
    const std::string reported = ReportedType(*this, target);
    if (ChuckItem(*this, target) != 0 && reported != type) return false;
    // Asked on every move over the chuck: write the type only when it changes.
    if (reported != type) SetChuckType(target, type);
  }
  return true;
}

int TInst::Drop(TDragControl& source, int targetChuck, const std::string& description) {
  const TDragItem* item = LiveDragItem(source);
  if (item == nullptr) return 0;
  const std::string type(FieldText(item->ChuckType));
  const std::string kind(FieldText(item->ItemKind));
  const int32_t dragged = item->Item;
  const int32_t fromUnit = item->Unit;
  const int32_t fromChuck = item->Chuck;
  const bool sameUnit = fromUnit == Unit();

  int target = targetChuck;
  if (target == 0) target = ChuckTypeText(*this, 1) == type ? 1 : 2;
  const int32_t occupant = ChuckItem(*this, target);

  const std::string what = kind + " " + std::to_string(dragged);
  std::string question;
  if (sameUnit) {
    question = "Move " + what + " from chuck " + std::to_string(item->Chuck) + " to chuck " +
               std::to_string(target) + "?";
  } else if (occupant == 0) {
    question = "Move " + what + " to " + Props().MachineName + "?";
  } else {
    question = "Replace " + kind + " " + std::to_string(occupant) + " with " +
               std::to_string(dragged) + " in " + Props().MachineName + "?";
  }
  // A move sets the robot going: without an answer it does not happen.
  if (!UiServices().Ask(question, false)) return -1;
  {
    std::lock_guard lock(InstanceLock());
    // The unit went on while the person thought: the move is asked for only when what the
    // question named still holds.
    const TDragItem* still = LiveDragItem(source);
    if (State() != StateCode(TProcessState::Ready) || Job || still == nullptr ||
        still->Item != dragged || still->Unit != fromUnit || still->Chuck != fromChuck ||
        ChuckItem(*this, target) != occupant)
      return -1;

    if (sameUnit) {
      if (Status->Chuck1Item == dragged) {
        MStatus().IndexHint = 2;
      } else if (Status->Chuck2Item == dragged) {
        MStatus().IndexHint = 1;
      }
    }
    TOwnedRequest request(NewUnitRequest());
    TUnitTask* task = AddTask(request.get());
    task->Action = ZV_ACTION_MOVE_ITEM;
    task->Item = static_cast<int16_t>(dragged);
    task->Chuck = static_cast<int16_t>(target);
    SetTaskChuckType(task, type);
    Reqs().Move = static_cast<int16_t>(target);
    ExpectedItem = static_cast<int16_t>(dragged);
    ChuckSelector = static_cast<int16_t>(target);
    SendRobotRequest(request.release());
  }
  FlushRobotRequests();
  return 1;
}

void TInst::EndDrag(TDragControl& source, TDragControl* target) {
  // The item stays published on the source while the target makes up its mind: a drop
  // target of the cell controller reads it from there.
  struct TRelease {
    TDragControl& Source;
    ~TRelease() { ReleaseDragItem(Source); }
  } release{source};

  const TDragItem* item = LiveDragItem(source);
  if (item == nullptr || target == nullptr) return;
  intptr_t answer = target->Tag();
  for (int waited = 0; answer == 0 && waited < kDropAnswerMs; waited += kDropAnswerStepMs) {
    Wait(kDropAnswerStepMs);
    answer = target->Tag();
  }
  if (answer > 0 && target->Window() != source.Window()) {
    // The item went to another unit or the magazine: the next beat presents the empty chuck.
    const auto chuck = static_cast<int16_t>(item->Chuck);
    Reqs().Move = static_cast<int16_t>(-chuck);
    ExpectedItem = 0;
    ChuckSelector = chuck;
  }
}

}  // namespace zv
