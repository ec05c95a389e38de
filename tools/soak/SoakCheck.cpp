// Counting what a soak left behind.
#include "SoakCheck.h"

#include "jobs/JobInfo.h"
#include "platform/TimeText.h"
#include "unit/States.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace zv::soak {

namespace {

// TDateTime counts days, so seconds are divided by this: 12.5 s is 12.5 / 86400 of a day.
constexpr double kSecondsPerDay = 86400.0;
// TS_Finished keeps whole seconds; the machines' events keep milliseconds.
constexpr double kFinishedSlackSeconds = 1.0;

// A job is known by its pallet and job numbers: {3, 7} gives "3-7".
std::string JobName(const TJobKey& job) {
  return std::to_string(job.first) + "-" + std::to_string(job.second);
}

// A time of 0 marks a job that never finished or a program that never ended.
std::string TimeOf(TDateTime t) { return t == 0 ? "never" : IsoDateTimeText(t); }

// The states in which a unit takes no job while it waits for its machine or for a person.
const std::set<std::string>& OutOfServiceStates() {
  // Built once, on first use. It holds the texts the progress lines show, so samples are compared
  // as strings.
  static const std::set<std::string> states = [] {
    std::set<std::string> texts;
    for (const TProcessState s :
         {TProcessState::Offline, TProcessState::Online, TProcessState::Initializing,
          TProcessState::MachineError, TProcessState::Disconnected, TProcessState::CheckingStatus,
          TProcessState::WaitingForAlarmClear, TProcessState::SystemError,
          TProcessState::ExternalControlError})
      texts.insert(ProcessStateText(StateCode(s)));
    return texts;
  }();
  return states;
}

// Takes the unit part of a label such as "1.2" (unit 2). A label without a dot gives 0, which
// matches no job's machine.
int UnitNumber(const std::string& label) {
  const size_t dot = label.find('.');
  return dot == std::string::npos ? 0 : std::stoi(label.substr(dot + 1));
}

}  // namespace

bool TSoakCounts::Clean() const {
  return Lost == 0 && Doubled == 0 && RunAfterFailing == 0 && CountedBeforeRunning == 0 &&
         Stuck == 0 && PalletInTwoPlaces == 0 && OutOfService == 0;
}

// Each stamp line "[ 12.5s]" sets the current time to started plus 12.5 s. Each unit line after it
// is sampled at that time, and lines before the first stamp are sampled at `started`. Last is the
// latest stamp seen.
THostRun ReadHostRun(const std::string& progress, TDateTime started) {
  static const std::regex stamp(R"(^\[\s*([0-9]+(\.[0-9]+)?)s\])");
  // "         1.2 Ready                      light green    job none ..."; the summary's
  // lines name the machine in quotes after the unit and are not progress.
  static const std::regex unit(R"(^\s+([0-9]+\.[0-9]+) ([^"\s].*\S)\s+light )");
  THostRun run;
  run.Started = started;
  run.Last = started;
  std::istringstream lines(progress);
  std::string line;
  TDateTime now = started;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, stamp)) {
      now = started + std::stod(match[1].str()) / kSecondsPerDay;
      run.Last = std::max(run.Last, now);
    } else if (std::regex_search(line, match, unit)) {
      run.Units[match[1].str()].push_back({now, match[2].str()});
    }
  }
  return run;
}

// Runs are opened by START lines and closed by the first JOB END that follows. An abort, a restart
// loss or an unmatched START closes the open run without an end, so it keeps Ended 0 and a later
// JOB END is not credited to it.
std::vector<TProgramRun> ReadProgramRuns(const std::string& events, const std::string& machine) {
  static const std::regex start(R"(C START .*[\\/]P([0-9]+)J([0-9]+)\.ISO$)", std::regex::icase);
  constexpr size_t kStampLength = 23;  // "2026-12-14 01:41:06.574"
  std::vector<TProgramRun> runs;
  // The run of the program the machine is running, none (npos) while it runs none.
  constexpr size_t kNone = std::string::npos;
  size_t current = kNone;
  std::istringstream lines(events);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    // Lines no longer than the stamp are skipped, which also keeps substr(kStampLength + 1) within
    // the line.
    if (line.size() <= kStampLength) continue;
    TDateTime at = 0;
    if (!ParseIsoDateTimeText(line.substr(0, kStampLength), at)) continue;
    const std::string text = line.substr(kStampLength + 1);
    if (text.starts_with("C START ")) {
      current = kNone;
      if (std::regex_search(text, match, start)) {
        runs.push_back({machine, {std::stoi(match[1].str()), std::stoi(match[2].str())}, at, 0});
        current = runs.size() - 1;
      }
    } else if (text == "program ended (JOB END)") {
      if (current != kNone) runs[current].Ended = at;
      current = kNone;
    } else if (text == "program aborted" || text == "program lost in the restart") {
      current = kNone;
    }
  }
  return runs;
}

