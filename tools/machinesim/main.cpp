// zorvane-machinesim: one simulated wire-EDM controller on a loopback address, for a cell
// that is commissioned before its machine is there. It runs until SIGINT or SIGTERM.
#include "FaultPlan.h"
#include "MachineSim.h"

#include "platform/TimeText.h"

#include <charconv>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// This is the upper bound for every seconds option. The largest value, 86400 * 1000 = 86,400,000
// ms, still fits in an int for the millisecond conversions below.
constexpr int kMaxSeconds = 24 * 60 * 60;
constexpr int kDefaultFaultEverySeconds = 30;

const char* const kUsage =
    "usage: zorvane-machinesim --host 127.0.0.N --name NAME --db ORV.db --file-path PATH\n"
    "                          --program-folder DIR [--macro-path P --prepare F]\n"
    "                          [--transcript FILE] [--run-seconds S] [--keep-alive-seconds S]\n"
    "                          [--row-seconds S | --row-once] [--control-mode MODE]\n"
    "                          [--level-max N] [--wire FILE]\n"
    "                          [--faults KIND[,KIND...] [--fault-every S] [--seed N]]\n"
    "\n"
    "  Listens on HOST:49153 (supervision) and HOST:49154 (control) as the machine NAME,\n"
    "  keeps its VelquantisBroadcast row in the cell database ORV.db fresh, and runs the\n"
    "  programs of DIR that the module selects as PATH\\<file> (and the prepare program\n"
    "  P + F). The login password is the \"Machine Password\" setting of ORV.ini [Security]\n"
    "  or ZORVANE_MACHINE_PASSWORD; the cell database key is \"Cell Database Key\" or\n"
    "  ZORVANE_CELL_DB_KEY. One line is printed per connection event and command.\n"
    "  --row-once writes the row once at start and leaves the database then (for a cell\n"
    "  database that another system's program writes meanwhile); --wire writes a line per\n"
    "  message received: S or C and its bytes exactly as they came (the previous message's\n"
    "  trailer first, up to its ETX), bytes outside printable ASCII as [XX], the password\n"
    "  as asterisks.\n"
    "  --faults draws faults at random from the kinds given (or all): one every S seconds\n"
    "  on average (--fault-every, default 30; each gap drawn from S/2 to 3S/2), from the\n"
    "  seed N (--seed, default 1), so that the same seed gives the same faults; each fault\n"
    "  is printed with its time and kind as it happens (\"fault KIND: ...\"). Kinds:\n";

std::string Usage() { return kUsage + zv::sim::FaultKindsHelp(); }

int UsageError(const std::string& message) {
  std::cerr << "zorvane-machinesim: " << message << "\n" << Usage();
  return 2;
}

