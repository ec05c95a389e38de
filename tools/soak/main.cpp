// zorvane-soakcheck: counts what a soak left behind, once the cell host has stopped. It reads
// the cell database, the simulated machines' event lines (Machines/machine-C.U-events.txt) and
// the progress of each run of the host (RUNS/NN/host.out, begun at the ISO time in
// RUNS/NN/started), prints the counts and a line per finding, and exits 1 when anything but
// the completed and failed counts is not zero.
#include "CellFolder.h"
#include "SoakCheck.h"
#include "config/Properties.h"
#include "platform/TimeText.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zv;

// Used when no --window is given; main passes it to Count as the window in seconds.
constexpr int kDefaultWindowSeconds = 120;

const char* const kUsage =
    "usage: zorvane-soakcheck <cell folder> <runs folder> [--window SECONDS]\n"
    "\n"
    "  Counts, for the jobs of this module's units: completed, failed, lost (left in 5 or 6),\n"
    "  doubled (two \"Completed\" rows, or the program started twice on the machines), run\n"
    "  after failing, counted before running (completed before its program ended on the\n"
    "  machine), stuck (in 3 or 10, no failed job on its pallet, while a unit that could run\n"
    "  it stood in Ready for the last window of the last run), pallets in two places, and\n"
    "  units out of service (off, disconnected, checking, in error) for longer than the window\n"
    "  (default 120 s). Exits 0 when only completed and failed are not zero, 1 otherwise, 2\n"
    "  when something cannot be read.\n";

// Reads the whole file as raw bytes, with no newline translation; a file that cannot be opened
// throws, which main turns into exit code 2.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only subfolders that hold a host.out count as runs; they are sorted by path, which compares
// names as text, so "10" sorts before "9" and the returned vector's last element is the folder
// whose name sorts last.
std::vector<soak::THostRun> ReadHostRuns(const fs::path& runsFolder) {
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(runsFolder))
    if (entry.is_directory() && fs::exists(entry.path() / "host.out"))
      folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());
  std::vector<soak::THostRun> runs;
  for (const fs::path& folder : folders) {
    // A run folder with host.out but no started file throws here and ends the whole check with
    // exit code 2.
    std::string started = ReadText(folder / "started");
    // Trailing CR and LF are stripped so that only the time text reaches the ISO parser.
    while (!started.empty() && (started.back() == '\n' || started.back() == '\r'))
      started.pop_back();
    TDateTime at = 0;
    if (!ParseIsoDateTimeText(started, at))
      throw std::runtime_error("no ISO time in " + (folder / "started").string());
    runs.push_back(soak::ReadHostRun(ReadText(folder / "host.out"), at));
  }
  return runs;
}

// Only files named machine-<unit>-events.txt are read; directory_iterator gives no set order, so
// the program runs of different machines come out in no particular order.
std::vector<soak::TProgramRun> ReadMachines(const fs::path& machinesFolder) {
  const std::string prefix = "machine-";
  const std::string suffix = "-events.txt";
  std::vector<soak::TProgramRun> runs;
  for (const fs::directory_entry& entry : fs::directory_iterator(machinesFolder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    // The unit is the text between prefix and suffix, e.g. "machine-1.2-events.txt" gives "1.2".
    const std::string unit =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::vector<soak::TProgramRun> more = soak::ReadProgramRuns(ReadText(entry.path()), unit);
    runs.insert(runs.end(), more.begin(), more.end());
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help is recognised only as the first argument.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  int window = kDefaultWindowSeconds;
  std::vector<std::string> folders;
  for (size_t i = 0; i < args.size(); ++i) {
    // Every argument that is neither --window nor its value is taken as a folder, in the order
    // given.
    if (args[i] == "--window" && i + 1 < args.size()) {
      const std::string& text = args[++i];
      // The whole value must parse as a number of at least 1: "120s" fails because ptr stops at
      // the "s", and "0" fails the range check.
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), window);
      if (ec != std::errc() || ptr != text.data() + text.size() || window < 1) {
        std::cerr << "zorvane-soakcheck: --window needs a whole number of seconds\n" << kUsage;
        return 2;
      }
    } else {
      folders.push_back(args[i]);
    }
  }
  // Exactly two folders are required: the cell folder first, then the runs folder.
  if (folders.size() != 2) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    cellhost::TCellFolder cell(folders[0]);
    cell.UseAsBaseFolder();
    const std::unique_ptr<TDatabase> db = cell.OpenDatabase("SoakCheck", false);
    const std::vector<soak::TJobRow> jobs = soak::ReadJobs(*db, kUnitName);
    const std::vector<int> twice = soak::PalletsInTwoPlaces(*db);
    const std::vector<soak::TProgramRun> programs =
        ReadMachines(fs::path(cell.Root()) / "Machines");
    const std::vector<soak::THostRun> hostRuns = ReadHostRuns(folders[1]);
    // The whole seconds of the window convert to the double that Count takes.
    const soak::TSoakCounts counts = soak::Count(jobs, programs, hostRuns, twice, window);
    std::cout << "jobs:                   " << jobs.size() << "\n"
              << "completed:              " << counts.Completed << "\n"
              << "failed:                 " << counts.Failed << "\n"
              << "lost:                   " << counts.Lost << "\n"
              << "doubled:                " << counts.Doubled << "\n"
              << "run after failing:      " << counts.RunAfterFailing << "\n"
              << "counted before running: " << counts.CountedBeforeRunning << "\n"
              << "stuck:                  " << counts.Stuck << "\n"
              << "pallets in two places:  " << counts.PalletInTwoPlaces << "\n"
              << "out of service:         " << counts.OutOfService << "\n"
              << "program runs:           " << programs.size() << " on the machines, "
              << hostRuns.size() << " runs of the host\n";
    for (const std::string& finding : counts.Findings) std::cout << "  " << finding << "\n";
    // Findings were printed above either way; the exit code then comes only from Clean(): 0 when
    // it is true, 1 otherwise.
    return counts.Clean() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "zorvane-soakcheck: " << e.what() << "\n";
    return 2;
  }
}
