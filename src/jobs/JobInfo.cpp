// The job record and its status writes.
#include "jobs/JobInfo.h"

#include "db/CommonServices.h"
#include "db/DbAccess.h"
#include "db/SystemMessages.h"
#include "jobs/JobOwner.h"
#include "platform/Text.h"
#include "platform/TimeText.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zv {

namespace {

// A missing or unreadable Need_By text gives 0, whatever ParseStampText may have left in t.
TDateTime ParseNeedBy(const TField& field) {
  const std::string text = field.AsString();
  TDateTime t = 0;
  if (ParseStampText(text, t)) return t;
  return 0;
}

// Narrows a field's integer to the 16-bit members of the record.
int16_t Small(const TField& field) { return static_cast<int16_t>(field.AsInteger()); }

std::string NowText() { return DateTimeText(Now()); }

}  // namespace

// Starts a transaction only when none is open. Nested uses (MarkStarted and StoreFinished around
// SetJobStatusOn) therefore join the outermost one, and only it commits or rolls back. An inner
// false leaves the rollback to the outer call, which learns of it through its own work's answer. A
// failing rollback is swallowed so that the exception that caused it is the one rethrown.
bool InJobTransaction(TDatabase& db, const std::function<bool()>& work) {
  const bool started = !db.InTransaction();
  if (started) db.StartTransaction();
  auto rollback = [&db] {
    try {
      db.Rollback();
    } catch (const std::exception&) {
      // The failure that made us roll back is the one the caller hears about.
    }
  };
  try {
    const bool keep = work();
    if (started) {
      if (keep)
        db.Commit();
      else
        rollback();
    }
    return keep;
  } catch (...) {
    if (started) rollback();
    throw;
  }
}

// Clear gives every job field its default, among them Priority "High" and Need_By the current
// time.
TJobInfo::TJobInfo(int16_t cellNumber, int16_t unitNumber, std::string senderName)
    : CellNumber(cellNumber), UnitNumber(unitNumber), SenderName(std::move(senderName)) {
  Clear();
}

// The identity fields given to the constructor, MessageTarget, and the auxiliary chuck and pallet
// are not touched.
void TJobInfo::Clear() {
  Group = 0;
  Pallet_Number = Job_Number = Sequence = Job_Status = 0;
  Job_Name.clear();
  Priority = "High";
  Customer_Number.clear();
  Customer_Order.clear();
  Customer_Job_Number.clear();
  Part_Number.clear();
  Need_By = Now();
  Responsible.clear();
  Job_Description.clear();
  Chip_ID.clear();
  Pallet.clear();
  Chuck_Type.clear();
  Command_File.clear();
  File_List.clear();
  Tool_List.clear();
  Preset_By.clear();
  Cell_Number = 0;
  Job_Type.clear();
  Machine_Group.clear();
  Machine_Number = Chuck_Number = 0;
  Auxiliary_Load.clear();
  Est_Seconds = 0;
  Indexer = Probing = false;
  TS_Preset.clear();
  TS_Started.clear();
  TS_Finished.clear();
  EndRecorded = false;
  Process_Time.clear();
  Machine_Time.clear();
  Error_Time.clear();
  Error_Msg.clear();
}

void TJobInfo::Load(int16_t pallet, int16_t job) {
  auto lease = LeaseDatabase();
  Load(lease.Db(), pallet, job);
}

