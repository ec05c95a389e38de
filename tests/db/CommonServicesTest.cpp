/*
 * Tests the shared services. These cover paths and an ini override file found under the folder
 * named by MARROWBY_BASE, and lookups of options, users and the cell's logged-on user in the cell
 * database. They also cover a tokenizer, SQL date text, the check of a ping address and a Wait
 * driven by a replaceable clock. The fixture points MARROWBY_BASE at the temporary cell folder for
 * each test and removes it afterwards.
 */
#include "db/CommonServices.h"
#include "platform/TimeText.h"
#include "support/CellFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zv {
namespace {

// A cell status block: 20 computer names, then 20 user names, each a length byte and 50
// character bytes.
TBlob StatusBlock(const std::vector<std::pair<std::string, std::string>>& logons) {
  // The block is 40 entries of 51 bytes, so 2040 bytes; unused entries stay zero, which is a
  // length of 0. For example, entry 1 has its computer name at byte 51 and its user name at byte
  // 21 * 51 = 1071.
  TBlob block(2040, 0);
  for (size_t i = 0; i < logons.size(); ++i) {
    const auto& [computer, user] = logons[i];
    block[i * 51] = static_cast<uint8_t>(computer.size());
    std::memcpy(&block[i * 51 + 1], computer.data(), computer.size());
    block[(20 + i) * 51] = static_cast<uint8_t>(user.size());
    std::memcpy(&block[(20 + i) * 51 + 1], user.data(), user.size());
  }
  return block;
}

class CommonServices : public ::testing::Test {
protected:
  void SetUp() override { setenv("MARROWBY_BASE", cell.Folder().c_str(), 1); }
  void TearDown() override { unsetenv("MARROWBY_BASE"); }
  // The stream opens nothing when the ORV folder is missing, which is why the test at 573 creates
  // it first.
  void WriteIni(const std::string& text) { std::ofstream(cell.Folder() + "ORV/ORV.ini") << text; }
  test::TTempCell cell;
};

TEST_F(CommonServices, ProgramPathIsTheSameWithOrWithoutATrailingSeparator) {
  setenv("MARROWBY_BASE", "/srv/base", 1);
  // Both "/srv/base" and "/srv/base/" give the same path with exactly one separator before ORV.
  EXPECT_EQ(GetProgramPath(), "/srv/base/ORV/");
  setenv("MARROWBY_BASE", "/srv/base/", 1);
  EXPECT_EQ(GetProgramPath(), "/srv/base/ORV/");
}

TEST_F(CommonServices, WithoutIniTheDataPathIsTheProgramPathAndNoDemo) {
  // With no ini file, the data path falls back to the program path, and the key falls back to its
  // built-in value.
  EXPECT_EQ(GetDataPath(), cell.Folder() + "ORV/");
  EXPECT_FALSE(IsDemoOverride());
  EXPECT_EQ(CellDatabaseKey(), "!!qzx47!!");
}

TEST_F(CommonServices, IniOverridesDataPathDemoAndSecrets) {
  ASSERT_EQ(system(("mkdir -p '" + cell.Folder() + "ORV'").c_str()), 0);
  WriteIni("[Override]\nData Path=/cells/one\nDemo=-1\n[Security]\nCell Database Key=other\n");
  // The trailing separator is added to the ini's data path, and "-1" turns the demo override on.
  EXPECT_EQ(GetDataPath(), "/cells/one/");
  EXPECT_TRUE(IsDemoOverride());
  EXPECT_EQ(CellDatabaseKey(), "other");
}

TEST_F(CommonServices, OptionsUsersAndTheCellUser) {
  TDatabase& db = cell.Db();
  cell.SetOption(103, true);
  cell.SetOption(6, false);
  EXPECT_TRUE(GetOption(db, 103));
  EXPECT_FALSE(GetOption(db, 6));
  // Option 999 has no row, so it reads false.
  EXPECT_FALSE(GetOption(db, 999));

  db.Execute("insert into Users (User_Name, Console) values(?, ?)",
             {std::string("O'Brien"), int64_t{7}});
  db.Execute("insert into Users (User_Name, Console) values(?, ?)",
             {std::string("twin"), int64_t{1}});
  db.Execute("insert into Users (User_Name, Console) values(?, ?)",
             {std::string("twin"), int64_t{2}});
  EXPECT_EQ(GetUserConsole(db, "O'Brien"), 7);
  // Two rows with the same name give 0, just as no row does, so a console is returned only for a
  // unique user.
  EXPECT_EQ(GetUserConsole(db, "twin"), 0) << "two matching rows";
  EXPECT_EQ(GetUserConsole(db, "nobody"), 0);

  EXPECT_EQ(GetCellUser(db, "PC1"), "") << "no cell status row";
  db.Execute("insert into CellStatus (Cell, Unit, Status_Data) values(0, 0, ?)",
             {StatusBlock({{"PC1", "anna"}, {"PC2", "ben"}, {"PC1", "carl"}})});
  // PC1 appears in entries 0 and 2; the answer comes from entry 2.
  EXPECT_EQ(GetCellUser(db, "PC1"), "carl") << "the last matching entry wins";
  EXPECT_EQ(GetCellUser(db, "PC2"), "ben");
  EXPECT_EQ(GetCellUser(db, "PC3"), "");
}

TEST(Tokenizer, EmptyFieldEndsTheLoop) {
  TTokenizer t;
  std::vector<std::string> tokens;
  // The empty field between "B" and "C" returns "", which ends the loop. The tokenizer keeps its
  // place, so the next calls give "C" and then "" at the end.
  for (std::string tok = t.GetFirstToken("A|B||C", "|"); !tok.empty(); tok = t.GetNextToken())
    tokens.push_back(tok);
  EXPECT_EQ(tokens, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(t.GetNextToken(), "C");
  EXPECT_EQ(t.GetNextToken(), "");
}

TEST(SqlDateTime, NullForZeroElseQuotedMonthFirst) {
  // A zero time gives unquoted NULL; otherwise the text is month/day/year with a 24-hour clock,
  // and the value form is the same text without quotes.
  EXPECT_EQ(SqlDateTime(0), "NULL");
  EXPECT_EQ(SqlDateTime(EncodeDateTime(2009, 3, 5, 14, 7, 0)), "'3/5/2009 14:07:00'");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(SqlDateTimeValue(0)));
  EXPECT_EQ(std::get<std::string>(SqlDateTimeValue(EncodeDateTime(2009, 3, 5, 14, 7))),
            "3/5/2009 14:07:00");
}

TEST(Ping, AddressIsOneArgumentNeverAnOption) {
  // Each address starts with '-' or holds a space, tab or control character, and each is refused
  // with the same error text.
  for (const char* bad : {"-c", "--help", "host name", "host\tx", "a\x01"})
    EXPECT_EQ(Ping(bad), "Error attempting to ping") << bad;
  // An empty address pings this computer; whatever ping answers is returned unchanged (a
  // machine that denies raw sockets answers with its refusal, which is still ping's text).
  const std::string answer = Ping("");
  ASSERT_NE(answer, "Error attempting to ping");
  if (answer.find("not permitted") == std::string::npos) {
    EXPECT_NE(answer.find("127.0.0.1"), std::string::npos) << answer;
  }
}

TEST(Wait, ShortWaitsDoNotWaitAndLongOnesStepThroughTheClock) {
  TManualClock clock(EncodeDateTime(2024, 1, 1));
  SetClock(&clock);
  Wait(49);
  EXPECT_EQ(MillisecondsBetween(EncodeDateTime(2024, 1, 1), Now()), 0);
  // Wait(49) leaves the clock where it was, while Wait(120) moves it forward by only 100 ms, a
  // whole number of steps and not the full amount asked for.
  Wait(120);
  EXPECT_EQ(MillisecondsBetween(EncodeDateTime(2024, 1, 1), Now()), 100);
  SetClock(nullptr);
}

}  // namespace
}  // namespace zv
