// The MDC link's events: parameters, lines, the queue and the sending.
#include "links/MdcLink.h"

#include "config/Properties.h"
#include "jobs/JobInfo.h"
#include "platform/TcpSocket.h"
#include "platform/Text.h"

#include <asio.hpp>

#include <exception>

namespace zv {

// The error number and the user name are answered with or without a job; the job selectors answer
// "" when facts.Job is null. Matching is exact, so "/jobname" is unknown and gives "".
std::string MdcParameter(const std::string& selector, const TMdcFacts& facts) {
  if (selector == "/ErrorNumber") return std::to_string(facts.ErrorNumber);
  if (selector == "/Username") return facts.UserName;
  const TJobInfo* job = facts.Job;
  if (!job) return {};
  if (selector == "/ChuckNumber") return std::to_string(job->Chuck_Number);
  if (selector == "/JobName") return job->Job_Name;
  if (selector == "/JobNumber") return std::to_string(job->Job_Number);
  if (selector == "/PalletNumber") return std::to_string(job->Pallet_Number);
  if (selector == "/PartNumber") return job->Part_Number;
  return {};
}

// Code "JOBSTART" with parameter "Job 7" gives "JOBSTART Job 7". A parameter that is empty after
// cleaning adds no trailing blank.
std::string MdcLine(const std::string& code, const std::string& parameter) {
  std::string line = WithoutControlCharacters(code);
  const std::string clean = WithoutControlCharacters(parameter);
  if (!clean.empty()) line += " " + clean;
  return line;
}

// A fresh io_context and socket for each line; a connect failure, reported as an exception,
// answers false.
bool SendMdcLine(const std::string& host, uint16_t port, const std::string& line) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  try {
    ConnectTcpSocket(socket, host, port, kMdcConnectTimeoutMs);
  } catch (const std::exception&) {
    return false;
  }
  // The outcome is decided by the write alone; shutdown and close errors are ignored because the
  // socket is discarded anyway.
  const bool written = WriteTcpSocket(socket, line + "\r\n", kMdcWriteTimeoutMs);
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  return written;
}

bool TMdcLink::Queue(const TOrvProperties& props, const std::string& code,
                     const std::string& parameter) {
  // The range check comes before the uint16_t cast below, so a port such as 70000 is refused
  // rather than wrapped.
  if (!props.MdcLink || props.MdcHost.empty() || props.MdcPort <= 0 || props.MdcPort > 65535)
    return false;
  std::lock_guard lock(mutex_);
  // The same event is never sent twice in a row; a failed one counts as sent.
  if (code == lastCode_) return false;
  lastCode_ = code;
  // At kOutboxLimit (256) the oldest line is dropped and counted, so the queue never grows past
  // the limit.
  if (outbox_.size() == kOutboxLimit) {
    outbox_.pop_front();
    ++dropped_;
  }
  outbox_.push_back(
      TOutgoing{props.MdcHost, static_cast<uint16_t>(props.MdcPort), MdcLine(code, parameter)});
  return true;
}

std::vector<TMdcLink::TOutgoing> TMdcLink::TakeOutbox() {
  std::lock_guard lock(mutex_);
  // The lines are moved out under the lock, so the caller can send them without holding mutex_.
  std::vector<TOutgoing> lines(std::make_move_iterator(outbox_.begin()),
                               std::make_move_iterator(outbox_.end()));
  outbox_.clear();
  return lines;
}

std::size_t TMdcLink::TakeDropped() {
  std::lock_guard lock(mutex_);
  return std::exchange(dropped_, 0);
}

std::string TMdcLink::LastCode() const {
  std::lock_guard lock(mutex_);
  return lastCode_;
}

std::vector<TMdcLink::TSent> SendMdcOutbox(TMdcLink& link) {
  std::vector<TMdcLink::TSent> results;
  // The outbox is taken once, so lines queued while these are being sent wait for the next call.
  // Results keep the queue's order.
  for (TMdcLink::TOutgoing& out : link.TakeOutbox()) {
    const bool sent = SendMdcLine(out.Host, out.Port, out.Line);
    results.push_back(TMdcLink::TSent{std::move(out.Line), sent});
  }
  return results;
}

}  // namespace zv
