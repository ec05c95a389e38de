// Faults at random for a simulated machine that runs for a long time: a seeded draw of which
// fault comes next, when, and for how long, and a thread that applies the draws to a machine
// simulator and tells each one in the simulator's event lines as it happens. The same kinds,
// interval and seed give the same draws on every run.
#pragma once

#include "SimWire.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zv::sim {

class TMachineSim;

enum class TFaultKind : uint8_t {
  DropLine,         // both lines dropped while a program runs
  StopReading,      // the machine reads nothing for a while
  Refuse,           // connections refused for a while (both lines dropped first)
  Garbage,          // text that is no XML
  BrokenXml,        // a document that is never closed
  Oversized,        // one document larger than the module takes in one piece
  ErrorReply,       // the next SELECT or START answered with an error
  Alarm,            // an alarm message that stops the running program, cleared later
  DelayReply,       // the next reply held back for a while
  DuplicateJobEnd,  // the next JOB END sent a second time a little later
  Restart,          // the controller restarts: lines dropped, program lost, refused a while
  LineReset,        // a keep-alive query, then the connection reset (RST)
  Text8Bit,         // a machine message whose text holds Windows-1252 characters
};

struct TFaultKindName {
  TFaultKind Kind;
  const char* Name;         // as --faults names it
  const char* Description;  // one line of --help
};

// Every kind, in the order --help lists them.
std::span<const TFaultKindName> FaultKinds();
const char* FaultKindName(TFaultKind kind);
// "drop-line,garbage" (each kind once) or "all". Raises std::invalid_argument naming what is
// wrong and the kinds there are.
std::vector<TFaultKind> ParseFaultKinds(std::string_view text);
// The kinds for a usage text: two blanks, the name and its description, a line each.
std::string FaultKindsHelp();

// One drawn fault.
struct TFaultDraw {
  std::chrono::milliseconds After{0};  // since the previous draw
  TFaultKind Kind = TFaultKind::DropLine;
  // How long a fault that lasts lasts (reading stopped, connections refused, the alarm, the
  // reply held back, the gap before the repeated JOB END); 0 for the others.
  std::chrono::milliseconds Span{0};
  TPortKind Port = TPortKind::Control;  // the line of a fault that is sent on one line
  bool Warning = false;                 // an 8-bit text sent as a warning, not as an alarm
  friend bool operator==(const TFaultDraw&, const TFaultDraw&) = default;
};

// The seeded draw. The interval is uniform over half to one and a half times `every`, each
// kind equally likely. Numbers are reduced from the generator's own output, so that the draws
// are the same with every standard library.
class TFaultDrawer {
public:
  TFaultDrawer(std::vector<TFaultKind> kinds, std::chrono::milliseconds every, uint64_t seed);
  TFaultDraw Next();

private:
  // A number from `low` to `high`, both included.
  int64_t Between(int64_t low, int64_t high);

  std::vector<TFaultKind> kinds_;
  std::chrono::milliseconds every_;
  std::mt19937_64 random_;
};

// Applies the draws to a started simulator on a thread of its own, from Start until Stop (or
// destruction). A fault meant for a running program (drop-line, alarm) waits for one, at most
// a minute, and then comes anyway. A lasting fault ends when its span has passed.
class TFaultPlan {
public:
  TFaultPlan(TMachineSim& sim, TFaultDrawer drawer);
  ~TFaultPlan();
  TFaultPlan(const TFaultPlan&) = delete;
  TFaultPlan& operator=(const TFaultPlan&) = delete;

  void Start();
  void Stop();

private:
  using TSteady = std::chrono::steady_clock;
  struct TLater {
    TSteady::time_point Due;
    std::function<void()> Action;
  };
  void Loop();
  void Apply(const TFaultDraw& draw);
  // Runs the due ends; answers the time of the next one (or `until` when none is sooner).
  TSteady::time_point RunDue(TSteady::time_point until);

  TMachineSim& sim_;
  TFaultDrawer drawer_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<TLater> later_;  // used by the plan's thread only
  std::thread thread_;
};

}  // namespace zv::sim
