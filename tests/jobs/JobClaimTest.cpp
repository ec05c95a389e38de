// Exactly-once claiming: units in several threads, each with its own connection, and a
// unit in a separate process take jobs from one queue at the same time.
#include "JobFixture.h"

#include "jobs/JobInfo.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

namespace zv::test {
namespace {

using TKey = std::pair<int, int>;  // pallet, job

struct TClaimRun {
  std::vector<TKey> Claimed;
  int Violations = 0;  // claims after which some pallet had two jobs assigned or running
  int ReadErrors = 0;
};

bool AnyQueued(TDatabase& db) {
  TQuery q(db, "select exists (select 1 from JobList where Job_Status = 3)");
  return q.Open() && q.Field(0).AsInteger() != 0;
}

int64_t PalletsWithTwoActiveJobs(TDatabase& db) {
  TQuery q(db,
           "select count(*) from (select Pallet_Number from JobList where Job_Status in (5, 6, 8) "
           "group by Pallet_Number having count(*) > 1) as Active");
  return q.Open() ? q.Field(0).AsInteger() : -1;
}

// What a unit's cycle does: look for the next job and claim it; with `finish`, the job is
// completed before the next claim, so further jobs of its pallet become available.
TClaimRun ClaimUntilEmpty(TDatabase& db, const TTestOwner& owner, bool finish) {
  TThreadDatabaseScope scope(db);
  TClaimRun run;
  while (AnyQueued(db)) {
    TNextJob next = NextJob(owner);
    if (!next.Error.empty()) ++run.ReadErrors;
    if (!next.Job) {
      // Every queued job is on a pallet that another unit is working on.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (!next.Job->MarkAssigned(owner)) continue;  // another unit was quicker
    run.Claimed.emplace_back(next.Job->Pallet_Number, next.Job->Job_Number);
    if (PalletsWithTwoActiveJobs(db) != 0) ++run.Violations;
    if (finish && !next.Job->SetJobStatus(kJobCompleted)) ++run.Violations;
  }
  return run;
}

class JobClaimTest : public TJobCellTest {
protected:
  static constexpr int kThreads = 3;

  void QueueJobs(int pallets, int jobsPerPallet) {
    Db().StartTransaction();
    int sequence = 0;
    // Interleaved sequence: every pallet's first job comes before any second job.
    for (int job = 1; job <= jobsPerPallet; ++job)
      for (int pallet = 1; pallet <= pallets; ++pallet)
        AddJob(QJob(pallet, job).Sequence(++sequence));
    Db().Commit();
  }

  // Runs kThreads units in threads and one unit in a child process until the queue is
  // empty; answers every claim, the child's included.
  std::vector<TClaimRun> ClaimEverywhere(bool finish) {
    // The child must not inherit an open connection: close ours across the fork.
    Db().Close();
    const std::string childFile = Cell().Folder() + "child-claims.txt";
    const pid_t child = fork();
    if (child == 0) {
      int code = 3;
      try {
        auto db = Cell().OpenDatabase("CHILD");
        const TClaimRun run = ClaimUntilEmpty(*db, TTestOwner(1, 99), finish);
        std::ofstream out(childFile);
        out << run.Violations << ' ' << run.ReadErrors << '\n';
        for (const TKey& key : run.Claimed) out << key.first << ' ' << key.second << '\n';
        code = out.good() ? 0 : 4;
      } catch (...) {
        code = 5;
      }
      _exit(code);
    }
    Db().Open();
    EXPECT_GT(child, 0);

    std::vector<TClaimRun> runs(kThreads + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([this, i, finish, &runs] {
        auto db = Cell().OpenDatabase("UNIT" + std::to_string(i + 1));
        runs[static_cast<size_t>(i)] =
            ClaimUntilEmpty(*db, TTestOwner(1, static_cast<int16_t>(i + 1)), finish);
      });
    }
    for (auto& t : threads) t.join();

    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    TClaimRun& fromChild = runs.back();
    std::ifstream in(childFile);
    in >> fromChild.Violations >> fromChild.ReadErrors;
    for (TKey key; in >> key.first >> key.second;) fromChild.Claimed.push_back(key);
    return runs;
  }

  // Every queued job was claimed by exactly one unit.
  void ExpectEachJobClaimedOnce(const std::vector<TClaimRun>& runs, int pallets, int jobs) {
    std::map<TKey, int> claims;
    for (const TClaimRun& run : runs) {
      EXPECT_EQ(run.Violations, 0);
      EXPECT_EQ(run.ReadErrors, 0);
      for (const TKey& key : run.Claimed) ++claims[key];
    }
    EXPECT_FALSE(runs.back().Claimed.empty()) << "the child process claimed nothing";
    EXPECT_EQ(claims.size(), static_cast<size_t>(pallets * jobs));
    for (const auto& [key, count] : claims)
      EXPECT_EQ(count, 1) << "pallet " << key.first << " job " << key.second;
  }
};

TEST_F(JobClaimTest, OneJobPerPalletEachJobIsAssignedExactlyOnce) {
  QueueJobs(300, 1);
  const auto runs = ClaimEverywhere(false);
  ExpectEachJobClaimedOnce(runs, 300, 1);
  EXPECT_EQ(Scalar("select count(*) from JobList where Job_Status = 5"), 300);
  EXPECT_EQ(Scalar("select count(*) from SystemMessages where Message = 105"), 300);
}

TEST_F(JobClaimTest, SeveralJobsPerPalletNeverTwoAssignedAtOnce) {
  QueueJobs(60, 4);
  const auto runs = ClaimEverywhere(true);
  ExpectEachJobClaimedOnce(runs, 60, 4);
  EXPECT_EQ(Scalar("select count(*) from JobList where Job_Status = 7"), 240);
}

}  // namespace
}  // namespace zv::test
