// Writing and splitting the machine's messages.
#include "comm/VqFraming.h"

#include <pugixml.hpp>

#include <algorithm>

namespace zv {

// Quotes and apostrophes pass through unchanged, so the result is meant for element text. The
// reserve is only a lower bound, because each escape adds characters.
std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::vector<std::string> MessageLines(const std::vector<std::string>& elements) {
  // The declaration always comes first. So with no elements, the ETX at the end lands on the
  // declaration line itself.
  std::vector<std::string> lines{kXmlDeclaration};
  lines.insert(lines.end(), elements.begin(), elements.end());
  // For example, {"<A/>"} becomes {"<?xml version=\"1.0\"?>", "<A/>\x03"}.
  lines.back() += kEtx;
  return lines;
}

std::string WireBytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line;
    bytes += "\r\n";
  }
  bytes += ".\r\n";
  return bytes;
}

// For example, "a\x03b\x03" splits into "a", "b" and "". The loop always pushes at least one
// piece, so front() below is safe to read.
std::vector<std::string> SplitPieces(const std::string& burst) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t etx = burst.find(kEtx, start);
    if (etx == std::string::npos) {
      pieces.push_back(burst.substr(start));
      break;
    }
    pieces.push_back(burst.substr(start, etx - start));
    start = etx + 1;
  }
  // An error report keeps its details: the whole burst less its closing ETX.
  if (pieces.front() == "ERROR" && burst.back() == kEtx)
    pieces.front() = burst.substr(0, burst.size() - 1);
  return pieces;
}

std::vector<std::string> GluedParts(const std::string& piece) {
  constexpr std::string_view kDeclarationStart = "<?xml";
  std::vector<std::string> parts;
  std::string rest = piece;
  while (true) {
    const std::size_t first = rest.find(kDeclarationStart);
    const std::size_t second =
        first == std::string::npos ? first : rest.find(kDeclarationStart, first + 1);
    // A part is split off only while the remaining text has a second declaration and also fails to
    // parse. For "<?xml?><A/><?xml?><B/>", the first part is "<?xml?><A/>", and the rest
    // "<?xml?><B/>" is kept once it parses or holds no further declaration.
    if (second == std::string::npos) break;
    pugi::xml_document document;
    if (document.load_buffer(rest.data(), rest.size())) break;
    parts.push_back(rest.substr(0, second));
    rest.erase(0, second);
  }
  parts.push_back(std::move(rest));
  return parts;
}

std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

bool HoldsControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < ' '; });
}

std::string_view PostedPiece(std::string_view piece) {
  return piece.substr(0, std::min(piece.size(), kPostedPieceChars));
}

void TBurstReader::Add(std::string_view chars) {
  // Only the new chunk is searched. Its offset is shifted by the text already pending, and a chunk
  // without ETX keeps the earlier position.
  const std::size_t etx = chars.rfind(kEtx);
  if (etx != std::string_view::npos) lastEtx_ = pending_.size() + etx;
  pending_.append(chars);
}

std::optional<std::string> TBurstReader::TakeFullBurst() {
  if (pending_.size() < kBurstCutBytes || lastEtx_ == std::string::npos) return std::nullopt;
  std::string full = pending_.substr(0, lastEtx_ + 1);
  pending_.erase(0, lastEtx_ + 1);
  // Everything left after the erase followed the last ETX, so it holds none.
  lastEtx_ = std::string::npos;  // it was the last one
  return full;
}

std::string TBurstReader::EndBurst() {
  std::string burst;
  burst.swap(pending_);
  lastEtx_ = std::string::npos;
  return burst;
}

}  // namespace zv
