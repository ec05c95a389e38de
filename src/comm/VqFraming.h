// How messages travel on the machine's two connections, as pure functions: the lines the
// module writes, the pieces a received burst splits into, and the bound on what a receive
// thread holds. No sockets here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

inline constexpr char kEtx = '\x03';
// The first line of every message the module writes.
inline constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\"?>";

// A burst that reaches this size is queued up to its last ETX without waiting for the
// quiet period; the rest carries over into the next burst.
inline constexpr std::size_t kBurstCutBytes = std::size_t{1024} * 1024;
// More than this held for one connection (queued and unfinished) drops the connection.
inline constexpr std::size_t kHeldLimitBytes = std::size_t{4} * 1024 * 1024;
// A piece is posted with at most this many characters.
inline constexpr std::size_t kPostedPieceChars = 1000;
// The pieces of a burst are handled in groups of this many: a piece that fails or is empty
// ends its group, and the burst goes on with the next group.
inline constexpr std::size_t kPiecesPerCall = 64;
// One call of the message handler handles at most this many pieces, and starts no further
// group once this many milliseconds have passed; the rest waits at the head of the queue.
inline constexpr std::size_t kPiecesPerBeat = std::size_t{16} * 1024;
inline constexpr int kHandleBudgetMs = 100;

// Text made safe inside an XML element: "&", "<" and ">" escaped, every other byte as it is.
std::string XmlEscape(std::string_view text);

// A message as the lines the module writes: the XML declaration, then the elements, the last
// one ending with ETX.
std::vector<std::string> MessageLines(const std::vector<std::string>& elements);

// The bytes of a line list on the wire: each line followed by CR LF, then a line holding
// "." and CR LF.
std::string WireBytes(const std::vector<std::string>& lines);

// The pieces of a received burst: the text before the first ETX (all of it without one),
// then the text between one ETX and the next, then the text after the last ETX (empty when
// the burst ends with ETX). When the first piece is exactly "ERROR", the first piece is the
// whole burst less its closing ETX instead.
std::vector<std::string> SplitPieces(const std::string& burst);

// The parts of a piece to handle one after the other: the piece itself, or, when it is not
// well-formed XML and holds a second XML declaration, the text before that declaration and
// the text from it on (split again the same way).
std::vector<std::string> GluedParts(const std::string& piece);

// A line list as the communication log shows it: the lines one after the other.
std::string JoinedLines(const std::vector<std::string>& lines);

// Whether a text holds a character below a blank (which has no place in a message's value).
bool HoldsControlCharacter(std::string_view text);

// The first characters of a piece, as a post shows it.
std::string_view PostedPiece(std::string_view piece);

// What a receive thread holds of the burst it is reading.
class TBurstReader {
public:
  void Add(std::string_view chars);
  // Once the pending text has reached kBurstCutBytes and holds an ETX: the text up to and
  // including its last ETX, which leaves the reader; the rest stays.
  std::optional<std::string> TakeFullBurst();
  // The line has been quiet: everything pending (empty when nothing came).
  std::string EndBurst();
  std::size_t Pending() const { return pending_.size(); }

private:
  std::string pending_;
  // Where the last ETX of the pending text is, found as the text arrives: a long burst is
  // never searched again from its start.
  std::size_t lastEtx_ = std::string::npos;
};

}  // namespace zv