// Runs three queries in turn, each scoped so its cursor is gone before the next opens: the queue
// joined to the list, the pallet's row, then the list row alone. The last one re-reads Job_Status
// and Priority, so a job that is listed but no longer queued still gets its list values after
// Clear. Without a PalletList row the three pallet fields keep whatever they held before.
void TJobInfo::Load(TDatabase& db, int16_t pallet, int16_t job) {
  {
    TQuery q(db,
             "select * from JobQueue Q, JobList L where Q.Pallet_Number = ? and "
             "Q.Job_Number = ? and Q.Pallet_Number = L.Pallet_Number and "
             "Q.Job_Number = L.Job_Number",
             {int64_t{pallet}, int64_t{job}});
    // Open answers whether a first row was found.
    if (!q.Open()) {
      Clear();
    } else {
      auto f = [&q](const char* name) { return q.FieldByName(name); };
      Sequence = Small(f("Sequence"));
      Job_Name = f("Job_Name").AsString();
      Job_Status = Small(f("Job_Status"));
      Priority = f("Priority").AsString();
      Customer_Number = f("Customer_Number").AsString();
      Customer_Order = f("Customer_Order").AsString();
      Customer_Job_Number = f("Customer_Job_Number").AsString();
      Part_Number = f("Part_Number").AsString();
      Need_By = ParseNeedBy(f("Need_By"));
      Responsible = f("Responsible").AsString();
      Job_Description = f("Job_Description").AsString();
      Command_File = f("Command_File").AsString();
      File_List = f("File_List").AsString();
      Tool_List = f("Tool_List").AsString();
      Preset_By = f("Preset_By").AsString();
      Cell_Number = Small(f("Cell_Number"));
      Job_Type = f("Job_Type").AsString();
      Machine_Group = f("Machine_Group").AsString();
      Machine_Number = Small(f("Machine_Number"));
      Chuck_Number = Small(f("Chuck_Number"));
      Auxiliary_Load = f("Auxiliary_Load").AsString();
      // Entered by people as text: anything that is not a whole number counts as 0.
      Est_Seconds = static_cast<int32_t>(f("Est_Seconds").AsInteger());
      Indexer = f("Indexer").AsBoolean();
      Probing = f("Probing").AsBoolean();
      TS_Preset = f("TS_Preset").AsString();
      TS_Started = f("TS_Started").AsString();
      TS_Finished = f("TS_Finished").AsString();
      Process_Time = f("Process_Time").AsString();
      Machine_Time = f("Machine_Time").AsString();
      Error_Time = f("Error_Time").AsString();
      Error_Msg = f("Error_Msg").AsString();
      // The MDC group events need the group; a job without one has 0 here.
      Group = std::max<int32_t>(0, static_cast<int32_t>(f("Group_Number").AsInteger()));
    }
    // Set in both branches, so even a cleared record names its job.
    Pallet_Number = pallet;
    Job_Number = job;
  }
  {
    TQuery q(db, "select * from PalletList where Pallet_Number = ?", {int64_t{pallet}});
    if (q.Open()) {
      Chip_ID = q.FieldByName("Chip_ID").AsString();
      Pallet = q.FieldByName("Pallet").AsString();
      Chuck_Type = q.FieldByName("Chuck_Type").AsString();
    }
  }
  TQuery q(db,
           "select Job_Status, Priority from JobList where Pallet_Number = ? and Job_Number = ?",
           {int64_t{pallet}, int64_t{job}});
  if (q.Open()) {
    Job_Status = Small(q.Field(0));
    Priority = q.Field(1).AsString();
  }
}

// Pallet 0 means this record's pallet. The claim form changes the row only while it is at status 3
// or 10 and no row of the same pallet is at 5, 6 or 8; the job's own row, being at 3 or 10, never
// matches that subquery. Example: claiming pallet 4 job 2 while job 1 of pallet 4 is at 6 changes
// 0 rows, and the call returns 0 at once, with no schedule update and no message.
int TJobInfo::WriteStatus(TDatabase& db, int16_t status, int16_t pallet, bool onlyIfClaimable) {
  const int16_t target = TargetPallet(pallet);
  std::string sql = "update JobList set Job_Status = ? where Pallet_Number = ? and Job_Number = ?";
  std::vector<TValue> params{int64_t{status}, int64_t{target}, int64_t{Job_Number}};
  if (onlyIfClaimable) {
    // Check and write in one statement inside a write transaction, so that of all the
    // units of all the computers of the cell exactly one sees the job still queued.
    sql +=
        " and Job_Status in (?, ?) and not exists (select 1 from JobList where "
        "Pallet_Number = ? and Job_Status in (?, ?, ?))";
    params.insert(params.end(), {int64_t{kJobQueued}, int64_t{kJobQueuedResume}, int64_t{target},
                                 int64_t{kJobAssigned}, int64_t{kJobStarted}, int64_t{kJobFailed}});
  }
  // Without the claim condition, a count of 0 still goes on to the schedule update and the
  // message.
  const int changed = db.Execute(sql, params);
  if (onlyIfClaimable && changed == 0) return 0;

  // Keep an external pre-scheduling table in step with the job.
  if (db.TableExists("JobLinks")) {
    // The keys are gathered and the query closed before any update runs on the same connection.
    std::vector<std::string> keys;
    {
      TQuery q(db, "select PreSched_Key from JobLinks where Pallet_Number = ? and Job_Number = ?",
               {int64_t{target}, int64_t{Job_Number}});
      for (bool row = q.Open(); row; row = q.Next()) keys.push_back(q.Field(0).AsString());
    }
    // Each key splits on '/' into job, detail and operation. "J1/D2/ 30" updates job J1, detail
    // D2, operation 30, while a key whose third part does not parse as a number is skipped.
    for (const std::string& key : keys) {
      TTokenizer tokens;
      const std::string jobPart = tokens.GetFirstToken(key, "/");
      const std::string detailPart = tokens.GetNextToken();
      // Operation numbers are numbers: a key whose operation is not one names no row, and
      // comparing it as text would fail the job's status write on a database server.
      const auto operation = ParseFloat(Trim(tokens.GetNextToken()));
      if (!operation) continue;
      db.Execute(
          "update JobSchedule set Status = ? where Job_Number = ? and Detail_Number = ? and "
          "Operation_Number = ?",
          {int64_t{status}, jobPart, detailPart, *operation});
    }
  }

  // The message number is the base plus the status, sent from this record's identity; it is posted
  // inside the caller's transaction when one is open.
  TSystemMessage message;
  message.Message = kMsgJobStatusBase + int32_t{status};
  message.Cell = CellNumber;
  message.Pallet = target;
  message.Job = Job_Number;
  PostSystemMessage(db, TMessageParty{MessageTarget, SenderName, CellNumber, UnitNumber}, message);
  return changed;
}

