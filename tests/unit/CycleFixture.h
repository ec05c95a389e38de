// Shared pieces of the process-cycle and job-handling suites: a machine connection that
// records what the cycle asks of it and answers as told, and a unit on a fresh encrypted
// cell with real queue rows, a manual clock and recorded questions.
#pragma once

#include "db/DbAccess.h"
#include "jobs/JobInfo.h"
#include "jobs/JobQueue.h"
#include "platform/Clock.h"
#include "platform/TimeText.h"
#include "records/Records.h"
#include "support/FakeUi.h"
#include "support/JobRows.h"
#include "support/ModuleFixture.h"
#include "unit/Inst.h"
#include "unit/MachineLink.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zv::test {

// Overrides the machine link's calls so that each one is appended to Calls in the order the cycle
// makes it and answers with the matching public flag. A test sets a flag to false before stepping
// the unit to make that call fail.
class TRecordingComm : public TMachineComm {
public:
  using TMachineComm::TMachineComm;

  // Recorded in Prepares with its arguments rather than in Calls, and it always succeeds, so tests
  // compare the sequence of chucks directly.
  bool PrepareMachine(int16_t chuck, bool unload) override {
    Prepares.emplace_back(chuck, unload);
    return true;
  }
  bool Connect() override { return Answer("Connect", ConnectAnswer); }
  void RequestData() override {
    Calls.push_back("RequestData");
    // With no return value, a failure here can only be a thrown runtime_error. The call is
    // recorded before the throw, so CountOf still counts the failed attempt.
    if (RequestDataFails) throw std::runtime_error("no reply from the machine");
  }
  TLinkResult SendFiles() override { return Result("SendFiles", SendFilesAnswer); }
  bool StartProgram() override { return Answer("StartProgram", StartAnswer); }
  bool CleanUp() override { return Answer("CleanUp", CleanUpAnswer); }
  TLinkResult CheckRotary() override { return Result("CheckRotary", RotaryAnswer); }

  // Counts exact matches in Calls: each comparison adds 1 or 0. For example, Calls {Connect,
  // StartProgram, Connect} gives 2 for "Connect" and 0 for a name never called.
  int CountOf(const std::string& call) const {
    int n = 0;
    for (const auto& c : Calls) n += c == call;
    return n;
  }

  std::vector<std::pair<int16_t, bool>> Prepares;  // chuck, unload
  std::vector<std::string> Calls;
  bool ConnectAnswer = true;
  bool RequestDataFails = false;
  bool SendFilesAnswer = true;
  bool StartAnswer = true;
  bool CleanUpAnswer = true;
  bool RotaryAnswer = true;

private:
  bool Answer(const char* call, bool answer) {
    Calls.emplace_back(call);
    return answer;
  }
  // Maps a flag to a link result: true gives Done and false gives Refused, so SendFiles and
  // CheckRotary report no other outcome.
  TLinkResult Result(const char* call, bool answer) {
    return Answer(call, answer) ? TLinkResult::Done() : TLinkResult::Refused();
  }
};

// A job ready to run: Row(pallet, job).Chuck(2).Command("PROG2") ...
inline TJobRow Row(int pallet, int job) {
  // Each call builds a fresh row: command PROG1 in chuck 1, no auxiliary pallet, estimate 30, and
  // an order text equal to the job number (Row(3, 7) has order "7"). Callers chain further setters
  // to change any of these.
  TJobRow r = QJob(pallet, job)
                  .Command("PROG1")
                  .Chuck(1)
                  .Auxiliary("")
                  .Estimate("30")
                  .Order(std::to_string(job));
  // Cleared after the chain, so the row matches the unnamed pallets that AddPallet inserts.
  r.NamedPallet = false;
  return r;
}

// Builds cell 1, unit 2 on the module fixture's database. It puts the manual clock, the recording
// UI and the recording machine link in place, so the cycle can be stepped and its results read
// back from the tables.
class TCycleTest : public TModuleFixture {
protected:
  static constexpr int16_t kCell = 1;
  static constexpr int16_t kUnit = 2;

  void SetUp() override {
    TModuleFixture::SetUp();
    SetClock(&clock);
    SetUiServices(&ui);
    cell.SetOption(103, true);  // job history on
    MakeUnit();
  }
  void TearDown() override {
    // The unit is destroyed first, while the clock and UI it may use are still in place. The
    // status cache is cleared before the module fixture ends, so no status cached from this
    // database reaches the next test.
    inst.reset();
    SetUiServices(nullptr);
    SetClock(nullptr);
    ClearExtendedStatusCache();
    TModuleFixture::TearDown();
  }

