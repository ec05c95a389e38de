// One accepted connection of the simulated controller: it reads the module's messages and
// writes the machine's bytes in order, each write optionally held back for a while after
// the previous one. Every call runs on the simulator's io thread; the handlers are only ever
// called from the io loop, never from inside a call.
#pragma once

#include "SimWire.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace zv::sim {

class TSimLink : public std::enable_shared_from_this<TSimLink> {
public:
  struct THandlers {
    std::function<void(const std::shared_ptr<TSimLink>&, const std::string&)> OnMessage;
    // The peer closed the connection, it failed, or the module held back too much text.
    // Not called for Close.
    std::function<void(const std::shared_ptr<TSimLink>&, const std::string& why)> OnLost;
  };

  TSimLink(asio::ip::tcp::socket socket, TPortKind kind, THandlers handlers);

  TPortKind Kind() const { return kind_; }
  bool IsOpen() const { return !closed_; }
  std::string Peer() const { return peer_; }
  // The bytes of the message OnMessage is handling, as they arrived (TModuleReader).
  const std::string& MessageBytes() const { return reader_.LastBytes(); }

  void Start();
  // Queues bytes behind everything queued before; `delay` holds them back that long after
  // the previous write has completed.
  void Send(std::string bytes, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Closes the connection once everything queued has been written.
  void CloseWhenSent();
  // Resets the connection (RST, no orderly close) once everything queued has been written.
  void ResetWhenSent();
  // Paused, nothing more is taken off the socket, so the module's writes back up.
  void PauseReading(bool paused);
  // While set, whenever nothing else is queued, `chunk` is written again.
  void StreamContinuously(std::string chunk);
  void StopStream();
  void Close();
  // Closes with a reset (RST) instead of an orderly end, dropping what is queued.
  void Reset();

private:
  struct TOutgoing {
    std::string Bytes;
    std::chrono::milliseconds Delay{0};
  };
  void Read();
  void OnRead(const asio::error_code& ec, std::size_t n);
  void DeliverMessages();
  void Pump();
  void Lose(const std::string& why);

  asio::ip::tcp::socket socket_;
  asio::steady_timer holdTimer_;
  const TPortKind kind_;
  THandlers handlers_;
  std::string peer_;
  TModuleReader reader_;
  std::array<char, std::size_t{16} * 1024> buffer_{};
  std::deque<TOutgoing> outgoing_;
  std::string stream_;
  bool reading_ = false;
  bool paused_ = false;
  bool writing_ = false;
  bool closeWhenSent_ = false;
  bool resetWhenSent_ = false;
  bool closed_ = false;
};

}  // namespace zv::sim
