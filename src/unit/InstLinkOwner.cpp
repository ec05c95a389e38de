/*
 * Adapts a TInst to the machine link's owner interface by forwarding each call to the instance's
 * fields or methods. The job readers answer 0 or an empty string when the unit holds no job, so
 * callers tell "no job" apart with HasJob. MachineName is the only call here that takes the
 * instance lock.
 */
#include "unit/InstLinkOwner.h"

#include "jobs/JobInfo.h"
#include "unit/Inst.h"
#include "unit/Locks.h"

#include <mutex>

namespace zv {

// Hands out a reference to the live properties without any lock, unlike MachineName below.
const TProperties& TInstLinkOwner::Settings() const { return inst_.Props(); }

std::string TInstLinkOwner::MachineName() const {
  // The name is copied out while the instance lock is held.
  std::lock_guard lock(InstanceLock());
  return inst_.Props().MachineName;
}

int16_t TInstLinkOwner::CellNumber() const { return inst_.Cell(); }

int16_t TInstLinkOwner::UnitNumber() const { return inst_.Unit(); }

void TInstLinkOwner::Post(const std::string& text, bool historyOnly) {
  inst_.LogMessage(text, historyOnly);
}

void TInstLinkOwner::Trace(const char* step) { inst_.Status->AddTrace(step); }

void TInstLinkOwner::NoteCommunication(const std::string& text) { inst_.NoteCommunication(text); }

uint8_t TInstLinkOwner::State() const { return inst_.State(); }

bool TInstLinkOwner::SwitchedOn() const { return inst_.Status->Enabled; }

// The flag is an atomic in the values record, so it is read without the instance lock.
bool TInstLinkOwner::Initialised() const { return inst_.Vals().ConnectionFlags[kInitialised]; }

bool TInstLinkOwner::ExecutionRunning() const {
  return inst_.Vals().ConnectionFlags[kExecutionRunning];
}

bool TInstLinkOwner::HasJob() const { return inst_.Job != nullptr; }

// A 0 answer can mean either no job or a pallet number of 0, so check HasJob to tell them apart.
int32_t TInstLinkOwner::JobPallet() const { return inst_.Job ? inst_.Job->Pallet_Number : 0; }

int32_t TInstLinkOwner::JobNumber() const { return inst_.Job ? inst_.Job->Job_Number : 0; }

std::string TInstLinkOwner::JobCommandFile() const {
  return inst_.Job ? inst_.Job->Command_File : std::string{};
}

std::string TInstLinkOwner::JobFileList() const {
  return inst_.Job ? inst_.Job->File_List : std::string{};
}

int16_t TInstLinkOwner::JobStatus() const { return inst_.Job ? inst_.Job->Job_Status : int16_t{0}; }

// The link does not act on events itself: every machine event is handed to the instance's own
// handler.
void TInstLinkOwner::OnMachineEvent(const TMachineEvent& event) { inst_.HandleMachineEvent(event); }

}  // namespace zv
