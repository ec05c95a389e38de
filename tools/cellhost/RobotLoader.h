// The robot stand-in as the cell host holds it: the robot library loaded at run time beside
// the machine module, its handle given to the units, and its host functions found by name.
#pragma once

#include "platform/DynLib.h"
#include "robot/ZorvaneRobot.h"

#include <string>

namespace zv::cellhost {

class TRobotLoader {
public:
  // Loads the library and binds its functions; raises std::runtime_error naming the library
  // and the reason.
  explicit TRobotLoader(const std::string& path);
  ~TRobotLoader();
  TRobotLoader(const TRobotLoader&) = delete;
  TRobotLoader& operator=(const TRobotLoader&) = delete;

  const std::string& Path() const { return path_; }
  // The library handle that SetRobotHandle passes to the units.
  TLibHandle Handle() const { return handle_; }

  decltype(&::ZvRobotAttach) Attach = nullptr;
  decltype(&::ZvRobotDetach) Detach = nullptr;
  decltype(&::ZvRobotPoll) Poll = nullptr;
  decltype(&::ZvRobotSetTimings) SetTimings = nullptr;
  decltype(&::ZvRobotPending) Pending = nullptr;

private:
  template <typename Fn>
  void Bind(Fn& fn, const char* name);

  std::string path_;
  TLibHandle handle_ = 0;
};

}  // namespace zv::cellhost
