// The robot stand-in's work: the queue of requests it owns, the plan of machine visits for
// the task at hand, and the timed steps of a visit (enter, move the item, leave).
#pragma once

#include "RobotMagazine.h"
#include "ZorvaneRobot.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::robot {

using TSteadyClock = std::chrono::steady_clock;

// One item moved while the arm is in a machine; an absent place is the gripper. A storage
// place is the plan's choice only: the move takes the free place it finds when it happens.
struct TTransfer {
  std::optional<TPlace> From;
  std::optional<TPlace> To;
  int32_t Item = 0;
  std::string ChuckType;    // reported to the unit that receives the item
  std::string StorageType;  // a storage place of this chuck type is preferred
};

// One entry into a machine: the robot asks the unit, enters, moves items, leaves.
struct TVisit {
  int32_t Unit = 0;
  int32_t Chuck = 0;  // passed with the question whether the robot may enter
  std::vector<TTransfer> Transfers;
};

class TRobotStandIn {
public:
  TRobotStandIn();
  ~TRobotStandIn();
  TRobotStandIn(const TRobotStandIn&) = delete;
  TRobotStandIn& operator=(const TRobotStandIn&) = delete;

  // Any thread: takes ownership of the request and queues it.
  void Queue(TUnitRequest* request);

  bool Attach(const TRobotHostApi& api);
  void Detach();
  void Poll();
  void SetTimings(const TRobotTimings& timings);
  void SetFault(int32_t fault);
  int32_t Pending();

private:
  struct TWork {
    TUnitRequest* Request = nullptr;
    int32_t NextTask = 0;
    TSteadyClock::time_point WaitingSince;
  };
  enum class TPhase { WaitReady, Travel, Enter, Leave };
  struct TActive {
    std::list<TWork>::iterator Work;
    std::vector<TVisit> Visits;
    size_t Visit = 0;
    TPhase Phase = TPhase::Travel;
    TSteadyClock::time_point Since;
    int EnterMs = 0;
    int LeaveMs = 0;
    bool Refused = false;  // the unit refused the item (bad clamp): the request ends
  };

  void DrainIncoming();
  void StartNext(TSteadyClock::time_point now);
  // A unit that prepared a chuck for unloading without asking (it waits for the robot after
  // a job, or leaves a pallet that another unit needs) is served as a cell's robot serves
  // it: seen ready, one occupied chuck is emptied into storage.
  void OfferUnrequestedUnload(TSteadyClock::time_point now);
  void Advance(TSteadyClock::time_point now);
  // The visits that carry out the task; none while the task cannot start yet, an empty list
  // when there is nothing left to do.
  std::optional<std::vector<TVisit>> Plan(int32_t cell, int32_t unit, const TUnitTask& task);
  bool AskReady(int32_t cell, const TVisit& visit);
  void SetArm(int32_t cell, int32_t unit, bool in);
  void MoveItems(int32_t cell, TActive& active);
  void RaiseBadClamp(int32_t cell, TActive& active);
  void FinishTask(TSteadyClock::time_point now);
  // Frees the request's tasks, then the request, through their own class references.
  static void Free(TUnitRequest* request);
  void Drop(std::list<TWork>::iterator work, const std::string& why);
  const TRobotUnit* Served(int32_t cell, int32_t unit) const;
  bool ServedChuck(int32_t cell, const std::optional<TPlace>& place) const;
  void Log(const std::string& line) const;
  std::chrono::milliseconds Ms(int32_t ms) const { return std::chrono::milliseconds(ms); }

  std::mutex mutex_;  // guards incoming_, timings_ and fault_
  std::vector<TUnitRequest*> incoming_;
  TRobotTimings timings_{500, 1500, 2000, 120'000};
  int32_t fault_ = ZV_ROBOT_FAULT_NONE;

  // The poll thread's own state.
  bool attached_ = false;
  TRobotHostApi api_{};
  std::vector<TRobotUnit> units_;
  std::unique_ptr<TRobotMagazine> magazine_;
  std::list<TWork> work_;
  std::optional<TActive> active_;
  // Where each item was taken from storage, so that it goes back to its own place.
  std::map<int32_t, TPlace> origins_;
  TSteadyClock::time_point lastUnloadOffer_{};
};

}  // namespace zv::robot
