// The history viewer as a unit's map item starts it: the built HistoryLog, put into the
// program folder of a throw-away cell beside an "ORV.ini" that names the cell's data path,
// reading history rows written as the module writes them.
#include "support/CellFixture.h"
#include "support/TextLines.h"

#include "platform/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef ZV_HISTORYLOG_PATH

namespace zv {
namespace {

using test::TTempCell;

// The viewer is always asked for this cell and unit; rows written for kCell + 1 or kUnit + 1 sit
// in the same table as neighbours that the viewer must leave out.
constexpr int kCell = 3;
constexpr int kUnit = 2;

// Each test gets its own TTempCell, so rows, the copied viewer and "ORV.ini" never carry over from
// one test to the next.
class HistoryLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The path is joined by plain concatenation, so it relies on Folder() ending in a separator.
    programFolder = cell.Folder() + "ORV/";
    std::filesystem::create_directories(programFolder);
    viewer = programFolder + "HistoryLog";
    // copy_file with default options fails if the target exists; the fresh cell per test keeps the
    // target absent.
    std::filesystem::copy_file(ZV_HISTORYLOG_PATH, viewer);
    // An empty key writes only the data path, with no [Security] section.
    WriteIni("");
  }

  void WriteIni(const std::string& key) {
    // Truncating means each call replaces the whole file, so a later WriteIni with a key leaves
    // only one [Security] section.
    std::ofstream ini(programFolder + "ORV.ini", std::ios::trunc);
    ini << "[Override]\nData Path=" << cell.Folder() << "\n";
    if (!key.empty()) ini << "[Security]\nCell Database Key=" << key << "\n";
  }

  // A row as the module writes it; a text over 150 characters goes to LargeMessage.
  void AddRow(int cellNumber, int unit, int kind, const std::string& text,
              const std::string& date = "4/3/2024") {
    // Zero means the row links to no LargeMessage entry.
    int64_t largeMessage = 0;
    std::string logged = text;
    // For example, longText is 17 + 160 + 4 = 181 characters, so it is stored in LargeMessage and
    // the history row holds only the placeholder and the new LM_ID.
    if (text.size() > 150) {
      cell.Db().Execute("insert into LargeMessage (Large_Text) values(?)", {text});
      largeMessage = test::QueryInt(cell.Db(), "select max(LM_ID) from LargeMessage");
      logged = "[LARGE MESSAGE]";
    }
    // Columns are date, time, a per-fixture counter, cell, unit, kind, text and large-message id;
    // the counter rises with every row, so rows that share a date and time text still differ.
    cell.Db().Execute("insert into HistoryLog values(?, ?, ?, ?, ?, ?, ?, ?)",
                      {date, std::string("7:05:09"), int64_t{++millisecond}, int64_t{cellNumber},
                       int64_t{unit}, int64_t{kind}, logged, largeMessage});
  }

  // Passes exactly the given arguments, which the usage-error test needs to leave out required
  // options.
  TCapturedRun View(const std::vector<std::string>& args) {
    std::vector<std::string> argv{viewer};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCaptured(argv);
  }
  // Prepends the fixture's cell, unit and the given tab, then any extra options.
  TCapturedRun View(int tab, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-c", std::to_string(kCell), "-u", std::to_string(kUnit),
                                  "-t", std::to_string(tab)};
    args.insert(args.end(), more.begin(), more.end());
    return View(args);
  }

  TTempCell cell;
  std::string programFolder;
  std::string viewer;
  int64_t millisecond = 0;
};

