// The MDC link: short text events about logons, jobs, parts, cycles and stops, each sent to
// the data-collection host over a TCP connection of its own.
//
// Events are raised where the unit's state or job changes, often under the module-wide
// instance lock or on the host's thread, where a slow host must not stall anything. So
// raising one only queues its line; the unit's heartbeat sends the queue after each beat,
// holding no lock, and turns a failed send into the unit's alarm afterwards.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zv {

class TJobInfo;
struct TOrvProperties;

inline constexpr const char* kMdcUnreachableText = "Unable to connect to Marrowby DNC";
inline constexpr int kMdcConnectTimeoutMs = 500;
inline constexpr int kMdcWriteTimeoutMs = 500;

// What an event's parameter selector stands for, taken when the event is raised.
struct TMdcFacts {
  const TJobInfo* Job = nullptr;  // the current job, if any
  int32_t ErrorNumber = 0;        // the unit's current machine error number
  std::string UserName;           // the user logged on at this computer
};

// The parameter text of `selector` ("/JobName", "/Username" ...); empty for an unknown
// selector and for a job's selector without a job.
std::string MdcParameter(const std::string& selector, const TMdcFacts& facts);

// The line of an event: its code, or code, blank and parameter. Control characters are
// dropped from both, so that no text can end the line early or forge a second event.
std::string MdcLine(const std::string& code, const std::string& parameter);

// Sends one line (followed by CR LF) over a new connection and closes it; false when the
// host could not be reached or the line not written in time.
bool SendMdcLine(const std::string& host, uint16_t port, const std::string& line);

// One unit's link: the code of the last event and the queue of lines still to be sent.
class TMdcLink {
public:
  static constexpr std::size_t kOutboxLimit = 256;

  struct TOutgoing {
    std::string Host;
    uint16_t Port = 0;
    std::string Line;
  };
  struct TSent {
    std::string Line;
    bool Sent = false;
  };

  // Queues an event unless the link is off, has no host or no port, or `code` is the code
  // of the last event (whatever its parameter). Answers true when queued.
  bool Queue(const TOrvProperties& props, const std::string& code, const std::string& parameter);
  // Takes the queued lines, oldest first.
  std::vector<TOutgoing> TakeOutbox();
  // Lines dropped because the queue was full since the last call (then 0 again).
  std::size_t TakeDropped();
  std::string LastCode() const;

private:
  mutable std::mutex mutex_;
  std::string lastCode_;
  std::deque<TOutgoing> outbox_;
  std::size_t dropped_ = 0;
};

// Sends every queued line of `link` in order; answers each line's outcome.
std::vector<TMdcLink::TSent> SendMdcOutbox(TMdcLink& link);

}  // namespace zv
