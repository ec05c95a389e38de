// Texts from other programs (a machine's messages, a data-collection line) shown on a
// terminal or written to a log: control characters would move the cursor, end a line early
// or run terminal commands, so they are shown escaped instead.
#pragma once

#include <string>
#include <string_view>

namespace zv::tools {

// CR, LF and TAB as \r, \n and \t; every other control character (below 0x20, and DEL)
// as \xHH. Every other byte, a backslash and non-ASCII bytes included, stays as it is.
inline std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace zv::tools
