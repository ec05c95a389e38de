// The fault plan of a simulated machine.
#include "FaultPlan.h"

#include "MachineSim.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace zv::sim {

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// The controller's error for a command it cannot take now.
constexpr int kFaultErrorCode = 301;
constexpr const char* kFaultErrorText = "Machine not ready";
// A wire break: the alarm that ends a cut.
constexpr int kFaultAlarmNumber = 2010;
// An overload of the generator, as a controller set to a Western European language says it
// ("\xDC" is U-umlaut in Windows-1252).
constexpr int kFaultTextNumber = 2101;
constexpr const char* kFaultText8Bit =
    "\xDC"
    "berlast Generator";
// More than the module takes in one piece (4 MiB).
constexpr std::size_t kOversizedBytes = std::size_t{5} * 1024 * 1024;
// A fault meant for a running program waits this long for one at most, looking this often.
constexpr milliseconds kRunWaitLimit = 60s;
// With a 60 s limit and a 1 s step, a drop-line or alarm that falls due while nothing runs is
// checked about sixty times before it is applied anyway.
constexpr milliseconds kRunWaitStep = 1s;

// The order here is the order of --help and of the error texts. With "all" it is also the order
// TFaultDrawer picks from by index, so reordering it changes the draws a seed gives. A kind left
// out here is named "?" by FaultKindName.
constexpr std::array<TFaultKindName, 13> kKinds = {{
    {TFaultKind::DropLine, "drop-line", "both lines dropped while a program runs"},
    {TFaultKind::StopReading, "stop-reading", "the machine reads nothing for 5 to 20 s"},
    {TFaultKind::Refuse, "refuse", "lines dropped, connections refused for 3 to 10 s"},
    {TFaultKind::Garbage, "garbage", "text that is no XML, on one line"},
    {TFaultKind::BrokenXml, "broken-xml", "a document that is never closed, on one line"},
    {TFaultKind::Oversized, "oversized", "one 5 MiB document, on one line"},
    {TFaultKind::ErrorReply, "error-reply", "the next SELECT or START answered with an error"},
    {TFaultKind::Alarm, "alarm",
     "an alarm during a run: the program stops, the alarm clears after 5 to 15 s"},
    {TFaultKind::DelayReply, "delay-reply", "the next reply held back 2 to 12 s"},
    {TFaultKind::DuplicateJobEnd, "duplicate-job-end",
     "the next JOB END sent again 0 to 4 s later"},
    {TFaultKind::Restart, "restart",
     "the controller restarts: lines dropped, program lost, refused for 3 to 8 s"},
    {TFaultKind::LineReset, "line-reset", "a keep-alive query, then the line reset (RST)"},
    {TFaultKind::Text8Bit, "text-8bit",
     "a machine message with a Windows-1252 text, as an alarm or a warning"},
}};

// Comma-joined names for the parse errors, such as "drop-line, stop-reading, refuse".
std::string KnownKinds() {
  std::string names;
  for (const TFaultKindName& kind : kKinds) {
    if (!names.empty()) names += ", ";
    names += kind.Name;
  }
  return names;
}

std::string PortName(TPortKind port) {
  return port == TPortKind::Supervision ? "supervision" : "control";
}

// Truncates to tenths instead of rounding: 12345 ms gives 123 tenths and prints "12.3 s", and 999
// ms prints "0.9 s".
std::string Seconds(milliseconds span) {
  const int64_t tenths = span.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// Whether the fault is meant for a running program.
bool WantsRun(TFaultKind kind) { return kind == TFaultKind::DropLine || kind == TFaultKind::Alarm; }

}  // namespace

std::span<const TFaultKindName> FaultKinds() { return kKinds; }

const char* FaultKindName(TFaultKind kind) {
  for (const TFaultKindName& known : kKinds)
    if (known.Kind == kind) return known.Name;
  return "?";
}

