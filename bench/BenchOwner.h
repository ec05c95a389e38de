// The unit a benchmark's jobs belong to: unit 1 of cell 1, taking this module's job type.
#pragma once

#include "BenchCell.h"
#include "jobs/JobOwner.h"

#include <string>
#include <vector>

namespace zv::bench {

// A fixed job owner for the benchmarks: unit 1 of cell 1, named "Bench", sending as "BENCH", with
// module key 1 and robot access configured, whose state changes go nowhere.
class TBenchOwner : public TJobOwner {
public:
  TBenchOwner() {
    props_.CellNumber = 1;
    props_.UnitNumber = 1;
    props_.LoadNumber = 1;
  }
  int16_t CellNumber() const override { return 1; }
  int16_t UnitNumber() const override { return 1; }
  const TProperties& Properties() const override { return props_; }
  std::string CellName() const override { return "Bench"; }
  std::string SenderName() const override { return "BENCH"; }
  int32_t ModuleKey() const override { return 1; }
  // Only kJobType, the job type FillQueue gives its rows unless another is passed.
  std::vector<std::string> TypeNames() const override { return {kJobType}; }
  TJobTimes& JobTimes() override { return times_; }
  // Nothing is kept: the state asked for is dropped.
  void SetStateQuiet(uint8_t) override {}
  bool RobotAccessConfigured() const override { return true; }

private:
  TProperties props_;
  TJobTimes times_;
};

}  // namespace zv::bench
