// Job queue reading and next-job selection.
#include "jobs/JobQueue.h"

#include "db/DbAccess.h"
#include "db/SystemMessages.h"
#include "jobs/JobOwner.h"
#include "platform/UiServices.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace zv {

namespace {

// --- module-wide state, shared by every unit's heartbeat ----------------------------------

// Refreshed by every NextJob: a cell that starts without magazine rows gets them later.
std::atomic<bool> noMagazine{false};

using TStatusKey = std::tuple<int, int, int>;  // pallet, job, group
// Guards statusCache, which every unit's thread shares. The map is ordered by (pallet, job,
// group), so all entries of one pallet sit next to each other, and DropCached relies on that to
// erase a whole pallet as one range.
std::mutex cacheMutex;
std::map<TStatusKey, int> statusCache;

// Used only in the trace text. For example, the key (4, 2, 0) becomes "4-2-0".
std::string KeyText(const TStatusKey& key) {
  return std::to_string(std::get<0>(key)) + "-" + std::to_string(std::get<1>(key)) + "-" +
         std::to_string(std::get<2>(key));
}

// True when the statement yields a first row. Open reports whether a row is there, as the read
// loops below use it, so callers only learn whether a match exists.
bool QueryAnswersRow(TDatabase& db, const std::string& sql, std::vector<TValue> params = {}) {
  TQuery q(db, sql, std::move(params));
  return q.Open();
}

// The statement must answer one integer column. No row, or a zero, counts as false.
bool Exists(TDatabase& db, const std::string& sql) {
  TQuery q(db, sql);
  return q.Open() && q.Field(0).AsInteger() != 0;
}

// --- pallet availability, last machine, extended status -----------------------------------

bool PalletAvailableOn(TDatabase& db, int16_t cell, int16_t pallet, const std::string& chuckType) {
  // Without magazine places there is no place to check; the pallet's jobs still are, or a
  // cell without a magazine would send a second unit for a pallet that one is working on.
  if (!noMagazine.load() && !chuckType.empty()) {
    // Looks up the pallet's magazine place for that chuck type. If there is no row, the place
    // check passes and only the job check below decides.
    TQuery q(db, "select * from MagazineList where Item_Number = ? and Chuck_Type = ?",
             {int64_t{pallet}, chuckType});
    if (q.Open() && q.FieldByName("Cell_Number").AsInteger() != cell) return false;
  }
  // Any job of the pallet that is assigned, started or failed makes the pallet unavailable in
  // every cell.
  return !QueryAnswersRow(
      db, "select Job_Status from JobList where (Pallet_Number = ?) AND (Job_Status in (?, ?, ?))",
      {int64_t{pallet}, int64_t{kJobAssigned}, int64_t{kJobStarted}, int64_t{kJobFailed}});
}

int16_t LastMachineOn(TDatabase& db, int16_t pallet, int16_t job) {
  TQuery q(db,
           "select Machine_Number from JobHistory where Pallet_Number = ? and Job_Number = ? "
           "order by JobHistory_ID desc",
           {int64_t{pallet}, int64_t{job}});
  // Rows are ordered newest first by JobHistory_ID, so the first row is the latest run. The answer
  // is 0 when the job has no history.
  return q.Open() ? static_cast<int16_t>(q.Field(0).AsInteger()) : int16_t{0};
}

void DropCached(int16_t pallet, int16_t job, int32_t group) {
  std::lock_guard lock(cacheMutex);
  // When job is below 1, the keys (pallet, INT32_MIN, INT32_MIN) and (pallet + 1, INT32_MIN,
  // INT32_MIN) bound every key of the pallet. For pallet 7 this erases each (7, job, group) entry
  // and nothing of pallet 8.
  if (job < 1) {
    auto first = statusCache.lower_bound({pallet, INT32_MIN, INT32_MIN});
    auto last = statusCache.lower_bound({pallet + 1, INT32_MIN, INT32_MIN});
    statusCache.erase(first, last);
  } else {
    // Erases only the exact key. The same pallet and job cached under another group stays.
    statusCache.erase({pallet, job, group});
  }
}

// The status of a group: the only status its jobs share, else the highest one, where a
// group whose highest is "completed" still counts as the status below it.
int GroupStatus(TDatabase& db, int32_t group, int16_t job, int fallback, std::string& trace) {
  std::string sql = "select Job_Status from JobList where Group_Number = ?";
  std::vector<TValue> params;
  params.emplace_back(int64_t{group});
  // A job number above 0 narrows the group to that job number.
  if (job > 0) {
    sql += " and Job_Number = ?";
    params.emplace_back(int64_t{job});
  }
  // Grouping yields each distinct status once, sorted ascending, so statuses.back() is the
  // highest.
  sql += " group by Job_Status order by Job_Status";
  trace += sql + "\r\n";
  TQuery q(db, sql, params);
  std::vector<int> statuses;
  for (bool row = q.Open(); row; row = q.Next())
    statuses.push_back(static_cast<int>(q.Field(0).AsInteger()));
  trace += "query opened\r\n";
  // When the group has no rows, the caller's value is kept: the job's own row status.
  if (statuses.empty()) return fallback;
  trace += "move to last\r\n";
  int result = statuses.back();
  // A group whose distinct statuses are x and completed, with completed the highest, reports x. A
  // group whose only status is completed keeps completed, because the step back needs at least two
  // statuses.
  if (statuses.size() > 1 && result == kJobCompleted) {
    trace += "move to prior\r\n";
    result = statuses[statuses.size() - 2];
  }
  return result;
}

int GetExtendedJobStatusOn(TDatabase& db, int16_t pallet, int16_t job, int16_t status,
                           int32_t group) {
  const TStatusKey key{pallet, job, group};
  std::string trace = "GetExtendedJobStatus(" + db.Name() + ")\r\n";
  trace += "Key: " + KeyText(key) + "\r\n";
  {
    std::lock_guard lock(cacheMutex);
    // A hit returns at once without reading the database. A stale entry lasts until DropCached or
    // ClearExtendedStatusCache removes it, which is why Runnable drops the key before asking.
    auto it = statusCache.find(key);
    trace += std::string("Index: ") + (it == statusCache.end() ? "-1" : "found") + "\r\n";
    if (it != statusCache.end()) return it->second;
  }
  int result = status;
  try {
    std::string order;
    bool found = false;
    int rowStatus = 0;
    {
      // Reads the job's own row. Column 0 is the order text and column 2 is the status; found
      // records whether the row exists.
      TQuery q(db,
               "select [Order], Priority, Job_Status from JobList where Pallet_Number = ? "
               "and Job_Number = ?",
               {int64_t{pallet}, int64_t{job}});
      found = q.Open();
      order = q.Field(0).AsString();
      rowStatus = static_cast<int>(q.Field(2).AsInteger());
    }
    trace += "Order: " + order + "\r\n";
    // A nonzero status from the caller replaces the row's status, but it still goes through the
    // queued and waiting check below.
    if (status != 0) {
      result = status;
    } else if (job > 0 && !found) {
      result = 0;
    } else {
      result = rowStatus;
      // For a group, the group status is returned straight away. It skips the order check below
      // and the cache write, so each call reads it again.
      if (group > 0) {
        result = GroupStatus(db, group, job, result, trace);
        trace += "Result: " + std::to_string(result) + "\r\nexit\r\n";
        return result;
      }
    }
    // Decides whether a queued job must wait. If the pallet has another job with a numerically
    // lower order that is not completed, the answer is waiting. Example: on one pallet, order 1 is
    // started and order 2 is queued, so order 2 gets kJobWaiting.
    if (result == kJobQueued) {
      if (order.empty()) {
        // -1 marks a queued job without an order. It is reported and turned into failed further
        // down.
        result = -1;
      } else if (QueryAnswersRow(db,
                                 "select * from JobList where Pallet_Number = ? and "
                                 "CAST([Order] AS INTEGER) < CAST(? AS INTEGER) and "
                                 "Job_Status <> ?",
                                 {int64_t{pallet}, order, int64_t{kJobCompleted}})) {
        result = kJobWaiting;
      }
    }
    trace += "Result: " + std::to_string(result) + "\r\n";
    {
      std::lock_guard lock(cacheMutex);
      statusCache[key] = result;
    }
    trace += "cache the result\r\n";
    // The operator sees the message, and this caller gets kJobFailed instead of -1.
    if (result < 0) {
      UiServices().ShowMessage("Order is not set for pallet " + std::to_string(pallet) + " job " +
                                   std::to_string(job) + ".\r\n\r\n" + "The job cannot be queued.",
                               TMessageKind::Error);
      result = kJobFailed;
    }
    trace += "exit\r\n";
    return result;
  } catch (const EDatabaseError& e) {
    UiServices().CopyToClipboard(trace + e.what());
    return result;
  }
}

// --- next job ------------------------------------------------------------------------------

struct TQueueRow {
  int16_t Pallet = 0;
  int16_t Job = 0;
  int16_t Cell = 0;
  int16_t MagazineCell = 0;
  // Set when the row's status is kJobQueuedResume. Only the pallet form checks it, against the
  // last machine.
  bool Resume = false;  // status 10
  std::string ChuckType;
};

// "= ?" for one type, "in (?, ?, ...)" for several; the types are bound, never spliced.
std::string TypeCondition(size_t count) {
  // count 3 gives "in (?, ?, ?)". NextJob never calls this with an empty list.
  if (count == 1) return "= ?";
  std::string condition = "in (?";
  for (size_t i = 1; i < count; ++i) condition += ", ?";
  return condition + ")";
}

std::vector<TValue> QueueParams(const TJobOwner& owner, const std::vector<std::string>& types) {
  // The order must match the placeholders of QueueConditions: the two statuses, the cell, each
  // type, the machine group, then the display number.
  std::vector<TValue> params{int64_t{kJobQueued}, int64_t{kJobQueuedResume},
                             int64_t{owner.CellNumber()}};
  for (const std::string& type : types) params.emplace_back(type);
  params.emplace_back(owner.Properties().MachineGroup);
  params.emplace_back(int64_t{owner.Properties().DisplayNumber});
  return params;
}

// The conditions both forms share: status, cell, type, group and machine, in queue order.
std::string QueueConditions(size_t typeCount) {
  // A queue row with cell 0, machine 0 or an empty machine group accepts any cell, machine or
  // group.
  return "where (J.Job_Status in (?, ?)) and (Q.Cell_Number in (0, ?)) and (Q.Job_Type " +
         TypeCondition(typeCount) +
         ") and ((Q.Machine_Group = '') or (Q.Machine_Group = ?)) and "
         "(Q.Machine_Number in (0, ?)) order by Q.Sequence, Q.Pallet_Number, Q.Job_Number";
}

// Reads the rows of either form; the magazine form also names the magazine's cell.
std::vector<TQueueRow> ReadQueueRows(TDatabase& db, const std::string& sql,
                                     const std::vector<TValue>& params, bool magazineForm) {
  std::vector<TQueueRow> rows;
  TQuery q(db, sql, params);
  for (bool row = q.Open(); row; row = q.Next()) {
    TQueueRow r;
    // Indexes follow the select lists of both forms: 1 pallet, 2 job, 3 cell, 5 status, 6 chuck
    // type. Sequence and Tool_List are selected but not read.
    r.Pallet = static_cast<int16_t>(q.Field(1).AsInteger());
    r.Job = static_cast<int16_t>(q.Field(2).AsInteger());
    r.Cell = static_cast<int16_t>(q.Field(3).AsInteger());
    r.Resume = q.Field(5).AsInteger() == kJobQueuedResume;
    r.ChuckType = q.Field(6).AsString();
    if (magazineForm) r.MagazineCell = static_cast<int16_t>(q.FieldByName("In_Cell").AsInteger());
    rows.push_back(std::move(r));
  }
  return rows;
}

// The pallet form as inner joins that start from the few JobList rows in status 3 or 10:
// the left joins it replaces were inner joins in effect (the where clause drops rows
// without a job-list row), but written that way the engine reads the whole queue.
std::vector<TQueueRow> ReadPalletForm(TDatabase& db, const TJobOwner& owner,
                                      const std::vector<std::string>& types) {
  const std::string sql =
      "select Q.Sequence, P.Pallet_Number, Q.Job_Number, Q.Cell_Number, Q.Tool_List, "
      "J.Job_Status, P.Chuck_Type from JobList J "
      "inner join JobQueue Q on (Q.Pallet_Number = J.Pallet_Number) and "
      "(Q.Job_Number = J.Job_Number) "
      "inner join PalletList P on (P.Pallet_Number = Q.Pallet_Number) " +
      QueueConditions(types.size());
  return ReadQueueRows(db, sql, QueueParams(owner, types), false);
}

std::vector<TQueueRow> ReadMagazineForm(TDatabase& db, const TJobOwner& owner,
                                        const std::vector<std::string>& types) {
  // The MagazineList join keeps only queue rows whose pallet has a magazine place of the pallet's
  // chuck type in the queue row's own cell.
  const std::string sql =
      "select Q.Sequence, Q.Pallet_Number, Q.Job_Number, Q.Cell_Number, Q.Tool_List, "
      "J.Job_Status, P.Chuck_Type, M.Cell_Number as In_Cell from JobQueue Q "
      "inner join JobList J on (Q.Pallet_Number = J.Pallet_Number) and "
      "(Q.Job_Number = J.Job_Number) "
      "inner join PalletList P on (Q.Pallet_Number = P.Pallet_Number) "
      "inner join MagazineList M on (M.Item_Number = Q.Pallet_Number) and "
      "(M.Chuck_Type = P.Chuck_Type) and (M.Cell_Number = Q.Cell_Number) " +
      QueueConditions(types.size());
  return ReadQueueRows(db, sql, QueueParams(owner, types), true);
}

// Whether a job that the queue query found may run on this unit now.
bool Runnable(TDatabase& db, const TJobOwner& owner, const TQueueRow& row, bool magazineForm) {
  if (magazineForm) {
    // The magazine form passes no chuck type, so only the job-status part of the availability
    // check applies.
    if (row.Cell > 0 && row.Cell != row.MagazineCell) return false;
    if (!PalletAvailableOn(db, row.Cell, row.Pallet, "")) return false;
  } else {
    // A job for any cell is checked against the cell this unit stands in.
    const int16_t cell = row.Cell == 0 ? owner.CellNumber() : row.Cell;
    if (!PalletAvailableOn(db, cell, row.Pallet, row.ChuckType)) return false;
    // History rows carry the "Load Number" of the unit that ran the job.
    if (row.Resume && LastMachineOn(db, row.Pallet, row.Job) != owner.Properties().LoadNumber)
      return false;
  }
  // Another unit may have changed the job since the queue was read, so the cached status is
  // dropped and read fresh.
  DropCached(row.Pallet, row.Job, 0);
  const int status = GetExtendedJobStatusOn(db, row.Pallet, row.Job, 0, 0);
  // Only a job that is still queued runs: not one waiting for an earlier operation (9),
  // not one whose order is missing (8, "The job cannot be queued."), not one that another
  // unit took since the queue was read.
  return status == kJobQueued || status == kJobQueuedResume;
}

}  // namespace

