// The machine connection of a unit as the process cycle sees it: a base class whose
// virtual operations the cycle calls (true = done or accepted; failures raise). The unit
// owns this interface; the machine's own protocol implements it in src/comm/.
#pragma once

#include <cstdint>

namespace zv {

class TMachineInst;

class TMachineComm {
public:
  explicit TMachineComm(TMachineInst& owner) : owner_(owner) {}
  virtual ~TMachineComm() = default;
  TMachineComm(const TMachineComm&) = delete;
  TMachineComm& operator=(const TMachineComm&) = delete;

  // Virtual operations in slot order. The ones a machine type must supply (PrepareMachine,
  // Connect, WaitForMachine, SendFiles, StartProgram, CleanUp, PrepareAndWait) answer false
  // here: a connection that does not supply them never reports the work done.
  virtual bool PrepareMachine(int16_t chuck, bool unload) { return false; }
  virtual bool Connect() { return false; }
  // The unit's "Demo Mode".
  virtual bool IsDemo();
  virtual bool IsRealMachine();
  virtual void RequestData() {}
  virtual void WaitForMachine() {}
  // A machine without a rotary table, door or probe has nothing to wait for.
  virtual bool IndexTable() { return true; }
  virtual bool CheckRotary() { return true; }
  virtual bool CloseDoor() { return true; }
  virtual bool CheckDoor() { return true; }
  virtual bool SendFiles() { return false; }
  virtual bool CheckFileTransfer() { return true; }
  virtual bool StartProgram() { return false; }
  virtual bool Resume() { return true; }
  virtual bool CleanUp() { return false; }
  virtual bool PrepareAndWait() { return false; }
  // Whether the machine wants the pallet of `chuck` to stay when the cycle unloads.
  virtual bool KeepPalletLoaded(int16_t chuck) { return false; }
  virtual bool GetProbeResults() { return true; }

  // Closes the connection to the machine.
  virtual void Disconnect() {}
  // The beat's first step, outside the instance lock: handles a loss of the connection and
  // repeats a command the machine has not confirmed.
  virtual void ServiceConnection() {}
  // Drains the machine messages queued by the receive threads.
  virtual void HandleMachineMessages() {}
  // Polls the machine's broadcast messages (every 11th beat).
  virtual void PollBroadcast() {}
  // Sends the machine a status query.
  virtual void SendStatusQuery() {}

protected:
  TMachineInst& Owner() { return owner_; }

private:
  TMachineInst& owner_;
};

}  // namespace zv
