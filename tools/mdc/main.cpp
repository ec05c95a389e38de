// zorvane-mdc: a data-collection host for commissioning a cell's MDC link. It prints each
// line the module sends as "time port line", control characters escaped, until SIGINT or
// SIGTERM.
#include "MdcListener.h"

#include "platform/Text.h"
#include "platform/TimeText.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// The 2 seconds and 4096 bytes are the defaults in TMdcListenerSettings, and main never changes
// them.
const char* const kUsage =
    "usage: zorvane-mdc --port P [--port P2 ...] [--bind ADDRESS] [--out FILE]\n"
    "\n"
    "  Listens on ADDRESS (default 127.0.0.1) at each port P (0: a free port) and takes one\n"
    "  line per connection, ended by CR LF or by the sender closing it (a line that takes\n"
    "  longer than 2 seconds is cut off, as is one longer than 4096 bytes). Each line is\n"
    "  printed as \"time port line\", control characters escaped (\\r, \\n, \\t, \\xHH), to\n"
    "  standard output or appended to FILE. Runs until SIGINT or SIGTERM.\n";

// Exit status 2 marks a usage error. Status 1 marks an output file that cannot be opened or a
// listener that fails, and 0 marks help or a stop by signal.
int UsageError(const std::string& message) {
  std::cerr << "zorvane-mdc: " << message << "\n" << kUsage;
  return 2;
}

bool ParsePort(const std::string& text, uint16_t& port) {
  const std::optional<int64_t> value = zv::ParseInteger(text);
  // The range is checked before the cast, so "70000" is refused instead of wrapping to port 4464.
  // Port 0 passes and asks the listener for a free port.
  if (!value || *value < 0 || *value > 65535) return false;
  port = static_cast<uint16_t>(*value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  zv::mdc::TMdcListenerSettings settings;
  std::string outFile;
  // Each option takes the next argument as its value, even one that starts with "--". Each --port
  // adds a port, while a repeated --bind or --out keeps the last value.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg != "--port" && arg != "--bind" && arg != "--out")
      return UsageError("unknown argument '" + arg + "'");
    if (i + 1 >= args.size()) return UsageError(arg + " needs a value");
    const std::string& value = args[++i];
    if (arg == "--port") {
      uint16_t port = 0;
      if (!ParsePort(value, port)) return UsageError("'" + value + "' is no port number (0-65535)");
      settings.Ports.push_back(port);
    } else if (arg == "--bind") {
      settings.BindAddress = value;
    } else {
      outFile = value;
    }
  }
  if (settings.Ports.empty()) return UsageError("at least one --port is required");

  std::ofstream file;
  if (!outFile.empty()) {
    file.open(outFile, std::ios::out | std::ios::app);
    if (!file) {
      std::cerr << "zorvane-mdc: cannot append to " << outFile << "\n";
      return 1;
    }
  }
  // The handler holds out and outFile by reference; both outlive the listener, which is destroyed
  // at the end of the try block.
  std::ostream& out = outFile.empty() ? std::cout : file;
  // Runs on the listener's thread. std::endl flushes each line at once, and notes about cut-off
  // lines go to standard error, so FILE holds only received lines.
  settings.OnLine = [&](const zv::mdc::TMdcLine& line) {
    out << zv::DateTimeText(line.Time) << " " << line.Port << " "
        << zv::EscapeControlCharacters(line.Text) << std::endl;
    if (!out)
      std::cerr << "zorvane-mdc: cannot write " << (outFile.empty() ? "stdout" : outFile) << "\n";
    if (line.End == zv::mdc::TLineEnd::Capped || line.End == zv::mdc::TLineEnd::TimedOut)
      std::cerr << "zorvane-mdc: the line above was cut off (" << zv::mdc::LineEndText(line.End)
                << ")\n";
  };

  // The listener's thread must not take the signals: they are waited for here.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The signals are blocked before the listener exists, so its thread inherits the mask and the
  // sigwait below takes both signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    zv::mdc::TMdcListener listener(settings);
    listener.Start();
    // Asked after Start, so a port given as 0 is printed as the port actually bound.
    for (const uint16_t port : listener.Ports())
      std::cerr << "zorvane-mdc: listening on " << settings.BindAddress << ":" << port << "\n";
    int received = 0;
    // Only SIGINT and SIGTERM are in the set, so received is one of the two.
    sigwait(&signals, &received);
    std::cerr << "zorvane-mdc: stopping on " << (received == SIGINT ? "SIGINT" : "SIGTERM") << "\n";
    listener.Stop();
  } catch (const std::exception& e) {
    std::cerr << "zorvane-mdc: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
