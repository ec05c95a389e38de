// Text helpers.
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zv {

std::string Trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

std::string UpperCase(std::string text) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching toupper and tolower as negative
  // values, which they do not accept.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

namespace {
bool SameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}
}  // namespace

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameLetter);
}

bool ContainsNoCase(const std::string& text, const std::string& word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), SameLetter) != text.end();
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, so a `to` that contains `from` is not replaced
  // again: ReplaceAll("a", "a", "aa") gives "aa".
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

namespace {
template <typename T>
std::optional<T> ParseNumber(const std::string& text) {
  std::string t = Trim(text);
  // from_chars accepts no leading '+', so one is dropped here; a '-' it reads itself.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  T value{};
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // end must reach the end of the text, so "12abc" fails; a value out of range sets an error code
  // and also gives none.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}
}  // namespace

std::string WithoutControlCharacters(std::string text) {
  std::erase_if(text, IsControlCharacter);
  return text;
}

std::string EscapeControlCharacters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (!IsControlCharacter(c)) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += "\\x";
      // Two lower-case hex digits, from the high nibble and then the low one: byte 0x1B becomes
      // \x1b.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

std::optional<int64_t> ParseInteger(const std::string& text) { return ParseNumber<int64_t>(text); }

std::optional<double> ParseFloat(const std::string& text) { return ParseNumber<double>(text); }

std::optional<size_t> QuotedRunEnd(const std::string& text, size_t from, char close, bool doubled) {
  // The search starts past the opening character at `from`. With `doubled`, for the text 'a''b'
  // and `from` 0, the pair at 2 and 3 is skipped and 5 is answered.
  for (size_t i = from + 1; i < text.size(); ++i) {
    if (text[i] != close) continue;
    if (doubled && i + 1 < text.size() && text[i + 1] == close) {
      ++i;
      continue;
    }
    return i;
  }
  return std::nullopt;
}

}  // namespace zv
