// Loading the robot stand-in and finding its host functions by name.
#include "RobotLoader.h"

#include <stdexcept>

namespace zv::cellhost {

TRobotLoader::TRobotLoader(const std::string& path) : path_(path) {
  std::string error;
  handle_ = LoadDynLib(path, &error);
  if (handle_ == 0) throw std::runtime_error("cannot load the robot " + path + ": " + error);
  try {
    // The units look ActionRequest up themselves; the host only checks that it is there.
    if (DynLibSymbol(handle_, "ActionRequest") == nullptr)
      throw std::runtime_error("the robot " + path + " does not export ActionRequest");
    Bind(Attach, "ZvRobotAttach");
    Bind(Detach, "ZvRobotDetach");
    Bind(Poll, "ZvRobotPoll");
    Bind(SetTimings, "ZvRobotSetTimings");
    Bind(Pending, "ZvRobotPending");
  } catch (...) {
    FreeDynLib(handle_);
    throw;
  }
}

// The host detaches the robot before the machine module goes: the requests the robot still
// holds are freed through functions of that module.
TRobotLoader::~TRobotLoader() { FreeDynLib(handle_); }

template <typename Fn>
void TRobotLoader::Bind(Fn& fn, const char* name) {
  fn = DynLibFunction<Fn>(handle_, name);
  if (!fn) throw std::runtime_error("the robot " + path_ + " does not export " + name);
}

}  // namespace zv::cellhost
