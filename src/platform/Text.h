// Small text helpers shared by the whole module: trimming, letter case and whole-text
// number conversion. Letter case is ASCII only, as the machine and the database speak it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Without leading and trailing blanks and control characters.
std::string Trim(const std::string& text);
std::string UpperCase(std::string text);
std::string LowerCase(std::string text);
bool EqualsNoCase(const std::string& a, const std::string& b);
bool ContainsNoCase(const std::string& text, const std::string& word);
// Every occurrence of `from` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);
// A control character: below blank, or DEL.
inline bool IsControlCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}
// Without control characters anywhere: for texts that go into a line of a line-based
// protocol, where a CR or LF would end the line early.
std::string WithoutControlCharacters(std::string text);
// Texts from outside (a machine's messages, a data-collection line) shown on a terminal or
// in a table: CR, LF and TAB as \r, \n and \t, every other control character as \xHH;
// every other byte, a backslash and non-ASCII bytes included, stays as it is.
std::string EscapeControlCharacters(std::string_view text);
// The position of the `close` that ends a quoted run opened at `from` (a doubled `close` is
// part of the run when `doubled`); none when the text ends first.
std::optional<size_t> QuotedRunEnd(const std::string& text, size_t from, char close, bool doubled);

// A whole text as a number, blanks around it allowed ("12abc" and "" are not numbers; a
// leading '+' is accepted as people and older programs write it); none when it is not one
// or does not fit.
std::optional<int64_t> ParseInteger(const std::string& text);
std::optional<double> ParseFloat(const std::string& text);

}  // namespace zv
