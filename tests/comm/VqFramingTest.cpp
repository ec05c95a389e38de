// The machine's wire format: the exact bytes the module writes, the pieces of a received
// burst, and the bound on a burst that never goes quiet.
#include "comm/VqFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv {
namespace {

using Pieces = std::vector<std::string>;

TEST(VqFraming, TheStatusRequestOnTheWire) {
  EXPECT_EQ(WireBytes(MessageLines({"<STATUS_RQ/>"})),
            "<?xml version=\"1.0\"?>\r\n<STATUS_RQ/>\x03\r\n.\r\n");
  EXPECT_EQ(WireBytes(MessageLines({"<A>", "</A>"})),
            "<?xml version=\"1.0\"?>\r\n<A>\r\n</A>\x03\r\n.\r\n");
}

TEST(VqFraming, XmlEscapeTouchesOnlyTheMarkupCharacters) {
  EXPECT_EQ(XmlEscape("a&b<c>.iso"), "a&amp;b&lt;c&gt;.iso");
  EXPECT_EQ(XmlEscape("O'Brien \"x\" \xE9"), "O'Brien \"x\" \xE9");
  EXPECT_EQ(XmlEscape(""), "");
}

TEST(VqFraming, APieceGluedToAnUnterminatedOneIsTakenApart) {
  const std::string decl = "<?xml version=\"1.0\"?>";
  const std::string home = decl + "<M><text_english>HOME</text_english></M>";
  const std::pair<std::string, Pieces> cases[] = {
      // Not XML with a second declaration: split where it begins, and again further on.
      {decl + "<SELECT_END><Result>OK</Res" + home, {decl + "<SELECT_END><Result>OK</Res", home}},
      {decl + "<A>" + decl + "<B>" + home, {decl + "<A>", decl + "<B>", home}},
      {"<A><B>\r\n" + home, {"<A><B>\r\n" + home}},  // one declaration: left as it is
      {home, {home}},
      {decl + "<A><![CDATA[" + decl + "]]></A>", {decl + "<A><![CDATA[" + decl + "]]></A>"}},
      {"", {""}},
  };
  for (const auto& [piece, parts] : cases) EXPECT_EQ(GluedParts(piece), parts) << piece;
}

TEST(VqFraming, ABurstSplitsAtEveryEtx) {
  const std::string etx(1, kEtx);
  const std::pair<std::string, Pieces> cases[] = {
      {"A" + etx + "B" + etx, {"A", "B", ""}},
      {"no end", {"no end"}},
      {"A" + etx + "tail", {"A", "tail"}},
      {"A" + etx + etx + "B" + etx, {"A", "", "B", ""}},
      {"ERROR" + etx + "X" + etx, {"ERROR" + etx + "X", "X", ""}},
      {"ERROR", {"ERROR"}},
      {"", {""}},
      {"a\r\nb" + etx, {"a\r\nb", ""}},
  };
  for (const auto& [burst, pieces] : cases) EXPECT_EQ(SplitPieces(burst), pieces) << burst;
}

TEST(VqFraming, APostShowsAtMostAThousandCharacters) {
  EXPECT_EQ(PostedPiece(std::string(5000, 'x')).size(), kPostedPieceChars);
  EXPECT_EQ(PostedPiece("short"), "short");
}

TEST(VqFraming, ABurstThatNeverGoesQuietIsCutAfterItsLastEtx) {
  TBurstReader reader;
  reader.Add("<a/>");
  EXPECT_EQ(reader.TakeFullBurst(), std::nullopt) << "small bursts wait for the quiet period";
  EXPECT_EQ(reader.EndBurst(), "<a/>");
  EXPECT_EQ(reader.Pending(), 0u);

  // An endless stream: the full part leaves once 1 MiB is pending, up to its last ETX.
  const std::string message = "<KEEP_ALIVE/>" + std::string(1, kEtx);
  while (reader.Pending() < kBurstCutBytes) reader.Add(message);
  reader.Add("<unfinished");
  const auto full = reader.TakeFullBurst();
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->back(), kEtx);
  EXPECT_EQ(full->size() % message.size(), 0u) << "only whole messages leave";
  EXPECT_EQ(reader.EndBurst(), "<unfinished");

  // The last ETX may have come long before the size was reached.
  reader.Add("<early/>" + std::string(1, kEtx) + "<late");
  reader.Add(std::string(kBurstCutBytes, 'x'));
  EXPECT_EQ(reader.TakeFullBurst(), "<early/>" + std::string(1, kEtx));
  EXPECT_EQ(reader.Pending(), 5 + kBurstCutBytes);
  EXPECT_EQ(reader.TakeFullBurst(), std::nullopt) << "no ETX left to cut at";
  reader.EndBurst();

  // Without any ETX nothing can be cut: the caller's limit on what it holds applies.
  reader.Add(std::string(kBurstCutBytes + 1, 'x'));
  EXPECT_EQ(reader.TakeFullBurst(), std::nullopt);
  EXPECT_EQ(reader.Pending(), kBurstCutBytes + 1);
}

}  // namespace
}  // namespace zv
