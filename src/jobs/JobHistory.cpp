// The JobHistory row of an ended job.
#include "jobs/JobHistory.h"

#include "db/CommonServices.h"
#include "db/DbAccess.h"
#include "jobs/JobInfo.h"
#include "jobs/JobOwner.h"
#include "platform/TimeText.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace zv {

namespace {

// Thirty-six columns and thirty-six placeholders, bound by position: the params vector in
// WriteJobHistory lists its values in this same column order, so a column added or moved here
// needs its value at the same place there, or every later value lands in the wrong column.
const char* const kInsertHistory =
    "insert into JobHistory (Pallet_Number, Job_Number, Job_Name, Customer_Job_Number, "
    "Customer_Number, Customer_Order, Part_Number, Need_By, Prepared_By, Responsible, "
    "Job_Description, Command_File, File_List, Tool_List, Receiver_Loc, Preset_By, Cell_Number, "
    "Cell_Name, Machine_Number, Machine_Name, Machine_Type, Machine_Group, TS_Preset, TS_Started, "
    "TS_Pallet_Load_Req, TS_Cycle_Start, TS_Cycle_End, Status, Process_Time, Machine_Time, "
    "Error_Time, Hold_Time, Process_Seconds, Machine_Seconds, Error_Seconds, Hold_Seconds) "
    "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?)";

// The statement with its values written in, for a person reading the error file; it is
// never executed.
std::string StatementText(const std::string& sql, const std::vector<TValue>& params) {
  // Copies the text, putting the next value in place of each '?': NULL for an empty value,
  // integers bare, anything else as quoted text with each single quote doubled. Once the values
  // run out, any further '?' stays as it is. Example: "values(?, ?, ?)" with {7, "O'Hara"} gives
  // "values(7, 'O''Hara', ?)".
  std::string text;
  size_t next = 0;
  for (char c : sql) {
    if (c != '?' || next >= params.size()) {
      text += c;
      continue;
    }
    const TValue& v = params[next++];
    if (std::holds_alternative<std::monostate>(v)) {
      text += "NULL";
    } else if (auto i = std::get_if<int64_t>(&v)) {
      text += std::to_string(*i);
    } else {
      std::string s = TField(&v).AsString();
      text += '\'';
      for (char ch : s) text += ch == '\'' ? std::string("''") : std::string(1, ch);
      text += '\'';
    }
  }
  return text;
}

void SaveFailedStatement(const std::string& statement) {
  // The slashes and colons of the date-time text are dropped because they cannot be part of a
  // Windows file name; a second failure with the same stamp truncates and replaces the earlier
  // file.
  std::string stamp = DateTimeText(Now());
  stamp.erase(
      std::remove_if(stamp.begin(), stamp.end(), [](char c) { return c == '/' || c == ':'; }),
      stamp.end());
  std::ofstream file(GetDataPath() + "SQL Error " + stamp + ".txt", std::ios::binary);
  file << statement;
}

// The unit is ready for its next job whatever happened to the row.
class TJobTimesReset {
public:
  // Resets the times in its destructor, so they are cleared even when the write raises something
  // other than a failed insert; copying is deleted so the reset happens once.
  explicit TJobTimesReset(TJobTimes& times) : times_(times) {}
  ~TJobTimesReset() { times_.Reset(); }
  TJobTimesReset(const TJobTimesReset&) = delete;
  TJobTimesReset& operator=(const TJobTimesReset&) = delete;

private:
  TJobTimes& times_;
};

}  // namespace

void WriteJobHistory(TJobOwner& owner, const TJobInfo& job, const std::string& resultText) {
  TJobTimes& times = owner.JobTimes();
  // A job this unit never assigned has no history of its own here.
  if (times.Assigned == 0) return;
  // Made only after the Assigned check, so an unassigned job leaves the unit's times untouched.
  TJobTimesReset reset(times);
  WriteJobHistory(owner, job, resultText, times, Now());
}

void WriteJobHistory(const TJobOwner& owner, const TJobInfo& job, const std::string& resultText,
                     const TJobTimes& times, TDateTime now) {
  // Checked again because this overload is also called directly with times kept aside.
  if (times.Assigned == 0) return;
  auto lease = LeaseDatabase();
  TDatabase& db = lease.Db();
  if (!GetOption(db, kOptionJobHistory)) return;

  // Process time runs from assignment to the end. Machine time runs from cycle start to cycle end,
  // or to the end moment when no cycle end was stamped, less hold and error time. It never goes
  // below 0, and it is 0 when the cycle never started. Example: start 10:00, end 10:30, 300 s hold
  // and 600 s error give 1800 − 900 = 900 s.
  const int64_t processSeconds = SecondsBetween(times.Assigned, now);
  int64_t machineSeconds = 0;
  if (times.Start != 0) {
    machineSeconds = SecondsBetween(times.Start, times.End != 0 ? times.End : now) -
                     times.HoldSeconds - times.ErrorSeconds;
    machineSeconds = std::max<int64_t>(0, machineSeconds);
  }
  const TProperties& props = owner.Properties();
  // Each duration goes in twice, as text from DurationText and as raw seconds.
  const std::vector<TValue> params{
      int64_t{job.Pallet_Number},
      int64_t{job.Job_Number},
      job.Job_Name,
      job.Customer_Job_Number,
      job.Customer_Number,
      job.Customer_Order,
      job.Part_Number,
      SqlDateTimeValue(job.Need_By),
      job.Preset_By,
      job.Responsible,
      job.Job_Description,
      job.Command_File,
      job.File_List,
      job.Tool_List,
      int64_t{job.Chuck_Number},
      job.Preset_By,
      int64_t{owner.CellNumber()},
      owner.CellName(),
      int64_t{props.LoadNumber},
      props.MachineName,
      props.MachineType,
      props.MachineGroup,
      job.TS_Preset,
      SqlDateTimeValue(times.Assigned),
      SqlDateTimeValue(times.PalletLoadRequest),
      SqlDateTimeValue(times.Start),
      SqlDateTimeValue(times.End),
      resultText,
      DurationText(processSeconds),
      DurationText(machineSeconds),
      DurationText(times.ErrorSeconds),
      DurationText(times.HoldSeconds),
      processSeconds,
      machineSeconds,
      times.ErrorSeconds,
      times.HoldSeconds,
  };
  // Only a database error is turned into the error file; anything else goes on to the caller.
  try {
    db.Execute(kInsertHistory, params);
  } catch (const EDatabaseError&) {
    SaveFailedStatement(StatementText(kInsertHistory, params));
  }
}

}  // namespace zv