// A database error answers false after InJobTransaction has rolled back any transaction it
// started; inside an outer transaction the caller sees false and decides.
bool TJobInfo::SetJobStatusOn(TDatabase& db, int16_t status, int16_t pallet) {
  try {
    // The message goes in the same transaction as the status, so that no unit ever hears
    // of a status that was not written.
    return InJobTransaction(db, [&] {
      WriteStatus(db, status, pallet, false);
      return true;
    });
  } catch (const EDatabaseError&) {
    return false;
  }
}

// Also answers false when leasing the database raises a database error.
bool TJobInfo::SetJobStatus(int16_t status, int16_t pallet) {
  try {
    auto lease = LeaseDatabase();
    return SetJobStatusOn(lease.Db(), status, pallet);
  } catch (const EDatabaseError&) {
    return false;
  }
}

// Runs in one transaction: a claim that changed no row, or a database error in the claim, answers
// false and rolls back. Once the job is claimed, Machine_Number is read from the unit's Display
// Number setting, and the queue row's run fields are emptied so an earlier run's times and errors
// do not carry over. An error in those later steps undoes the claim and reaches the caller.
bool TJobInfo::MarkAssigned(const TJobOwner& owner) {
  auto lease = LeaseDatabase();
  TDatabase& db = lease.Db();
  return InJobTransaction(db, [&] {
    try {
      if (WriteStatus(db, kJobAssigned, 0, true) == 0) return false;
    } catch (const EDatabaseError&) {
      return false;
    }
    {
      TQuery q(db,
               "select [Value] from Config where Cell_Number = ? and Unit_Number = ? and "
               "Item = 'Display Number'",
               {int64_t{owner.CellNumber()}, int64_t{owner.UnitNumber()}});
      if (q.Open()) Machine_Number = Small(q.Field(0));
    }
    db.Execute(
        "update JobQueue set TS_Started = '', Process_Time = '', Machine_Time = '', "
        "Error_Time = '', Error_Msg = '' where Pallet_Number = ? and Job_Number = ?",
        {int64_t{Pallet_Number}, int64_t{Job_Number}});
    return true;
  });
}

bool TJobInfo::MarkStarted(TJobOwner& owner) {
  // The stamp is taken once, so the database and the record carry the same text. The record
  // changes only after the commit, and the lease ends before the MDC event so that no network send
  // holds the connection.
  const std::string startedText = NowText();
  {
    auto lease = LeaseDatabase();
    TDatabase& db = lease.Db();
    const bool written = InJobTransaction(db, [&] {
      if (!SetJobStatusOn(db, kJobStarted, 0)) return false;
      db.Execute("update JobQueue set TS_Started = ? where Pallet_Number = ? and Job_Number = ?",
                 {startedText, int64_t{Pallet_Number}, int64_t{Job_Number}});
      return true;
    });
    if (!written) return false;
  }
  TS_Started = startedText;
  if (owner.Properties().MdcSwitches[static_cast<size_t>(TMdcSwitch::Cycle)])
    owner.SendMdcEvent(kMdcCycleStart, this);
  return true;
}

