// The MDC listener against real senders on loopback: concurrent connections kept in accept
// order, the ways a line ends, a silent sender that is cut off without holding up others,
// the escaping of what it prints, and the zorvane-mdc program's output and usage.
#include "MdcListener.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <asio.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace zv::mdc {
namespace {

using Tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kWait = 10s;

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A sender as the module is one: a blocking socket on loopback.
class TSender {
public:
  explicit TSender(uint16_t port) : socket_(io_) {
    socket_.connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Reads give up after a while, so a listener that never closes fails the test, not hangs it.
    timeval limit{static_cast<time_t>(kWait.count()), 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void Send(const std::string& bytes) {
    asio::error_code ec;  // a listener that has cut the line off may refuse the rest
    asio::write(socket_, asio::buffer(bytes), ec);
  }
  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }
  // True when the listener closed the connection (rather than the read timing out).
  bool ClosedByListener() {
    char byte = 0;
    asio::error_code ec;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

private:
  asio::io_context io_;
  Tcp::socket socket_;
};

std::unique_ptr<TMdcListener> StartListener(std::vector<uint16_t> ports) {
  TMdcListenerSettings settings;
  settings.Ports = std::move(ports);
  auto listener = std::make_unique<TMdcListener>(settings);
  listener->Start();
  return listener;
}

TEST(MdcListener, ConcurrentSendersOnTwoPortsAreKeptInAcceptOrder) {
  const auto listener = StartListener({0, 0});
  const std::vector<uint16_t> ports = listener->Ports();
  ASSERT_EQ(ports.size(), 2u);
  ASSERT_NE(ports[0], 0);
  ASSERT_NE(ports[1], 0);
  ASSERT_NE(ports[0], ports[1]);

  TSender first(ports[0]);
  ASSERT_TRUE(WaitUntil([&] { return listener->OpenConnections() == 1; }));
  TSender second(ports[1]);
  ASSERT_TRUE(WaitUntil([&] { return listener->OpenConnections() == 2; }));
  // Both are open at once; the later one finishes first.
  second.Send("JS 4711\r\n");
  ASSERT_EQ(listener->WaitForLines(1, kWait).size(), 1u);
  first.Send("LS bob");
  first.Close();

  const std::vector<TMdcLine> lines = listener->WaitForLines(2, kWait);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text, "LS bob");
  EXPECT_EQ(lines[0].End, TLineEnd::Closed);
  EXPECT_EQ(lines[0].Port, ports[0]);
  EXPECT_EQ(lines[1].Text, "JS 4711");
  EXPECT_EQ(lines[1].End, TLineEnd::CrLf);
  EXPECT_EQ(lines[1].Port, ports[1]);
  EXPECT_LT(lines[0].Sequence, lines[1].Sequence);
  EXPECT_GT(lines[1].Time, 0.0);
}

TEST(MdcListener, ALineEndsAtCrLfOrCloseAndIsCappedAtTheLimit) {
  const std::string limit(kMaxLineBytes, 'x');
  struct TCase {
    const char* Name;
    std::string Sent;
    bool CloseAfter;
    std::string Text;
    TLineEnd End;
  };
  const TCase cases[] = {
      {"CR LF, sender stays", "LS bob\r\n", false, "LS bob", TLineEnd::CrLf},
      {"closed without CR LF", "LS bob", true, "LS bob", TLineEnd::Closed},
      {"one line per connection", "CE\r\nGP\r\n", false, "CE", TLineEnd::CrLf},
      {"a lone LF is text", "CE\n", true, "CE\n", TLineEnd::Closed},
      {"an empty line", "\r\n", false, "", TLineEnd::CrLf},
      {"exactly the limit", limit + "\r\n", false, limit, TLineEnd::CrLf},
      {"over the limit", limit + "yy\r\n", false, limit, TLineEnd::Capped},
      {"over the limit, no end", limit + std::string(5000, 'y'), false, limit, TLineEnd::Capped},
      {"over the limit, closed", limit + "y", true, limit, TLineEnd::Capped},
  };
  const auto listener = StartListener({0});
  size_t expected = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSender sender(listener->Ports()[0]);
    sender.Send(c.Sent);
    if (c.CloseAfter) sender.Close();
    const std::vector<TMdcLine> lines = listener->WaitForLines(++expected, kWait);
    ASSERT_EQ(lines.size(), expected);
    EXPECT_EQ(lines.back().Text, c.Text);
    EXPECT_EQ(lines.back().End, c.End) << LineEndText(lines.back().End);
    // The listener hangs up once it has the line, whatever the sender does.
    if (!c.CloseAfter) {
      EXPECT_TRUE(sender.ClosedByListener());
    }
  }
}

TEST(MdcListener, ASilentSenderIsCutOffWithoutHoldingUpOthers) {
  const auto listener = StartListener({0});
  const uint16_t port = listener->Ports()[0];
  TSender silent(port);
  ASSERT_TRUE(WaitUntil([&] { return listener->OpenConnections() == 1; }));
  TSender partial(port);
  partial.Send("OS 12");
  ASSERT_TRUE(WaitUntil([&] { return listener->OpenConnections() == 2; }));

  TSender prompt(port);
  prompt.Send("CS\r\n");
  const std::vector<TMdcLine> first = listener->WaitForLines(1, kWait);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Text, "CS");
  // Both stalled senders were still being waited for when the prompt one got through (its
  // own connection stops counting just after its line is kept).
  EXPECT_TRUE(WaitUntil([&] { return listener->OpenConnections() == 2u; }));

