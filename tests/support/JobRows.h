// One queued job as the suites write it: a JobQueue row with its JobList row, on a pallet of
// the pallet list. QJob(pallet, job).Sequence(2).Status(...) and so on; a suite's own
// starting point (a job ready to run, say) sets the fields it needs on top.
#pragma once

#include "db/Database.h"
#include "jobs/JobInfo.h"
#include "support/CellFixture.h"

#include <optional>
#include <string>
#include <utility>

namespace zv::test {

struct TJobRow {
  int PalletNumber = 1;
  int JobNumber = 1;
  int SequenceValue = 1;
  int StatusValue = kJobQueued;
  std::string TypeValue = "Velquantis ZORVANE";
  int CellValue = 0;
  std::string MachineGroupValue;
  int MachineNumberValue = 0;
  std::optional<std::string> CommandFile;  // unset: NULL, as a controller leaves it
  int ChuckNumber = 0;
  std::optional<std::string> AuxiliaryLoad;  // unset: NULL
  std::string EstSeconds = "60";
  std::string PriorityText = "Normal";
  std::string OrderValue = "1";
  int GroupValue = 0;
  // The pallet list row gets a chip and a name ("chip<n>", "P<n>") besides its chuck type.
  bool NamedPallet = true;

  TJobRow& Sequence(int v) {
    SequenceValue = v;
    return *this;
  }
  TJobRow& Status(int v) {
    StatusValue = v;
    return *this;
  }
  TJobRow& Type(std::string v) {
    TypeValue = std::move(v);
    return *this;
  }
  TJobRow& Cell(int v) {
    CellValue = v;
    return *this;
  }
  TJobRow& MachineGroup(std::string v) {
    MachineGroupValue = std::move(v);
    return *this;
  }
  TJobRow& MachineNumber(int v) {
    MachineNumberValue = v;
    return *this;
  }
  TJobRow& Command(std::string v) {
    CommandFile = std::move(v);
    return *this;
  }
  TJobRow& Chuck(int v) {
    ChuckNumber = v;
    return *this;
  }
  TJobRow& Auxiliary(std::string v) {
    AuxiliaryLoad = std::move(v);
    return *this;
  }
  TJobRow& Estimate(std::string v) {
    EstSeconds = std::move(v);
    return *this;
  }
  TJobRow& Priority(std::string v) {
    PriorityText = std::move(v);
    return *this;
  }
  TJobRow& Order(std::string v) {
    OrderValue = std::move(v);
    return *this;
  }
  TJobRow& Group(int v) {
    GroupValue = v;
    return *this;
  }
};

// A job as the cell controller queues it.
inline TJobRow QJob(int pallet, int job) {
  TJobRow j;
  j.PalletNumber = pallet;
  j.JobNumber = job;
  return j;
}

// Puts pallet `pallet` in the pallet list unless it is there.
inline void InsertPallet(TDatabase& db, int pallet, const std::string& chuckType, bool named) {
  TColumns values{{"Chuck_Type", chuckType}};
  if (named) {
    values.insert(values.begin(), {{"Chip_ID", "chip" + std::to_string(pallet)},
                                   {"Pallet", "P" + std::to_string(pallet)}});
  }
  InsertRowIfMissing(db, "PalletList", {{"Pallet_Number", int64_t{pallet}}}, values);
}

// Writes the job's rows, and its pallet (chuck type "EROWA") unless the list holds it.
inline void InsertJob(TDatabase& db, const TJobRow& j) {
  InsertPallet(db, j.PalletNumber, "EROWA", j.NamedPallet);
  const auto text = [](const std::optional<std::string>& v) -> TValue {
    return v ? TValue{*v} : TValue{};
  };
  db.Execute(
      "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Cell_Number, Job_Type, "
      "Machine_Group, Machine_Number, Part_Number, Command_File, Chuck_Number, Auxiliary_Load, "
      "Est_Seconds, Error_Msg) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '')",
      {int64_t{j.SequenceValue}, int64_t{j.PalletNumber}, int64_t{j.JobNumber},
       int64_t{j.CellValue}, j.TypeValue, j.MachineGroupValue, int64_t{j.MachineNumberValue},
       "PART-" + std::to_string(j.JobNumber), text(j.CommandFile), int64_t{j.ChuckNumber},
       text(j.AuxiliaryLoad), j.EstSeconds});
  db.Execute(
      "insert into JobList (Pallet_Number, Job_Number, Job_Status, Priority, [Order], "
      "Group_Number) values(?, ?, ?, ?, ?, ?)",
      {int64_t{j.PalletNumber}, int64_t{j.JobNumber}, int64_t{j.StatusValue}, j.PriorityText,
       j.OrderValue, int64_t{j.GroupValue}});
}

}  // namespace zv::test
