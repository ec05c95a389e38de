// zorvane-cell: the cell host stand-in. It plays the cell controller for one cell folder:
// `init` creates a demo cell, `run` loads the module into it and shows what the units do.
#include "CellRun.h"
#include "DemoCell.h"

#include <charconv>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kMaxSeconds = 24 * 60 * 60;

const char* const kUsage =
    "usage: zorvane-cell init <folder> [--force]\n"
    "       zorvane-cell run <folder> [--seconds N] [--module PATH]\n"
    "\n"
    "  init   create a demo cell in <folder>: ORV/ORV.ini, Data/ORV.db (encrypted),\n"
    "         Machines/Zorvane/; --force replaces an existing cell database\n"
    "  run    load the module (default: the one built with this host), start the cell's\n"
    "         units, show what they report for N seconds (default 5), then stop them\n";

int UsageError(const std::string& message) {
  std::cerr << "zorvane-cell: " << message << "\n" << kUsage;
  return 2;
}

bool ParseSeconds(const std::string& text, int& seconds) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  return ec == std::errc() && ptr == end && seconds >= 0 && seconds <= kMaxSeconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command != "init" && command != "run") return UsageError("unknown command '" + command + "'");

  std::string folder;
  bool force = false;
  int seconds = 5;
  std::string modulePath = ZV_DEFAULT_MODULE_PATH;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (command == "init" && arg == "--force") {
      force = true;
    } else if (command == "run" && arg == "--seconds") {
      if (!hasValue || !ParseSeconds(args[++i], seconds))
        return UsageError("--seconds needs a whole number from 0 to " +
                          std::to_string(kMaxSeconds));
    } else if (command == "run" && arg == "--module") {
      if (!hasValue) return UsageError("--module needs the path of the module library");
      modulePath = args[++i];
    } else if (arg.rfind("--", 0) == 0 || !folder.empty()) {
      return UsageError("unexpected argument '" + arg + "'");
    } else {
      folder = arg;
    }
  }
  if (folder.empty()) return UsageError("no cell folder given");

  if (command == "init") return zv::cellhost::InitDemoCell({folder, force}, std::cout, std::cerr);
  return zv::cellhost::RunCell({folder, modulePath, seconds}, std::cout, std::cerr);
}