  EXPECT_TRUE(silent.ClosedByListener());
  EXPECT_TRUE(partial.ClosedByListener());
  ASSERT_TRUE(WaitUntil([&] { return listener->OpenConnections() == 0; }));
  const std::vector<TMdcLine> lines = listener->Lines();
  // The silent sender gave no line; the partial one keeps what it sent, in its accept place.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text, "OS 12");
  EXPECT_EQ(lines[0].End, TLineEnd::TimedOut);
  EXPECT_EQ(lines[1].Text, "CS");
}

TEST(MdcListener, StopClosesOpenConnectionsAndABusyPortIsReported) {
  auto listener = StartListener({0});
  const uint16_t port = listener->Ports()[0];
  TSender waiting(port);
  ASSERT_TRUE(WaitUntil([&] { return listener->OpenConnections() == 1; }));
  {
    TMdcListenerSettings settings;
    settings.Ports = {port};
    settings.BindAddress = "127.0.0.1";
    TMdcListener second(settings);
    try {
      second.Start();
      ADD_FAILURE() << "a port in use was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos)
          << e.what();
    }
  }
  listener->Stop();
  EXPECT_TRUE(waiting.ClosedByListener());
  EXPECT_TRUE(listener->Lines().empty());
  listener->Stop();
}

TEST(MdcPrinting, ControlCharactersAreEscapedAndEverythingElseKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"LS bob", "LS bob"},
      {"CE\r\nGP", "CE\\r\\nGP"},
      {"\x1b[2J", "\\x1b[2J"},
      {"a\tb", "a\\tb"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f\x01\x1f", "\\x7f\\x01\\x1f"},
      {"D:\\Programs\\Unit1", "D:\\Programs\\Unit1"},
      {"Caf\xc3\xa9 O'Brien", "Caf\xc3\xa9 O'Brien"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(EscapeControlCharacters(text), shown) << shown;
}

#ifdef ZV_MDC_PATH
TEST(MdcProgram, PrintsTimePortAndTheEscapedLineAndRefusesBadArguments) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--port"},
                                               {"--port", "70000"},
                                               {"--port", "1", "--x"},
                                               {"--bind", "127.0.0.1"}}) {
    std::vector<std::string> argv{ZV_MDC_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const TCapturedRun run = RunCaptured(argv);
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_NE(run.Output.find("usage: zorvane-mdc --port P"), std::string::npos) << run.Output;
  }

  // A free port, found by taking one and giving it back.
  uint16_t port = 0;
  {
    asio::io_context io;
    Tcp::acceptor probe(io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }
  const std::string out =
      std::filesystem::temp_directory_path() / ("zvmdc-" + std::to_string(::getpid()) + ".log");
  std::remove(out.c_str());
  auto program = TProcess::Start({ZV_MDC_PATH, "--port", std::to_string(port), "--out", out});
  ASSERT_TRUE(program);
  auto fileText = [&] {
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // The program may not listen yet: send until a line shows.
  ASSERT_TRUE(WaitUntil([&] {
    try {
      TSender sender(port);
      sender.Send("OS job\x1b[1m\r\n");
      return WaitUntil([&] { return !fileText().empty(); });
    } catch (const std::exception&) {
      return false;
    }
  }));
  program->Kill();
  program->Wait();
  const std::string text = fileText();
  std::remove(out.c_str());
  const std::regex line(R"(\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d\d:\d\d )" + std::to_string(port) +
                        R"( OS job\\x1b\[1m\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}
#endif

}  // namespace
}  // namespace zv::mdc