std::vector<TJobRow> ReadJobs(TDatabase& db, const std::string& unitName) {
  std::map<TJobKey, int> completedRows;
  {
    TQuery q(db,
             "select Pallet_Number, Job_Number, count(*) from JobHistory where Status = ? "
             "group by Pallet_Number, Job_Number",
             {std::string("Completed")});
    // Counts Completed history rows per job. A job that ends with two such rows is reported as
    // doubled in Count.
    for (bool row = q.Open(); row; row = q.Next())
      completedRows[{static_cast<int>(q.Field(0).AsInteger()),
                     static_cast<int>(q.Field(1).AsInteger())}] =
          static_cast<int>(q.Field(2).AsInteger());
  }
  std::vector<TJobRow> jobs;
  TQuery q(db,
           "select l.Pallet_Number, l.Job_Number, l.Job_Status, q.Machine_Number, q.TS_Finished "
           "from JobList l join JobQueue q on q.Pallet_Number = l.Pallet_Number and "
           "q.Job_Number = l.Job_Number where q.Job_Type = ? order by l.Pallet_Number, "
           "l.Job_Number",
           {unitName});
  for (bool row = q.Open(); row; row = q.Next()) {
    TJobRow job;
    job.Job = {static_cast<int>(q.Field(0).AsInteger()), static_cast<int>(q.Field(1).AsInteger())};
    job.Status = static_cast<int>(q.Field(2).AsInteger());
    job.Machine = static_cast<int>(q.Field(3).AsInteger());
    const std::string finished = q.Field(4).AsString();
    // A TS_Finished that cannot be parsed is treated as absent (0), which turns off the two
    // finish-time checks in Count.
    if (!finished.empty() && !ParseDateTimeText(finished, job.Finished)) job.Finished = 0;
    // Jobs without history get 0 through operator[].
    job.CompletedRows = completedRows[job.Job];
    jobs.push_back(job);
  }
  return jobs;
}

// Lists each positive item number that appears on more than one MagazineList row.
std::vector<int> PalletsInTwoPlaces(TDatabase& db) {
  std::vector<int> pallets;
  TQuery q(db,
           "select Item_Number from MagazineList where Item_Number > 0 group by Item_Number "
           "having count(*) > 1 order by Item_Number");
  for (bool row = q.Open(); row; row = q.Next())
    pallets.push_back(static_cast<int>(q.Field(0).AsInteger()));
  return pallets;
}

