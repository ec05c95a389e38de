// A unit with its real machine connection beating against the in-process machine simulator
// on a loopback address of its own, with a job program in the cell folder. The module's clock
// is a manual one shared with the simulator (broadcast ages and re-send deadlines); sockets
// and beats run in real time.
#pragma once

#include "comm/CommFixture.h"

#include "MachineSim.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace zv::test {

inline constexpr int kBeatMs = 100;
// A reply reaches the unit 1.5 to 1.75 s after its last character: every wait below allows
// several of them.
inline constexpr int kReplySeconds = 2;

class TSimUnitTest : public TCommTest {
protected:
  void SetUp() override {
    TCommTest::SetUp();
    root = std::filesystem::path(cell.Folder()) / "sim";
    share = root / "share";
    jobs = root / "Jobs" / "1-1";
    std::filesystem::create_directories(share);
    std::filesystem::create_directories(jobs);
    std::ofstream(jobs / "P1J1.ISO") << "G01 X1\r\nM02\r\n";

    TProperties& p = inst->Props();
    p.Workgroup = "TEST";
    p.AccessSignal = 1;
    p.ArmInMachineSignal = 2;
    p.LocalProgramPath = share.string();
    p.MapNetworkDrive = true;
    p.SendPause = 45;
    inst->Status->Enabled = true;
    SetState(TProcessState::Offline);
  }
  void TearDown() override {
    machine.reset();
    TCommTest::TearDown();
  }

  // The simulator on the unit's address, in place of the bare machine of the fixture.
  void StartMachine(int runMs = 2000, int keepAliveMs = 3000, int splitGapMs = 1600) {
    sim::TMachineSimSettings settings;
    settings.Host = inst->Props().Host = sim::PickLoopbackHost();
    settings.MachineName = inst->Props().MachineName;
    settings.FilePath = inst->Props().FilePath;
    settings.ProgramFolder = share.string();
    settings.MacroPath = inst->Props().MacroPath;
    settings.Prepare = inst->Props().Prepare;
    settings.RunMs = runMs;
    settings.KeepAliveMs = keepAliveMs;
    settings.SplitGapMs = splitGapMs;
    machine = std::make_unique<sim::TMachineSim>(
        settings, clock, std::make_unique<sim::TDatabaseBroadcastSink>(cell.OpenDatabase("Sim")));
    machine->Start();
  }

  // Beats as the heartbeat does (with the broadcast poll every beat) until `done` holds;
  // false when `seconds` passed first.
  bool BeatUntil(const std::function<bool()>& done, int seconds) {
    for (int waited = 0; waited < seconds * 1000; waited += kBeatMs) {
      vq->PollBroadcast();
      inst->Beat();
      if (done()) return true;
      SleepRealMs(kBeatMs);
    }
    return false;
  }
  bool BeatUntilState(TProcessState state, int seconds) {
    return BeatUntil([&] { return State() == state; }, seconds);
  }

  std::filesystem::path root, share, jobs;
  std::unique_ptr<sim::TMachineSim> machine;
};

}  // namespace zv::test
