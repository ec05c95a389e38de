// The receiving end of the MDC link, for commissioning and tests: a data-collection host
// that takes one text line per TCP connection on one or more ports. A line ends at CR LF or
// when the sender closes the connection; a sender that neither ends its line nor closes
// within the read time-out, or that sends more than the line limit, is cut off. Lines are
// kept in the order their connections were accepted. Every public call may come from any
// thread; the connections themselves are served on the listener's own thread.
#pragma once

#include "platform/Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::mdc {

inline constexpr int kReadTimeoutMs = 2000;
inline constexpr std::size_t kMaxLineBytes = 4096;

// How a line came to its end.
enum class TLineEnd : uint8_t {
  CrLf,      // the sender ended it with CR LF (which is not part of the text)
  Closed,    // the sender closed the connection
  Capped,    // the line limit was reached: the text holds the first kMaxLineBytes bytes
  TimedOut,  // the read time-out passed: the text holds what had arrived
};
const char* LineEndText(TLineEnd end);

struct TMdcLine {
  uint64_t Sequence = 0;  // the connection's place in accept order, from 1
  uint16_t Port = 0;      // the listening port that accepted it
  TDateTime Time = 0;     // when the line had arrived, on the module's clock
  std::string Text;
  TLineEnd End = TLineEnd::CrLf;
};

struct TMdcListenerSettings {
  std::string BindAddress = "127.0.0.1";
  std::vector<uint16_t> Ports;  // 0: a free port, see TMdcListener::Ports
  int ReadTimeoutMs = kReadTimeoutMs;
  std::size_t MaxLineBytes = kMaxLineBytes;
  // Called on the listener's thread for each line as it is received (so not necessarily in
  // accept order); it must not call back into the listener.
  std::function<void(const TMdcLine&)> OnLine;
};

class TMdcListener {
public:
  explicit TMdcListener(TMdcListenerSettings settings);
  ~TMdcListener();  // stops
  TMdcListener(const TMdcListener&) = delete;
  TMdcListener& operator=(const TMdcListener&) = delete;

  // Binds every port and starts serving. Raises std::runtime_error naming the address and
  // port that cannot be listened on (nothing is left listening then).
  void Start();
  // Closes the ports and every open connection, and waits for the listener's thread; a line
  // cut off by the stop is dropped. Safe to call more than once.
  void Stop();

  // The ports listened on, in the order of the settings, free ports resolved (after Start).
  std::vector<uint16_t> Ports() const;

  // The lines received so far, in accept order.
  std::vector<TMdcLine> Lines() const;
  // Waits until at least `count` lines were received or `timeout` has passed, and answers
  // the lines received by then (fewer than `count` when the time ran out).
  std::vector<TMdcLine> WaitForLines(std::size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted whose line has not ended yet.
  std::size_t OpenConnections() const;

private:
  class TServer;
  void Received(const TMdcLine& line);

  TMdcListenerSettings settings_;
  std::unique_ptr<TServer> server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TMdcLine> lines_;
};

}  // namespace zv::mdc
