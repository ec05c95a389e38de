// A unit with its real machine connection on a fresh encrypted cell, and a bare machine on a
// loopback address of its own.
#pragma once

#include "comm/MachinePeer.h"
#include "comm/VelquantisComm.h"
#include "comm/VqFraming.h"
#include "unit/CycleFixture.h"
#include "unit/Locks.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {

class TCommTest : public TCycleTest {
protected:
  void SetUp() override {
    TCycleTest::SetUp();
    comm = nullptr;
    inst->Comm = std::make_unique<TVelquantisComm>(inst->LinkOwner());
    vq = static_cast<TVelquantisComm*>(inst->Comm.get());
    TProperties& p = inst->Props();
    p.Host = peer.Host();
    p.DemoMode = false;
    p.MapNetworkDrive = false;
    p.FilePath = "D:\\Programs";
    p.MacroPath = "D:\\Macros\\";
    p.Prepare = "HOME.ISO";
  }
  void TearDown() override {
    vq = nullptr;
    TCycleTest::TearDown();
  }

  // Calls Connect as the cycle's steps do until the attempt it started has ended; answers
  // whether the unit connected.
  bool ConnectNow() {
    for (int i = 0; i < 1000; ++i) {
      if (vq->Connect()) return true;
      if (!vq->ConnectPending()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Connects as the cycle's initialising state does, with the machine in full remote mode,
  // and takes both LOGINs off the line.
  void ConnectToPeer() {
    vq->SetMachineField("ControlMode", "FULL_REMOTE");
    ASSERT_TRUE(ConnectNow());
    peer.Accept(kSupervisionKind);
    peer.Accept(kControlKind);
    logins[0] = peer.ReadMessage(kSupervisionKind);
    logins[1] = peer.ReadMessage(kControlKind);
  }

  // The machine's bytes for one document.
  static std::string Doc(const std::string& body) {
    return std::string(kXmlDeclaration) + body + kEtx;
  }
  // Hands a burst to the unit as its receive thread would and lets the beat handle it.
  void Receive(uint8_t kind, const std::string& burst) {
    vq->Messages().Push(kind, burst);
    std::lock_guard lock(InstanceLock());
    vq->HandleVqMessages();
  }

  TMachinePeer peer;
  TVelquantisComm* vq = nullptr;  // owned by the unit
  std::string logins[2];
};

}  // namespace zv::test
