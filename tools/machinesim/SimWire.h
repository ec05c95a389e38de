// The simulated controller's side of the wire: the module's byte stream cut into messages,
// the messages made readable for the transcript, and the machine's own documents framed as
// the controller frames them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::sim {

// The two connections of a machine.
enum class TPortKind : uint8_t { Supervision = 1, Control = 2 };

inline constexpr char kEtxChar = '\x03';
// The module never holds back this much without an ETX; more is a broken peer.
inline constexpr std::size_t kModuleHeldLimitBytes = std::size_t{4} * 1024 * 1024;

// "S" or "C", as the transcript names the connections.
const char* KindLetter(TPortKind kind);

// Cuts what the module writes into messages. The module ends each message with ETX, then
// CR LF and a line holding "."; that trailer is not part of the message.
class TModuleReader {
public:
  void Add(std::string_view bytes);
  // The next complete message (its lines still joined by CR LF, without ETX), none while
  // no ETX has arrived.
  std::optional<std::string> Next();
  // The bytes that came for the message Next gave last, exactly as they arrived: everything
  // after the previous message's ETX (its trailer first) up to and including this one's ETX.
  const std::string& LastBytes() const { return lastBytes_; }
  std::size_t Pending() const { return pending_.size(); }

private:
  std::string pending_;
  std::string lastBytes_;
};

// One transcript line's text for a message: CR LF between lines removed, other control
// characters shown as [XX], and the content of a Password element replaced by asterisks.
std::string TranscriptText(std::string_view message);

// One wire record line's text for bytes as they arrived: every byte outside the printable
// ASCII range (CR, LF and ETX among them) shown as [XX], and the content of a Password
// element replaced by asterisks.
std::string WireText(std::string_view bytes);

// A document of the machine on the wire: the XML declaration, CR LF, the body, ETX.
std::string MachineBytes(std::string_view body);

}  // namespace zv::sim
