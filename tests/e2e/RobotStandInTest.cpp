// The robot stand-in as a cell host uses it: loaded with dlopen, given a host whose module
// exports are recorded, fed requests from another thread, and polled until its work is done.
// The cell database is a real one, so the magazine bookkeeping is checked where it lands.
#include "db/Database.h"
#include "records/Records.h"
#include "support/CellCredentials.h"
#include "support/CellFixture.h"

// The stand-in's own header sits beside it in tools/.
#include "robot/ZorvaneRobot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zv {
namespace {

const char* const kRobotPath = ZV_BINARY_DIR "/tools/libZorvaneRobot.so";
constexpr int32_t kCell = 1;
constexpr int32_t kStorageUnit = 0;
// Two machines, each with its own robot signals: access, arm in machine, bad clamp.
constexpr TRobotUnit kUnits[] = {{kCell, 2, 21, 22, 23}, {kCell, 3, 31, 32, 33}};

class TRobotLibrary {
public:
  TRobotLibrary() {
    handle_ = dlopen(kRobotPath, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    Bind(ActionRequest, "ActionRequest");
    Bind(Attach, "ZvRobotAttach");
    Bind(Detach, "ZvRobotDetach");
    Bind(Poll, "ZvRobotPoll");
    Bind(SetTimings, "ZvRobotSetTimings");
    Bind(SetFault, "ZvRobotSetFault");
    Bind(Pending, "ZvRobotPending");
  }
  ~TRobotLibrary() { dlclose(handle_); }

  decltype(&::ActionRequest) ActionRequest = nullptr;
  decltype(&::ZvRobotAttach) Attach = nullptr;
  decltype(&::ZvRobotDetach) Detach = nullptr;
  decltype(&::ZvRobotPoll) Poll = nullptr;
  decltype(&::ZvRobotSetTimings) SetTimings = nullptr;
  decltype(&::ZvRobotSetFault) SetFault = nullptr;
  decltype(&::ZvRobotPending) Pending = nullptr;

private:
  template <typename Fn>
  void Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(handle_, name));
    if (!fn) throw std::runtime_error(std::string("missing export ") + name);
  }
  void* handle_ = nullptr;
};

// What the machine module would be told, in order, as text.
struct TFakeModule {
  std::vector<std::string> Calls;
  // Answers of ReadyForRobot per unit; once a unit's list is used up it answers true.
  std::map<int32_t, std::vector<bool>> ReadyAnswers;
  // The module's answer to a bad clamp: refused, with action 4.
  bool RefuseBadClamp = true;
};
TFakeModule* fake = nullptr;

uint8_t FakeReady(int32_t cell, int32_t unit, int32_t argument) {
  std::vector<bool>& answers = fake->ReadyAnswers[unit];
  bool ready = true;
  if (!answers.empty()) {
    ready = answers.front();
    answers.erase(answers.begin());
  }
  fake->Calls.push_back("ready " + std::to_string(unit) + " " + std::to_string(argument) +
                        (ready ? " yes" : " no"));
  return ready ? 1 : 0;
}

void FakeSignal(int32_t cell, int32_t unit, int32_t signal, uint8_t flag, uint8_t state,
                TRobotSignalReply* reply) {
  fake->Calls.push_back("signal " + std::to_string(unit) + " " + std::to_string(signal) +
                        (state ? " on" : " off"));
  reply->Accepted = 1;
  if (signal % 10 == 3 && state && fake->RefuseBadClamp) {
    reply->Accepted = 0;
    reply->Action = 4;
  }
}

void FakePalletMoved(int32_t cell, int32_t unit, int32_t chuck, int32_t item,
                     const char* chuckType) {
  fake->Calls.push_back("moved " + std::to_string(unit) + " " + std::to_string(chuck) + " " +
                        std::to_string(item) + " '" + chuckType + "'");
}

// Counts what the robot frees through the records' class references.
int requestsFreed = 0;
int tasksFreed = 0;
void ZV_CALL CountRequest(void* self) {
  ++requestsFreed;
  kUnitRequestClass.Destroy(self);
}
void ZV_CALL CountTask(void* self) {
  ++tasksFreed;
  kUnitTaskClass.Destroy(self);
}
const TClassRef kCountedRequest{"TUnitRequest", sizeof(TUnitRequest), CountRequest};
const TClassRef kCountedTask{"TUnitTask", sizeof(TUnitTask), CountTask};

