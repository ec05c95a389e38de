// Program start with argv and no shell (POSIX: posix_spawnp).
#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace zv {

namespace {

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  ptrs.reserve(argv.size() + 1);
  for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  return ptrs;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Collects the exit of programs that were started and left to run on their own, so that none
// of them stays a zombie in the host's process once it ends. One thread looks at them a few
// times a second while any is left and ends when none is; the library's unload stops it (a
// program still running then is the host's to collect).
class TChildReaper {
public:
  ~TChildReaper() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
  }

  void Add(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    children_.push_back(pid);
    if (running_) return;
    if (thread_.joinable()) thread_.join();  // the last one ended, its thread with it
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }

private:
  static constexpr int kLookEveryMs = 100;

  void Run() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        std::erase_if(children_, [](pid_t pid) {
          int status = 0;
          const pid_t r = ::waitpid(pid, &status, WNOHANG);
          return r != 0 && !(r < 0 && errno == EINTR);  // ended, or not ours any more
        });
        if (children_.empty() || stopping_) {
          running_ = false;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kLookEveryMs));
    }
  }

  std::mutex mutex_;
  std::vector<pid_t> children_;
  std::thread thread_;
  bool running_ = false;
  bool stopping_ = false;
};

TChildReaper& ChildReaper() {
  static TChildReaper reaper;
  return reaper;
}

}  // namespace

TCapturedRun RunCaptured(const std::vector<std::string>& argv) {
  TCapturedRun run;
  if (argv.empty()) return run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto args = ArgvPointers(argv);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return run;
  }
  run.Started = true;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      run.Output.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.ExitCode = ExitCodeOf(status);
  return run;
}

std::unique_ptr<TProcess> TProcess::Start(const std::vector<std::string>& argv, std::string* error,
                                          const std::string& workingFolder) {
  if (argv.empty()) {
    if (error) *error = "no program given";
    return nullptr;
  }
  auto args = ArgvPointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error) {
      char text[256] = {};
      *error = ::strerror_r(rc, text, sizeof text);
    }
    return nullptr;
  }
  std::unique_ptr<TProcess> p(new TProcess());
  p->process_ = pid;
  return p;
}

TProcess::~TProcess() {
  // A program we started and nobody waited for must not stay a zombie: one still running is
  // left running (it belongs to the operator now) and collected when it ends.
  if (!finished_ && process_ > 0) {
    int status = 0;
    if (::waitpid(static_cast<pid_t>(process_), &status, WNOHANG) == 0)
      ChildReaper().Add(static_cast<pid_t>(process_));
  }
}

bool TProcess::Running() {
  if (finished_) return false;
  int status = 0;
  const pid_t r = ::waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
  if (r == 0) return true;
  finished_ = true;
  exitCode_ = r > 0 ? ExitCodeOf(status) : -1;
  return false;
}

int TProcess::Wait() {
  if (finished_) return exitCode_;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(static_cast<pid_t>(process_), &status, 0)) < 0 && errno == EINTR) {
  }
  finished_ = true;
  exitCode_ = r > 0 ? ExitCodeOf(status) : -1;
  return exitCode_;
}

void TProcess::Kill() {
  if (!finished_ && process_ > 0) ::kill(static_cast<pid_t>(process_), SIGKILL);
}

}  // namespace zv
