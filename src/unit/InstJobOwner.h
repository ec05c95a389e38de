// The unit as the jobs code sees it: the owner interface of a job, answered from a TInst.
// An adapter rather than a base of TInst, since the interface's names (CellName,
// TypeNames, JobTimes, Properties ...) are already fields of the instance.
#pragma once

#include "jobs/JobOwner.h"

namespace zv {

class TInst;

class TInstJobOwner : public TJobOwner {
public:
  explicit TInstJobOwner(TInst& inst) : inst_(inst) {}

  int16_t CellNumber() const override;
  int16_t UnitNumber() const override;
  const TProperties& Properties() const override;
  std::string CellName() const override;
  std::string SenderName() const override;
  int32_t ModuleKey() const override;
  std::vector<std::string> TypeNames() const override;
  TJobTimes& JobTimes() override;
  void SendMdcEvent(TMdcCode code, const TJobInfo* job) override;
  void SetStateQuiet(uint8_t state) override;
  bool RobotAccessConfigured() const override;

private:
  TInst& inst_;
};

}  // namespace zv
