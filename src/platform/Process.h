// Starting other programs: always an argument vector, never a shell, so that no value
// can change what is run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv {

struct TCapturedRun {
  bool Started = false;  // false: the program could not be started
  int ExitCode = -1;
  std::string Output;  // standard output and standard error, as written
};

// Runs a program to its end and captures what it writes. Programs are found as
// TProcess::Start finds them.
TCapturedRun RunCaptured(const std::vector<std::string>& argv);

// The command line that hands `argv` to a Windows program unchanged, as the C runtime's
// parser splits it: argv[0] in quotes as it stands (refused when it holds a quote, which that
// parser cannot take back); every other argument bare unless it is empty or holds a blank,
// tab, line feed, vertical tab or quote, quoted with the backslashes before a quote (and
// before the closing quote) doubled. Raises std::invalid_argument for an empty argv, a quote
// in argv[0] or a NUL anywhere. Plain text, so it is the same on every platform.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

// A program started to run on its own (a viewer, a demo application).
class TProcess {
public:
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // Starts argv[0] (searched on the PATH when it holds no separator) in `workingFolder`
  // (empty: this process's current folder); nullptr with `error` filled when it cannot be
  // started. On Windows only the PATH's folders are searched (never the current or the
  // system folder first), ".exe" is assumed for a name without an extension, and batch files
  // (".bat", ".cmd") are refused: the command interpreter would run them and read their
  // arguments as its own syntax. Nothing of this process's handles is inherited.
  static std::unique_ptr<TProcess> Start(const std::vector<std::string>& argv,
                                         std::string* error = nullptr,
                                         const std::string& workingFolder = {});
  bool Running();
  int Wait();  // waits for the end; answers the exit code
  void Kill();

private:
  TProcess() = default;
  intptr_t process_ = 0;  // the platform's process id or handle
  bool finished_ = false;
  int exitCode_ = -1;
};

}  // namespace zv