// Only the whole text "all" selects every kind; "all" inside a list is an unknown name. Pieces are
// not trimmed, so "drop-line, garbage" fails on " garbage".
std::vector<TFaultKind> ParseFaultKinds(std::string_view text) {
  if (text == "all") {
    std::vector<TFaultKind> all;
    all.reserve(kKinds.size());
    for (const TFaultKindName& kind : kKinds) all.push_back(kind.Kind);
    return all;
  }
  std::vector<TFaultKind> kinds;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Past the last comma, comma is npos and substr takes the rest of the text. An empty piece,
    // from an empty text or from a doubled or trailing comma, fails the lookup and is reported as
    // an empty fault kind.
    const std::string_view name = text.substr(start, comma - start);
    const auto known = std::find_if(kKinds.begin(), kKinds.end(),
                                    [&](const TFaultKindName& kind) { return name == kind.Name; });
    if (known == kKinds.end())
      throw std::invalid_argument((name.empty()
                                       ? std::string("an empty fault kind")
                                       : "unknown fault kind '" + std::string(name) + "'") +
                                  " (known: " + KnownKinds() + ", or all)");
    // A kind given twice is rejected rather than merged, because a duplicate would double its
    // share of the draws.
    if (std::find(kinds.begin(), kinds.end(), known->Kind) != kinds.end())
      throw std::invalid_argument("fault kind '" + std::string(name) + "' given twice");
    kinds.push_back(known->Kind);
    if (comma == std::string_view::npos) return kinds;
    start = comma + 1;
  }
}

std::string FaultKindsHelp() {
  std::string help;
  for (const TFaultKindName& kind : kKinds) {
    std::string name = kind.Name;
    // Pads each name to 19 columns, and always leaves one blank after a longer name, so that the
    // descriptions line up after the four-blank indent.
    name.resize(std::max<size_t>(name.size() + 1, 19), ' ');
    help += "    " + name + kind.Description + "\n";
  }
  return help;
}

// --- the draw -----------------------------------------------------------------------------

TFaultDrawer::TFaultDrawer(std::vector<TFaultKind> kinds, milliseconds every, uint64_t seed)
    : kinds_(std::move(kinds)), every_(std::max(every, milliseconds(2))), random_(seed) {
  // Next picks from kinds_ by index, so an empty list could not be drawn from. every_ has already
  // been raised to at least 2 ms, so that every / 2 in Next is at least 1 ms.
  if (kinds_.empty()) throw std::invalid_argument("a fault plan needs at least one kind");
}

int64_t TFaultDrawer::Between(int64_t low, int64_t high) {
  // Both ends count: Between(0, 1000) reduces the raw 64-bit output modulo 1001. It expects low <=
  // high.
  const auto range = static_cast<uint64_t>(high - low) + 1;
  return low + static_cast<int64_t>(random_() % range);
}

TFaultDraw TFaultDrawer::Next() {
  TFaultDraw draw;
  const int64_t every = every_.count();
  // For example, every_ = 10 s gives After uniform over 5000 to 15000 ms.
  draw.After = milliseconds(Between(every / 2, every + every / 2));
  draw.Kind = kinds_[static_cast<size_t>(Between(0, static_cast<int64_t>(kinds_.size()) - 1))];
  // Every draw takes the same numbers from the generator, whatever its kind.
  const int64_t fraction = Between(0, 1000);
  // Port and Warning are drawn for every kind, even for kinds that ignore them, so that the
  // sequence stays aligned across kinds.
  draw.Port = Between(0, 1) == 0 ? TPortKind::Control : TPortKind::Supervision;
  draw.Warning = Between(0, 1) == 0;
  auto span = [&](int64_t lowSeconds, int64_t highSeconds) {
    // fraction counts thousandths, so (high - low) * fraction comes out in ms. For example,
    // span(5, 20) with fraction 400 gives 5000 + 15 * 400 = 11000 ms, and fraction 1000 gives the
    // full 20 s.
    return milliseconds(lowSeconds * 1000 + (highSeconds - lowSeconds) * fraction);
  };
  // DropLine, Garbage, BrokenXml, Oversized, ErrorReply and LineReset keep Span 0.
  switch (draw.Kind) {
    case TFaultKind::StopReading: draw.Span = span(5, 20); break;
    case TFaultKind::Refuse: draw.Span = span(3, 10); break;
    case TFaultKind::Alarm: draw.Span = span(5, 15); break;
    case TFaultKind::DelayReply: draw.Span = span(2, 12); break;
    case TFaultKind::DuplicateJobEnd: draw.Span = span(0, 4); break;
    case TFaultKind::Restart: draw.Span = span(3, 8); break;
    // Apply schedules no end for a warning, so it gets no span. The alarm form lasts 5 to 15 s,
    // like Alarm.
    case TFaultKind::Text8Bit: draw.Span = draw.Warning ? 0ms : span(5, 15); break;
    default: break;
  }
  return draw;
}

