// The fault plan of a simulated machine: the seeded draw, the kinds' names, and a plan that
// applies its draws to a running simulator and tells each one.
#include "FaultPlan.h"
#include "MachineSim.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::sim {
namespace {

using namespace std::chrono_literals;

// Builds a fresh drawer over the given kinds with a 10 s base delay and the seed, then returns its
// first count draws in order. Two calls with equal arguments can therefore be compared draw by
// draw.
std::vector<TFaultDraw> Draws(const std::vector<TFaultKind>& kinds, uint64_t seed, int count) {
  TFaultDrawer drawer(kinds, 10s, seed);
  std::vector<TFaultDraw> draws;
  for (int i = 0; i < count; ++i) draws.push_back(drawer.Next());
  return draws;
}

// Two drawers built with seed 7 must give the same 300 draws, and seed 8 must give different ones.
// Over the 10 s base set in Draws, every delay must fall between 5 s and 15 s.
TEST(FaultPlan, TheSameSeedDrawsTheSameFaultsOfTheKindsGiven) {
  const std::vector<TFaultKind> all = ParseFaultKinds("all");
  const std::vector<TFaultDraw> draws = Draws(all, 7, 300);
  EXPECT_EQ(draws, Draws(all, 7, 300));
  EXPECT_NE(draws, Draws(all, 8, 300));
  std::set<TFaultKind> seen;
  for (const TFaultDraw& draw : draws) {
    seen.insert(draw.Kind);
    EXPECT_GE(draw.After, 5s);
    EXPECT_LE(draw.After, 15s);
  }
  // With 300 draws, every kind in the "all" list must turn up at least once. The set keeps each
  // distinct kind once, so its size must equal the list's.
  EXPECT_EQ(seen.size(), all.size()) << "a kind was never drawn";

  // A drawer limited to two kinds must draw only those two. Each restart draw must also carry a
  // span of at least 3 s.
  for (const TFaultDraw& draw : Draws({TFaultKind::Garbage, TFaultKind::Restart}, 7, 50)) {
    EXPECT_TRUE(draw.Kind == TFaultKind::Garbage || draw.Kind == TFaultKind::Restart);
    if (draw.Kind == TFaultKind::Restart) {
      EXPECT_GE(draw.Span, 3s);
    }
  }
}

// Every entry of the names table must round-trip three ways: parsing its name gives exactly its
// kind, FaultKindName gives back its name, and the help text mentions it.
TEST(FaultPlan, EveryKindParsesByItsNameAndAWrongListIsRefused) {
  for (const TFaultKindName& kind : FaultKinds()) {
    const std::vector<TFaultKind> parsed = ParseFaultKinds(kind.Name);
    ASSERT_EQ(parsed.size(), 1U) << kind.Name;
    EXPECT_EQ(parsed[0], kind.Kind) << kind.Name;
    EXPECT_STREQ(FaultKindName(kind.Kind), kind.Name);
    EXPECT_NE(FaultKindsHelp().find(kind.Name), std::string::npos) << kind.Name;
  }
  EXPECT_EQ(ParseFaultKinds("all").size(), FaultKinds().size());
  // A parsed list keeps the order it was given in, not the order of the names table.
  EXPECT_EQ(ParseFaultKinds("restart,garbage"),
            (std::vector<TFaultKind>{TFaultKind::Restart, TFaultKind::Garbage}));

  // Each refused input is paired with a fragment of the message it must produce. The cases cover a
  // near-miss name, a name in the wrong letter case, an empty list, an empty item between commas,
  // and a repeated kind.
  const struct {
    const char* Text;
    const char* Says;
  } wrong[] = {
      {"drop-lines", "unknown fault kind 'drop-lines' (known: drop-line, "},
      {"garbage,Restart", "unknown fault kind 'Restart'"},
      {"", "an empty fault kind"},
      {"garbage,,restart", "an empty fault kind"},
      {"garbage,restart,garbage", "fault kind 'garbage' given twice"},
  };
  // Each text must make ParseFaultKinds throw std::invalid_argument. If the call returns normally,
  // ADD_FAILURE marks the case as accepted.
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.Text);
    try {
      ParseFaultKinds(c.Text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
    }
  }
}

// A sink that keeps nothing: the plan's test needs no cell database.
class TNoRows : public IBroadcastSink {
public:
  // Discards every row, so the simulator can run without a database behind it.
  void Write(const TBroadcastRow&) override {}
};

// The drawer draws only garbage and error-reply faults, with a 20 ms base and seed 3. The test
// waits until three fault events have been told through OnEvent, then checks that each one reads
// as one of the two allowed forms.
TEST(FaultPlan, APlanAppliesItsDrawsAndTellsEachOne) {
  std::mutex mutex;
  std::condition_variable told;
  std::vector<std::string> events;
  TMachineSimSettings settings;
  settings.Host = PickLoopbackHost();
  // One-minute keep-alive and row periods keep those timers from firing within the few seconds
  // this test runs.
  settings.KeepAliveMs = 60'000;
  settings.RowEveryMs = 60'000;
  // OnEvent may run on a simulator thread. The event is appended under the mutex, and the lock is
  // released before notifying, so the waiter can take it at once.
  settings.OnEvent = [&](const std::string& text) {
    {
      std::lock_guard lock(mutex);
      events.push_back(text);
    }
    told.notify_all();
  };
  TManualClock clock(0);
  TMachineSim sim(settings, clock, std::make_unique<TNoRows>());
  sim.Start();
  TFaultPlan plan(sim, TFaultDrawer({TFaultKind::Garbage, TFaultKind::ErrorReply}, 20ms, 3));
  plan.Start();
  // Counts the events that begin with "fault ". It does not lock by itself; the wait below calls
  // it with the mutex held.
  auto faults = [&] {
    int count = 0;
    for (const std::string& event : events) count += event.starts_with("fault ");
    return count;
  };
  std::unique_lock lock(mutex);
  // wait_for re-checks the predicate after each notification and gives up, returning false, once
  // 10 s have passed.
  ASSERT_TRUE(told.wait_for(lock, 10s, [&] { return faults() >= 3; }));
  lock.unlock();
  plan.Stop();
  for (const std::string& event : events) {
    if (!event.starts_with("fault ")) continue;
    EXPECT_TRUE(event.starts_with("fault garbage: garbage on the ") ||
                event == "fault error-reply: the next SELECT or START is answered with error 301")
        << event;
  }
}

}  // namespace
}  // namespace zv::sim
