// Fuzz target: the bytes as one burst of machine text. The burst goes through the receive
// side's framing (the burst reader, read in chunks that the input decides, and the split into
// pieces), each checked against a plain model of its rules, and is then queued on a demo unit
// and handled call by call until the queue is empty: every piece walked as XML into the
// unit's report fields.
#include "FuzzUnit.h"

#include "comm/VqFraming.h"
#include "unit/Locks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::fuzz {

namespace {

// An input that starts with this byte is fed to the burst reader over and over until the
// reader has held more than its cut size, so that the cut of a long burst is reached
// without inputs of a mebibyte.
constexpr unsigned char kLongStreamMark = 0xFF;

std::string Sizes(std::size_t got, std::size_t want) {
  return std::to_string(got) + " instead of " + std::to_string(want);
}

// The input repeated without end: the characters the reader is fed, taken in slices.
class TStream {
public:
  explicit TStream(const std::string& burst) : burst_(burst) {
    for (std::size_t at = burst.find(kEtx); at != std::string::npos; at = burst.find(kEtx, at + 1))
      etx_.push_back(at);
  }
  // The `length` characters from `from` on.
  std::string Slice(std::size_t from, std::size_t length) const {
    std::string text;
    text.reserve(length);
    while (text.size() < length) {
      const std::size_t at = (from + text.size()) % burst_.size();
      text.append(burst_, at, std::min(burst_.size() - at, length - text.size()));
    }
    return text;
  }
  // Where the last ETX at or before `at` is (npos: none).
  std::size_t LastEtx(std::size_t at) const {
    if (etx_.empty()) return std::string::npos;
    const std::size_t copy = at - at % burst_.size();
    const auto after = std::upper_bound(etx_.begin(), etx_.end(), at % burst_.size());
    if (after != etx_.begin()) return copy + *std::prev(after);
    if (copy == 0) return std::string::npos;
    return copy - burst_.size() + etx_.back();
  }

private:
  const std::string& burst_;
  std::vector<std::size_t> etx_;  // where the burst's ETX characters are
};

// What the reader hands over, full bursts and then the rest when the line goes quiet, is
// exactly what went in; a full burst comes as soon as the reader holds kBurstCutBytes and an
// ETX, and ends with the last ETX it holds.
void CheckBurstReader(const std::string& burst) {
  if (burst.empty()) return;
  const bool longStream = static_cast<unsigned char>(burst.front()) == kLongStreamMark;
  const std::size_t streamSize = longStream ? kBurstCutBytes + 2 * burst.size() : burst.size();
  const TStream stream(burst);
  TBurstReader reader;
  std::size_t fed = 0;    // characters added
  std::size_t taken = 0;  // characters that have left the reader
  std::size_t chunks = 0;
  while (fed < streamSize) {
    // 1 to 256 characters a read, as the input's own bytes say.
    const std::size_t want = 1 + static_cast<unsigned char>(burst[chunks++ % burst.size()]);
    const std::size_t length = std::min(want, streamSize - fed);
    reader.Add(stream.Slice(fed, length));
    fed += length;
    if (reader.Pending() != fed - taken)
      Fail("burst reader holds " + Sizes(reader.Pending(), fed - taken) + " characters");
    const std::size_t lastEtx = stream.LastEtx(fed - 1);
    const bool due =
        fed - taken >= kBurstCutBytes && lastEtx != std::string::npos && lastEtx >= taken;
    const std::optional<std::string> full = reader.TakeFullBurst();
    if (full.has_value() != due)
      Fail(std::string("burst reader ") + (due ? "kept" : "handed over") + " a full burst with " +
           std::to_string(fed - taken) + " characters held");
    if (full) {
      if (*full != stream.Slice(taken, lastEtx + 1 - taken))
        Fail("full burst of " + Sizes(full->size(), lastEtx + 1 - taken) +
             " characters, or not the text that went in");
      taken = lastEtx + 1;
    }
  }
  const std::string rest = reader.EndBurst();
  if (rest != stream.Slice(taken, fed - taken))
    Fail("the rest of a burst is " + Sizes(rest.size(), fed - taken) +
         " characters, or not the text that went in");
  if (reader.Pending() != 0) Fail("burst reader still holds text after the quiet period");
}

// One piece more than there are ETX characters, each the text between two of them; a first
// piece of exactly "ERROR" is the whole burst less its closing ETX instead.
void CheckPieces(const std::string& burst) {
  std::vector<std::string> expected;
  std::size_t start = 0;
  for (std::size_t etx = burst.find(kEtx); etx != std::string::npos;
       etx = burst.find(kEtx, start)) {
    expected.push_back(burst.substr(start, etx - start));
    start = etx + 1;
  }
  expected.push_back(burst.substr(start));
  if (expected.front() == "ERROR" && burst.back() == kEtx)
    expected.front() = burst.substr(0, burst.size() - 1);
  const std::vector<std::string> pieces = SplitPieces(burst);
  if (pieces != expected)
    Fail("the burst splits into " + Sizes(pieces.size(), expected.size()) +
         " pieces, or into other texts");
}

// The burst as a receive thread would queue it, from the supervision or the control
// connection (the input's length decides, as it decides the unit's start state), handled as
// the beat handles it: one call at a time under the instance lock. A call takes at most
// kPiecesPerCall pieces, so the queue must be empty after a bounded number of calls.
void HandleOnUnit(const std::string& burst) {
  TFuzzUnit unit(burst.size());
  TVelquantisComm& comm = unit.Comm();
  const uint8_t kind = (burst.size() / 8) % 2 == 0 ? kSupervisionKind : kControlKind;
  comm.Messages().Push(kind, burst);
  const std::size_t callLimit = SplitPieces(burst).size() / kPiecesPerCall + 1;
  std::size_t calls = 0;
  while (comm.Messages().Size() > 0) {
    if (++calls > callLimit)
      Fail("the message queue is not empty after " + std::to_string(callLimit) + " calls");
    std::lock_guard lock(InstanceLock());
    try {
      comm.HandleVqMessages();
    } catch (const std::exception&) {
      // A piece that is not XML, nests too deeply or carries a bad value ends its burst.
    }
  }
}

}  // namespace

}  // namespace zv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string burst(reinterpret_cast<const char*>(data), size);
  zv::fuzz::CheckBurstReader(burst);
  zv::fuzz::CheckPieces(burst);
  zv::fuzz::HandleOnUnit(burst);
  return 0;
}