// --- the plan -----------------------------------------------------------------------------

TFaultPlan::TFaultPlan(TMachineSim& sim, TFaultDrawer drawer)
    : sim_(sim), drawer_(std::move(drawer)) {}

// Joining here keeps the thread from outliving the plan and the simulator it refers to.
TFaultPlan::~TFaultPlan() { Stop(); }

void TFaultPlan::Start() {
  // A second Start while the thread exists does nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Loop(); });
}

void TFaultPlan::Stop() {
  {
    // stopping_ is set under mutex_ so that the loop's wait predicate cannot miss it between its
    // check and its sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // The join waits for Loop to run its pending ends, so reading has resumed and the alarm is
  // cleared by the time Stop returns.
  if (thread_.joinable()) thread_.join();
}

TFaultPlan::TSteady::time_point TFaultPlan::RunDue(TSteady::time_point until) {
  const auto now = TSteady::now();
  std::vector<TLater> due;
  // Due entries are moved out before any of them runs, so later_ is left alone while an action
  // calls into the simulator.
  std::erase_if(later_, [&](TLater& later) {
    if (later.Due > now) return false;
    due.push_back(std::move(later));
    return true;
  });
  for (const TLater& later : due) later.Action();
  // The wake time is the earlier of the fault's due time and the next pending end, so an end runs
  // on time even when the next fault is far off.
  for (const TLater& later : later_) until = std::min(until, later.Due);
  return until;
}

void TFaultPlan::Loop() {
  TSteady::time_point next = TSteady::now();
  TFaultDraw draw = drawer_.Next();
  next += draw.After;
  // waitedSince is the time the fault fell due; the one-minute wait for a run counts from it.
  TSteady::time_point waitedSince = next;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    const TSteady::time_point wake = RunDue(next);
    lock.lock();
    // This returns true only when stopping_ is set; a timeout or a spurious wake falls through.
    if (stopped_.wait_until(lock, wake, [this] { return stopping_; })) break;
    // Woken for an end, not for the fault: loop back to run it and wait again.
    if (TSteady::now() < next) continue;
    // A fault meant for a running program waits for one, a while at most.
    if (WantsRun(draw.Kind) && !sim_.ProgramRunning() &&
        TSteady::now() - waitedSince < kRunWaitLimit) {
      next = TSteady::now() + kRunWaitStep;
      continue;
    }
    // Apply calls into the simulator, which may wait for its io thread, so mutex_ is released to
    // let Stop set stopping_ meanwhile.
    lock.unlock();
    Apply(draw);
    draw = drawer_.Next();
    // The next interval counts from the end of Apply, not from the planned time, so time spent
    // applying or waiting for a run pushes later faults back.
    next = TSteady::now() + draw.After;
    waitedSince = next;
    lock.lock();
  }
  lock.unlock();
  // What is still lasting ends with the plan.
  for (const TLater& later : later_) later.Action();
  later_.clear();
}

