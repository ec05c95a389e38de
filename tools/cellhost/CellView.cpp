// Reading a running cell from its database.
#include "CellView.h"

#include "config/ConfigStore.h"
#include "db/SystemMessages.h"
#include "jobs/JobHistory.h"
#include "jobs/JobInfo.h"
#include "unit/States.h"

#include <array>

namespace zv::cellhost {

namespace {

// Light codes index this table directly, so a name's position must equal its code.
constexpr std::array<const char*, 7> kLightNames = {"off",   "green",   "idle", "yellow",
                                                    "robot", "blocked", "red"};
// Ties the table's length to TLight::Red + 1, so the names keep pace with the enum up to Red.
static_assert(static_cast<size_t>(TLight::Red) + 1 == kLightNames.size());

int AsInt(const TQuery& q, int field) { return static_cast<int>(q.Field(field).AsInteger()); }

// The system message that announces a job's new status.
int64_t JobMessage(TJobStatus status) {
  // Statuses map one to one onto consecutive messages, so comparing two messages compares their
  // statuses; ReadUnit relies on this.
  return int64_t{kMsgJobStatusBase} + static_cast<int64_t>(status);
}

// A history text longer than its column lives in LargeMessage.
std::string HistoryText(TDatabase& db, const std::string& text, int64_t largeMessage) {
  // A zero or negative id means the text fit its column. When the LargeMessage row is missing, the
  // short text is answered instead.
  if (largeMessage <= 0) return text;
  TQuery q(db, "select Large_Text from LargeMessage where LM_ID = ?", {largeMessage});
  return q.Open() ? q.Field(0).AsString() : text;
}

}  // namespace

std::vector<TUnitKey> CellUnits(TDatabase& db, const std::string& unitName) {
  // distinct keeps a unit listed once even if it has several matching Config rows; the ordering
  // keeps the list stable between reads.
  TQuery q(db,
           "select distinct Cell_Number, Unit_Number from Config where [Section] = ? and "
           "Item = 'Machine Type' and [Value] = ? order by Cell_Number, Unit_Number",
           {std::string(kUnitSection), unitName});
  std::vector<TUnitKey> units;
  // Open reports whether a first row exists and Next whether another follows, so an empty result
  // leaves the vector empty.
  for (bool row = q.Open(); row; row = q.Next()) units.push_back({AsInt(q, 0), AsInt(q, 1)});
  return units;
}

bool Registered(TDatabase& db, const TUnitKey& unit) {
  TQuery q(db, "select count(*) from SystemModules where Cell = ? and Unit = ?",
           {int64_t{unit.Cell}, int64_t{unit.Unit}});
  // A query that fails to open counts as not registered.
  return q.Open() && q.Field(0).AsInteger() > 0;
}

std::vector<TUnitKey> RegisteredUnits(TDatabase& db, const std::string& computer) {
  TQuery q(db, "select Cell, Unit from SystemModules where Computer = ? order by Cell, Unit",
           {computer});
  std::vector<TUnitKey> units;
  for (bool row = q.Open(); row; row = q.Next()) units.push_back({AsInt(q, 0), AsInt(q, 1)});
  return units;
}

// Each part is read by its own query; a part with no row keeps the defaults of TUnitView.
TUnitView ReadUnit(TDatabase& db, const TUnitKey& unit) {
  const std::vector<TValue> key{int64_t{unit.Cell}, int64_t{unit.Unit}};
  TUnitView view;
  view.Registered = Registered(db, unit);
  {
    TQuery q(db, "select Light_Color from CellStatus where Cell = ? and Unit = ?", key);
    // Light stays empty until the unit's CellStatus row exists, which LightName shows as "-".
    if (q.Open()) view.Light = q.Field(0).AsInteger();
  }
  {
    // HistoryLog has no key of its own: its insertion order is its time order.
    TQuery q(db,
             "select Log_Text, LM_ID from HistoryLog where Cell_Number = ? and Unit_Number = ? "
             "and Log_Kind = ? order by rowid desc limit 1",
             {key[0], key[1], int64_t{static_cast<uint8_t>(THistoryKind::StateChange)}});
    if (q.Open()) view.State = HistoryText(db, q.Field(0).AsString(), q.Field(1).AsInteger());
  }
  {
    // A unit posts 105 when it takes a job and 106 when it starts it; 107 or 108 end it.
    TQuery q(db,
             "select Message, Pallet, Job from SystemMessages where From_Cell = ? and "
             "From_Unit = ? and Message in (?, ?, ?, ?) order by Date_Int desc, Time_Int desc "
             "limit 1",
             {key[0], key[1], JobMessage(kJobAssigned), JobMessage(kJobStarted),
              JobMessage(kJobCompleted), JobMessage(kJobFailed)});
    // Only the latest of the four messages counts. If it is assigned or started, the job is
    // current; if it is completed or failed, Pallet and Job stay 0. For example, the messages 105,
    // 106 and 107 in that order show no job.
    if (q.Open() && q.Field(0).AsInteger() <= JobMessage(kJobStarted)) {
      view.Pallet = AsInt(q, 1);
      view.Job = AsInt(q, 2);
    }
  }
  {
    TQuery q(db,
             "select Unit_Position, Item_Number from MagazineList where Cell_Number = ? and "
             "Unit_Number = ? and Magazine = 0 and Unit_Position in (1, 2)",
             key);
    // Magazine 0 holds the unit's own chuck places: position 1 fills Chuck1 and position 2 fills
    // Chuck2.
    for (bool row = q.Open(); row; row = q.Next())
      (AsInt(q, 0) == 1 ? view.Chuck1 : view.Chuck2) = AsInt(q, 1);
  }
  return view;
}

TQueueView ReadQueue(TDatabase& db, const std::string& jobType) {
  TQueueView view;
  // The bound values follow the placeholders in order: four open statuses, two finished, one
  // failed, two running, then the job type. coalesce turns the sums of an empty join into 0 rather
  // than null.
  TQuery q(db,
           "select count(*), "
           "coalesce(sum(case when J.Job_Status in (?, ?, ?, ?) then 1 else 0 end), 0), "
           "coalesce(sum(case when J.Job_Status in (?, ?) then 1 else 0 end), 0), "
           "coalesce(sum(case when J.Job_Status = ? then 1 else 0 end), 0), "
           "coalesce(sum(case when J.Job_Status in (?, ?) then 1 else 0 end), 0) "
           "from JobQueue Q join JobList J on Q.Pallet_Number = J.Pallet_Number and "
           "Q.Job_Number = J.Job_Number where Q.Job_Type = ?",
           {int64_t{kJobQueued}, int64_t{kJobAssigned}, int64_t{kJobStarted},
            int64_t{kJobQueuedResume}, int64_t{kJobCompleted}, int64_t{kJobFailed},
            int64_t{kJobFailed}, int64_t{kJobAssigned}, int64_t{kJobStarted}, jobType});
  if (q.Open()) {
    view.Total = q.Field(0).AsInteger();
    view.Open = q.Field(1).AsInteger();
    view.Finished = q.Field(2).AsInteger();
    view.Failed = q.Field(3).AsInteger();
    view.Running = q.Field(4).AsInteger();
  }
  // Counted from JobQueue alone, so a queued job of another type counts even without a JobList
  // row.
  TQuery other(db, "select count(*) from JobQueue where Job_Type <> ?", {jobType});
  if (other.Open()) view.OtherType = other.Field(0).AsInteger();
  return view;
}

int64_t LastJobHistoryId(TDatabase& db) {
  // Answers 0 for an empty history, so a later ReadHistory with that id counts every row.
  TQuery q(db, "select coalesce(max(JobHistory_ID), 0) from JobHistory");
  return q.Open() ? q.Field(0).AsInteger() : 0;
}

THistoryTotals ReadHistory(TDatabase& db, int64_t afterId) {
  THistoryTotals totals;
  TQuery q(db,
           "select Status, count(*), avg(Process_Seconds), avg(Machine_Seconds) from JobHistory "
           "where JobHistory_ID > ? group by Status",
           {afterId});
  // Rows are grouped by result text, and a result other than the three known ones is ignored. The
  // averages come only from completed jobs.
  for (bool row = q.Open(); row; row = q.Next()) {
    const std::string status = q.Field(0).AsString();
    const int64_t count = q.Field(1).AsInteger();
    if (status == kJobResultCompleted) {
      totals.Completed = count;
      totals.ProcessSeconds = q.Field(2).AsFloat();
      totals.MachineSeconds = q.Field(3).AsFloat();
    } else if (status == kJobResultFailed) {
      totals.Failed = count;
    } else if (status == kJobResultAborted) {
      totals.Aborted = count;
    }
  }
  return totals;
}

std::string LightName(const std::optional<int64_t>& light) {
  if (!light) return "-";
  // A negative light marks a unit whose heartbeat has died.
  if (*light < 0) return "dead";
  // Codes beyond the table show as their number, for example 9 as "9".
  if (*light < static_cast<int64_t>(kLightNames.size())) return kLightNames[*light];
  return std::to_string(*light);
}

std::string JobName(int pallet, int job) {
  // Only the pair 0 and 0 means no job; pallet 5 with job 0 gives "5-0".
  if (pallet == 0 && job == 0) return "none";
  return std::to_string(pallet) + "-" + std::to_string(job);
}

}  // namespace zv::cellhost
