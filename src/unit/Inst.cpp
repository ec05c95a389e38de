// This module's machine unit: records, configuration check, type names and the operations
// that depend on the machine and the indexer library.
#include "unit/Inst.h"

#include "config/ConfigStore.h"
#include "db/CommonServices.h"
#include "db/DbAccess.h"
#include "jobs/JobInfo.h"
#include "jobs/JobQueue.h"
#include "links/IndexerBinding.h"
#include "platform/UiServices.h"
#include "unit/Locks.h"
#include "unit/ProcessCycle.h"

namespace zv {

TInst::TInst(int16_t cell, int16_t unit, const TCommFactory& makeComm) : TMachineInst(cell, unit) {
  Comm = makeComm ? makeComm(*this) : std::make_unique<TMachineComm>(linkOwner_);
  cycle_ = std::make_unique<TProcessCycle>(*this);
  Properties = std::make_unique<TProperties>();
  Values = std::make_unique<TValues>();
  Requests = std::make_unique<TRequests>();
  Status = std::make_unique<TMachineStatus>();
  Updates = std::make_unique<TMachineUpdates>();
  Tables = std::make_unique<TOrvTables>();
  Props().CellNumber = cell;
  Props().UnitNumber = unit;
  Props().MdcPort = 15000 + unit;
  {
    TDbLease lease = LeaseDatabase();
    Props().Option15 = GetOption(lease.Db(), 15);
  }
  Props().RotaryAvailable = true;
}

TInst::~TInst() {
  // The heartbeat uses every record: it ends before any of them goes.
  StopHeartbeat();
  // A unit whose heartbeat died keeps its unstored job ends until here.
  SaveUnstoredWrites();
  Status.reset();
  Updates.reset();
  Tables.reset();
  Properties.reset();
  Values.reset();
  Requests.reset();
  Comm.reset();
}

void TInst::Load(TDatabase& db, bool demoOverride) {
  LoadProperties(Props(), db, demoOverride);
  FillTypeNames();
  LoadMagazine();
}

bool TInst::MissingRequiredValues() {
  const TProperties& p = Props();
  const std::string* texts[] = {&p.MachineName, &p.Chuck1Type, &p.Chuck2Type,  &p.Host,
                                &p.Workgroup,   &p.FilePath,   &p.DriveLetter, &p.MacroPath};
  for (const std::string* t : texts)
    if (t->empty()) return true;
  return p.LoadNumber == 0 || p.DisplayNumber == 0 || p.AccessSignal == 0 ||
         p.ArmInMachineSignal == 0 || p.ProtocolLevel < 2;
}

void TInst::FillTypeNames() {
  TypeNames.clear();
  TypeNames.emplace_back(kUnitName);
  if (IndexerInUse()) TypeNames.emplace_back(kIndexerTypeName);
}

bool TInst::MachineOpenForRobot(int16_t) {
  if (Props().DemoMode) return false;
  switch (static_cast<TProcessState>(State())) {
    case TProcessState::Prepared:
    case TProcessState::Loading:
    case TProcessState::PreparedToUnload:
    case TProcessState::Unloading: return true;
    default: return false;
  }
}

void TInst::ProcessMachineStep() {
  if (State() == StateCode(TProcessState::Disconnected)) return;
  std::lock_guard lock(InstanceLock());
  TOrvStatus& status = *Status;
  status.AddTrace(">HandleVqMessages");
  Comm->HandleMachineMessages();
  status.AddTrace("<HandleVqMessages");
  if (status.Enabled || Job) {
    status.AddTrace(">ProcessMachine");
    ProcessMachine();
    status.AddTrace("<ProcessMachine");
  }
}

void TInst::ProcessMachine() { cycle_->ProcessMachine(); }

void TInst::NoteCommunication(const std::string& text) {
  MStatus().StoreLastCommunication(text, Now());
  Updates->MessageChanged = true;
}

// A restarted heartbeat finds its unit already on and leaves it as it is.
void TInst::StartOnline() {
  if (Props().StartOnline && !Status->Enabled) SwitchOn();
}

void TInst::ServiceRequests() {
  std::lock_guard lock(InstanceLock());
  TRequests& requests = Reqs();
  if (requests.RegisterIndexer.exchange(false)) RegisterWithIndexer();
  if (PendingJobEnds > 0) RetryJobEnds();
  if ((Status->Enabled || Job) && requests.SendStatusQuery) {
    Comm->SendStatusQuery();
    requests.SendStatusQuery = false;
  }
}

// An idle unit's light tells whether the queue holds work for it.
bool TInst::NextJobAvailable() { return NextJob(JobOwner()).Job != nullptr; }

void TInst::Disconnect() {
  Comm->Disconnect();
  // The next connection is a new one: the machine is initialised again after it.
  Vals().ConnectionFlags[kInitialised] = false;
  // Only a served Disconnect request (power-off, or the end of the job the unit was switched
  // off during) lets the table go; a lost machine line keeps it.
  if (IndexerInUse()) Indexer().Link().Disconnect(Cell(), Unit());
}

void TInst::PollIndexer() {
  if (!IndexerInUse()) return;
  const TIndexerLink& indexer = Indexer().Link();
  TMachineStatus& status = MStatus();
  uint8_t state = status.IndexerState;
  if (state == ZV_INDEXER_INITIALIZING) indexer.Connect(Cell(), Unit());
  // Other states are the table's own business (turning, ready): CheckRotary reads those.
  if (state < ZV_INDEXER_BUSY || state == ZV_INDEXER_CONTROL_ERROR) {
    const uint8_t answer = indexer.GetStatus(Cell(), Unit());
    if (answer != state) {
      status.IndexerState = state = answer;
      LogMessage("Rotary table " + IndexerStateText(answer));
    }
  }
  // The indexer's error may end the current job: under the lock, like every job end.
  std::lock_guard lock(InstanceLock());
  if (state == ZV_INDEXER_CONTROL_ERROR || state == ZV_INDEXER_ERROR) {
    SetState(StateCode(TProcessState::ExternalControlError));
    LogMessage("Indexer error");
  } else if (State() == StateCode(TProcessState::Ready) && state != ZV_INDEXER_READY) {
    SetState(StateCode(TProcessState::CheckingStatus));
    LogMessage("Waiting for indexer...");
  }
}

void TInst::ConnectIndexer() {
  if (IndexerInUse()) Indexer().Link().Connect(Cell(), Unit());
}

void TInst::ShowIndexerDialog() {
  if (IndexerInUse()) Indexer().Link().ShowDialog(Cell(), Unit());
}

bool TInst::IndexerInUse() {
  bool inUse = false;
  try {
    inUse = Props().RotaryControl && Indexer().Library() != nullptr;
  } catch (const std::exception&) {
  }
  if (!inUse) Props().RotaryAvailable = false;
  return inUse;
}

}  // namespace zv
