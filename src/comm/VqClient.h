// One TCP connection to the machine: connect with a time-out, write whole messages with a
// time-out, read bursts that end when the line goes quiet. Connecting, writing, shutting
// down and discarding take one mutex; reading is left to one receive thread at a time,
// which a shut-down wakes. Close (and so destruction) only once that thread has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zv {

inline constexpr int kConnectTimeoutMs = 500;
inline constexpr int kReadTimeoutMs = 1500;
inline constexpr int kWriteTimeoutMs = 1500;

// How a read of a burst ended.
enum class TReadEnd : uint8_t {
  Quiet,   // nothing arrived for the quiet period
  Full,    // a burst reached its size limit: cut after its last ETX, or all of it when
           // more than kHeldLimitBytes came without one
  Closed,  // this side shut the connection down
  Lost,    // the peer closed it or it failed
};

struct TBurst {
  std::string Text;
  TReadEnd End = TReadEnd::Quiet;
};

class TVqClient {
public:
  explicit TVqClient(uint8_t tag);
  ~TVqClient();
  TVqClient(const TVqClient&) = delete;
  TVqClient& operator=(const TVqClient&) = delete;

  uint8_t Tag() const { return tag_; }
  bool Connected() const { return connected_.load(); }

  // Opens the connection unless it is open (a lost one is replaced, so no reader may be
  // inside ReadBurst then); raises std::runtime_error with the reason when the peer
  // refuses or does not answer within the time-out.
  void Connect(const std::string& host, uint16_t port, int timeoutMs = kConnectTimeoutMs);
  // Writes all of `bytes` within the write time-out. A write that fails or is not done in
  // time shuts the connection down (the peer would get half a message), records the loss
  // for TakeWriteLoss and answers false, with the reason in `failure` when given.
  bool Write(std::string_view bytes, std::string* failure = nullptr);
  // Whether a write dropped the connection since it was opened, cleared by asking: the
  // reader may be between bursts and never see the loss itself.
  bool TakeWriteLoss() { return writeLost_.exchange(false); }
  // Reads until the line has been quiet for `quietMs`, a burst reaches its size limit, or
  // the connection ends. For the one receive thread of this connection.
  TBurst ReadBurst(int quietMs = kReadTimeoutMs);
  // Whether the reader holds received text that has not been handed over yet: set as text
  // arrives, settled by HandedOver once the reader has passed its burst on.
  bool Holding() const { return holding_.load(); }
  void HandedOver();
  // Ends the connection for both directions and wakes a reader; the socket itself stays
  // until Close, which may only run once no reader is inside ReadBurst.
  void Shutdown();
  void Close();
  // Drops whatever has arrived and not been handed over: what waits in the socket, and
  // what the reader holds of the burst it is reading (dropped when it next wakes).
  void Discard();

private:
  struct TImpl;
  const uint8_t tag_;
  std::mutex mutex_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> shutDownByUs_{false};
  std::atomic<bool> writeLost_{false};
  std::atomic<bool> holding_{false};
  std::atomic<uint32_t> discards_{0};
  std::unique_ptr<TImpl> impl_;
};

}  // namespace zv
