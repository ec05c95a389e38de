// The Windows command line of an argument vector: the one place that quotes arguments for
// the C runtime's parser, so that a program receives exactly the vector it was started with.
#include "platform/Process.h"

#include <stdexcept>

namespace zv {
namespace {

bool NeedsQuotes(const std::string& arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

// Inside quotes a backslash is literal unless a run of them stands before a quote: then each
// pair means one backslash, and an odd one left over makes the quote a literal character.
void AppendQuoted(std::string& line, const std::string& arg) {
  line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing quote must stay a quote.
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("no program given");
  for (const std::string& arg : argv)
    if (arg.find('\0') != std::string::npos)
      throw std::invalid_argument("an argument holds a NUL character");
  // The program name is read up to the next quote, backslashes included: it cannot hold one.
  if (argv[0].find('"') != std::string::npos)
    throw std::invalid_argument("the program name holds a quote: " + argv[0]);
  std::string line = '"' + argv[0] + '"';
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += ' ';
    if (NeedsQuotes(argv[i])) {
      AppendQuoted(line, argv[i]);
    } else {
      line += argv[i];
    }
  }
  return line;
}

}  // namespace zv
