// Receive threads and the queue they fill.
#include "comm/ClientHandleThread.h"

#include "comm/VqFraming.h"
#include "platform/System.h"

#include <chrono>
#include <utility>

namespace zv {

namespace {
// Each pass of the loop waits this long for a stop request before it reads again, so an idle or
// unconnected receive thread polls four times a second and a stop ends the wait at once.
constexpr auto kIdlePause = std::chrono::milliseconds(250);
}  // namespace

// --- the queue -------------------------------------------------------------------------------

void TVqMessageQueue::Push(uint8_t kind, std::string text) {
  std::lock_guard lock(mutex_);
  messages_.push_back(TVqMessage{kind, std::move(text)});
}

// The next Take returns this entry before anything queued earlier, so the rest of a burst is
// handled before later bursts.
void TVqMessageQueue::PushFront(uint8_t kind, std::string text) {
  std::lock_guard lock(mutex_);
  messages_.push_front(TVqMessage{kind, std::move(text)});
}

std::optional<TVqMessage> TVqMessageQueue::Take() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  TVqMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

// Only entries of the given kind are removed; the other connection's entries keep their order.
void TVqMessageQueue::Discard(uint8_t kind) {
  std::lock_guard lock(mutex_);
  std::erase_if(messages_, [kind](const TVqMessage& m) { return m.Kind == kind; });
}

// Counts text bytes of one kind only, so the receive thread's limit applies to each connection on
// its own.
std::size_t TVqMessageQueue::HeldBytes(uint8_t kind) const {
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const TVqMessage& m : messages_)
    if (m.Kind == kind) bytes += m.Text.size();
  return bytes;
}

std::size_t TVqMessageQueue::Size() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

// --- the thread ------------------------------------------------------------------------------

TClientHandleThread::TClientHandleThread(TVqClient& client, uint8_t kind, TVqMessageQueue& messages)
    : client_(client), kind_(kind), messages_(messages) {
  // A module thread: on Windows it holds the library while it reads, so an unload never has
  // to wait for it.
  thread_ = TModuleThread::Start([this] { Run(); });
}

// The thread holds references to the client and the queue, so it is stopped and joined here before
// they can go.
TClientHandleThread::~TClientHandleThread() {
  RequestStop();
  Join();
}

void TClientHandleThread::RequestStop() {
  {
    std::lock_guard lock(stopMutex_);
    stop_ = true;
  }
  stopped_.notify_all();
}

void TClientHandleThread::Join() {
  if (thread_) thread_->Join();
}

// The flag is cleared first and the text read only when it was set; RecordLoss writes the text
// before setting the flag, so a set flag always finds its text.
std::string TClientHandleThread::TakeLoss() {
  if (!lost_.exchange(false)) return {};
  std::lock_guard lock(lossMutex_);
  return std::exchange(lossText_, {});
}

void TClientHandleThread::RecordLoss(const std::string& text) {
  {
    std::lock_guard lock(lossMutex_);
    lossText_ = text;
  }
  lost_ = true;
}

void TClientHandleThread::Run() {
  SetCurrentThreadName(kind_ == kSupervisionKind ? "VQ supervision" : "VQ control");
  while (!stop_) {
    {
      std::unique_lock lock(stopMutex_);
      // The predicate makes a stop that came before or during the wait end the loop without
      // another read.
      if (stopped_.wait_for(lock, kIdlePause, [this] { return stop_.load(); })) break;
    }
    // While unconnected nothing is read and the loop only pauses again.
    if (!client_.Connected()) continue;
    TBurst burst = client_.ReadBurst();
    if (!burst.Text.empty()) {
      // The limit counts what is still queued for this connection plus the new burst, so one burst
      // that overflows it is dropped whole.
      const std::size_t held = messages_.HeldBytes(kind_) + burst.Text.size();
      if (held > kHeldLimitBytes) {
        // The beat cannot keep up with this peer: the line goes, not the module's memory.
        client_.Shutdown();
        // HandedOver is called after every ReadBurst, on this path as on the normal one.
        client_.HandedOver();
        RecordLoss("Too much input from the machine: the connection is dropped");
        continue;
      }
      messages_.Push(kind_, std::move(burst.Text));
    }
    client_.HandedOver();
    // Only a lost read records a loss; a burst that ends otherwise records nothing.
    if (burst.End == TReadEnd::Lost) RecordLoss("Disconnected.");
  }
}

}  // namespace zv
