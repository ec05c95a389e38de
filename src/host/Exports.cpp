// The exported entry points: the only functions the cell controller calls. Each finds the
// unit it names and delegates; nothing is ever thrown to the host.
#include <zorvane/Zorvane.h>

#include "config/Properties.h"
#include "host/Lifetime.h"
#include "host/Registry.h"
#include "platform/System.h"
#include "platform/UiServices.h"
#include "ui/WindowHost.h"
#include "unit/PulseThread.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

using zv::TInst;

namespace {

// The module from library load to unload (or process exit, whichever comes first).
std::atomic<zv::TModule*> module{nullptr};

// Texts handed to the host stay valid until the next call of the same export.
std::string machineNameResult;

TInst* Find(int32_t cell, int32_t unit) {
  zv::TModule* m = module.load();
  return m ? m->FindInstance(cell, unit) : nullptr;
}

// Runs an export body; a failure is reported, never passed to the host.
template <typename Fn>
void Guarded(const char* exportName, Fn&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    zv::UiServices().ShowMessage(std::string(exportName) + ": " + e.what(),
                                 zv::TMessageKind::Error);
  } catch (...) {
    zv::UiServices().ShowMessage(std::string(exportName) + ": unexpected failure",
                                 zv::TMessageKind::Error);
  }
}

// A unit whose heartbeat cannot start is marked dead, like one whose heartbeat died: the
// cell controller's defibrillator can start it later.
void StartHeartbeat(TInst& inst) {
  try {
    inst.Pulse = zv::TPulseThread::Start(inst);
  } catch (...) {
    inst.MarkHeartbeatDead();
    throw;
  }
}

// Set once the process is ending and its other threads are gone.
std::atomic<bool> processExiting{false};

// Stops every heartbeat (each ends its job and unregisters its unit), then frees the module.
// Both ways out of a process end here, whichever comes first: the library's unload, and the
// process's exit when the host returns from main without unloading. Where the exit has
// already ended the heartbeats, nothing is stopped, closed or freed.
void ShutDownModule() noexcept {
  if (processExiting.load()) return;
  try {
    delete module.exchange(nullptr);
  } catch (...) {
  }
}
void ShutDownModuleAtExit(void* /*unused*/) { ShutDownModule(); }

// At process exit the handlers run last-in first-out. Registered once the first database is
// open (the open registers the crypto library's clean-up), ours runs before that clean-up and
// before the clean-up of everything created after it, while the heartbeats still need them.
// Tied to this library, the handler also runs (and is forgotten) when the library is unloaded.
void StopHeartbeatsAtExit() {
  static std::once_flag registered;
  std::call_once(registered, [] { zv::RunAtExitOrUnload(ShutDownModuleAtExit, nullptr); });
}

}  // namespace

void zv::host::NoteProcessExit() noexcept { processExiting = true; }

// Library load and unload.
__attribute__((constructor)) static void LoadModule() {
  try {
    module = new zv::TModule();
  } catch (...) {
    module = nullptr;
  }
}

__attribute__((destructor)) static void UnloadModule() { ShutDownModule(); }

