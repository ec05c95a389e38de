// A throw-away cell for the benchmarks: the cell schema in an encrypted cell database in a
// folder under the system's temporary folder, or in a fresh database of its own on the
// database server that ZORVANE_PG_* name; and a queue filled as a busy cell has it.
#pragma once

#include "db/Database.h"

#include <memory>
#include <optional>
#include <string>

namespace zv::bench {

// The job type of this module's units.
inline constexpr const char* kJobType = "Velquantis ZORVANE";
// Jobs left queued at the end of a filled queue.
inline constexpr int kQueuedJobs = 10;

// Whether a cell is also the product's base folder (where "ORV.ini" and the cell database
// key are read) while it lives, as a cell host makes it for the module it loads; its
// database then has the key the module reads there and, on the server, the module finds
// the cell's own database through the environment.
enum class TBaseFolder { Unchanged, ThisCell };

// The engine's name as the cell's settings spell it: "SQLCipher" or "PostgreSQL".
const char* EngineName(TDatabaseEngine engine);

// The server that ZORVANE_PG_HOST, _PORT, _USER, _PASSWORD and _DATABASE (its maintenance
// database) name, as scripts/with-postgres sets them. A missing setting raises
// std::runtime_error naming it.
TDatabaseParams ServerFromEnvironment();

class TBenchCell {
public:
  // On PostgreSQL a cell that cannot be made (no server named, none answering) raises, with
  // the setting or the server named in the message.
  explicit TBenchCell(TBaseFolder base = TBaseFolder::Unchanged,
                      TDatabaseEngine engine = TDatabaseEngine::SQLCipher);
  explicit TBenchCell(TDatabaseEngine engine) : TBenchCell(TBaseFolder::Unchanged, engine) {}
  ~TBenchCell();
  TBenchCell(const TBenchCell&) = delete;
  TBenchCell& operator=(const TBenchCell&) = delete;

  const std::string& Folder() const { return folder_; }  // ends in '/'
  TDatabaseEngine Engine() const { return params_.Engine; }
  // The cell's own connection.
  TDatabase& Db() { return *db_; }
  // A further connection to the cell database, as a unit's heartbeat opens its own.
  std::unique_ptr<TDatabase> OpenDatabase(const std::string& name) const;

  // `rows` queue rows as a busy cell has them: a few hundred to a thousand pallets reused
  // job after job, all finished but the last `queued` jobs (one pallet each while there are
  // as many pallets), which wait queued with `queuedType` as their job type. One
  // transaction, many rows a statement.
  void FillQueue(int rows, const std::string& queuedType = kJobType, int queued = kQueuedJobs);

private:
  // Creates the cell's database on the server and points `params_` at it once it exists.
  void CreateServerDatabase();
  void DropServerDatabase() noexcept;
  // Drops the server's database, puts the environment back and removes the folder.
  void Remove() noexcept;

  bool base_;
  std::string folder_;
  TDatabaseParams params_;
  TDatabaseParams serverAdmin_;  // the server's maintenance database, on PostgreSQL
  // The environment that a server cell of the base folder changed, to put back.
  std::optional<std::string> savedEngine_, savedServerDatabase_;
  std::unique_ptr<TDatabase> db_;
};

}  // namespace zv::bench
