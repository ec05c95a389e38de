// Framing of the simulated controller.
#include "SimWire.h"

#include <cstdio>

namespace zv::sim {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kDotLine = ".\r\n";
constexpr std::string_view kPasswordOpen = "<Password>";
constexpr std::string_view kPasswordClose = "</Password>";
constexpr std::string_view kPasswordMask = "********";

// Each Password element's content is replaced by eight asterisks, whatever its length. For
// example, <Password>abc</Password> becomes <Password>********</Password>. The search resumes
// after the mask, so the asterisks are never rescanned.
std::string MaskPasswords(std::string text) {
  std::size_t from = 0;
  while ((from = text.find(kPasswordOpen, from)) != std::string::npos) {
    const std::size_t start = from + kPasswordOpen.size();
    std::size_t end = text.find(kPasswordClose, start);
    if (end == std::string::npos) end = text.size();  // an unclosed element hides the rest
    text.replace(start, end - start, kPasswordMask);
    from = start + kPasswordMask.size();
  }
  return text;
}

}  // namespace

const char* KindLetter(TPortKind kind) { return kind == TPortKind::Supervision ? "S" : "C"; }

void TModuleReader::Add(std::string_view bytes) { pending_.append(bytes); }

// For example, pending "\r\n.\r\n<A/>\x03<B" has its ETX at index 9. lastBytes_ takes the first 10
// bytes and "<B" stays pending. The loop skips CR LF and then ".\r\n", so start is 5 and "<A/>" is
// returned.
std::optional<std::string> TModuleReader::Next() {
  const std::size_t etx = pending_.find(kEtxChar);
  if (etx == std::string::npos) return std::nullopt;
  lastBytes_ = pending_.substr(0, etx + 1);
  pending_.erase(0, etx + 1);
  // The trailer of the previous message may have arrived after its ETX was taken.
  std::size_t start = 0;
  for (;;) {
    const std::string_view rest = std::string_view(lastBytes_).substr(start);
    if (rest.starts_with(kCrLf)) {
      start += kCrLf.size();
    } else if (rest.starts_with(kDotLine)) {
      start += kDotLine.size();
    } else {
      break;
    }
  }
  return lastBytes_.substr(start, etx - start);
}

std::string TranscriptText(std::string_view message) {
  std::string text;
  text.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    // Only a CR directly followed by LF is dropped along with that LF. A lone CR falls through and
    // is shown as [0D].
    if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
      ++i;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
      char shown[8];
      std::snprintf(shown, sizeof shown, "[%02X]",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      text += shown;
    } else {
      text += c;
    }
  }
  return MaskPasswords(std::move(text));
}

std::string WireText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Unlike TranscriptText, this also shows 0x7f and every byte above it as [XX], and CR LF pairs
    // are kept as [0D][0A].
    if (byte < 0x20 || byte >= 0x7f) {
      char shown[8];
      std::snprintf(shown, sizeof shown, "[%02X]", static_cast<unsigned>(byte));
      text += shown;
    } else {
      text += c;
    }
  }
  return MaskPasswords(std::move(text));
}

// For example, MachineBytes("<KEEP_ALIVE/>") gives the declaration, CR LF, <KEEP_ALIVE/> and one
// ETX byte.
std::string MachineBytes(std::string_view body) {
  std::string bytes = "<?xml version=\"1.0\"?>\r\n";
  bytes.append(body);
  bytes += kEtxChar;
  return bytes;
}

}  // namespace zv::sim