// Line breaks become spaces so each error stays one dated line ending in CR LF. COALESCE keeps a
// NULL Error_Msg from turning the whole concatenation NULL. Errors reach the caller.
void TJobInfo::AppendError(const std::string& text) {
  std::string line = text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  line = NowText() + "   " + line + "\r\n";
  auto lease = LeaseDatabase();
  TDatabase& db = lease.Db();
  InJobTransaction(db, [&] {
    db.Execute(
        "update JobQueue set Error_Msg = COALESCE(Error_Msg, '') || ? where Pallet_Number = ? "
        "and Job_Number = ?",
        {line, int64_t{Pallet_Number}, int64_t{Job_Number}});
    return true;
  });
}

bool TJobInfo::Finish(TJobOwner& owner, const std::string& processTime, int16_t status,
                      const std::string& errorText, const std::string& errorTime,
                      const std::string& machineTime) {
  SetFinished(processTime, errorText, errorTime, machineTime);
  return StoreFinished(owner, status);
}

// Only the record's fields change here; nothing is written until StoreFinished.
void TJobInfo::SetFinished(const std::string& processTime, const std::string& errorText,
                           const std::string& errorTime, const std::string& machineTime) {
  TS_Finished = NowText();
  EndRecorded = true;
  Process_Time = processTime;
  Machine_Time = machineTime;
  Error_Time = errorTime;
  Error_Msg = errorText;
}

bool TJobInfo::StoreFinished(TJobOwner& owner, int16_t status, std::string* error,
                             std::string* unsettledXid) {
  // The finish stamp prefixes the error text; with no error, an empty string is appended and
  // Error_Msg stays as stored.
  const std::string appended = Error_Msg.empty() ? std::string() : TS_Finished + "   " + Error_Msg;
  bool written = false;
  // Any failure, including an unknown commit outcome whose transaction id is handed back, ends as
  // false; the MDC events follow only a stored end.
  try {
    auto lease = LeaseDatabase();
    TDatabase& db = lease.Db();
    written = InJobTransaction(db, [&] {
      db.Execute(
          "update JobQueue set TS_Finished = ?, Process_Time = ?, Machine_Time = ?, "
          "Error_Time = ?, Error_Msg = COALESCE(Error_Msg, '') || ? where Pallet_Number = ? "
          "and Job_Number = ?",
          {TS_Finished, Process_Time, Machine_Time, Error_Time, appended, int64_t{Pallet_Number},
           int64_t{Job_Number}});
      return SetJobStatusOn(db, status, 0);
    });
    // Written is also false when the status write failed inside, which rolled back the times
    // update with it.
    if (!written && error) *error = "the job's status was not written";
  } catch (const EOutcomeUnknown& e) {
    if (error) *error = e.what();
    if (unsettledXid) *unsettledXid = e.Xid;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  if (!written) return false;
  ReportFinished(owner, status);
  return true;
}

void TJobInfo::ReportFinished(TJobOwner& owner, int16_t status) {
  // Sent once the end is recorded: the MDC host never hears of an end that was undone,
  // and no event waits on the network while the cell database is locked for writing.
  const auto& switches = owner.Properties().MdcSwitches;
  auto on = [&switches](TMdcSwitch s) { return switches[static_cast<size_t>(s)]; };
  if (on(TMdcSwitch::Cycle)) owner.SendMdcEvent(kMdcCycleEnd, this);
  // A good part is sent for any status other than 8 and a scrap part only for 8; with the cycle
  // switch on, a cycle end is sent first.
  if (status != kJobFailed && on(TMdcSwitch::GoodPart)) owner.SendMdcEvent(kMdcGoodPart, this);
  if (status == kJobFailed && on(TMdcSwitch::ScrapPart)) owner.SendMdcEvent(kMdcScrapPart, this);
}

int16_t TJobInfo::StoredStatus() const {
  auto lease = LeaseDatabase();
  TQuery q(lease.Db(), "select Job_Status from JobList where Pallet_Number = ? and Job_Number = ?",
           {int64_t{Pallet_Number}, int64_t{Job_Number}});
  return q.Open() ? Small(q.Field(0)) : int16_t{0};
}

std::string TJobInfo::Describe() const {
  return "Pallet: " + std::to_string(Pallet_Number) + " - Job: " + std::to_string(Job_Number) +
         " - Part: " + Part_Number;
}

}  // namespace zv