struct TPlannedTask {
  int16_t Action;
  int16_t Item;
  int16_t Chuck;
  const char* ChuckType;
};

class RobotStandIn : public ::testing::Test {
protected:
  void SetUp() override {
    fake = &module;
    requestsFreed = 0;
    tasksFreed = 0;
    // Storage places 1 to 3 hold pallets 5, 6 and nothing; every machine chuck is empty.
    const int32_t stored[] = {5, 6, 0};
    for (int32_t place = 1; place <= 3; ++place)
      Db().Execute(
          "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, "
          "Chuck_Type, Item_Number, Magazine) values(?, ?, ?, 'A', ?, 1)",
          {int64_t{kCell}, int64_t{kStorageUnit}, int64_t{place}, int64_t{stored[place - 1]}});
    for (const TRobotUnit& unit : kUnits)
      for (int32_t chuck = 1; chuck <= 2; ++chuck) SetChuck(unit.Unit, chuck, 0);
    const TRobotTimings quick{0, 0, 0, 60'000};
    robot.SetTimings(&quick);
  }
  void TearDown() override {
    robot.Detach();
    robot.SetFault(ZV_ROBOT_FAULT_NONE);
    fake = nullptr;
  }

  TDatabase& Db() { return cell.Db(); }
  void SetChuck(int32_t unit, int32_t chuck, int32_t item) {
    Db().Execute(
        "delete from MagazineList where Cell_Number = ? and Unit_Number = ? and "
        "Unit_Position = ? and Magazine = 0",
        {int64_t{kCell}, int64_t{unit}, int64_t{chuck}});
    Db().Execute(
        "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, "
        "Chuck_Type, Item_Number, Magazine) values(?, ?, ?, 'A', ?, 0)",
        {int64_t{kCell}, int64_t{unit}, int64_t{chuck}, int64_t{item}});
  }
  int64_t ItemAt(int32_t unit, int32_t position, bool storage) {
    TQuery q(Db(),
             "select Item_Number from MagazineList where Cell_Number = ? and Unit_Number = ? "
             "and Unit_Position = ? and Magazine = ?",
             {int64_t{kCell}, int64_t{unit}, int64_t{position}, int64_t{storage ? 1 : 0}});
    return q.Open() ? q.Field(0).AsInteger() : -1;
  }

  void Attach() {
    const std::string path = cell.DbPath();
    const TRobotHostApi api{
        FakeReady, FakeSignal, FakePalletMoved, path.c_str(), test::TTempCell::kCellKey,
        2,         kUnits,     nullptr};
    ASSERT_EQ(robot.Attach(&api), 1);
    module.Calls.clear();  // the access signals raised on attaching are checked on their own
  }
  // Sends a request from another thread, as a unit's heartbeat does.
  void Send(int32_t unit, std::initializer_list<TPlannedTask> tasks) {
    TUnitRequest* request = NewUnitRequest();
    request->ClassRef = &kCountedRequest;
    request->Cell = kCell;
    request->Unit = unit;
    for (const TPlannedTask& planned : tasks) {
      TUnitTask* task = AddTask(request);
      task->ClassRef = &kCountedTask;
      task->Action = planned.Action;
      task->Item = planned.Item;
      task->Chuck = planned.Chuck;
      SetTaskChuckType(task, planned.ChuckType);
    }
    std::thread heartbeat([&] { robot.ActionRequest(request); });
    heartbeat.join();
  }
  // Polls as the host's main loop does until the robot has nothing left (bounded).
  void RunUntilIdle() {
    for (int round = 0; round < 5000 && robot.Pending() > 0; ++round) {
      robot.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(robot.Pending(), 0) << "the robot did not finish its work";
  }

  test::TTempCell cell;
  TFakeModule module;
  TRobotLibrary robot;
};

using TCalls = std::vector<std::string>;

TEST_F(RobotStandIn, AttachingGivesEveryUnitAccess) {
  const std::string path = cell.DbPath();
  const TRobotHostApi api{
      FakeReady, FakeSignal, FakePalletMoved, path.c_str(), test::TTempCell::kCellKey,
      2,         kUnits,     nullptr};
  ASSERT_EQ(robot.Attach(&api), 1);
  EXPECT_EQ(module.Calls, (TCalls{"signal 2 21 on", "signal 3 31 on"}));

  // A cell database that does not open (the wrong key, or the server's wrong password).
  const test::TWrongCellCredentials wrong;
  TRobotHostApi wrongKey = api;
  wrongKey.CellDatabaseKey = test::TWrongCellCredentials::kWrong;
  EXPECT_EQ(robot.Attach(&wrongKey), 0);
}

TEST_F(RobotStandIn, LoadsWhenTheUnitIsReadyAndPutsThePalletBackOnUnload) {
  Attach();
  module.ReadyAnswers[2] = {false, false};
  Send(2, {{ZV_ACTION_BRING_ITEM, 5, 1, "A"}});
  RunUntilIdle();
  EXPECT_EQ(module.Calls, (TCalls{"ready 2 1 no", "ready 2 1 no", "ready 2 1 yes", "signal 2 22 on",
                                  "moved 2 1 5 'A'", "signal 2 22 off"}));
  EXPECT_EQ(ItemAt(2, 1, false), 5);
  EXPECT_EQ(ItemAt(kStorageUnit, 1, true), 0);

  // Another pallet filled its place meanwhile: pallet 5 goes to the free one.
  module.Calls.clear();
  Db().Execute("update MagazineList set Item_Number = 7 where Magazine = 1 and Unit_Position = 1");
  Send(2, {{ZV_ACTION_TAKE_ITEM, 5, 1, "A"}});
  RunUntilIdle();
  EXPECT_EQ(module.Calls,
            (TCalls{"ready 2 1 yes", "signal 2 22 on", "moved 2 1 0 ''", "signal 2 22 off"}));
  EXPECT_EQ(ItemAt(2, 1, false), 0);
  EXPECT_EQ(ItemAt(kStorageUnit, 3, true), 5);
  EXPECT_EQ(requestsFreed, 2);
  EXPECT_EQ(tasksFreed, 2);
}

TEST_F(RobotStandIn, UnloadThenLoadInOneRequestReturnsThePalletToItsOwnPlace) {
  Attach();
  Send(2, {{ZV_ACTION_BRING_ITEM, 5, 1, "A"}});
  RunUntilIdle();
  module.Calls.clear();
  Send(2, {{ZV_ACTION_TAKE_ITEM, 5, 1, ""}, {ZV_ACTION_BRING_ITEM, 6, 1, "A"}});
  RunUntilIdle();
  EXPECT_EQ(module.Calls,
            (TCalls{"ready 2 1 yes", "signal 2 22 on", "moved 2 1 0 ''", "signal 2 22 off",
                    "ready 2 1 yes", "signal 2 22 on", "moved 2 1 6 'A'", "signal 2 22 off"}));
  EXPECT_EQ(ItemAt(kStorageUnit, 1, true), 5);
  EXPECT_EQ(ItemAt(kStorageUnit, 2, true), 0);
  EXPECT_EQ(ItemAt(2, 1, false), 6);
  EXPECT_EQ(requestsFreed, 2);
  EXPECT_EQ(tasksFreed, 3);
}

TEST_F(RobotStandIn, ALoadWaitsForThePalletToLeaveAnotherMachine) {
  Attach();
  SetChuck(3, 1, 5);
  Db().Execute("update MagazineList set Item_Number = 0 where Magazine = 1 and Item_Number = 5");
  // Unit 2 asks first for the pallet unit 3 still holds; unit 3's unload must go first.
  Send(2, {{ZV_ACTION_BRING_ITEM, 5, 2, "A"}});
  Send(3, {{ZV_ACTION_TAKE_ITEM, 5, 1, ""}});
  RunUntilIdle();
  EXPECT_EQ(module.Calls,
            (TCalls{"ready 3 1 yes", "signal 3 32 on", "moved 3 1 0 ''", "signal 3 32 off",
                    "ready 2 2 yes", "signal 2 22 on", "moved 2 2 5 'A'", "signal 2 22 off"}));
  EXPECT_EQ(ItemAt(2, 2, false), 5);
  EXPECT_EQ(ItemAt(3, 1, false), 0);
}

TEST_F(RobotStandIn, AMoveFetchesTheItemFromTheMachineThatHoldsIt) {
  Attach();
  SetChuck(2, 1, 5);
  Db().Execute("update MagazineList set Item_Number = 0 where Magazine = 1 and Item_Number = 5");
  SetChuck(3, 2, 6);
  Db().Execute("update MagazineList set Item_Number = 0 where Magazine = 1 and Item_Number = 6");
  // Dropped on unit 3's chuck 2, which holds pallet 6: that one goes to storage first.
  Send(3, {{ZV_ACTION_MOVE_ITEM, 5, 2, "A"}});
  RunUntilIdle();
  EXPECT_EQ(module.Calls, (TCalls{"ready 2 1 yes", "signal 2 22 on", "moved 2 1 0 ''",
                                  "signal 2 22 off", "ready 3 2 yes", "signal 3 32 on",
                                  "moved 3 2 0 ''", "moved 3 2 5 'A'", "signal 3 32 off"}));
  EXPECT_EQ(ItemAt(3, 2, false), 5);
  EXPECT_EQ(ItemAt(2, 1, false), 0);
  EXPECT_EQ(ItemAt(kStorageUnit, 1, true), 6);
}

TEST_F(RobotStandIn, ARefusedBadClampEndsTheRequest) {
  Attach();
  robot.SetFault(ZV_ROBOT_FAULT_BAD_CLAMP);
  Send(2, {{ZV_ACTION_BRING_ITEM, 5, 1, "A"}, {ZV_ACTION_BRING_ITEM, 6, 2, "A"}});
  RunUntilIdle();
  EXPECT_EQ(module.Calls, (TCalls{"ready 2 1 yes", "signal 2 22 on", "moved 2 1 5 'A'",
                                  "signal 2 23 on", "signal 2 23 off", "signal 2 22 off"}));
  EXPECT_EQ(ItemAt(2, 1, false), 5) << "a badly clamped pallet stays for the operator";
  EXPECT_EQ(ItemAt(2, 2, false), 0);
  EXPECT_EQ(requestsFreed, 1);
  EXPECT_EQ(tasksFreed, 2);

  // The fault happened once: the next load is clean, and an accepted clamp would go on.
  module.Calls.clear();
  Send(2, {{ZV_ACTION_BRING_ITEM, 6, 2, "A"}});
  RunUntilIdle();
  EXPECT_EQ(module.Calls,
            (TCalls{"ready 2 2 yes", "signal 2 22 on", "moved 2 2 6 'A'", "signal 2 22 off"}));
}

TEST_F(RobotStandIn, LeavingEarlyShortensTheVisit) {
  Attach();
  // At these timings a normal visit would keep the arm in for two minutes.
  const TRobotTimings slow{0, 60'000, 60'000, 600'000};
  robot.SetTimings(&slow);
  robot.SetFault(ZV_ROBOT_FAULT_LEAVE_EARLY);
  Send(2, {{ZV_ACTION_BRING_ITEM, 5, 1, "A"}});
  RunUntilIdle();
  EXPECT_EQ(module.Calls,
            (TCalls{"ready 2 1 yes", "signal 2 22 on", "moved 2 1 5 'A'", "signal 2 22 off"}));
}

TEST_F(RobotStandIn, EveryRequestIsFreedOnceWhateverBecomesOfIt) {
  // Queued before the robot is bound: kept for it.
  Send(2, {{ZV_ACTION_BRING_ITEM, 5, 1, "A"}});
  Attach();
  EXPECT_EQ(robot.Pending(), 1);
  // A unit the robot does not serve, and a pallet that is nowhere in the cell.
  Send(9, {{ZV_ACTION_BRING_ITEM, 6, 1, "A"}});
  Send(3, {{ZV_ACTION_BRING_ITEM, 99, 1, "A"}, {ZV_ACTION_TAKE_ITEM, 0, 2, ""}});
  module.ReadyAnswers[2] = std::vector<bool>(50, false);
  for (int round = 0; round < 10; ++round) robot.Poll();
  EXPECT_EQ(requestsFreed, 1) << "only the unserved unit's request is dropped at once";
  EXPECT_EQ(tasksFreed, 1);

  robot.Detach();
  EXPECT_EQ(robot.Pending(), 0);
  EXPECT_EQ(requestsFreed, 3);
  EXPECT_EQ(tasksFreed, 4);
  robot.Detach();
  EXPECT_EQ(requestsFreed, 3);
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// A unit that prepared a chuck for unloading on its own (after a job, with "Prepare and
// Wait") asks for nothing: the robot sees it ready and empties the chuck; a unit that is not
// ready keeps its pallet.
TEST_F(RobotStandIn, AUnitPreparedToUnloadUnaskedIsEmptied) {
  SetChuck(2, 1, 7);
  SetChuck(3, 1, 8);
  module.ReadyAnswers[3] = std::vector<bool>(100, false);
  Attach();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ItemAt(2, 1, false) != 0 && std::chrono::steady_clock::now() < end) {
    robot.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ItemAt(2, 1, false), 0);
  EXPECT_EQ(ItemAt(kStorageUnit, 3, true), 7) << "into the free storage place";
  EXPECT_EQ(ItemAt(3, 1, false), 8);
  EXPECT_NE(std::find(module.Calls.begin(), module.Calls.end(), "moved 2 1 0 ''"),
            module.Calls.end());
  EXPECT_EQ(std::count(module.Calls.begin(), module.Calls.end(), "ready 3 1 yes"), 0);
  robot.Detach();
  EXPECT_EQ(robot.Pending(), 0) << "the robot's own unload record is freed";
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// The robots of a cell's other hosts share its storage: a place this robot planned for a
// pallet may be taken before the arm gets there. The move takes the place that is free then,
// and with none left the pallet stays where it was.
TEST_F(RobotStandIn, AnUnloadTakesTheStoragePlaceThatIsFreeWhenThePalletMoves) {
  SetChuck(2, 1, 7);
  Db().Execute("update MagazineList set Item_Number = 0 where Magazine = 1 and Unit_Position = 2");
  Attach();
  // The arm stays in long enough for the other robot to come first.
  const TRobotTimings slowEnter{0, 300, 0, 60'000};
  robot.SetTimings(&slowEnter);
  const auto untilArmIn = [&](int32_t unit) {
    const std::string armIn =
        "signal " + std::to_string(unit) + " " + std::to_string(10 * unit + 2) + " on";
    for (int round = 0; round < 2000; ++round) {
      if (std::find(module.Calls.begin(), module.Calls.end(), armIn) != module.Calls.end())
        return true;
      robot.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };

  // Places 2 and 3 are free; the plan takes 2, which the other robot fills meanwhile.
  Send(2, {{ZV_ACTION_TAKE_ITEM, 7, 1, "A"}});
  ASSERT_TRUE(untilArmIn(2)) << testing::PrintToString(module.Calls);
  Db().Execute("update MagazineList set Item_Number = 8 where Magazine = 1 and Unit_Position = 2");
  RunUntilIdle();
  EXPECT_EQ(ItemAt(kStorageUnit, 2, true), 8) << "the other robot's pallet stays";
  EXPECT_EQ(ItemAt(kStorageUnit, 3, true), 7);
  EXPECT_EQ(ItemAt(2, 1, false), 0);

  // Place 1 is the only free one, and it goes too: the pallet stays in the chuck.
  module.Calls.clear();
  Db().Execute("update MagazineList set Item_Number = 0 where Magazine = 1 and Unit_Position = 1");
  SetChuck(3, 1, 9);
  Send(3, {{ZV_ACTION_TAKE_ITEM, 9, 1, "A"}});
  ASSERT_TRUE(untilArmIn(3)) << testing::PrintToString(module.Calls);
  Db().Execute("update MagazineList set Item_Number = 10 where Magazine = 1 and Unit_Position = 1");
  RunUntilIdle();
  EXPECT_EQ(ItemAt(3, 1, false), 9);
  EXPECT_EQ(ItemAt(kStorageUnit, 1, true), 10);
  EXPECT_EQ(std::count(module.Calls.begin(), module.Calls.end(), "moved 3 1 0 ''"), 0);
  EXPECT_EQ(module.Calls.back(), "signal 3 32 off") << "the arm still leaves the machine";
  EXPECT_EQ(requestsFreed, 2);
}

}  // namespace
}  // namespace zv
