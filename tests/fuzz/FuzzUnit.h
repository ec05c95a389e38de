// The unit the fuzz targets feed: a demo unit with the machine's own connection, on a
// throw-away encrypted cell that lives as long as the process. A unit is made anew for every
// input, so that what one input does never decides what the next one finds.
#pragma once

#include "comm/VelquantisComm.h"
#include "unit/Inst.h"
#include "unit/States.h"

#include <cstddef>
#include <memory>
#include <string>

namespace zv::fuzz {

// Where an input finds the unit: the state it is in and whether it runs a job then.
struct TStartState {
  TProcessState State;
  bool WithJob;
};

class TFuzzUnit {
public:
  // `variant` picks the start state (any number: it is taken modulo the number of states).
  explicit TFuzzUnit(std::size_t variant);
  ~TFuzzUnit();
  TFuzzUnit(const TFuzzUnit&) = delete;
  TFuzzUnit& operator=(const TFuzzUnit&) = delete;

  TInst& Unit() { return *inst_; }
  TVelquantisComm& Comm() { return *comm_; }

private:
  std::unique_ptr<TInst> inst_;
  TVelquantisComm* comm_ = nullptr;  // owned by the unit
};

// Stops the process with `what`: the fuzzer keeps the input that led here as a reproducer.
[[noreturn]] void Fail(const std::string& what);

}  // namespace zv::fuzz
