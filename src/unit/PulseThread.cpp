// The heartbeat thread of a unit.
#include "unit/PulseThread.h"

#include "db/DataMod.h"
#include "db/DbAccess.h"
#include "platform/System.h"
#include "unit/Locks.h"
#include "unit/OrvInst.h"

#include <future>

namespace zv {

namespace {
constexpr int kBeatPeriodMs = 500;
constexpr int kBroadcastEvery = 10;  // the broadcast poll runs on every 11th beat
}  // namespace

std::unique_ptr<TPulseThread> TPulseThread::Start(TMachineInst& instance) {
  std::lock_guard lock(HeartbeatLock());
  std::unique_ptr<TPulseThread> pulse(new TPulseThread(instance));
  instance.HeartbeatDead = false;
  instance.StopRequested = false;
  pulse->name_ = instance.SessionName();
  instance.Session = std::make_unique<TSession>(pulse->name_);
  try {
    instance.Database = &instance.Session->AddDatabase(pulse->name_, DM().CellDatabaseParams());
    instance.Database->Open();
  } catch (...) {
    instance.Database = nullptr;
    instance.Session.reset();
    throw;
  }
  std::promise<void> running;
  auto started = running.get_future();
  pulse->thread_ = std::thread([p = pulse.get(), running = std::move(running)]() mutable {
    SetCurrentThreadName(p->name_);
    running.set_value();
    p->Execute();
  });
  started.wait();
  return pulse;
}

TPulseThread::~TPulseThread() { Join(); }

void TPulseThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TPulseThread::Execute() {
  TMachineInst& inst = instance_;
  try {
    TThreadDatabaseScope scope(*inst.Database);
    Run();
    Shutdown();
  } catch (const std::exception& e) {
    inst.WriteLogFile(std::string("Heartbeat ended: ") + e.what());
    MarkDead();
  } catch (...) {
    MarkDead();
  }
  finished_ = true;
}

void TPulseThread::Run() {
  TMachineInst& inst = instance_;
  TDatabase& db = *inst.Database;
  inst.MessageKey = RegisterModule(db, inst.ComputerName, inst.Cell(), inst.Unit());
  inst.ReadCellUser();
  FillTables();
  inst.StartOnline();
  while (!inst.StopRequested) {
    inst.Blink = inst.Blink == 9 ? 12 : 9;
    inst.HandleSystemMessages();
    if (++beatCounter_ > kBroadcastEvery) {
      beatCounter_ = 0;
      inst.Comm->PollBroadcast();
    }
    if (inst.StatusDirty && !inst.StopRequested) inst.WriteCellStatus();
    inst.Beat();
    SleepMs(kBeatPeriodMs);
  }
}

void TPulseThread::FillTables() {
  TDatabase& db = *instance_.Database;
  TOrvTables& t = *instance_.Tables;
  t.AlarmNotifications = db.TableExists("AlarmNotifications");
  t.JobDispatch = db.TableExists("JobDispatch");
  t.BasketList = db.TableExists("BasketList");
  t.Indexing = db.TableExists("Indexing");
  t.Demo = db.TableExists("Demo");
}

void TPulseThread::Shutdown() {
  TMachineInst& inst = instance_;
  inst.LogMessage("Shutting down...");
  std::lock_guard lock(HeartbeatLock());
  if (inst.Job && inst.State() != StateCode(TProcessState::MachineError))
    inst.AbortCurrentJob(kAlarmShutdownAbort, kShutdownAbortText);
  UnregisterModule(*inst.Database, inst.ComputerName, inst.Cell(), inst.Unit());
  inst.Database = nullptr;
  inst.Session.reset();
}

// A heartbeat that ends on an error leaves its unit marked dead, so the cell controller
// sees it and can restart it.
void TPulseThread::MarkDead() {
  TMachineInst& inst = instance_;
  std::lock_guard lock(HeartbeatLock());
  if (!inst.StopRequested) {
    inst.HeartbeatDead = true;
    if (inst.Database) {
      try {
        if (inst.Database->InTransaction()) inst.Database->Rollback();
        inst.Database->Execute("update CellStatus set Light_Color = -1 where Cell = ? and Unit = ?",
                               {int64_t{inst.Cell()}, int64_t{inst.Unit()}});
      } catch (const std::exception& e) {
        inst.WriteLogFile(std::string("Cannot mark the unit dead: ") + e.what());
      }
    }
  }
  inst.Database = nullptr;
  inst.Session.reset();
}

}  // namespace zv
