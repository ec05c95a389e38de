// The machine connection of a unit as the process cycle sees it: a base class whose
// virtual operations the cycle calls (true = done or accepted; failures raise). The
// protocol of this machine lives in the derived TVelquantisComm.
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

  // Virtual operations in slot order.
  virtual bool PrepareMachine(int16_t chuck, bool unload) { return false; }
  virtual bool Connect() { return false; }
  virtual bool IsDemo() { return false; }
  virtual bool IsRealMachine() { return false; }
  virtual bool RequestData() { return false; }
  virtual bool WaitForMachine() { return false; }
  virtual bool IndexTable() { return false; }
  virtual bool CheckRotary() { return false; }
  virtual bool CloseDoor() { return false; }
  virtual bool CheckDoor() { return false; }
  virtual bool SendFiles() { return false; }
  virtual bool CheckFileTransfer() { return false; }
  virtual bool StartProgram() { return false; }
  virtual bool Resume() { return false; }
  virtual bool CleanUp() { return false; }
  virtual bool PrepareAndWait() { return false; }
  virtual bool KeepPalletLoaded() { return false; }
  virtual bool GetProbeResults() { return false; }

  // Closes the connection to the machine.
  virtual void Disconnect() {}
  // Drains the machine messages queued by the receive threads.
  virtual void HandleMachineMessages() {}
  // One step of the process cycle.
  virtual void ProcessMachine() {}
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
