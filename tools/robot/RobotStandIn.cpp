// The robot stand-in's work: requests are taken in order, except that one whose items are
// not where they can be fetched yet (a pallet still in another machine, a full storage) lets
// later units' requests go first, as a robot's scheduler would. A task becomes a plan of
// machine visits; each visit asks the unit, enters, moves the items and leaves on its own
// timing.
#include "RobotStandIn.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <utility>

namespace zv::robot {

namespace {

// A fault shortens a visit to well under the one second it promises.
constexpr int kEarlyLeaveMs = 300;
// How often idle units are looked at for a chuck prepared to be emptied unasked.
constexpr int kUnloadOfferMs = 500;

// The robot's own record of an unload that no unit requested: made and freed here, with the
// same layout and freeing path as a unit's request, so the work queue treats both alike.
void ZV_CALL DestroyOwnTask(void* self) { std::free(self); }
void ZV_CALL DestroyOwnRequest(void* self) {
  auto* request = static_cast<TUnitRequest*>(self);
  if (request->Tasks != nullptr) {
    std::free(request->Tasks->Items);
    std::free(request->Tasks);
  }
  std::free(request);
}
const TClassRef kOwnTaskClass{"TUnitTask", sizeof(TUnitTask), DestroyOwnTask};
const TClassRef kOwnRequestClass{"TUnitRequest", sizeof(TUnitRequest), DestroyOwnRequest};
const TClassRef kOwnListClass{"TList", sizeof(TList), nullptr};

TUnitRequest* OwnUnloadRequest(int32_t cell, int32_t unit, int32_t chuck) {
  auto* task = static_cast<TUnitTask*>(std::calloc(1, sizeof(TUnitTask)));
  auto* list = static_cast<TList*>(std::calloc(1, sizeof(TList)));
  auto* items = static_cast<void**>(std::calloc(1, sizeof(void*)));
  auto* request = static_cast<TUnitRequest*>(std::calloc(1, sizeof(TUnitRequest)));
  if (!task || !list || !items || !request) {
    std::free(task);
    std::free(list);
    std::free(items);
    std::free(request);
    throw std::bad_alloc();
  }
  task->ClassRef = &kOwnTaskClass;
  task->Priority = ZV_PRIORITY_NORMAL;
  task->Action = ZV_ACTION_TAKE_ITEM;
  task->Chuck = static_cast<int16_t>(chuck);
  items[0] = task;
  list->ClassRef = &kOwnListClass;
  list->Count = 1;
  list->Items = items;
  request->ClassRef = &kOwnRequestClass;
  request->Cell = cell;
  request->Unit = unit;
  request->Tasks = list;
  return request;
}

std::string Text(const char* field) { return field != nullptr ? field : ""; }

std::string Where(const std::optional<TPlace>& place) {
  if (!place) return "the gripper";
  if (place->Storage) return "storage " + std::to_string(place->Position);
  return "unit " + std::to_string(place->Unit) + " chuck " + std::to_string(place->Position);
}

}  // namespace

TRobotStandIn::TRobotStandIn() = default;

// Requests still held here at process exit are left alone: their Destroy functions live in
// the machine module, which may already be gone. Hosts detach before unloading it.
TRobotStandIn::~TRobotStandIn() = default;

void TRobotStandIn::Queue(TUnitRequest* request) {
  if (request == nullptr) return;
  std::lock_guard lock(mutex_);
  incoming_.push_back(request);
}

bool TRobotStandIn::Attach(const TRobotHostApi& api) {
  // Requests that came before the robot was bound stay queued for it.
  if (attached_) Detach();
  if (api.ReadyForRobot == nullptr || api.RobotSignalChanged == nullptr ||
      api.PalletMoved == nullptr || api.CellDatabase == nullptr || api.UnitCount < 0 ||
      (api.UnitCount > 0 && api.Units == nullptr))
    return false;
  api_ = api;
  try {
    magazine_ = std::make_unique<TRobotMagazine>(api.CellDatabase, Text(api.CellDatabaseKey));
  } catch (const std::exception& e) {
    Log(std::string("robot: cannot open the cell database: ") + e.what());
    api_ = TRobotHostApi{};
    return false;
  }
  // The texts are the host's: keep nothing that points into them.
  api_.CellDatabase = nullptr;
  api_.CellDatabaseKey = nullptr;
  api_.Units = nullptr;
  units_.assign(api.Units, api.Units + api.UnitCount);
  attached_ = true;
  lastUnloadOffer_ = TSteadyClock::now();
  // A robot that is there gives every unit access to it.
  for (const TRobotUnit& unit : units_) {
    TRobotSignalReply reply{};
    api_.RobotSignalChanged(unit.Cell, unit.Unit, unit.AccessSignal, 0, 1, &reply);
  }
  return true;
}

void TRobotStandIn::Detach() {
  if (attached_ && active_ && (active_->Phase == TPhase::Enter || active_->Phase == TPhase::Leave))
    SetArm(active_->Work->Request->Cell, active_->Visits[active_->Visit].Unit, false);
  active_.reset();
  DrainIncoming();
  for (TWork& work : work_) Free(work.Request);
  work_.clear();
  origins_.clear();
  magazine_.reset();
  units_.clear();
  attached_ = false;
  api_ = TRobotHostApi{};
}

void TRobotStandIn::SetTimings(const TRobotTimings& timings) {
  std::lock_guard lock(mutex_);
  timings_ = timings;
}

void TRobotStandIn::SetFault(int32_t fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

int32_t TRobotStandIn::Pending() {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(incoming_.size() + work_.size());
}

void TRobotStandIn::Poll() {
  if (!attached_) return;
  DrainIncoming();
  const auto now = TSteadyClock::now();
  if (!active_) StartNext(now);
  if (active_) Advance(now);
}

void TRobotStandIn::DrainIncoming() {
  std::vector<TUnitRequest*> arrived;
  {
    std::lock_guard lock(mutex_);
    arrived.swap(incoming_);
  }
  const auto now = TSteadyClock::now();
  for (TUnitRequest* request : arrived) work_.push_back(TWork{request, 0, now});
}

void TRobotStandIn::StartNext(TSteadyClock::time_point now) {
  int32_t giveUpMs = 0;
  {
    std::lock_guard lock(mutex_);
    giveUpMs = timings_.GiveUpMs;
  }
  // A unit's requests stay in their order: one that waits holds back the unit's later ones.
  std::set<std::pair<int32_t, int32_t>> waitingUnits;
  for (auto it = work_.begin(); it != work_.end();) {
    TWork& work = *it;
    const TUnitRequest& request = *work.Request;
    const int32_t taskCount = request.Tasks != nullptr ? request.Tasks->Count : 0;
    if (work.NextTask >= taskCount) {
      Free(work.Request);
      it = work_.erase(it);
      continue;
    }
    const std::pair unitKey{request.Cell, request.Unit};
    if (waitingUnits.contains(unitKey)) {
      ++it;
      continue;
    }
    if (Served(request.Cell, request.Unit) == nullptr) {
      Drop(it++, "the robot does not serve this unit");
      continue;
    }
    const auto* task = static_cast<const TUnitTask*>(request.Tasks->Items[work.NextTask]);
    std::optional<std::vector<TVisit>> visits = Plan(request.Cell, request.Unit, *task);
    if (visits && visits->empty()) {
      ++work.NextTask;  // already done: look at the request's next task
      work.WaitingSince = now;
      continue;
    }
    if (visits && AskReady(request.Cell, visits->front())) {
      active_ = TActive{it, std::move(*visits), 0, TPhase::Travel, now};
      return;
    }
    if (now - work.WaitingSince > Ms(giveUpMs)) {
      Drop(it++, "gave up waiting");
      continue;
    }
    waitingUnits.insert(unitKey);
    ++it;
  }
  OfferUnrequestedUnload(now);
}

void TRobotStandIn::OfferUnrequestedUnload(TSteadyClock::time_point now) {
  if (now - lastUnloadOffer_ < Ms(kUnloadOfferMs)) return;
  lastUnloadOffer_ = now;
  for (const TRobotUnit& unit : units_) {
    // A unit with requests of its own is served through them.
    const bool busy = std::any_of(work_.begin(), work_.end(), [&](const TWork& w) {
      return w.Request->Cell == unit.Cell && w.Request->Unit == unit.Unit;
    });
    if (busy) continue;
    for (int32_t chuck : {1, 2}) {
      if (magazine_->ItemAt(unit.Cell, TPlace{unit.Unit, chuck, false}) == 0) continue;
      // Only a unit that is prepared to be served answers yes (and starts unloading).
      if (api_.ReadyForRobot(unit.Cell, unit.Unit, chuck) == 0) break;
      Log("robot: unit " + std::to_string(unit.Unit) + " is ready to be unloaded");
      work_.push_front(TWork{OwnUnloadRequest(unit.Cell, unit.Unit, chuck), 0, now});
      return;
    }
  }
}

std::optional<std::vector<TVisit>> TRobotStandIn::Plan(int32_t cell, int32_t unit,
                                                       const TUnitTask& task) {
  const TPlace chuck{unit, std::max<int32_t>(1, task.Chuck), false};
  const std::string type = Text(task.ChuckType);
  auto origin = [&](int32_t item) -> std::optional<TPlace> {
    const auto found = origins_.find(item);
    if (found == origins_.end()) return std::nullopt;
    return found->second;
  };

  if (task.Action == ZV_ACTION_TAKE_ITEM) {
    const int32_t item = magazine_->ItemAt(cell, chuck);
    if (item == 0) return std::vector<TVisit>{};
    const std::optional<TPlace> place = magazine_->FreeStoragePlace(cell, type, origin(item));
    if (!place) return std::nullopt;
    return std::vector<TVisit>{{unit, chuck.Position, {TTransfer{chuck, place, item, "", type}}}};
  }
  if (task.Action != ZV_ACTION_BRING_ITEM && task.Action != ZV_ACTION_MOVE_ITEM) {
    Log("robot: unit " + std::to_string(unit) + ": action " + std::to_string(task.Action) +
        " is not a robot action, skipped");
    return std::vector<TVisit>{};
  }

  const int32_t item = task.Item;
  const std::optional<TPlace> where = magazine_->Find(cell, item);
  if (!where) return std::nullopt;  // not in the cell (yet)
  if (*where == chuck) return std::vector<TVisit>{};

  std::vector<TVisit> visits;
  std::optional<TPlace> from = where;
  if (ServedChuck(cell, where)) {
    // A load waits until the other machine has given the item back; a move fetches it.
    if (task.Action == ZV_ACTION_BRING_ITEM) return std::nullopt;
    if (where->Unit != unit) {
      visits.push_back(TVisit{where->Unit, where->Position, {TTransfer{where, {}, item, "", ""}}});
      from.reset();
    }
  }
  TVisit visit{unit, chuck.Position, {}};
  const int32_t occupant = magazine_->ItemAt(cell, chuck);
  if (occupant != 0) {
    const std::optional<TPlace> place = magazine_->FreeStoragePlace(cell, "", origin(occupant));
    if (!place) return std::nullopt;
    visit.Transfers.push_back(TTransfer{chuck, place, occupant, "", ""});
  }
  visit.Transfers.push_back(TTransfer{from, chuck, item, type, ""});
  visits.push_back(std::move(visit));
  return visits;
}

bool TRobotStandIn::AskReady(int32_t cell, const TVisit& visit) {
  return api_.ReadyForRobot(cell, visit.Unit, visit.Chuck) != 0;
}

void TRobotStandIn::Advance(TSteadyClock::time_point now) {
  TActive& active = *active_;
  TWork& work = *active.Work;
  const int32_t cell = work.Request->Cell;
  const TVisit& visit = active.Visits[active.Visit];
  const auto elapsed = now - active.Since;
  TRobotTimings timings;
  {
    std::lock_guard lock(mutex_);
    timings = timings_;
  }

  switch (active.Phase) {
    case TPhase::WaitReady:
      if (AskReady(cell, visit)) {
        active.Phase = TPhase::Travel;
        active.Since = now;
      } else if (elapsed > Ms(timings.GiveUpMs)) {
        Drop(active.Work, "gave up waiting for unit " + std::to_string(visit.Unit) +
                              " with an item in the gripper");
        active_.reset();
      }
      return;
    case TPhase::Travel: {
      if (elapsed < Ms(timings.TravelMs)) return;
      active.EnterMs = timings.EnterMs;
      active.LeaveMs = timings.LeaveMs;
      {
        std::lock_guard lock(mutex_);
        if (fault_ == ZV_ROBOT_FAULT_LEAVE_EARLY) {
          fault_ = ZV_ROBOT_FAULT_NONE;
          active.EnterMs = std::min(active.EnterMs, kEarlyLeaveMs);
          active.LeaveMs = std::min(active.LeaveMs, kEarlyLeaveMs);
        }
      }
      SetArm(cell, visit.Unit, true);
      active.Phase = TPhase::Enter;
      active.Since = now;
      return;
    }
    case TPhase::Enter:
      if (elapsed < Ms(active.EnterMs)) return;
      try {
        MoveItems(cell, active);
      } catch (const std::exception& e) {
        Log(std::string("robot: moving the item failed: ") + e.what());
        active.Refused = true;
      }
      active.Phase = TPhase::Leave;
      active.Since = now;
      return;
    case TPhase::Leave:
      if (elapsed < Ms(active.LeaveMs)) return;
      SetArm(cell, visit.Unit, false);
      if (active.Refused) {
        Drop(active.Work, "the request ends here");
        active_.reset();
        return;
      }
      if (++active.Visit < active.Visits.size()) {
        active.Phase = TPhase::WaitReady;
        active.Since = now;
        return;
      }
      FinishTask(now);
      return;
  }
}

void TRobotStandIn::SetArm(int32_t cell, int32_t unit, bool in) {
  const TRobotUnit* served = Served(cell, unit);
  if (served == nullptr) return;
  TRobotSignalReply reply{};
  api_.RobotSignalChanged(cell, unit, served->ArmInMachineSignal, 0, in ? 1 : 0, &reply);
  Log("robot: unit " + std::to_string(unit) + (in ? ": arm in" : ": arm out"));
}

void TRobotStandIn::MoveItems(int32_t cell, TActive& active) {
  const TVisit& visit = active.Visits[active.Visit];
  bool loaded = false;
  for (const TTransfer& t : visit.Transfers) {
    // The cell database first: a unit that hears of the move finds the magazine agreeing.
    const std::optional<TPlace> to =
        magazine_->Transfer(cell, t.Item, t.From, t.To, t.ChuckType, t.StorageType);
    if (t.From && t.From->Storage) origins_[t.Item] = *t.From;
    if (to && to->Storage) origins_.erase(t.Item);
    Log("robot: item " + std::to_string(t.Item) + " from " + Where(t.From) + " to " + Where(to));
    if (ServedChuck(cell, t.From)) api_.PalletMoved(cell, t.From->Unit, t.From->Position, 0, "");
    if (ServedChuck(cell, to)) {
      api_.PalletMoved(cell, to->Unit, to->Position, t.Item, t.ChuckType.c_str());
      loaded = true;
    }
  }
  bool badClamp = false;
  if (loaded) {
    std::lock_guard lock(mutex_);
    badClamp = fault_ == ZV_ROBOT_FAULT_BAD_CLAMP;
    if (badClamp) fault_ = ZV_ROBOT_FAULT_NONE;
  }
  if (badClamp) RaiseBadClamp(cell, active);
}

void TRobotStandIn::RaiseBadClamp(int32_t cell, TActive& active) {
  const TVisit& visit = active.Visits[active.Visit];
  const TRobotUnit* served = Served(cell, visit.Unit);
  if (served == nullptr) return;
  TRobotSignalReply reply{};
  api_.RobotSignalChanged(cell, visit.Unit, served->BadClampSignal, 0, 1, &reply);
  const bool accepted = reply.Accepted != 0;
  Log("robot: unit " + std::to_string(visit.Unit) + ": bad pallet clamp, " +
      (accepted ? "accepted" : "refused with action " + std::to_string(reply.Action)));
  TRobotSignalReply cleared{};
  api_.RobotSignalChanged(cell, visit.Unit, served->BadClampSignal, 0, 0, &cleared);
  // A refused clamp leaves the item for the operator; the rest of the request is void.
  if (!accepted) active.Refused = true;
}

void TRobotStandIn::FinishTask(TSteadyClock::time_point now) {
  TWork& work = *active_->Work;
  ++work.NextTask;
  work.WaitingSince = now;
  if (work.NextTask >= work.Request->Tasks->Count) {
    Free(work.Request);
    work_.erase(active_->Work);
  }
  active_.reset();
}

void TRobotStandIn::Free(TUnitRequest* request) {
  if (TList* tasks = request->Tasks) {
    for (int32_t i = 0; i < tasks->Count; ++i) {
      auto* task = static_cast<TUnitTask*>(tasks->Items[i]);
      if (task != nullptr) task->ClassRef->Destroy(task);
    }
  }
  request->ClassRef->Destroy(request);
}

void TRobotStandIn::Drop(std::list<TWork>::iterator work, const std::string& why) {
  Log("robot: request of unit " + std::to_string(work->Request->Unit) + " dropped: " + why);
  Free(work->Request);
  work_.erase(work);
}

const TRobotUnit* TRobotStandIn::Served(int32_t cell, int32_t unit) const {
  for (const TRobotUnit& u : units_)
    if (u.Cell == cell && u.Unit == unit) return &u;
  return nullptr;
}

bool TRobotStandIn::ServedChuck(int32_t cell, const std::optional<TPlace>& place) const {
  return place && !place->Storage && Served(cell, place->Unit) != nullptr;
}

void TRobotStandIn::Log(const std::string& line) const {
  if (api_.Log != nullptr) api_.Log(line.c_str());
}

}  // namespace zv::robot
