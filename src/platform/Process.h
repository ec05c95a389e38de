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

// Runs a program to its end and captures what it writes.
TCapturedRun RunCaptured(const std::vector<std::string>& argv);

// A program started to run on its own (a viewer, a demo application).
class TProcess {
public:
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // Starts argv[0] (searched on the PATH when it holds no separator) in `workingFolder`
  // (empty: this process's current folder); nullptr with `error` filled when it cannot be
  // started.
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
