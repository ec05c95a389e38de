// Arguments and their place on a Windows command line: the table that the quoting test checks
// as text on every platform and that the Windows suite hands to a real program.
#pragma once

#include <string>
#include <vector>

namespace zv::test {

struct TCommandLineCase {
  std::string Argument;
  std::string Quoted;  // as it stands on the command line
};

inline std::vector<TCommandLineCase> CommandLineCases() {
  return {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {" lead", "\" lead\""},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"vertical\vtab", "\"vertical\vtab\""},
      {"\"", "\"\\\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      // Bare, a backslash is a backslash, before a quote or not.
      {"C:\\Jobs\\A17\\", "C:\\Jobs\\A17\\"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"a\\\\b", "a\\\\b"},
      // Quoted, backslashes before a quote and before the closing quote are doubled.
      {"C:\\My Jobs\\", "\"C:\\My Jobs\\\\\""},
      {"a b\\\\", "\"a b\\\\\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"a\\b c", "\"a\\b c\""},
      // Nothing else means anything to the runtime's parser.
      {"%PATH%", "%PATH%"},
      {"*.iso", "*.iso"},
      {"a&b|c>d^e", "a&b|c>d^e"},
      {"-c", "-c"},
  };
}

}  // namespace zv::test
