// The cell and the units of the fuzz targets.
#include "FuzzUnit.h"

#include "db/DataMod.h"
#include "jobs/JobInfo.h"
#include "platform/Clock.h"
#include "support/CellFixture.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zv::fuzz {

namespace {

constexpr int16_t kCell = 1;
constexpr int16_t kUnit = 1;
constexpr int16_t kPallet = 1;
constexpr int16_t kJob = 1;
// Every so many units the rows that units write (history, alarms, job ends) are dropped,
// so that a run of a million inputs keeps the cell database small.
constexpr int kUnitsBetweenTrims = 1000;

// The states in which the machine's messages change most: at rest, preparing for the robot,
// running a job (HOME, JOB END, SUSPEND and the status reply act on these), waiting for an
// alarm to be cleared, and asking the machine after a lost line.
constexpr std::array<TStartState, 8> kStartStates = {{
    {TProcessState::Offline, false},
    {TProcessState::Ready, false},
    {TProcessState::Preparing, false},
    {TProcessState::PreparingToUnload, false},
    {TProcessState::RunningJob, true},
    {TProcessState::Running, true},
    {TProcessState::WaitingForAlarmClear, true},
    {TProcessState::CheckingStatus, true},
}};

// The cell database and the data module, opened once as Initialize opens them, with the
// module folder pointed at the cell so that no real "ORV.ini" is read; one queued job for
// the units that run one.
class TFuzzCell {
public:
  TFuzzCell() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): set once, before anything reads it
    setenv("MARROWBY_BASE", cell_.Folder().c_str(), 1);
    SetDM(&dm_);
    dm_.OpenDatabases(cell_.Folder(), cell_.Folder(), 0, 0);
    TDatabase& db = cell_.Db();
    db.Execute("insert into PalletList (Pallet_Number, Chuck_Type) values(?, 'EROWA')",
               {int64_t{kPallet}});
    db.Execute(
        "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Job_Type, Part_Number, "
        "Command_File, Chuck_Number, Est_Seconds) values(1, ?, ?, 'Velquantis ZORVANE', "
        "'PART-1', 'PROG1', 1, '30')",
        {int64_t{kPallet}, int64_t{kJob}});
    db.Execute(
        "insert into JobList (Pallet_Number, Job_Number, Job_Status, Priority, [Order]) "
        "values(?, ?, ?, 'Normal', '1')",
        {int64_t{kPallet}, int64_t{kJob}, int64_t{kJobQueued}});
  }
  ~TFuzzCell() {
    SetDM(nullptr);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): at exit, with no unit left
    unsetenv("MARROWBY_BASE");
  }
  TFuzzCell(const TFuzzCell&) = delete;
  TFuzzCell& operator=(const TFuzzCell&) = delete;

  void UnitMade() {
    if (++units_ % kUnitsBetweenTrims != 0) return;
    TDatabase& db = cell_.Db();
    for (const char* table :
         {"HistoryLog", "LargeMessage", "AlarmLog", "SystemMessages", "JobHistory"})
      db.Execute(std::string("delete from ") + table);
    db.Execute("update JobList set Job_Status = ?", {int64_t{kJobQueued}});
  }

private:
  test::TTempCell cell_;
  TDM dm_;
  int64_t units_ = 0;
};

TFuzzCell& Cell() {
  static TFuzzCell cell;
  return cell;
}

}  // namespace

TFuzzUnit::TFuzzUnit(std::size_t variant) {
  Cell().UnitMade();
  inst_ = std::make_unique<TInst>(kCell, kUnit, [this](TInst& owner) {
    auto comm = std::make_unique<TVelquantisComm>(owner.LinkOwner());
    comm_ = comm.get();
    return comm;
  });
  TProperties& p = inst_->Props();
  p.DemoMode = true;
  p.MachineName = "Wire 1";
  inst_->Status->Enabled = true;
  const TStartState& start = kStartStates.at(variant % kStartStates.size());
  inst_->MStatus().State = StateCode(start.State);
  if (start.WithJob) {
    auto job = std::make_unique<TJobInfo>(kCell, kUnit, "FUZZ");
    job->Load(kPallet, kJob);
    inst_->JobTimes.Assigned = Now();
    inst_->JobTimes.Start = Now();
    inst_->JobTimes.StartMs = MonotonicMs();
    inst_->Job = std::move(job);
  }
}

TFuzzUnit::~TFuzzUnit() = default;

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace zv::fuzz