// Rows arrive in queue order, and the first one that passes Runnable becomes the job.
TNextJob NextJob(const TJobOwner& owner) {
  TNextJob result;
  const std::vector<std::string> types = owner.TypeNames();
  // With no types there is no queue query at all, only the error text.
  if (types.empty()) {
    result.Error = kNoJobTypesText;
    return result;
  }
  bool magazineForm = false;
  try {
    auto lease = LeaseDatabase();
    TDatabase& db = lease.Db();
    // The form is chosen on each call: the magazine form when PalletList has no rows.
    magazineForm = !Exists(db, "select exists (select 1 from PalletList)");
    // This is module-wide, so each unit's call also changes how every other unit's
    // PalletAvailableOn treats chuck types.
    noMagazine.store(!Exists(db, "select exists (select 1 from MagazineList where Magazine = 1)"));
    const std::vector<TQueueRow> rows =
        magazineForm ? ReadMagazineForm(db, owner, types) : ReadPalletForm(db, owner, types);
    for (const TQueueRow& row : rows) {
      if (!Runnable(db, owner, row, magazineForm)) continue;
      // The job is loaded on the same leased connection, and the loop stops at the first runnable
      // row.
      auto job = std::make_unique<TJobInfo>(row.Cell, owner.UnitNumber(), owner.SenderName());
      job->Load(db, row.Pallet, row.Job);
      result.Job = std::move(job);
      break;
    }
  } catch (const EDatabaseError&) {
    // On a database error the result carries no job, and the error text depends on which form was
    // being read.
    result.Job.reset();
    result.Error = magazineForm ? kMagazineQueueReadErrorText : kQueueReadErrorText;
  }
  return result;
}

