// A throw-away cell for the benchmarks: an encrypted cell database with the cell schema in a
// folder under the system's temporary folder, and a queue filled as a busy cell has it.
#pragma once

#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "jobs/JobHistory.h"
#include "jobs/JobInfo.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace zv::bench {

// The job type of this module's units.
inline constexpr const char* kJobType = "Velquantis ZORVANE";
// Jobs left queued at the end of a filled queue.
inline constexpr int kQueuedJobs = 10;

// Whether a cell is also the product's base folder (where "ORV.ini" and the cell database
// key are read) while it lives, as a cell host makes it for the module it loads; its
// database then has the key the module reads there.
enum class TBaseFolder { Unchanged, ThisCell };

class TBenchCell {
public:
  explicit TBenchCell(TBaseFolder base = TBaseFolder::Unchanged)
      : base_(base == TBaseFolder::ThisCell) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zvbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern + "/";
    if (base_) setenv("MARROWBY_BASE", folder_.c_str(), 1);
    const std::string key = base_ ? CellDatabaseKey() : "bench-key";
    db_ = std::make_unique<TDatabase>("ORV", CellDatabaseParams(folder_ + "ORV.db", key, true));
    db_->Open();
    ApplyCellSchema(*db_);
    db_->Execute("insert into Options (Option_Number, Option_Value) values(?, 1)",
                 {int64_t{kOptionJobHistory}});
  }
  ~TBenchCell() {
    db_.reset();
    if (base_) unsetenv("MARROWBY_BASE");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TBenchCell(const TBenchCell&) = delete;
  TBenchCell& operator=(const TBenchCell&) = delete;

  const std::string& Folder() const { return folder_; }  // ends in '/'
  TDatabase& Db() { return *db_; }

  // `rows` queue rows as a busy cell has them: a few hundred to a thousand pallets reused
  // job after job, all finished but the last job of `kQueuedJobs` pallets, which waits
  // queued with `queuedType` as its job type.
  void FillQueue(int rows, const std::string& queuedType = kJobType) {
    const int pallets = std::min(1000, rows / 10);
    db_->StartTransaction();
    for (int pallet = 1; pallet <= pallets; ++pallet)
      db_->Execute("insert into PalletList (Pallet_Number, Chuck_Type) values(?, 'EROWA')",
                   {int64_t{pallet}});
    for (int i = 0; i < rows; ++i) {
      const int pallet = 1 + i % pallets;
      const int job = 1 + i / pallets;
      const bool queued = i >= rows - kQueuedJobs;
      db_->Execute(
          "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Job_Type, Part_Number, "
          "Est_Seconds) values(?, ?, ?, ?, 'PART', '600')",
          {int64_t{i % 30000}, int64_t{pallet}, int64_t{job},
           std::string(queued ? queuedType : kJobType)});
      db_->Execute(
          "insert into JobList (Pallet_Number, Job_Number, Job_Status, Priority, [Order]) "
          "values(?, ?, ?, 'Normal', ?)",
          {int64_t{pallet}, int64_t{job}, int64_t{queued ? kJobQueued : kJobCompleted},
           std::to_string(job)});
    }
    db_->Commit();
  }

private:
  bool base_;
  std::string folder_;
  std::unique_ptr<TDatabase> db_;
};

}  // namespace zv::bench