TEST_F(HistoryLogTest, TabsShowTheirKindsInWrittenOrderWithLongTextsResolved) {
  const std::string longText = "Machine message: " + std::string(160, 'w') + " end";
  // Date texts that sort the other way round: the rows must keep the order they were written.
  AddRow(kCell, kUnit, 1, "Connecting to 127.0.0.1", "9/30/2024");
  AddRow(kCell, kUnit, 2, "Ready", "9/30/2024");
  AddRow(kCell, kUnit, 3, "Request pallet 4", "10/1/2024");
  AddRow(kCell, kUnit, 1, longText, "10/1/2024");
  AddRow(kCell, kUnit, 1, "Größe ok", "10/1/2024");
  AddRow(kCell, kUnit + 1, 1, "another unit's message");
  AddRow(kCell + 1, kUnit, 2, "another cell's state");

  // Tab 1 holds kind 1 rows, so only the three kind 1 rows of kCell and kUnit are expected; the
  // other unit's kind 1 row must not appear.
  const TCapturedRun communication = View(1, {"--text"});
  ASSERT_EQ(communication.ExitCode, 0) << communication.Output;
  const std::vector<std::string> lines = test::SplitLines(communication.Output);
  ASSERT_EQ(lines.size(), 5u) << communication.Output;  // title, column titles, three rows
  EXPECT_NE(lines[2].find("Connecting to 127.0.0.1"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(longText), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("Größe ok"), std::string::npos) << lines[4];
  EXPECT_EQ(communication.Output.find("[LARGE MESSAGE]"), std::string::npos);
  // Aligned: every row's text starts where the title of its column does (UTF-8 counted
  // as characters, which the short rows here do not hold before the text).
  const size_t textColumn = lines[1].find("Text");
  ASSERT_NE(textColumn, std::string::npos);
  EXPECT_EQ(lines[2].substr(textColumn), "Connecting to 127.0.0.1");
  EXPECT_EQ(lines[3].substr(textColumn), longText);
  // The kind cell of a kind 1 row reads "Message" and must start where the "Kind" title does.
  EXPECT_EQ(lines[1].find("Kind"), lines[2].find("Message"));

  // Tab 2 shows kinds 2 and 3, labelled State and Robot; the other cell's kind 2 row is excluded,
  // giving title, column titles and two rows.
  const TCapturedRun status = View(2);
  ASSERT_EQ(status.ExitCode, 0) << status.Output;
  const std::vector<std::string> statusLines = test::SplitLines(status.Output);
  ASSERT_EQ(statusLines.size(), 4u) << status.Output;
  EXPECT_NE(statusLines[2].find("State"), std::string::npos);
  EXPECT_NE(statusLines[2].find("Ready"), std::string::npos);
  EXPECT_NE(statusLines[3].find("Robot"), std::string::npos);
  EXPECT_NE(statusLines[3].find("Request pallet 4"), std::string::npos);
}

TEST_F(HistoryLogTest, ShowsTheNewestRowsAsAskedAndEscapesControlCharacters) {
  // 251 rows in all: by default the newest 200 are shown, which are messages 52 to 250 plus the
  // control-character row, giving 202 lines with title and column titles.
  for (int i = 1; i <= 250; ++i) AddRow(kCell, kUnit, 1, "message " + std::to_string(i));
  AddRow(kCell, kUnit, 1, "red \x1b[31malarm\x07 tab\there");

  const TCapturedRun standard = View(1);
  ASSERT_EQ(standard.ExitCode, 0) << standard.Output;
  std::vector<std::string> lines = test::SplitLines(standard.Output);
  ASSERT_EQ(lines.size(), 202u);
  EXPECT_TRUE(lines[2].ends_with("message 52")) << lines[2];
  EXPECT_TRUE(lines[200].ends_with("message 250")) << lines[200];
  // The terminal gets no control character from a machine's text.
  EXPECT_EQ(lines[201].substr(lines[1].find("Text")), "red \\x1b[31malarm\\x07 tab\\there");
  // UTF-8 bytes are 0x80 and above and pass, which is why the byte is read as unsigned.
  for (const char c : standard.Output)
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);

  const TCapturedRun three = View(1, {"--rows", "3"});
  ASSERT_EQ(three.ExitCode, 0) << three.Output;
  lines = test::SplitLines(three.Output);
  ASSERT_EQ(lines.size(), 5u) << three.Output;
  EXPECT_TRUE(lines[2].ends_with("message 249")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with("message 250")) << lines[3];
}

// A wrong key must give exit code 1 with the database path in the output, and never echo the key.
TEST_F(HistoryLogTest, ADatabaseThatCannotBeReadEndsWithOneNamingTheFile) {
  AddRow(kCell, kUnit, 1, "hello");
  const std::string wrongKey = "not-the-cell-key-0815";
  WriteIni(wrongKey);
  TCapturedRun run = View(1);
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find(cell.DbPath()), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find(wrongKey), std::string::npos) << run.Output;

  // The right key is no more shown than a wrong one.
  WriteIni(TTempCell::kCellKey);
  run = View(1);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output.find(TTempCell::kCellKey), std::string::npos) << run.Output;

  // With the file gone the viewer must fail with 1 rather than create an empty database.
  std::filesystem::remove(cell.DbPath());
  run = View(1);
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find(cell.DbPath()), std::string::npos) << run.Output;
  EXPECT_FALSE(std::filesystem::exists(cell.DbPath())) << "the viewer made a database";
}

TEST_F(HistoryLogTest, UsageErrorsEndWithTwo) {
  // Cases: no options, each of -u, -c and -t missing, tab 3, a non-number cell, zero rows, --rows
  // without a value and --window; each must exit with 2 and print the usage line.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-c", "1", "-t", "1"},
      {"-u", "1", "-t", "1"},
      {"-c", "1", "-u", "1"},
      {"-c", "1", "-u", "1", "-t", "3"},
      {"-c", "x", "-u", "1", "-t", "1"},
      {"-c", "1", "-u", "1", "-t", "1", "--rows", "0"},
      {"-c", "1", "-u", "1", "-t", "1", "--rows"},
      {"-c", "1", "-u", "1", "-t", "1", "--window"},
  };
  for (const auto& args : cases) {
    const TCapturedRun run = View(args);
    std::string shown;
    // Joins the arguments only to show which case failed.
    for (const std::string& arg : args) shown += arg + " ";
    EXPECT_EQ(run.ExitCode, 2) << shown << "\n" << run.Output;
    EXPECT_NE(run.Output.find("usage: HistoryLog -c CELL -u UNIT -t TAB"), std::string::npos)
        << shown;
  }
}

}  // namespace
}  // namespace zv

#endif