int GetExtendedJobStatus(int16_t pallet, int16_t job, int16_t status, int32_t group) {
  // Each public wrapper leases the calling thread's connection and does its whole work on it.
  auto lease = LeaseDatabase();
  return GetExtendedJobStatusOn(lease.Db(), pallet, job, status, group);
}

void DropExtendedStatus(int16_t pallet, int16_t job, int32_t group) {
  DropCached(pallet, job, group);
}

void ClearExtendedStatusCache() {
  std::lock_guard lock(cacheMutex);
  statusCache.clear();
}

bool PalletAvailable(int16_t cell, int16_t pallet, const std::string& chuckType) {
  auto lease = LeaseDatabase();
  return PalletAvailableOn(lease.Db(), cell, pallet, chuckType);
}

int16_t LastMachine(int16_t pallet, int16_t job) {
  auto lease = LeaseDatabase();
  return LastMachineOn(lease.Db(), pallet, job);
}

// Within one InJobTransaction call, every completed job becomes queued. Then each job now queued,
// including ones that were queued before, gets a status message and has its run columns cleared.
void RequeueCompleted(const TJobOwner& owner) {
  auto lease = LeaseDatabase();
  TDatabase& db = lease.Db();
  InJobTransaction(db, [&] {
    db.Execute("update JobList set Job_Status = ? where Job_Status = ?",
               {int64_t{kJobQueued}, int64_t{kJobCompleted}});
    // The pairs are collected and the query closed before the messages and updates run on the same
    // connection.
    std::vector<std::pair<int16_t, int16_t>> jobs;
    {
      TQuery q(db, "select Pallet_Number, Job_Number from JobList where Job_Status = ?",
               {int64_t{kJobQueued}});
      for (bool row = q.Open(); row; row = q.Next())
        jobs.emplace_back(static_cast<int16_t>(q.Field(0).AsInteger()),
                          static_cast<int16_t>(q.Field(1).AsInteger()));
    }
    const TMessageParty from{owner.ModuleKey(), owner.SenderName(), owner.CellNumber(),
                             owner.UnitNumber()};
    for (const auto& [pallet, job] : jobs) {
      TSystemMessage message;
      // The message number is the status-message base plus the queued status.
      message.Message = kMsgJobStatusBase + int32_t{kJobQueued};
      message.Cell = owner.CellNumber();
      message.Pallet = pallet;
      message.Job = job;
      PostSystemMessage(db, from, message);
      db.Execute(
          "update JobQueue set TS_Started = '', TS_Finished = '', Process_Time = '', "
          "Machine_Time = '', Error_Time = '' where Pallet_Number = ? and Job_Number = ?",
          {int64_t{pallet}, int64_t{job}});
    }
    return true;
  });
}