void TFaultPlan::Apply(const TFaultDraw& draw) {
  const std::string name = FaultKindName(draw.Kind);
  const std::string port = PortName(draw.Port);
  auto tell = [&](const std::string& what) { sim_.Tell("fault " + name + ": " + what); };
  // Each lasting fault that the plan times itself registers its end here. RunDue runs it when due,
  // or Loop runs it when the plan stops.
  auto later = [&](milliseconds span, std::function<void()> action) {
    later_.push_back(TLater{TSteady::now() + span, std::move(action)});
  };
  switch (draw.Kind) {
    case TFaultKind::DropLine:
      // ProgramRunning only shapes the text; the lines drop either way, including after the
      // minute's wait ran out.
      tell(sim_.ProgramRunning() ? "both lines dropped mid-run" : "both lines dropped");
      sim_.DropLines();
      break;
    case TFaultKind::StopReading:
      tell("reading stopped for " + Seconds(draw.Span));
      sim_.StopReading(true);
      // Reading resumes through later_. Refuse, DelayReply, DuplicateJobEnd and Restart instead
      // pass their span to the simulator, which times them itself.
      later(draw.Span, [this] { sim_.StopReading(false); });
      break;
    case TFaultKind::Refuse:
      tell("connections refused for " + Seconds(draw.Span));
      sim_.RefuseConnections(draw.Span);
      break;
    case TFaultKind::Garbage:
      tell("garbage on the " + port + " line");
      sim_.SendGarbage(draw.Port);
      break;
    case TFaultKind::BrokenXml:
      tell("unterminated XML on the " + port + " line");
      sim_.SendBrokenXml(draw.Port);
      break;
    case TFaultKind::Oversized:
      tell("a " + std::to_string(kOversizedBytes) + "-byte document on the " + port + " line");
      sim_.SendOversized(draw.Port, kOversizedBytes);
      break;
    case TFaultKind::ErrorReply:
      tell("the next SELECT or START is answered with error " + std::to_string(kFaultErrorCode));
      sim_.FailNextCommand(kFaultErrorCode, kFaultErrorText);
      break;
    case TFaultKind::Alarm:
    case TFaultKind::Text8Bit: {
      // Alarm is always the alarm form. Text8Bit is the alarm form unless the draw chose Warning.
      const bool alarm = draw.Kind == TFaultKind::Alarm || !draw.Warning;
      const bool text8Bit = draw.Kind == TFaultKind::Text8Bit;
      const int number = text8Bit ? kFaultTextNumber : kFaultAlarmNumber;
      const std::string text = text8Bit ? kFaultText8Bit : "WIRE BREAK";
      // A warning stops nothing and gets no end, since a gravity of kGravityWarning leaves the
      // simulator's alarm flag unset.
      if (!alarm) {
        tell("warning " + std::to_string(number) + " with an 8-bit text");
        sim_.RaiseAlarmMessage(number, kGravityWarning, text);
        break;
      }
      tell(std::string("alarm ") + std::to_string(number) +
           (text8Bit ? " with an 8-bit text" : "") +
           (sim_.ProgramRunning() ? " stops the running program" : "") + ", cleared after " +
           Seconds(draw.Span));
      // Any gravity other than kGravityWarning sets the simulator's alarm flag. The end scheduled
      // below clears the flag and reports that on the supervision line.
      sim_.RaiseAlarmMessage(number, "E", text);
      // The alarm stops the cut: the program is gone, the machine stands in alarm.
      if (sim_.ProgramRunning()) sim_.SetMachineState(kStateClear);
      later(draw.Span, [this] { sim_.SendAlarm(false); });
      break;
    }
    case TFaultKind::DelayReply:
      tell("the next reply is held back " + Seconds(draw.Span));
      sim_.DelayNextReply(draw.Span);
      break;
    case TFaultKind::DuplicateJobEnd:
      tell("the next JOB END is sent again " + Seconds(draw.Span) + " later");
      sim_.RepeatNextJobEnd(draw.Span);
      break;
    case TFaultKind::Restart:
      tell("the controller restarts, refusing connections for " + Seconds(draw.Span));
      sim_.Restart(draw.Span);
      break;
    case TFaultKind::LineReset:
      tell("a keep-alive query, then the " + port + " line reset");
      sim_.ResetAfterBurst(draw.Port);
      break;
  }
}

}  // namespace zv::sim
