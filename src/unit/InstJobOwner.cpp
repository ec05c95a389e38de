// The owner interface of a job, answered from the unit.
#include "unit/InstJobOwner.h"

#include "unit/Inst.h"

namespace zv {

// Each method forwards straight to the wrapped instance.
int16_t TInstJobOwner::CellNumber() const { return inst_.Cell(); }

int16_t TInstJobOwner::UnitNumber() const { return inst_.Unit(); }

const TProperties& TInstJobOwner::Properties() const { return inst_.Props(); }

std::string TInstJobOwner::CellName() const { return inst_.CellName; }

std::string TInstJobOwner::SenderName() const { return inst_.ComputerName; }

// MessageKey is an atomic that is read with load(), so this is a snapshot taken at the moment of
// the call.
int32_t TInstJobOwner::ModuleKey() const { return inst_.MessageKey.load(); }

std::vector<std::string> TInstJobOwner::TypeNames() const { return inst_.TypeNames; }

// Returns a reference, so the jobs code writes the unit's own JobTimes, not a copy.
TJobTimes& TInstJobOwner::JobTimes() { return inst_.JobTimes; }

void TInstJobOwner::SendMdcEvent(TMdcCode code, const TJobInfo* job) { inst_.MdcSend(code, job); }

void TInstJobOwner::SetStateQuiet(uint8_t state) { inst_.SetSimpleState(state); }

// Inverts RobotAccessDenied, so access counts as configured whenever it is not denied.
bool TInstJobOwner::RobotAccessConfigured() const { return !inst_.RobotAccessDenied(); }

}  // namespace zv