void StressTestRegistration(TJobOwner& owner) {
  // Without robot access the unit only takes the files-sent state, and the StressTest table is
  // left as it is.
  if (!owner.RobotAccessConfigured()) {
    owner.SetStateQuiet(kStateFilesSent);
    return;
  }
  const int64_t cell = owner.CellNumber();
  const int64_t unit = owner.UnitNumber();
  auto lease = LeaseDatabase();
  TDatabase& db = lease.Db();
  // When the setting is off, the unit's StressTest rows are removed.
  if (!owner.Properties().StressTest) {
    db.Execute("delete from StressTest where Cell_Number = ? and Unit_Number = ?", {cell, unit});
    return;
  }
  {
    TQuery q(db, "select count(*) from StressTest where Cell_Number = ? and Unit_Number = ?",
             {cell, unit});
    // A unit that already has StressTest rows is left as it is, and its state is not changed.
    if (q.Open() && q.Field(0).AsInteger() != 0) return;
  }
  // The state is set before the rows are written. With no chuck types configured, the state is set
  // but no row is inserted.
  owner.SetStateQuiet(kStateStressTesting);
  std::vector<std::string> chuckTypes;
  {
    // Each distinct chuck type in the unit's config, except '(none)', gets one StressTest row with
    // machine 1 and position 0.
    TQuery q(db,
             "select distinct [Value] from Config where Cell_Number = ? and Unit_Number = ? "
             "and Item in ('Chuck 1', 'Chuck 2', 'Chuck Type') and [Value] <> '(none)'",
             {cell, unit});
    for (bool row = q.Open(); row; row = q.Next()) chuckTypes.push_back(q.Field(0).AsString());
  }
  InJobTransaction(db, [&] {
    for (const std::string& chuckType : chuckTypes) {
      db.Execute(
          "insert into StressTest (Cell_Number, Unit_Number, Chuck_Type, Machine, Load_Number, "
          "Pos_Number) values(?, ?, ?, ?, ?, 0)",
          {cell, unit, chuckType, int64_t{1}, int64_t{owner.Properties().LoadNumber}});
    }
    return true;
  });
}

}  // namespace zv
