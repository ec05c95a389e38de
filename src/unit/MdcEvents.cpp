// The unit's side of the MDC link: which code and parameter an event has, and the
// heartbeat's sending of the queued lines.
#include "links/MdcLink.h"
#include "unit/Locks.h"
#include "unit/OrvInst.h"

#include <algorithm>
#include <string_view>

namespace zv {

void TMachineInst::MdcSend(TMdcCode code, const TJobInfo* job) {
  const TMachineProperties& props = MProperties();
  const char* name = kMdcCodeNames[code];
  std::string parameter;
  const auto* selector =
      std::find_if(kMdcParamEvents.begin(), kMdcParamEvents.end(),
                   [name](const char* e) { return std::string_view(e) == name; });
  if (selector != kMdcParamEvents.end()) {
    const TMdcFacts facts{job, MStatus().LastAlarmCode.load(), CellUser()};
    parameter = MdcParameter(
        props.MdcParams[static_cast<size_t>(selector - kMdcParamEvents.begin())], facts);
  }
  Mdc.Queue(props, props.MdcCodes[code], parameter);
}

void TMachineInst::SendMdcEvents(bool raiseAlarm) {
  if (const std::size_t dropped = Mdc.TakeDropped())
    LogMessage("MDC events dropped: " + std::to_string(dropped) + " (too many waiting to be sent)");
  bool failed = false;
  for (const TMdcLink::TSent& sent : SendMdcOutbox(Mdc)) {
    if (sent.Sent) {
      LogMessage("TCP: " + sent.Line, true);
    } else {
      LogMessage(kMdcUnreachableText);
      failed = true;
    }
  }
  if (!failed || !raiseAlarm) return;
  // The alarm policy may end the current job: under the lock, like every job end.
  std::lock_guard lock(InstanceLock());
  SetState(StateCode(TProcessState::SystemError), kAlarmMdcUnreachable, kMdcUnreachableText);
}

}  // namespace zv
