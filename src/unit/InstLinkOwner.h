// The unit as its machine link sees it: the owner interface of the link, answered from a
// TInst. An adapter rather than a base of TInst, like TInstJobOwner: the link reads the
// unit through it and hands it its events, and never changes the unit itself.
#pragma once

#include "unit/MachineLink.h"

namespace zv {

class TInst;

class TInstLinkOwner : public TMachineLinkOwner {
public:
  explicit TInstLinkOwner(TInst& inst) : inst_(inst) {}

  const TProperties& Settings() const override;
  std::string MachineName() const override;
  int16_t CellNumber() const override;
  int16_t UnitNumber() const override;
  void Post(const std::string& text, bool historyOnly) override;
  void Trace(const char* step) override;
  void NoteCommunication(const std::string& text) override;
  uint8_t State() const override;
  bool SwitchedOn() const override;
  bool Initialised() const override;
  bool ExecutionRunning() const override;
  bool HasJob() const override;
  int32_t JobPallet() const override;
  int32_t JobNumber() const override;
  std::string JobCommandFile() const override;
  std::string JobFileList() const override;
  int16_t JobStatus() const override;
  void OnMachineEvent(const TMachineEvent& event) override;

private:
  TInst& inst_;
};

}  // namespace zv
