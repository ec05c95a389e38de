// TInst: this module's machine unit, with its own record classes and the operations that
// depend on the wire-EDM machine and the indexer library.
#pragma once

#include "unit/OrvInst.h"

namespace zv {

class TInst : public TMachineInst {
public:
  TInst(int16_t cell, int16_t unit);
  ~TInst() override;

  TProperties& Props() const { return static_cast<TProperties&>(*Properties); }
  TValues& Vals() const { return static_cast<TValues&>(*Values); }
  TRequests& Reqs() const { return static_cast<TRequests&>(*Requests); }

  // Loads the settings and the chuck contents, as the registry does before it keeps the
  // instance.
  void Load(TDatabase& db, bool demoOverride);

  bool MissingRequiredValues() override;
  void FillTypeNames() override;
  bool MachineOpenForRobot(int16_t argument) override;
  void ProcessMachineStep() override;
  void ServiceRequests() override;
  void Disconnect() override;
  void PollIndexer() override;

  // A robot signal changed (reply may be null); the module writes only the reply's
  // documented bytes.
  void RobotSignalChanged(int32_t signal, bool flag, bool state, TRobotSignalReply* reply);
  // Whether the robot may enter the machine now.
  bool ReadyForRobot(int32_t argument);

  // The indexer library is loaded and this unit's "Rotary control" is on; when not, the
  // cycle may not index the table.
  bool IndexerInUse();
};

}  // namespace zv
