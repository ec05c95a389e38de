// zorvane-cell: the cell host stand-in. It plays the cell controller for one cell folder:
// `init` creates a demo cell, `run` loads the module and the robot into it and runs its queue.
#include "CellFolder.h"
#include "CellRun.h"
#include "DemoCell.h"
#include "FaultPlan.h"
#include "db/Connection.h"
#include "db/Database.h"

#include <charconv>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The upper bound for --seconds, --limit and --fault-every: one day in seconds, 86400.
constexpr int kMaxSeconds = 24 * 60 * 60;

// Printed on stderr after every usage error, and on stdout for help.
const char* const kUsage =
    "usage: zorvane-cell init <folder> [--force] [--sim] [--rotary] [--units N] [--jobs N]\n"
    "                                  [--postgres ADDRESS] [--windows-root X:\\DIR]\n"
    "                                  [--rotary-library PATH]\n"
    "       zorvane-cell run <folder> [--sim] [--seconds N] [--limit N] [--module PATH]\n"
    "                                 [--robot PATH] [--units A,B,...] [--gui [--screenshot "
    "FILE]]\n"
    "                                 [--faults KIND[,KIND...] [--fault-every S] [--seed N]]\n"
    "\n"
    "  init   create a demo cell in <folder>: ORV/ORV.ini, Data/ORV.db (encrypted),\n"
    "         Machines/Zorvane/; --force replaces an existing cell database; --sim makes\n"
    "         units that talk to simulated machines (else they run in demo mode); --rotary\n"
    "         installs the rotary table stand-in in Controls/QX_RotaryTable/ and turns the\n"
    "         units' rotary control on (with --sim only: a unit in demo mode turns no table);\n"
    "         --rotary-library is --rotary with the library at PATH instead of the stand-in\n"
    "         built with this host (the Windows stand-in for a cell with --windows-root);\n"
    "         --units gives the cell N machines (1 to 9, default 2); --jobs queues N jobs\n"
    "         (1 to 5000) instead of the demo's, for a long run: a pallet for every job or\n"
    "         two, every third pallet with two operations for one machine; --postgres puts the "
    "cell\n"
    "         database on a database server instead of Data/ORV.db: ADDRESS is a URL\n"
    "         (postgresql://user@host:port/name) or \"host=... port=... dbname=... user=...\"\n"
    "         text, written to [Database] of ORV.ini; the password never goes on the command\n"
    "         line: give it as \"Database Password\" in [Security] of ORV.ini or in\n"
    "         ZORVANE_PG_PASSWORD; a database that already holds a cell is replaced only\n"
    "         with --force (only the cell's tables are dropped); --windows-root makes the\n"
    "         cell for the Windows module: X:\\DIR names <folder> as Windows sees it (under\n"
    "         Wine Z: and the folder's full path with backslashes, Z:\\tmp\\cell), and every\n"
    "         path the module reads from the cell (the data path, the units' program folders,\n"
    "         the jobs' program files) is written below it; it must be a full Windows path,\n"
    "         holding \":\\\"; with --sim the machine's program directory (\"File Path\") is\n"
    "         then the unit's program folder as Windows sees it, and not mapped to a drive\n"
    "  run    load the module and the robot stand-in (default: those built with this host),\n"
    "         start the cell's units and show their progress until no job for them is left,\n"
    "         then sum up and stop them (--sim: with a machine simulator per unit, started\n"
    "         before the units); --units runs only those units of the cell, so that hosts on\n"
    "         several computers share one cell on a database server; --seconds stops them\n"
    "         after N seconds instead, and a queue not done after --limit seconds (default\n"
    "         300) ends the run as failed;\n"
    "         --gui shows the cell map instead (the units' map items, a \"Storage\" place to\n"
    "         drag pallets to, the queue's state) until the window is closed or --seconds\n"
    "         pass; --screenshot writes the map as a PNG at the end (offscreen runs set\n"
    "         QT_QPA_PLATFORM=offscreen);\n"
    "         --faults (with --sim) has every simulated machine draw faults at random, as\n"
    "         zorvane-machinesim --faults does: about one every --fault-every seconds (default\n"
    "         30) from --seed (default 1; each machine seeds its own draw from it and its unit\n"
    "         number); KIND is one of the machine simulator's fault kinds, or all; every\n"
    "         machine adds its events, faults among them, to Machines/machine-C.U-events.txt\n";