  // A new unit in place of the current one: named, switched on, with the recording machine
  // connection.
  void MakeUnit() {
    // The old unit is destroyed and the cache cleared before the new unit is built. Two units for
    // the same cell and unit number never exist together, and no job status cached for the old
    // unit survives.
    inst.reset();
    ClearExtendedStatusCache();
    inst = std::make_unique<TInst>(kCell, kUnit);
    TProperties& p = inst->Props();
    p.LoadNumber = 4;
    p.DisplayNumber = 4;
    p.MachineName = "Wire 4";
    p.Chuck1Type = "EROWA";
    p.Chuck2Type = "EROWA";
    inst->FillTypeNames();
    // inst->Comm takes ownership while comm keeps the raw pointer for the tests. That pointer is
    // valid only until the next MakeUnit or TearDown.
    comm = new TRecordingComm(inst->LinkOwner());
    inst->Comm.reset(comm);
    inst->Status->Enabled = true;
    inst->MValues().AccessOK = true;
  }

  TDatabase& Db() { return dm.Database(); }

  void AddPallet(int pallet, const std::string& chuckType = "EROWA") {
    InsertPallet(Db(), pallet, chuckType, /*named=*/false);
  }
  // Queues a job, and its pallet unless the pallet list holds it.
  void AddJob(const TJobRow& r) { InsertJob(Db(), r); }
  // Writes the cell-wide row, keyed by unit 0. It inserts the row, or changes only Cell_Mode when
  // the row already exists.
  void SetCellMode(int mode) {
    UpsertRow(Db(), "CellStatus", {{"Cell", int64_t{kCell}}, {"Unit", int64_t{0}}},
              {{"Cell_Mode", int64_t{mode}}});
  }
  // Makes a queued job the unit's current job, as the selection in Ready does.
  void Assign(const TJobRow& r) {
    // The job is loaded by pallet and job number, so the row must already have been added with
    // AddJob. If MarkAssigned fails, ASSERT_TRUE leaves before the unit is changed.
    auto job = std::make_unique<TJobInfo>(kCell, kUnit, "HOST");
    job->Load(static_cast<int16_t>(r.PalletNumber), static_cast<int16_t>(r.JobNumber));
    ASSERT_TRUE(job->MarkAssigned(inst->JobOwner()));
    inst->JobTimes.Assigned = Now();
    inst->Job = std::move(job);
    inst->CountClaim();
  }
  void SetState(TProcessState s) { inst->MStatus().State = StateCode(s); }
  TProcessState State() const { return static_cast<TProcessState>(inst->State()); }
  void Step(int times = 1) {
    for (int i = 0; i < times; ++i) inst->ProcessMachine();
  }

  int64_t Number(const std::string& sql, std::vector<TValue> params = {}) {
    return test::QueryInt(Db(), sql, std::move(params));
  }
  std::string Text(const std::string& sql, std::vector<TValue> params = {}) {
    return test::QueryText(Db(), sql, std::move(params));
  }
  int64_t StatusOf(int pallet, int job) {
    return Number("select Job_Status from JobList where Pallet_Number = ? and Job_Number = ?",
                  {int64_t{pallet}, int64_t{job}});
  }
  std::string QueueText(const std::string& column, int pallet, int job) {
    return Text("select " + column + " from JobQueue where Pallet_Number = ? and Job_Number = ?",
                {int64_t{pallet}, int64_t{job}});
  }
  std::string HistoryResult(int pallet, int job) {
    return Text("select Status from JobHistory where Pallet_Number = ? and Job_Number = ?",
                {int64_t{pallet}, int64_t{job}});
  }
  int64_t AlarmRows(int code) {
    return Number("select count(*) from AlarmLog where Alarm_Code = ?", {int64_t{code}});
  }
  // The messages the unit posted after history row `after`, oldest first.
  std::vector<std::string> Posts(int64_t after = 0) {
    std::vector<std::string> posts;
    // Long messages live in LargeMessage and are linked by LM_ID, so coalesce takes that text when
    // a link exists and the log text otherwise. Only rows of log kind 1 past rowid `after` are
    // read, in insertion order.
    TQuery q(Db(),
             "select coalesce(L.Large_Text, H.Log_Text) from HistoryLog H left join LargeMessage L "
             "on L.LM_ID = H.LM_ID where H.Log_Kind = 1 and H.rowid > ? order by H.rowid",
             {after});
    for (bool row = q.Open(); row; row = q.Next()) posts.push_back(q.Field(0).AsString());
    return posts;
  }
  bool Posted(const std::string& text) {
    // Compares whole texts against every post since the start, so a partial match does not count.
    for (const std::string& post : Posts())
      if (post == text) return true;
    return false;
  }

  // Starts at a fixed moment and moves only when a test advances it, so stored times and elapsed
  // texts come out exact.
  TManualClock clock{EncodeDateTime(2024, 4, 3, 10, 0, 0)};
  TFakeUi ui;
  std::unique_ptr<TInst> inst;
  TRecordingComm* comm = nullptr;  // owned by the unit
};

}  // namespace zv::test
