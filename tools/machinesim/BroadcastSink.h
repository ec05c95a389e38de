// Where the simulated machine's broadcast lands: its row of the cell database's
// VelquantisBroadcast table, which the cell keeps with the newest message of each machine.
#pragma once

#include "db/Database.h"

#include <memory>
#include <string>

namespace zv::sim {

struct TBroadcastRow {
  std::string Machine;
  std::string Received;  // ISO-8601 text of the arrival time
  std::string Message;
};

class IBroadcastSink {
public:
  virtual ~IBroadcastSink() = default;
  // Inserts the machine's row or updates it in place; raises on failure.
  virtual void Write(const TBroadcastRow& row) = 0;
};

// The row in a cell database, through a connection the sink owns (one thread at a time).
class TDatabaseBroadcastSink : public IBroadcastSink {
public:
  explicit TDatabaseBroadcastSink(std::unique_ptr<TDatabase> db);
  // Opens the cell database file with the cell's key; raises EDatabaseError when it cannot.
  static std::unique_ptr<TDatabaseBroadcastSink> OpenCell(const std::string& file);
  void Write(const TBroadcastRow& row) override;

private:
  std::unique_ptr<TDatabase> db_;
};

}  // namespace zv::sim