// Every command-line mistake ends here: the message, then the usage, then exit code 2. Only the
// codes that init and run return themselves differ.
int UsageError(const std::string& message) {
  std::cerr << "zorvane-cell: " << message << "\n" << kUsage;
  return 2;
}

// Accepts only a whole decimal text with nothing around it, from low to high inclusive. from_chars
// takes no leading spaces or plus sign, so " 5" and "+5" fail. "5x" fails because ptr stops before
// the end, "-3" parses and then fails a low of 1, and a value past int fails with
// result_out_of_range. After a failed range check, number already holds the parsed value, so every
// caller returns at once.
bool ParseNumber(const std::string& text, int low, int high, int& number) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, number);
  return ec == std::errc() && ptr == end && number >= low && number <= high;
}

// Takes any uint64_t value. A minus sign fails, because from_chars for an unsigned type does not
// accept one, and so does any trailing text.
bool ParseSeed(const std::string& text, uint64_t& seed) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, seed);
  return ec == std::errc() && ptr == end;
}

// "1,2": unit numbers, each once.
bool ParseUnitList(const std::string& text, std::set<int>& units) {
  // Cleared first, so a repeated --units replaces the earlier list rather than adding to it.
  units.clear();
  size_t start = 0;
  while (true) {
    // Past the last comma, comma is npos and substr takes the rest of the text, because it clamps
    // the count.
    const size_t comma = text.find(',', start);
    int unit = 0;
    const std::string item = text.substr(start, comma - start);
    // Each item must be from 1 to 32767 and new to the set. "1,2" gives {1,2}, but "1,1" fails on
    // the second insert, and "1,,2", ",1" or "1," fail on the empty item, which from_chars
    // rejects.
    if (!ParseNumber(item, 1, 32767, unit) || !units.insert(unit).second) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// The server of `--postgres`: host, database and user are named, so that the cell's settings
// say exactly where its database is. A TLS mode not given stays empty (the reader decides).
// The text itself is never shown: a refused password must not be repeated.
bool ParseServer(const std::string& text, zv::TServerParams& server, std::string& error) {
  zv::TServerParams defaults;
  defaults.TlsMode.clear();
  try {
    server = zv::ParseServerAddress(text, defaults);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (server.Host.empty() || server.Name.empty() || server.User.empty()) {
    error =
        "--postgres needs the server's host, database and user (\"host=... dbname=... "
        "user=...\" or postgresql://user@host/name)";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // args[0] is the command, which must come before any option or the folder.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  // Options are checked against the command below, so an option of the other command falls through
  // to the unexpected-argument branch.
  if (command != "init" && command != "run") return UsageError("unknown command '" + command + "'");

  std::string folder;
  bool force = false;
  bool simulated = false;
  bool rotary = false;
  std::optional<zv::TServerParams> server;
  std::string windowsRoot;
  // Used only when rotary is turned on; otherwise init gets an empty library path (see the call
  // below).
  std::string rotaryLibrary = ZV_DEFAULT_ROTARY_PATH;
  int units = zv::cellhost::kDefaultUnits;
  int jobs = 0;
  // Collects every run option. The folder and --sim are copied into it after the loop, because
  // both commands share them.
  zv::cellhost::TRunOptions run;
  run.ModulePath = ZV_DEFAULT_MODULE_PATH;
  run.RobotPath = ZV_DEFAULT_ROBOT_PATH;
  // Options and the folder may come in any order after the command; a repeated option keeps its
  // last value.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Every option with a value checks this first and then takes the value with ++i, so the value
    // is never read as an argument of its own.
    const bool hasValue = i + 1 < args.size();
    if (command == "init" && arg == "--force") {
      force = true;
    } else if (arg == "--sim") {
      simulated = true;
    } else if (command == "init" && arg == "--rotary") {
      rotary = true;
    } else if (command == "init" && arg == "--rotary-library") {
      if (!hasValue) return UsageError("--rotary-library needs the path of the library");
      // Implies --rotary, since the library path is used only with it.
      rotary = true;
      rotaryLibrary = args[++i];
    } else if (command == "init" && arg == "--units") {
      if (!hasValue || !ParseNumber(args[++i], 1, zv::cellhost::kMaxUnits, units))
        return UsageError("--units needs a number of machines from 1 to " +
                          std::to_string(zv::cellhost::kMaxUnits));
    } else if (command == "init" && arg == "--jobs") {
      if (!hasValue || !ParseNumber(args[++i], 1, zv::cellhost::kMaxJobs, jobs))
        return UsageError("--jobs needs a number of jobs from 1 to " +
                          std::to_string(zv::cellhost::kMaxJobs));
    } else if (command == "init" && arg == "--postgres") {
      if (!hasValue) return UsageError("--postgres needs the server's address");
      std::string error;
      // The server is made before parsing so that ParseServer fills it in place. On failure the
      // program returns at once, so a half-filled server is never used.
      server.emplace();
      if (!ParseServer(args[++i], *server, error)) return UsageError(error);
    } else if (command == "init" && arg == "--windows-root") {
      // Looks at the next argument without consuming it; only a valid root is taken by ++i below.
      if (!hasValue || !zv::cellhost::IsWindowsRoot(args[i + 1]))
        return UsageError(
            "--windows-root needs the folder as Windows sees it, a full path holding \":\\\" "
            "(Z:\\tmp\\cell)");
      windowsRoot = args[++i];
    } else if (command == "run" && arg == "--units") {
      if (!hasValue || !ParseUnitList(args[++i], run.Units))
        return UsageError("--units needs unit numbers, each once, separated by commas (1,2)");
    } else if (command == "run" && (arg == "--seconds" || arg == "--limit")) {
      int seconds = 0;
      // --seconds and --limit share one range, 0 to kMaxSeconds, and one message that names
      // whichever was given.
      if (!hasValue || !ParseNumber(args[++i], 0, kMaxSeconds, seconds))
        return UsageError(arg + " needs a whole number from 0 to " + std::to_string(kMaxSeconds));
      if (arg == "--seconds")
        run.Seconds = seconds;
      else
        run.LimitSeconds = seconds;
    } else if (command == "run" && arg == "--module") {
      if (!hasValue) return UsageError("--module needs the path of the module library");
      run.ModulePath = args[++i];
    } else if (command == "run" && arg == "--gui") {
      run.Gui = true;
    } else if (command == "run" && arg == "--screenshot") {
      if (!hasValue) return UsageError("--screenshot needs the path of the PNG file to write");
      run.Screenshot = args[++i];
    } else if (command == "run" && arg == "--faults") {
      if (!hasValue) return UsageError("--faults needs fault kinds, separated by commas, or all");
      try {
        run.Faults = zv::sim::ParseFaultKinds(args[++i]);
      } catch (const std::invalid_argument& e) {
        return UsageError(std::string("--faults: ") + e.what());
      }
    } else if (command == "run" && arg == "--fault-every") {
      // Parsed straight into the run options. Unlike --seconds, 0 is refused here.
      if (!hasValue || !ParseNumber(args[++i], 1, kMaxSeconds, run.FaultEverySeconds))
        return UsageError("--fault-every needs a whole number of seconds from 1 to " +
                          std::to_string(kMaxSeconds));
    } else if (command == "run" && arg == "--seed") {
      if (!hasValue || !ParseSeed(args[++i], run.Seed))
        return UsageError("--seed needs a whole number, 0 or more");
    } else if (command == "run" && arg == "--robot") {
      if (!hasValue) return UsageError("--robot needs the path of the robot library");
      run.RobotPath = args[++i];
    } else if (arg.rfind("--", 0) == 0 || !folder.empty()) {
      return UsageError("unexpected argument '" + arg + "'");
    } else {
      folder = arg;
    }
  }
  // These checks run after the loop, so the options they pair may come in any order. The run-only
  // ones cannot fail for init, because its loop never sets them.
  if (folder.empty()) return UsageError("no cell folder given");
  // A unit in demo mode never connects its table, so it would wait for it forever.
  if (rotary && !simulated) return UsageError("--rotary needs --sim");
  if (!run.Screenshot.empty() && !run.Gui) return UsageError("--screenshot needs --gui");
  if (!run.Faults.empty() && !simulated) return UsageError("--faults needs --sim");

  // The init options go in as one positional braced list. The rotary library is passed only with
  // --rotary, else an empty path. The call's result is the exit code.
  if (command == "init")
    return zv::cellhost::InitDemoCell(
        {folder, force, server, units, jobs, simulated, rotary ? rotaryLibrary : "", windowsRoot},
        std::cout, std::cerr);
  // The folder and --sim are shared with init and are copied in only now; RunCell's result is the
  // exit code.
  run.Folder = folder;
  run.Simulated = simulated;
  return zv::cellhost::RunCell(run, std::cout, std::cerr);
}
