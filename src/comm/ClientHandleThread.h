// The receive side of the machine connection: the queue of received bursts (`Messages`) and
// one receive thread per connection that fills it.
#pragma once

#include "comm/VqClient.h"
#include "platform/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zv {

// Connection kinds, as the messages carry them.
inline constexpr uint8_t kSupervisionKind = 1;
inline constexpr uint8_t kControlKind = 2;

// One received burst.
struct TVqMessage {
  uint8_t Kind = 0;
  std::string Text;
};

// Bursts waiting for the unit's beat, oldest first, under a mutex of their own (never the
// module-wide instance lock: a receive thread must not wait for a cycle step).
class TVqMessageQueue {
public:
  void Push(uint8_t kind, std::string text);
  // Puts the unhandled rest of a burst back at the head.
  void PushFront(uint8_t kind, std::string text);
  std::optional<TVqMessage> Take();
  // Drops what is queued from one connection (its unread input is stale).
  void Discard(uint8_t kind);
  // Bytes queued from one connection.
  std::size_t HeldBytes(uint8_t kind) const;
  std::size_t Size() const;

private:
  mutable std::mutex mutex_;
  std::deque<TVqMessage> messages_;
};

// Reads one connection until it is stopped: each burst goes to the queue. A lost connection
// is only recorded here (the unit's next beat handles it); a shut-down of our own records
// nothing. So does a peer that floods the line: past kHeldLimitBytes held for the connection
// the line is shut down and the loss recorded with its reason.
class TClientHandleThread {
public:
  TClientHandleThread(TVqClient& client, uint8_t kind, TVqMessageQueue& messages);
  ~TClientHandleThread();
  TClientHandleThread(const TClientHandleThread&) = delete;
  TClientHandleThread& operator=(const TClientHandleThread&) = delete;

  uint8_t ConnectionKind() const { return kind_; }
  // Asks the thread to stop; it sees the request between bursts (the caller shuts the
  // connection down to end a burst at once). Join waits for the end.
  void RequestStop();
  void Join();
  // The loss recorded since the last call ("" none), cleared by reading it.
  std::string TakeLoss();

private:
  void Run();
  void RecordLoss(const std::string& text);

  TVqClient& client_;
  const uint8_t kind_;
  TVqMessageQueue& messages_;
  std::atomic<bool> stop_{false};
  std::mutex stopMutex_;  // the pause between bursts ends early on a stop request
  std::condition_variable stopped_;
  std::atomic<bool> lost_{false};
  std::mutex lossMutex_;
  std::string lossText_;
  std::unique_ptr<TModuleThread> thread_;
};

}  // namespace zv
