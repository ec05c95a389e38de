// The robot stand-in's C entry points: one robot per process, as a cell has one robot module.
#include "RobotStandIn.h"
#include "ZorvaneRobot.h"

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

ZV_API int32_t ZvRobotAttach(const TRobotHostApi* api) {
  bool attached = false;
  Guarded([&] { attached = api != nullptr && Robot().Attach(*api); });
  return attached ? 1 : 0;
}

ZV_API void ZvRobotDetach(void) {
  Guarded([] { Robot().Detach(); });
}

ZV_API void ZvRobotPoll(void) {
  Guarded([] { Robot().Poll(); });
}

ZV_API void ZvRobotSetTimings(const TRobotTimings* timings) {
  if (timings != nullptr) Guarded([&] { Robot().SetTimings(*timings); });
}

ZV_API void ZvRobotSetFault(int32_t fault) {
  Guarded([&] { Robot().SetFault(fault); });
}

ZV_API int32_t ZvRobotPending(void) {
  int32_t pending = 0;
  Guarded([&] { pending = Robot().Pending(); });
  return pending;
}

}  // extern "C"