// The whole text must be digits. std::from_chars into an unsigned type rejects a sign, spaces and
// any trailing characters, and a value above the uint64_t range returns result_out_of_range, so
// all of these give false.
bool ParseSeed(const std::string& text, uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// "30s" fails because ptr stops before end. A parsed number outside [low, high] also fails,
// although `value` has already been overwritten.
bool ParseCount(const std::string& text, int low, int high, int& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  zv::sim::TMachineSimSettings settings;
  std::string database;
  bool hostGiven = false;
  bool nameGiven = false;
  std::vector<zv::sim::TFaultKind> faults;
  int faultEverySeconds = kDefaultFaultEverySeconds;
  uint64_t seed = 1;
  // --help and --row-once take no value. Every other option consumes the next argument. A later
  // repeat of an option overrides the earlier one.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage();
      return 0;
    }
    if (arg == "--row-once") {
      settings.RowOnce = true;
      continue;
    }
    // This catches both an option at the very end without a value and an unknown last argument;
    // the two cannot be told apart here.
    if (i + 1 >= args.size()) return UsageError("'" + arg + "' needs a value or is unknown");
    // The value is consumed even for unknown options, so "--bogus x" is reported below with both
    // words.
    const std::string& value = args[++i];
    int number = 0;
    if (arg == "--host") {
      settings.Host = value;
      hostGiven = true;
    } else if (arg == "--name") {
      settings.MachineName = value;
      nameGiven = true;
    } else if (arg == "--db") {
      database = value;
    } else if (arg == "--file-path") {
      settings.FilePath = value;
    } else if (arg == "--program-folder") {
      settings.ProgramFolder = value;
    } else if (arg == "--macro-path") {
      settings.MacroPath = value;
    } else if (arg == "--prepare") {
      settings.Prepare = value;
    } else if (arg == "--transcript") {
      settings.TranscriptFile = value;
    } else if (arg == "--wire") {
      settings.WireFile = value;
    } else if (arg == "--control-mode") {
      settings.ControlMode = value;
    } else if (arg == "--level-max" && ParseCount(value, 1, 99, number)) {
      settings.ProtocolLevelMax = number;
    } else if (arg == "--run-seconds" && ParseCount(value, 0, kMaxSeconds, number)) {
      // Only the run time accepts 0; the other seconds options start at 1.
      settings.RunMs = number * 1000;
    } else if (arg == "--keep-alive-seconds" && ParseCount(value, 1, kMaxSeconds, number)) {
      settings.KeepAliveMs = number * 1000;
    } else if (arg == "--row-seconds" && ParseCount(value, 1, kMaxSeconds, number)) {
      settings.RowEveryMs = number * 1000;
    } else if (arg == "--faults") {
      try {
        faults = zv::sim::ParseFaultKinds(value);
      } catch (const std::invalid_argument& e) {
        return UsageError(std::string("--faults: ") + e.what());
      }
    } else if (arg == "--fault-every" && ParseCount(value, 1, kMaxSeconds, number)) {
      faultEverySeconds = number;
    } else if (arg == "--seed") {
      if (!ParseSeed(value, seed)) return UsageError("--seed needs a whole number, 0 or more");
    } else {
      std::string message = "bad option or value: " + arg;
      message += " " + value;
      return UsageError(message);
    }
  }
  // A host or name given as an empty string counts as given. An empty --db value or program folder
  // counts as missing.
  if (!hostGiven) return UsageError("--host is required");
  if (!nameGiven) return UsageError("--name is required");
  if (database.empty()) return UsageError("--db is required");
  if (settings.ProgramFolder.empty()) return UsageError("--program-folder is required");

  // The io and row threads must not take the signals: they are waited for here.
  sigset_t signals;
  // The mask is set before any thread exists. Threads started later by sim.Start or the fault plan
  // inherit it, so SIGINT and SIGTERM stay pending until sigwait below takes them.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  zv::TSystemClock clock;
  std::mutex printMutex;
  // Events can come from the io thread, the row thread and main, so the mutex keeps each line
  // whole. The lambda captures clock and printMutex by reference, and both outlive the simulator
  // inside this function.
  settings.OnEvent = [&](const std::string& text) {
    const std::lock_guard lock(printMutex);
    std::cout << zv::DateTimeText(clock.Now()) << " " << text << std::endl;
  };
  try {
    // OnEvent is assigned before the simulator is built from `settings`, so its events use the
    // same timestamped printing. A failure to open the database or to start ends in the catch
    // below with exit code 1.
    zv::sim::TMachineSim sim(settings, clock, zv::sim::TDatabaseBroadcastSink::OpenCell(database));
    sim.Start();
    std::unique_ptr<zv::sim::TFaultPlan> plan;
    if (!faults.empty()) {
      plan = std::make_unique<zv::sim::TFaultPlan>(
          sim, zv::sim::TFaultDrawer(faults, std::chrono::seconds(faultEverySeconds), seed));
      settings.OnEvent("faults every " + std::to_string(faultEverySeconds) +
                       " s on average, seed " + std::to_string(seed));
    }
    std::string listening = "machine '" + settings.MachineName + "' listening on ";
    listening += settings.Host + ":" + std::to_string(settings.SupervisionPort);
    listening += " and :" + std::to_string(settings.ControlPort);
    settings.OnEvent(listening);
    // The plan starts only after the listening line is printed, so fault lines follow it.
    if (plan) plan->Start();
    int received = 0;
    // Main blocks here until one of the two blocked signals arrives; `received` says which one.
    sigwait(&signals, &received);
    settings.OnEvent(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    // The plan was built on `sim`, so it is stopped while the simulator still runs.
    if (plan) plan->Stop();
    sim.Stop();
  } catch (const std::exception& e) {
    std::cerr << "zorvane-machinesim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
