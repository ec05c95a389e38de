// One connection of the simulated controller.
#include "SimLink.h"

namespace zv::sim {

// Keeps the peer's address and port as text for messages; the hold timer shares the socket's
// executor, so its waits run on the same io loop as the reads and writes.
TSimLink::TSimLink(asio::ip::tcp::socket socket, TPortKind kind, THandlers handlers)
    : socket_(std::move(socket)),
      holdTimer_(socket_.get_executor()),
      kind_(kind),
      handlers_(std::move(handlers)) {
  asio::error_code ec;
  const auto remote = socket_.remote_endpoint(ec);
  // A failed endpoint query leaves "unknown peer", and a failure to turn off Nagle's delay is
  // ignored.
  peer_ = ec ? "unknown peer" : remote.address().to_string() + ":" + std::to_string(remote.port());
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

void TSimLink::Start() { Read(); }

void TSimLink::Read() {
  // At most one read is outstanding; a closed or paused link stops the read loop until
  // PauseReading(false) restarts it.
  if (closed_ || paused_ || reading_) return;
  reading_ = true;
  socket_.async_read_some(asio::buffer(buffer_),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                            self->OnRead(ec, n);
                          });
}

void TSimLink::OnRead(const asio::error_code& ec, std::size_t n) {
  reading_ = false;
  if (closed_) return;
  if (ec) {
    Lose(ec == asio::error::eof ? "closed by the module" : ec.message());
    return;
  }
  reader_.Add(std::string_view(buffer_.data(), n));
  // What a paused link has already taken stays unread until reading resumes.
  if (paused_) return;
  DeliverMessages();
  if (closed_) return;
  // Checked after delivery, so only bytes still lacking an end of text count against the limit.
  if (reader_.Pending() > kModuleHeldLimitBytes) {
    Lose("more than " + std::to_string(kModuleHeldLimitBytes) + " bytes without an end of text");
    return;
  }
  Read();
}

void TSimLink::DeliverMessages() {
  // Re-checked for each message because a handler may close or pause this link.
  while (!closed_ && !paused_) {
    std::optional<std::string> message = reader_.Next();
    if (!message) return;
    handlers_.OnMessage(shared_from_this(), *message);
  }
}

void TSimLink::PauseReading(bool paused) {
  if (closed_ || paused_ == paused) return;
  paused_ = paused;
  // What was held back is handed on from the io loop, never from inside the caller.
  if (!paused_) {
    // Posting keeps the handlers from being re-entered inside the caller's own call.
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->DeliverMessages();
      self->Read();
    });
  }
}

void TSimLink::Send(std::string bytes, std::chrono::milliseconds delay) {
  if (closed_) return;
  outgoing_.push_back(TOutgoing{std::move(bytes), delay});
  Pump();
}

void TSimLink::CloseWhenSent() {
  closeWhenSent_ = true;
  Pump();
}

void TSimLink::ResetWhenSent() {
  resetWhenSent_ = true;
  Pump();
}

void TSimLink::StreamContinuously(std::string chunk) {
  stream_ = std::move(chunk);
  Pump();
}

void TSimLink::StopStream() { stream_.clear(); }

// One write or hold is in progress at a time; with the queue empty, a pending reset wins over a
// pending close, and an endless stream appends a fresh copy of its chunk on each pass.
void TSimLink::Pump() {
  if (closed_ || writing_) return;
  if (outgoing_.empty()) {
    if (resetWhenSent_) {
      Reset();
      return;
    }
    if (closeWhenSent_) {
      Close();
      return;
    }
    if (stream_.empty()) return;
    outgoing_.push_back(TOutgoing{stream_, {}});
  }
  writing_ = true;
  TOutgoing& next = outgoing_.front();
  if (next.Delay.count() > 0) {
    holdTimer_.expires_after(next.Delay);
    // Zeroed so that the same entry is written, not held again, once the timer fires.
    next.Delay = std::chrono::milliseconds(0);
    holdTimer_.async_wait([self = shared_from_this()](const asio::error_code&) {
      self->writing_ = false;
      // Runs on cancellation too; a closed link then stops in Pump.
      self->Pump();
    });
    return;
  }
  asio::async_write(socket_, asio::buffer(next.Bytes),
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      self->writing_ = false;
                      if (self->closed_) return;
                      if (ec) {
                        self->Lose(ec.message());
                        return;
                      }
                      // The entry is removed only now, since the write's buffer points into its
                      // bytes.
                      self->outgoing_.pop_front();
                      self->Pump();
                    });
}

void TSimLink::Lose(const std::string& why) {
  // Closed first, so the handler finds the link already closed.
  Close();
  handlers_.OnLost(shared_from_this(), why);
}

void TSimLink::Close() {
  if (closed_) return;
  closed_ = true;
  stream_.clear();
  holdTimer_.cancel();
  asio::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

void TSimLink::Reset() {
  if (closed_) return;
  asio::error_code ec;
  // Lingering for no time makes the close a reset.
  socket_.set_option(asio::socket_base::linger(true, 0), ec);
  closed_ = true;
  stream_.clear();
  holdTimer_.cancel();
  // No shutdown here, since that would send a normal close before the reset.
  socket_.close(ec);
}

}  // namespace zv::sim