TSoakCounts Count(const std::vector<TJobRow>& jobs, const std::vector<TProgramRun>& runs,
                  const std::vector<THostRun>& hostRuns, const std::vector<int>& palletsTwice,
                  double windowSeconds) {
  TSoakCounts counts;
  // slack and window are converted to days so they can be compared with TDateTime values.
  const double slack = kFinishedSlackSeconds / kSecondsPerDay;
  const double window = windowSeconds / kSecondsPerDay;
  std::map<TJobKey, std::vector<const TProgramRun*>> runsOf;
  for (const TProgramRun& run : runs) runsOf[run.Job].push_back(&run);
  std::set<int> palletsWithFailure;
  for (const TJobRow& job : jobs)
    if (job.Status == kJobFailed) palletsWithFailure.insert(job.Job.first);

  // The units that stood in Ready for the whole window at the end of the last run.
  std::set<int> readyUnits;
  if (!hostRuns.empty()) {
    const THostRun& last = hostRuns.back();
    // Units are judged Ready only when the last run lasted at least one window; otherwise
    // readyUnits stays empty and no job can be found stuck.
    if (last.Last - last.Started >= window) {
      const std::string ready = ProcessStateText(StateCode(TProcessState::Ready));
      const TDateTime from = last.Last - window;
      for (const auto& [label, samples] : last.Units) {
        // Ready at the window's start (its last state shown by then) and at every sample since.
        bool readyAtStart = false;
        bool readySince = true;
        for (const TStateSample& sample : samples) {
          if (sample.At <= from)
            readyAtStart = sample.State == ready;
          else
            readySince = readySince && sample.State == ready;
        }
        if (readyAtStart && readySince) readyUnits.insert(UnitNumber(label));
      }
    }
  }

  for (const TJobRow& job : jobs) {
    const std::string name = JobName(job.Job);
    const std::vector<const TProgramRun*>& programs = runsOf[job.Job];
    if (job.Status == kJobCompleted) ++counts.Completed;
    if (job.Status == kJobFailed) ++counts.Failed;
    if (job.Status == kJobAssigned || job.Status == kJobStarted) {
      ++counts.Lost;
      counts.Findings.push_back("lost: job " + name + " left in status " +
                                std::to_string(job.Status));
    }
    // A job counts once here, however many extra rows or starts it has.
    if (job.CompletedRows > 1 || programs.size() > 1) {
      ++counts.Doubled;
      std::string starts;
      for (const TProgramRun* run : programs)
        starts += " " + run->Machine + "@" + IsoDateTimeText(run->Started);
      std::string finding = "doubled: job " + name + " has ";
      finding += std::to_string(job.CompletedRows) + " Completed rows; its program started ";
      finding += std::to_string(programs.size()) + " times:";
      counts.Findings.push_back(finding + starts);
    }
    if (job.Status == kJobFailed && job.Finished != 0) {
      for (const TProgramRun* run : programs) {
        // Starts up to 1 s after the failure are allowed, because TS_Finished drops the
        // milliseconds that program starts keep. Only the first later start is reported.
        if (run->Started <= job.Finished + slack) continue;
        ++counts.RunAfterFailing;
        counts.Findings.push_back("run after failing: job " + name + " failed at " +
                                  TimeOf(job.Finished) + ", machine " + run->Machine +
                                  " started its program at " + TimeOf(run->Started));
        break;
      }
    }
    // Example: finished at 10:00:05, run ended 10:00:05.700. The limit is 10:00:06, so the run
    // counts as ending first. A run with Ended 0 never does.
    if ((job.Status == kJobCompleted || job.CompletedRows > 0) && job.Finished != 0) {
      const bool ranFirst = std::any_of(programs.begin(), programs.end(), [&](const auto* run) {
        return run->Ended != 0 && run->Ended <= job.Finished + slack;
      });
      if (!ranFirst) {
        ++counts.CountedBeforeRunning;
        std::string ends;
        for (const TProgramRun* run : programs) ends += " " + TimeOf(run->Ended);
        counts.Findings.push_back(
            "counted before running: job " + name + " completed at " + TimeOf(job.Finished) +
            ", its program ended:" + (ends.empty() ? std::string(" never") : ends));
      }
    }
    // Queued jobs on a pallet with any failed job are not judged. Machine 0 means any unit may run
    // the job; otherwise it must be the unit with that number.
    if ((job.Status == kJobQueued || job.Status == kJobQueuedResume) &&
        !palletsWithFailure.contains(job.Job.first)) {
      const bool couldRun =
          job.Machine == 0 ? !readyUnits.empty() : readyUnits.contains(job.Machine);
      if (couldRun) {
        ++counts.Stuck;
        counts.Findings.push_back("stuck: job " + name + " in status " +
                                  std::to_string(job.Status) + " while a unit that could run it " +
                                  "stood in Ready at the end");
      }
    }
  }

  for (const int pallet : palletsTwice) {
    ++counts.PalletInTwoPlaces;
    counts.Findings.push_back("pallet " + std::to_string(pallet) + " is in two places");
  }

  const std::set<std::string>& outOfService = OutOfServiceStates();
  for (const THostRun& host : hostRuns) {
    for (const auto& unit : host.Units) {
      const std::string& label = unit.first;
      const std::vector<TStateSample>& samples = unit.second;
      std::optional<TStateSample> since;
      // Closes the open stretch at `until` and reports it only when it is strictly longer than the
      // window. Example: Offline at 10 s and Ready at 100 s with a 60 s window gives 90 s, which
      // is reported.
      auto close = [&](TDateTime until) {
        if (since && until - since->At > window) {
          ++counts.OutOfService;
          counts.Findings.push_back(
              "out of service: unit " + label + " from " + IsoDateTimeText(since->At) + " for " +
              std::to_string(static_cast<int>((until - since->At) * kSecondsPerDay)) + " s (\"" +
              since->State + "\" first)");
        }
        since.reset();
      };
      for (const TStateSample& sample : samples) {
        if (outOfService.contains(sample.State)) {
          // Only the first out-of-service sample opens a stretch. Later ones, even in other
          // out-of-service states, extend it.
          if (!since) since = sample;
        } else {
          close(sample.At);
        }
      }
      // A stretch still open at the end of the run is measured up to the run's last stamp.
      // Stretches never carry over from one host run to the next.
      close(host.Last);
    }
  }
  return counts;
}

}  // namespace zv::soak
