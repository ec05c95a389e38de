// Program start with an argument vector and no shell (Windows: CreateProcess with the program
// named, so that the system neither searches for it nor splits its name from the arguments).
#include "platform/Process.h"

#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/win32/SystemError.h"

#include <windows.h>

#include <mutex>
#include <stdexcept>

namespace zv {

namespace {

// Closes the handle it owns when it goes out of scope.
class THandle {
public:
  THandle() = default;
  explicit THandle(HANDLE handle) : handle_(handle) {}
  ~THandle() { Close(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  HANDLE Get() const { return handle_; }
  HANDLE* Out() { return &handle_; }
  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (Valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

private:
  HANDLE handle_ = nullptr;
};

// One captured run at a time makes inheritable handles: another run's child started in
// between would hold our pipe's write end, and our read would wait for that child too.
std::mutex captureMutex;

std::string EnvironmentValue(const char* name) {
  const DWORD size = ::GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) return {};
  std::string value(size, '\0');
  const DWORD length = ::GetEnvironmentVariableA(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

// Windows drops trailing dots and blanks of a file name: "x.bat." and "x.bat " open x.bat.
bool IsBatchFile(std::string path) {
  while (!path.empty() && (path.back() == '.' || path.back() == ' ')) path.pop_back();
  const std::string ext = ExtractFileExt(path);
  return EqualsNoCase(ext, ".bat") || EqualsNoCase(ext, ".cmd");
}

// The file that argv[0] names: a bare name is looked for in the PATH's folders alone, with
// ".exe" when it has no extension; a name with a folder (or a drive) is taken as it stands.
bool FindProgram(const std::string& name, std::string* program, std::string* error) {
  if (name.empty()) {
    *error = "no program given";
    return false;
  }
  if (name.find_first_of("\\/:") != std::string::npos) {
    *program = name;
  } else {
    const std::string path = EnvironmentValue("PATH");
    std::string found(MAX_PATH, '\0');
    DWORD length = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      length = path.empty()
                   ? 0
                   : ::SearchPathA(path.c_str(), name.c_str(), ".exe",
                                   static_cast<DWORD>(found.size()), found.data(), nullptr);
      if (length < found.size()) break;
      found.assign(length, '\0');  // the size asked for, its NUL included
    }
    if (length == 0 || length >= found.size()) {
      *error = "cannot find " + name + " in the folders of the PATH";
      return false;
    }
    found.resize(length);
    *program = found;
  }
  if (IsBatchFile(*program)) {
    *error = *program +
             ": batch files are not started (the command interpreter would read their "
             "arguments as commands)";
    return false;
  }
  return true;
}

// The program's file and its command line; false with `error` filled when it cannot be run.
bool PrepareStart(const std::vector<std::string>& argv, std::string* program,
                  std::vector<char>* commandLine, std::string* error) {
  if (argv.empty()) {
    *error = "no program given";
    return false;
  }
  if (!FindProgram(argv[0], program, error)) return false;
  try {
    // The child reads its own name from the command line: the file found, so both agree.
    std::vector<std::string> args = argv;
    args[0] = *program;
    const std::string line = WindowsCommandLine(args);
    commandLine->assign(line.begin(), line.end());
    commandLine->push_back('\0');
  } catch (const std::invalid_argument& e) {
    *error = e.what();
    return false;
  }
  return true;
}

// The attribute list that names the only handles a child may inherit.
class THandleList {
public:
  explicit THandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialised_ = true;
    if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      list_ = list;
  }
  ~THandleList() {
    if (initialised_)
      ::DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
  }
  THandleList(const THandleList&) = delete;
  THandleList& operator=(const THandleList&) = delete;

  // nullptr when the list could not be made.
  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

private:
  std::vector<HANDLE> handles_;  // the list points at these
  std::vector<char> storage_;
  bool initialised_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

int ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

HANDLE ProcessHandle(intptr_t process) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the header keeps the handle as intptr_t
  return reinterpret_cast<HANDLE>(process);
}

}  // namespace

TCapturedRun RunCaptured(const std::vector<std::string>& argv) {
  TCapturedRun run;
  std::string program;
  std::vector<char> commandLine;
  std::string error;
  if (!PrepareStart(argv, &program, &commandLine, &error)) return run;

  THandle readEnd;
  THandle writeEnd;
  THandle input;
  PROCESS_INFORMATION info{};
  {
    std::lock_guard lock(captureMutex);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(readEnd.Out(), writeEnd.Out(), &inheritable, 0)) return run;
    // Only the child's end is inherited: with ours open in the child, the read never ends.
    if (!::SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0)) return run;
    *input.Out() = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);
    if (!input.Valid()) return run;
    // The child inherits these two handles and nothing else of ours.
    const THandleList handles({writeEnd.Get(), input.Get()});
    if (!handles.Get()) return run;

    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.Get();
    startup.StartupInfo.hStdOutput = writeEnd.Get();
    startup.StartupInfo.hStdError = writeEnd.Get();
    startup.lpAttributeList = handles.Get();
    if (!::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &startup.StartupInfo, &info))
      return run;
    // The child has its copies; ours would keep the pipe open after the child's end.
    writeEnd.Close();
    input.Close();
  }
  THandle process(info.hProcess);
  THandle thread(info.hThread);
  run.Started = true;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(readEnd.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
    run.Output.append(buffer, got);
  ::WaitForSingleObject(process.Get(), INFINITE);
  run.ExitCode = ExitCodeOf(process.Get());
  return run;
}

std::unique_ptr<TProcess> TProcess::Start(const std::vector<std::string>& argv, std::string* error,
                                          const std::string& workingFolder) {
  std::string program;
  std::vector<char> commandLine;
  std::string reason;
  if (!PrepareStart(argv, &program, &commandLine, &reason)) {
    if (error) *error = reason;
    return nullptr;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &info)) {
    if (error) *error = program + ": " + LastErrorText();
    return nullptr;
  }
  ::CloseHandle(info.hThread);
  std::unique_ptr<TProcess> p(new TProcess());
  p->process_ = reinterpret_cast<intptr_t>(info.hProcess);
  return p;
}

TProcess::~TProcess() {
  // The program goes on running: it belongs to the operator now; only our handle goes.
  if (process_ != 0) ::CloseHandle(ProcessHandle(process_));
}

bool TProcess::Running() {
  if (finished_) return false;
  if (::WaitForSingleObject(ProcessHandle(process_), 0) == WAIT_TIMEOUT) return true;
  finished_ = true;
  exitCode_ = ExitCodeOf(ProcessHandle(process_));
  return false;
}

int TProcess::Wait() {
  if (finished_) return exitCode_;
  ::WaitForSingleObject(ProcessHandle(process_), INFINITE);
  finished_ = true;
  exitCode_ = ExitCodeOf(ProcessHandle(process_));
  return exitCode_;
}

void TProcess::Kill() {
  if (!finished_ && process_ != 0) ::TerminateProcess(ProcessHandle(process_), 1);
}

}  // namespace zv
