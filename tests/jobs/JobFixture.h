// Shared pieces of the jobs suites: a unit stand-in behind the owner interface, a cell
// with helpers to queue jobs, and a recorder for what would be shown to a person.
#pragma once

#include "db/DbAccess.h"
#include "jobs/JobOwner.h"
#include "jobs/JobQueue.h"
#include "platform/TimeText.h"
#include "platform/UiServices.h"
#include "support/CellFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::test {

class TTestOwner : public TJobOwner {
public:
  TTestOwner(int16_t cell = 1, int16_t unit = 1) : cell_(cell), unit_(unit) {
    Props.CellNumber = cell;
    Props.UnitNumber = unit;
    Props.MachineName = "Wire 1";
    Props.MachineGroup = "EDM";
  }

  int16_t CellNumber() const override { return cell_; }
  int16_t UnitNumber() const override { return unit_; }
  const TProperties& Properties() const override { return Props; }
  std::string CellName() const override { return "Cell A"; }
  std::string SenderName() const override { return "HOST1"; }
  int32_t ModuleKey() const override { return 7; }
  std::vector<std::string> TypeNames() const override { return Types; }
  TJobTimes& JobTimes() override { return Times; }
  void SendMdcEvent(TMdcCode code, const TJobInfo*) override { MdcEvents.push_back(code); }
  void SetStateQuiet(uint8_t state) override { States.push_back(state); }
  bool RobotAccessConfigured() const override { return RobotAccess; }

  TProperties Props;
  std::vector<std::string> Types{"Velquantis ZORVANE"};
  TJobTimes Times;
  std::vector<TMdcCode> MdcEvents;
  std::vector<uint8_t> States;
  bool RobotAccess = true;

private:
  int16_t cell_;
  int16_t unit_;
};

class TRecordingUi : public TUiServices {
public:
  void ShowMessage(const std::string& text, TMessageKind kind) override {
    Messages.push_back(text);
    Kinds.push_back(kind);
  }
  void CopyToClipboard(const std::string& text) override { Clipboard = text; }
  std::vector<std::string> Messages;
  std::vector<TMessageKind> Kinds;
  std::string Clipboard;
};

// One queued job as the cell controller writes it: QJob(pallet, job).Sequence(2)...
struct TQueuedJob {
  int PalletNumber = 1;
  int JobNumber = 1;
  int SequenceValue = 1;
  int StatusValue = kJobQueued;
  std::string OrderValue = "1";
  std::string TypeValue = "Velquantis ZORVANE";
  int CellValue = 0;
  std::string MachineGroupValue;
  int MachineNumberValue = 0;
  int GroupValue = 0;

  TQueuedJob& Sequence(int v) {
    SequenceValue = v;
    return *this;
  }
  TQueuedJob& Status(int v) {
    StatusValue = v;
    return *this;
  }
  TQueuedJob& Order(std::string v) {
    OrderValue = std::move(v);
    return *this;
  }
  TQueuedJob& Type(std::string v) {
    TypeValue = std::move(v);
    return *this;
  }
  TQueuedJob& Cell(int v) {
    CellValue = v;
    return *this;
  }
  TQueuedJob& MachineGroup(std::string v) {
    MachineGroupValue = std::move(v);
    return *this;
  }
  TQueuedJob& MachineNumber(int v) {
    MachineNumberValue = v;
    return *this;
  }
  TQueuedJob& Group(int v) {
    GroupValue = v;
    return *this;
  }
};

inline TQueuedJob QJob(int pallet, int job) {
  TQueuedJob j;
  j.PalletNumber = pallet;
  j.JobNumber = job;
  return j;
}

// A fresh encrypted cell whose connection the test thread uses, with a manual clock and
// recorded user-interface calls.
class TJobCellTest : public ::testing::Test {
protected:
  TJobCellTest() : scope_(cell_.Db()) {}

  void SetUp() override {
    ClearExtendedStatusCache();
    SetClock(&Clock);
    SetUiServices(&Ui);
  }
  void TearDown() override {
    SetUiServices(nullptr);
    SetClock(nullptr);
    ClearExtendedStatusCache();
  }

  TDatabase& Db() { return cell_.Db(); }
  TTempCell& Cell() { return cell_; }

  void AddPallet(int pallet, const std::string& chuckType = "EROWA") {
    InsertRowIfMissing(Db(), "PalletList", {{"Pallet_Number", int64_t{pallet}}},
                       {{"Chip_ID", "chip" + std::to_string(pallet)},
                        {"Pallet", "P" + std::to_string(pallet)},
                        {"Chuck_Type", chuckType}});
  }

  // Queues a job on a pallet that exists in the pallet list.
  void AddJob(const TQueuedJob& j) {
    AddPallet(j.PalletNumber);
    Db().Execute(
        "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Cell_Number, Job_Type, "
        "Machine_Group, Machine_Number, Part_Number, Est_Seconds, Error_Msg) "
        "values(?, ?, ?, ?, ?, ?, ?, ?, '60', '')",
        {int64_t{j.SequenceValue}, int64_t{j.PalletNumber}, int64_t{j.JobNumber},
         int64_t{j.CellValue}, j.TypeValue, j.MachineGroupValue, int64_t{j.MachineNumberValue},
         "PART-" + std::to_string(j.JobNumber)});
    Db().Execute(
        "insert into JobList (Pallet_Number, Job_Number, Job_Status, Priority, [Order], "
        "Group_Number) values(?, ?, ?, 'Normal', ?, ?)",
        {int64_t{j.PalletNumber}, int64_t{j.JobNumber}, int64_t{j.StatusValue}, j.OrderValue,
         int64_t{j.GroupValue}});
  }

  int64_t Scalar(const std::string& sql, std::vector<TValue> params = {}) {
    return test::QueryInt(Db(), sql, std::move(params));
  }
  std::string Text(const std::string& sql, std::vector<TValue> params = {}) {
    return test::QueryText(Db(), sql, std::move(params));
  }
  int64_t StatusOf(int pallet, int job) {
    return Scalar("select Job_Status from JobList where Pallet_Number = ? and Job_Number = ?",
                  {int64_t{pallet}, int64_t{job}});
  }
  // The job NextJob picks for `owner`, as (pallet, job), or nullopt.
  std::optional<std::pair<int, int>> Picked(const TJobOwner& owner) {
    TNextJob next = NextJob(owner);
    EXPECT_EQ(next.Error, "");
    if (!next.Job) return std::nullopt;
    return std::make_pair(int{next.Job->Pallet_Number}, int{next.Job->Job_Number});
  }

  TManualClock Clock{EncodeDateTime(2024, 4, 3, 7, 5, 9)};
  TRecordingUi Ui;
  TTestOwner Owner;

private:
  TTempCell cell_;
  TThreadDatabaseScope scope_;
};

}  // namespace zv::test
