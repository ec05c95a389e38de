// The heartbeat thread of a unit.
#include "unit/PulseThread.h"

#include "db/DataMod.h"
#include "db/DbAccess.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "unit/Locks.h"
#include "unit/OrvInst.h"

#include <future>
#include <optional>

namespace zv {

namespace {
constexpr int kBeatPeriodMs = 500;
constexpr int kBroadcastEvery = 10;  // the broadcast poll runs on every 11th beat
}  // namespace

std::unique_ptr<TPulseThread> TPulseThread::Start(TMachineInst& instance) {
  std::lock_guard lock(HeartbeatLock());
  std::unique_ptr<TPulseThread> pulse(new TPulseThread(instance));
  instance.StopRequested = false;
  pulse->name_ = instance.SessionName();
  // The dead mark stays until the new heartbeat runs: a start that fails here leaves the
  // unit dead, so that the cell controller can try again. The connection is opened on the
  // heartbeat's own thread, which alone uses it.
  const TDatabaseParams params = DM().CellDatabaseParams();
  instance.Session = std::make_unique<TSession>(pulse->name_);
  TDatabase& database = instance.Session->AddDatabase(pulse->name_, params);
  instance.Database = &database;
  auto opened = std::make_shared<std::promise<void>>();
  auto started = opened->get_future();
  try {
    // The thread keeps the module loaded until it ends: a host's unload returns at once
    // while units run, and the last heartbeat to end (system message 11) unloads it.
    pulse->thread_ = TModuleThread::Start([p = pulse.get(), &database, opened] {
      SetCurrentThreadName(p->name_);
      std::optional<TThreadApartment> apartment;
      try {
        apartment.emplace();
        database.Open();
      } catch (...) {
        opened->set_exception(std::current_exception());
        p->finished_ = true;
        return;
      }
      p->instance_.HeartbeatDead = false;
      opened->set_value();
      p->Execute();
    });
    started.get();
  } catch (...) {
    pulse->Join();
    instance.Database = nullptr;
    instance.Session.reset();
    throw;
  }
  return pulse;
}

TPulseThread::~TPulseThread() { Join(); }

void TPulseThread::Join() {
  if (thread_) thread_->Join();
}

// Nothing leaves the thread: whatever ends the heartbeat, its unit ends up stopped or
// marked dead, even when the log file cannot be written.
void TPulseThread::Execute() noexcept {
  TMachineInst& inst = instance_;
  try {
    TThreadDatabaseScope scope(*inst.Database);
    Run();
    Shutdown();
  } catch (const std::exception& e) {
    try {
      inst.WriteLogFile(std::string("Heartbeat ended: ") + e.what());
    } catch (...) {
    }
    MarkDead();
  } catch (...) {
    inst.WriteLogFile("Heartbeat ended on an unknown failure");
    MarkDead();
  }
  // Nothing serves the machine's lines once the heartbeat has ended: they are closed here,
  // on this thread, so that their receive threads end now rather than in the library's unload
  // (on Windows they would keep the library loaded). A restart connects again.
  try {
    if (inst.Comm) inst.Comm->Disconnect();
  } catch (...) {
  }
  finished_ = true;
}

void TPulseThread::Run() {
  TMachineInst& inst = instance_;
  TDatabase& db = *inst.Database;
  inst.MessageKey = RegisterModule(db, inst.ComputerName, inst.Cell(), inst.Unit());
  inst.ReadCellUser();
  FillTables();
  inst.SettleUnansweredWrites();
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
    // The pass's own steps carry on past their errors; a broken line to the database server
    // would fail every pass from now on. The heartbeat ends instead, so the unit shows dead
    // and the cell controller's defibrillator starts it again on a new connection.
    if (db.Lost())
      throw EDatabaseError("The connection to the cell database " + db.Params().Describe() +
                           " was lost");
    SleepRealMs(kBeatPeriodMs);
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
  {
    std::lock_guard lock(HeartbeatLock());
    std::lock_guard instanceLock(InstanceLock());
    if (inst.Job && inst.State() != StateCode(TProcessState::MachineError))
      inst.AbortCurrentJob(kAlarmShutdownAbort, kShutdownAbortText);
  }
  // The last events (a job's end, the logoff) still leave, with no lock held; a failure
  // is only posted.
  inst.SendMdcEvents(false);
  std::lock_guard lock(HeartbeatLock());
  inst.SaveUnstoredWrites();
  UnregisterModule(*inst.Database, inst.ComputerName, inst.Cell(), inst.Unit());
  inst.Database = nullptr;
  inst.Session.reset();
}

// A heartbeat that ends on an error leaves its unit marked dead, so the cell controller
// sees it and can restart it.
void TPulseThread::MarkDead() noexcept {
  TMachineInst& inst = instance_;
  // A broken line gets a fresh connection for the mark, if the server answers again.
  if (!inst.StopRequested && inst.Database && inst.Database->Lost()) {
    try {
      inst.Database->Reopen();
    } catch (const std::exception& e) {
      inst.WriteLogFile(std::string("Cannot reach the cell database to mark the unit dead: ") +
                        e.what());
    }
  }
  if (!inst.StopRequested) inst.HeartbeatDead = true;
  try {
    std::lock_guard lock(HeartbeatLock());
    if (!inst.StopRequested && inst.Database) {
      try {
        if (inst.Database->InTransaction()) inst.Database->Rollback();
        inst.WriteDeadMark(*inst.Database);
      } catch (const std::exception& e) {
        inst.WriteLogFile(std::string("Cannot mark the unit dead: ") + e.what());
      }
    }
    inst.Database = nullptr;
    inst.Session.reset();
  } catch (...) {
    // The flag above is the mark that counts; the row is shown dead at the next restart.
  }
}

}  // namespace zv
