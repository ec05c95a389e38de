// The robot stand-in's C entry points: one robot per process, as a cell has one robot module.
#include "RobotStandIn.h"
#include "ZorvaneRobot.h"

#include <type_traits>

namespace {

zv::robot::TRobotStandIn& Robot() {
  static zv::robot::TRobotStandIn robot;
  return robot;
}

// Nothing may be thrown into the host.
template <typename Fn>
void Guarded(Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

extern "C" {

ZV_API void ZV_CALL ActionRequest(TUnitRequest* request) {
  Guarded([&] { Robot().Queue(request); });
}

ZV_API int32_t ZV_CALL ZvRobotAttach(const TRobotHostApi* api) {
  bool attached = false;
  Guarded([&] { attached = api != nullptr && Robot().Attach(*api); });
  return attached ? 1 : 0;
}

ZV_API void ZV_CALL ZvRobotDetach(void) {
  Guarded([] { Robot().Detach(); });
}

ZV_API void ZV_CALL ZvRobotPoll(void) {
  Guarded([] { Robot().Poll(); });
}

ZV_API void ZV_CALL ZvRobotSetTimings(const TRobotTimings* timings) {
  if (timings != nullptr) Guarded([&] { Robot().SetTimings(*timings); });
}

ZV_API void ZV_CALL ZvRobotSetFault(int32_t fault) {
  Guarded([&] { Robot().SetFault(fault); });
}

ZV_API int32_t ZV_CALL ZvRobotPending(void) {
  int32_t pending = 0;
  Guarded([&] { pending = Robot().Pending(); });
  return pending;
}

}  // extern "C"

// Each entry point has the type its callers look it up as.
static_assert(std::is_same_v<decltype(&ActionRequest), TActionRequestFn>);
static_assert(std::is_same_v<decltype(&ZvRobotAttach), TZvRobotAttachFn>);
static_assert(std::is_same_v<decltype(&ZvRobotDetach), TZvRobotDetachFn>);
static_assert(std::is_same_v<decltype(&ZvRobotPoll), TZvRobotPollFn>);
static_assert(std::is_same_v<decltype(&ZvRobotSetTimings), TZvRobotSetTimingsFn>);
static_assert(std::is_same_v<decltype(&ZvRobotSetFault), TZvRobotSetFaultFn>);
static_assert(std::is_same_v<decltype(&ZvRobotPending), TZvRobotPendingFn>);