extern "C" {

ZV_API void ZV_CALL GetUnitName(const char** name) {
  if (name) *name = zv::kUnitName;
}

ZV_API void ZV_CALL GetUnitType(const char** type) {
  if (type) *type = zv::kUnitType;
}

ZV_API void* ZV_CALL GetUnitImage(void) {
  void* image = nullptr;
  Guarded("GetUnitImage", [&] { image = zv::ui::GetUnitImage(); });
  return image;
}

ZV_API int32_t ZV_CALL GetRobotLoadNumber(int32_t cell, int32_t unit) {
  int32_t result = 0;
  Guarded("GetRobotLoadNumber", [&] {
    if (TInst* inst = Find(cell, unit)) result = inst->Props().LoadNumber;
  });
  return result;
}

ZV_API int32_t ZV_CALL GetMachineNumber(int32_t cell, int32_t unit) {
  int32_t result = 0;
  Guarded("GetMachineNumber", [&] {
    if (TInst* inst = Find(cell, unit)) result = inst->Props().DisplayNumber;
  });
  return result;
}

ZV_API void ZV_CALL GetMachineName(int32_t cell, int32_t unit, const char** name) {
  Guarded("GetMachineName", [&] {
    machineNameResult = zv::kUnitName;
    if (TInst* inst = Find(cell, unit)) machineNameResult = inst->Props().MachineName;
  });
  if (name) *name = machineNameResult.c_str();
}

ZV_API void ZV_CALL Initialize(const char* moduleFolder, const char* cellDataFolder,
                               int32_t hostValue, int32_t reserved) {
  Guarded("Initialize", [&] {
    zv::TModule* m = module.load();
    if (!m) return;
    // Units still running here belong to an earlier load of the library whose unload returned
    // while they ran (Windows: they hold the library): they are stopped and waited for, and
    // this load starts from a fresh module.
    if (!m->Instances().empty()) {
      delete module.exchange(nullptr);
      m = new zv::TModule();
      module = m;
    }
    m->DataModule().OpenDatabases(moduleFolder ? moduleFolder : "",
                                  cellDataFolder ? cellDataFolder : "", hostValue, reserved);
    // The cell's rotary table library, when it uses one, right after both databases.
    m->IndexerBinding().LoadForCell(m->DataModule());
    StopHeartbeatsAtExit();
  });
}

ZV_API void ZV_CALL CreateInstance(int32_t cell, int32_t unit, uint8_t /*flag*/) {
  Guarded("CreateInstance", [&] {
    zv::TModule* m = module.load();
    if (!m || Find(cell, unit)) return;
    if (TInst* inst = m->CreateUnitInstance(cell, unit)) StartHeartbeat(*inst);
  });
}

ZV_API void ZV_CALL FireDefibrillator(int32_t cell, int32_t unit) {
  Guarded("FireDefibrillator", [&] {
    TInst* inst = Find(cell, unit);
    // Taking the dead mark claims the restart: a second call meanwhile finds none.
    if (!inst || !inst->HeartbeatDead.exchange(false)) return;
    if (inst->Pulse) inst->Pulse->Join();  // the dead thread has ended; reap it
    inst->RestartCount = static_cast<uint16_t>(inst->RestartCount + 1);
    inst->LogMessage("Firing defibrillator", true);
    StartHeartbeat(*inst);
  });
}

ZV_API void ZV_CALL SetRobotHandle(int32_t cell, int32_t unit, intptr_t robotModule) {
  Guarded("SetRobotHandle", [&] {
    if (TInst* inst = Find(cell, unit)) inst->SetRobotModule(robotModule);
  });
}

ZV_API void* ZV_CALL LoadMapItem(void* parent, int32_t cell, int32_t unit) {
  void* window = nullptr;
  Guarded("LoadMapItem", [&] {
    if (TInst* inst = Find(cell, unit)) window = zv::ui::LoadMapItem(parent, *inst);
  });
  return window;
}

ZV_API void ZV_CALL UnloadMapItem(int32_t cell, int32_t unit) {
  Guarded("UnloadMapItem", [&] {
    if (TInst* inst = Find(cell, unit)) zv::ui::UnloadMapItem(*inst);
  });
}

ZV_API void ZV_CALL PalletMoved(int32_t cell, int32_t unit, int32_t chuck, int32_t item,
                                const char* chuckType) {
  Guarded("PalletMoved", [&] {
    if (TInst* inst = Find(cell, unit)) inst->PalletMoved(chuck, item, chuckType ? chuckType : "");
  });
}

ZV_API void ZV_CALL AddChuck(int32_t cell, int32_t unit, const TChuckDescription* chuck) {
  Guarded("AddChuck", [&] {
    if (TInst* inst = Find(cell, unit)) inst->Chucks.push_back(chuck);
  });
}

ZV_API void ZV_CALL RemoveChucks(int32_t cell, int32_t unit) {
  Guarded("RemoveChucks", [&] {
    // The descriptions belong to the cell controller: only the references go.
    if (TInst* inst = Find(cell, unit)) inst->Chucks.clear();
  });
}

ZV_API void ZV_CALL RobotSignalChanged(int32_t cell, int32_t unit, int32_t signal, uint8_t flag,
                                       uint8_t state, TRobotSignalReply* reply) {
  Guarded("RobotSignalChanged", [&] {
    if (TInst* inst = Find(cell, unit))
      inst->RobotSignalChanged(signal, flag != 0, state != 0, reply);
  });
}

ZV_API uint8_t ZV_CALL ReadyForRobot(int32_t cell, int32_t unit, int32_t argument) {
  bool ready = false;
  Guarded("ReadyForRobot", [&] {
    if (TInst* inst = Find(cell, unit)) ready = inst->ReadyForRobot(argument);
  });
  return ready ? 1 : 0;
}

}  // extern "C"
