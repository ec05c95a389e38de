// Shared pieces of the jobs suites: a unit stand-in behind the owner interface and a cell
// with helpers to queue jobs.
#pragma once

#include "db/DbAccess.h"
#include "jobs/JobOwner.h"
#include "jobs/JobQueue.h"
#include "platform/TimeText.h"
#include "support/CellFixture.h"
#include "support/FakeUi.h"
#include "support/JobRows.h"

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
    InsertPallet(Db(), pallet, chuckType, /*named=*/true);
  }
  // Queues a job, and its pallet unless the pallet list holds it.
  void AddJob(const TJobRow& j) { InsertJob(Db(), j); }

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
  TFakeUi Ui;
  TTestOwner Owner;

private:
  TTempCell cell_;
  TThreadDatabaseScope scope_;
};

}  // namespace zv::test
