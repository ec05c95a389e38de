// A unit's messages, history log, alarm log, text log and state setter, on a real cell
// database in a temporary folder.
#include "db/DataMod.h"
#include "platform/Clock.h"
#include "platform/TimeText.h"
#include "support/CellFixture.h"
#include "unit/Inst.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace zv {
namespace {

// Cell and unit numbers of the fixture's unit; the HistoryLog rows checked later carry these two
// values, and units built with number 3 stand for other machines of the same cell.
constexpr int16_t kCell = 1;
constexpr int16_t kUnit = 2;

// A unit whose process cycle only counts the jobs the alarm policy ends.
class TAlarmUnit : public TInst {
public:
  using TInst::TInst;
  // Counts each job the alarm policy ends and keeps its code and text joined by a space, so a test
  // can check both how often and with what the policy aborted; the bool argument is ignored.
  void AbortCurrentJob(int code, const std::string& text, bool) override {
    ++Aborted;
    LastAbort = std::to_string(code) + " " + text;
  }
  int Aborted = 0;
  std::string LastAbort;
};

class LoggingTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Set before the data module and unit are created, so the variable already names the temporary
    // cell folder while they are built; TearDown removes it again.
    setenv("MARROWBY_BASE", cell_.Folder().c_str(), 1);
    dm_ = std::make_unique<TDM>();
    SetDM(dm_.get());
    dm_->OpenDatabases(cell_.Folder(), cell_.Folder(), 0, 0);
    unit_ = std::make_unique<TAlarmUnit>(kCell, kUnit);
  }

  void TearDown() override {
    // Tests install a TManualClock that lives on their own stack and is gone by now, so the clock
    // is reset before anything else can read it.
    SetClock(nullptr);
    // Undoes SetUp in reverse order: the unit first, then the data module it was created under,
    // then the global pointer to that module.
    unit_.reset();
    dm_.reset();
    SetDM(nullptr);
    unsetenv("MARROWBY_BASE");
  }

  TAlarmUnit& Unit() { return *unit_; }

  // Returns the first column of the first row, or -1 when the query yields no row; a count(*)
  // always yields one, so -1 means the query itself did not run.
  int64_t Count(const std::string& sql, std::vector<TValue> params = {}) {
    TQuery q(cell_.Db(), sql, std::move(params));
    return q.Open() ? q.Field(0).AsInteger() : -1;
  }
  // The kind is bound as its uint8_t value widened to int64, which is how Log_Kind is compared in
  // the table.
  int64_t HistoryRows(THistoryKind kind) {
    return Count("select count(*) from HistoryLog where Log_Kind = ?",
                 {int64_t{static_cast<uint8_t>(kind)}});
  }
  // Ordered by rowid, so texts come back in the order they were written.
  std::vector<std::string> HistoryTexts(THistoryKind kind) {
    TQuery q(cell_.Db(), "select Log_Text from HistoryLog where Log_Kind = ? order by rowid",
             {int64_t{static_cast<uint8_t>(kind)}});
    std::vector<std::string> texts;
    for (bool row = q.Open(); row; row = q.Next()) texts.push_back(q.Field(0).AsString());
    return texts;
  }
  int64_t AlarmRows() { return Count("select count(*) from AlarmLog"); }

  // Actions rows go to the local database, not the cell database; Attended and Unattended each
  // hold the policy code used in that cell mode.
  void SetAction(int code, int attended, int unattended) {
    TDbLease local = DM().LeaseLocalDatabase();
    local->Execute("insert into Actions (Number, Attended, Unattended) values(?, ?, ?)",
                   {int64_t{code}, int64_t{attended}, int64_t{unattended}});
  }
  // Only one row per test is expected; with no row the cell mode is whatever the unit assumes by
  // default.
  void SetCellMode(int mode) {
    cell_.Db().Execute("insert into CellStatus (Cell, Unit, Cell_Mode) values(?, 0, ?)",
                       {int64_t{kCell}, int64_t{mode}});
  }
  // Read in binary so the "\r\n" written by the executor's failure entry reaches the assertions
  // unchanged.
  std::string ReadLogFile() {
    std::ifstream in(cell_.Folder() + "torv.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::TTempCell cell_;
  std::unique_ptr<TDM> dm_;
  std::unique_ptr<TAlarmUnit> unit_;
};

// --- state setter and alarm policy ----------------------------------------------------------

struct TStateCase {
  // Row name, also used as the gtest parameter name.
  const char* Name;
  // State written straight into MStatus before the call, so it produces no history row.
  uint8_t From;
  uint8_t Requested;
  // Alarm code passed to SetState; 0 means no alarm, and the alarm-text checks are skipped.
  int Code;
  // When empty, no Actions row exists for the code and the policy's default applies.
  std::optional<std::pair<int, int>> Action;  // Actions row: attended, unattended
  // 0 means no CellStatus row is inserted.
  int CellMode;
  uint8_t Expected;
  // StateChange history rows written by the single SetState call.
  int64_t StateRows;
  int64_t Alarms;
  int Aborted;
};

class SetStateTest : public LoggingTest, public ::testing::WithParamInterface<TStateCase> {};

TEST_P(SetStateTest, FollowsTheRulesInOrder) {
  const TStateCase& c = GetParam();
  if (c.Action) SetAction(c.Code, c.Action->first, c.Action->second);
  if (c.CellMode) SetCellMode(c.CellMode);
  Unit().MStatus().State = c.From;

  Unit().SetState(c.Requested, c.Code, "x");

  EXPECT_EQ(Unit().State(), c.Expected);
  EXPECT_EQ(HistoryRows(THistoryKind::StateChange), c.StateRows);
  EXPECT_EQ(AlarmRows(), c.Alarms);
  EXPECT_EQ(Unit().Aborted, c.Aborted);
  if (c.Code != 0) {
    EXPECT_EQ(Unit().MStatus().AlarmText(), "x");
    EXPECT_EQ(Unit().Status->Message(0), std::to_string(c.Code) + " - x");
  }
}

// Fields read: name, From, Requested, Code, Actions row, cell mode, then expected state,
// StateChange rows, AlarmLog rows and aborts. Example: UnattendedColumn stores attended 1 and
// unattended 0 under cell mode 4 and gets no alarm row, so the unattended 0 decided;
// AttendedColumn stores the reverse under mode 1 with the same result. SameState writes no row,
// and state 36 refuses requests for 12 and 5 but accepts 42.
INSTANTIATE_TEST_SUITE_P(
    Logging, SetStateTest,
    ::testing::Values(
        // A machine alarm lands in 14; the policy's own request for 6 writes no second row.
        TStateCase{"MachineAlarmIs14", 0, 6, 9100, std::nullopt, 0, 14, 1, 1, 1},
        TStateCase{"OtherAlarmRecorded", 0, 6, 9900, std::pair{1, 1}, 0, 6, 1, 1, 0},
        TStateCase{"OtherAlarmDefaultWaits", 0, 6, 9900, std::nullopt, 0, 12, 2, 1, 0},
        TStateCase{"AbortAndGoOn", 0, 6, 9900, std::pair{3, 3}, 0, 5, 2, 1, 1},
        TStateCase{"IgnoredAlarm", 0, 6, 9900, std::pair{0, 0}, 0, 6, 1, 0, 0},
        // Cell mode 4 is unattended: the Unattended column decides.
        TStateCase{"UnattendedColumn", 0, 6, 9900, std::pair{1, 0}, 4, 6, 1, 0, 0},
        TStateCase{"AttendedColumn", 0, 6, 9900, std::pair{0, 1}, 1, 6, 1, 0, 0},
        TStateCase{"SameState", 10, 10, 0, std::nullopt, 0, 10, 0, 0, 0},
        TStateCase{"SystemErrorIgnores12", 14, 12, 0, std::nullopt, 0, 14, 0, 0, 0},
        TStateCase{"HeldIgnores12", 36, 12, 0, std::nullopt, 0, 36, 0, 0, 0},
        TStateCase{"HeldIgnoresReady", 36, 5, 0, std::nullopt, 0, 36, 0, 0, 0},
        TStateCase{"HeldAcceptsDone", 36, 42, 0, std::nullopt, 0, 42, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LoggingTest, SetStateAnnouncesAndLogsTheStateText) {
  // The StateChange row holds the state's text from ProcessStateText, not its number.
  Unit().SetState(StateCode(TProcessState::Running));
  EXPECT_EQ(HistoryTexts(THistoryKind::StateChange),
            std::vector<std::string>{ProcessStateText(10)});
  EXPECT_TRUE(Unit().MUpdates().StateChanged);
  EXPECT_TRUE(Unit().MRequests().RecomputeLight);

  // Ready with the robot out and access granted clears the robot text and looks for a job.
  Unit().SetRobotText("Robot in machine");
  Unit().MValues().AccessOK = true;
  // Cleared first so the assertion below proves SetState set it.
  Unit().MRequests().LookForJob = false;
  Unit().SetState(StateCode(TProcessState::Ready));
  EXPECT_EQ(Unit().Status->RobotText(), "");
  EXPECT_TRUE(Unit().MRequests().LookForJob);

  Unit().Props().StressTest = true;
  // Reset to 0 because the unit is already Ready, and a request for the current state changes
  // nothing (see the SameState row).
  Unit().MStatus().State = 0;
  Unit().SetState(StateCode(TProcessState::Ready));
  EXPECT_EQ(Unit().State(), StateCode(TProcessState::StressTesting));
}

// While SendingFiles, a request for Ready is dropped without a history row; only FilesSent moves
// the unit on, so two rows are written in total.
TEST_F(LoggingTest, SetSimpleStateLeavesSendingFilesOnlyForFilesSent) {
  Unit().SetSimpleState(StateCode(TProcessState::SendingFiles));
  Unit().SetSimpleState(StateCode(TProcessState::Ready));
  EXPECT_EQ(Unit().State(), StateCode(TProcessState::SendingFiles));
  Unit().SetSimpleState(StateCode(TProcessState::FilesSent));
  EXPECT_EQ(Unit().State(), StateCode(TProcessState::FilesSent));
  EXPECT_EQ(HistoryRows(THistoryKind::StateChange), 2);
}

TEST_F(LoggingTest, HandleAlarmReactsOnceToARepeatedCode) {
  TManualClock clock(EncodeDateTime(2024, 4, 3, 7, 5, 9));
  SetClock(&clock);

  Unit().HandleAlarm(9100, "clamp");
  // Two seconds pass, so the once-per-second rule of RecordAlarm cannot be what drops the second
  // call; HandleAlarm itself ignores the same code arriving again.
  clock.Advance(2000);
  Unit().HandleAlarm(9100, "clamp");
  EXPECT_EQ(AlarmRows(), 1);
  EXPECT_EQ(Unit().Aborted, 1);
  EXPECT_EQ(Unit().LastAbort, "9100 clamp");
  EXPECT_EQ(Unit().State(), StateCode(TProcessState::SystemError));

  // A, B, A: each is a new alarm.
  clock.Advance(1000);
  Unit().HandleAlarm(9101, "wire");
  clock.Advance(1000);
  Unit().HandleAlarm(9100, "clamp");
  EXPECT_EQ(AlarmRows(), 3);
  EXPECT_EQ(Unit().Aborted, 3);
  // Three alarms and three aborts, yet only one StateChange row: after the first alarm the unit is
  // already in SystemError.
  EXPECT_EQ(HistoryRows(THistoryKind::StateChange), 1);
}

TEST_F(LoggingTest, RecordAlarmWritesACodeOncePerSecondAndMachine) {
  TManualClock clock(EncodeDateTime(2024, 4, 3, 7, 5, 9, 100));
  SetClock(&clock);
  Unit().Props().DisplayNumber = 7;

  // The returned text keeps the spaces, while the stored Alarm_Text checked below is trimmed to
  // "wire broken".
  EXPECT_EQ(Unit().RecordAlarm(9901, "  wire broken ", nullptr), "9901 -   wire broken ");
  // 7:05:09.100 plus 500 ms is still 7:05:09, so the repeat writes nothing.
  clock.Advance(500);
  Unit().RecordAlarm(9901, "wire broken", nullptr);
  EXPECT_EQ(AlarmRows(), 1);
  Unit().RecordAlarm(9902, "other", nullptr);
  // Still the same second: a 9901 row for it already exists, so another code in between does not
  // make this one new.
  Unit().RecordAlarm(9901, "wire broken", nullptr);
  EXPECT_EQ(AlarmRows(), 2);
  clock.Advance(500);
  // Now 7:05:10.100, a new second, so the row is written and the count becomes 3.
  Unit().RecordAlarm(9901, "wire broken", nullptr);
  EXPECT_EQ(AlarmRows(), 3);

  // Another machine's alarm of the same code in the same second is its own.
  TAlarmUnit other(kCell, 3);
  other.Props().DisplayNumber = 8;
  EXPECT_EQ(other.RecordAlarm(9901, "wire broken", nullptr), "9901 - wire broken");
  EXPECT_EQ(AlarmRows(), 4);

  {
    TQuery q(cell_.Db(),
             "select TS_Alarm, Alarm_Text, Cell_Number, Machine_Number from AlarmLog "
             "order by rowid limit 1");
    ASSERT_TRUE(q.Open());
    // TS_Alarm keeps whole seconds only; the 100 ms are dropped.
    EXPECT_EQ(q.Field(0).AsString(), "4/3/2024 7:05:09");
    EXPECT_EQ(q.Field(1).AsString(), "wire broken");
    EXPECT_EQ(q.Field(2).AsInteger(), kCell);
    // Machine_Number is the display number 7, not the unit number 2.
    EXPECT_EQ(q.Field(3).AsInteger(), 7);
  }

  // Without a display number nothing is shown, but the alarm is still logged.
  Unit().Props().DisplayNumber = 0;
  EXPECT_EQ(Unit().RecordAlarm(9903, "quiet", nullptr), "");
  EXPECT_EQ(AlarmRows(), 5);
}

// --- messages and history -------------------------------------------------------------------

TEST_F(LoggingTest, LogMessageSkipsRepeatsAndAlternation) {
  // The second A repeats the first and is skipped; A, B, A, B are kept, and the last A and B only
  // continue that alternation, so they are not logged. Message(0) is the newest kept message and
  // Message(3) the oldest.
  for (const char* text : {"A", "A", "B", "A", "B", "A", "B"}) Unit().LogMessage(text);
  // Once the four kept messages show the alternation, it is no longer logged.
  EXPECT_EQ(HistoryTexts(THistoryKind::Message), (std::vector<std::string>{"A", "B", "A", "B"}));
  EXPECT_EQ(Unit().Status->Message(0), "B");
  EXPECT_EQ(Unit().Status->Message(3), "A");

  Unit().Updates->MessageChanged = false;
  // With true, the text goes to history with control characters spelled out, while the status line
  // and MessageChanged stay untouched.
  Unit().LogMessage("line\x03one\ntwo\rthree", true);
  EXPECT_EQ(HistoryTexts(THistoryKind::Message).back(), "line[ETX]one[LF]two[CR]three");
  EXPECT_EQ(Unit().Status->Message(0), "B");
  EXPECT_FALSE(Unit().Updates->MessageChanged);

  // 300 characters are cut to 250 in the status line.
  Unit().LogMessage(std::string(300, 'm'));
  EXPECT_EQ(Unit().Status->Message(0), std::string(250, 'm'));
  EXPECT_TRUE(Unit().Updates->MessageChanged);
}

TEST_F(LoggingTest, RobotTextIsLoggedWhenItChanges) {
  // The repeated text writes no second row; the empty text is logged as "(last state cleared)".
  Unit().SetRobotText("Robot in machine");
  Unit().SetRobotText("Robot in machine");
  Unit().SetRobotText("");
  EXPECT_EQ(HistoryTexts(THistoryKind::RobotText),
            (std::vector<std::string>{"Robot in machine", "(last state cleared)"}));
}

struct TLengthCase {
  size_t Length;
  bool Large;
};

class HistoryLengthTest : public LoggingTest, public ::testing::WithParamInterface<TLengthCase> {};

// Up to 150 characters stay in Log_Text with LM_ID 0; at 151 the text moves to LargeMessage, and
// the history row holds a placeholder plus that row's positive LM_ID.
TEST_P(HistoryLengthTest, LongTextsGoToLargeMessage) {
  const std::string text(GetParam().Length, 'L');
  Unit().WriteHistory(THistoryKind::Message, text);

  TQuery q(cell_.Db(), "select Log_Text, LM_ID from HistoryLog");
  ASSERT_TRUE(q.Open());
  if (GetParam().Large) {
    TQuery large(cell_.Db(), "select LM_ID, Large_Text from LargeMessage");
    ASSERT_TRUE(large.Open());
    EXPECT_EQ(large.Field(1).AsString(), text);
    EXPECT_EQ(q.Field(0).AsString(), "[LARGE MESSAGE]");
    EXPECT_EQ(q.Field(1).AsInteger(), large.Field(0).AsInteger());
    EXPECT_GT(q.Field(1).AsInteger(), 0);
  } else {
    EXPECT_EQ(Count("select count(*) from LargeMessage"), 0);
    EXPECT_EQ(q.Field(0).AsString(), text);
    EXPECT_EQ(q.Field(1).AsInteger(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Logging, HistoryLengthTest,
                         ::testing::Values(TLengthCase{150, false}, TLengthCase{151, true}));

TEST_F(LoggingTest, HistoryRowsOfOneMillisecondGetConsecutiveValues) {
  TManualClock clock(EncodeDateTime(2024, 4, 3, 7, 5, 9, 123));
  SetClock(&clock);
  // All three rows are written at the same clock instant, 7:05:09.123.
  for (const char* text : {"one", "two", "three"}) Unit().WriteHistory(THistoryKind::Message, text);

  TQuery q(cell_.Db(),
           "select Log_Date, Log_Time, Log_Millisecond, Cell_Number, Unit_Number, Log_Kind "
           "from HistoryLog order by rowid");
  std::vector<int64_t> milliseconds;
  for (bool row = q.Open(); row; row = q.Next()) {
    EXPECT_EQ(q.Field(0).AsString(), "4/3/2024");
    EXPECT_EQ(q.Field(1).AsString(), "7:05:09");
    EXPECT_EQ(q.Field(3).AsInteger(), kCell);
    EXPECT_EQ(q.Field(4).AsInteger(), kUnit);
    EXPECT_EQ(q.Field(5).AsInteger(), 1);
    milliseconds.push_back(q.Field(2).AsInteger());
  }
  // Rows in the same millisecond get consecutive millisecond values, here 123, 124 and 125, so
  // their order stays visible.
  EXPECT_EQ(milliseconds, (std::vector<int64_t>{123, 124, 125}));
}

// A thread that logs inside its own write transaction on the shared connection, while a
// heartbeat (its own connection) waits for that transaction to end in order to log: both
// rows arrive, and neither waits out the busy time-out.
TEST_F(LoggingTest, LoggingInsideATransactionLosesNoOtherUnitsRow) {
  TAlarmUnit heartbeatUnit(kCell, 3);
  std::atomic<bool> heartbeatLogging{false};
  std::thread heartbeat;
  {
    TDbLease lease = LeaseDatabase();
    // The shared connection now holds an open write transaction until the commit below.
    lease.Db().StartTransaction();
    heartbeat = std::thread([&] {
      TDatabase own("ORV.1.3", DM().CellDatabaseParams());
      own.Open();
      // Routes this thread's database work through its own connection instead of the shared one.
      TThreadDatabaseScope scope(own);
      // Set just before writing, so the main thread knows the heartbeat is about to log.
      heartbeatLogging = true;
      heartbeatUnit.WriteHistory(THistoryKind::Message, "from the heartbeat");
    });
    while (!heartbeatLogging) std::this_thread::yield();
    // Gives the heartbeat time to block on the transaction before the main thread writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it now waits for our lock
    for (const char* text : {"one", "two", "three"})
      Unit().WriteHistory(THistoryKind::Message, text);
    // The commit releases the lock; the heartbeat row is therefore expected after "three".
    lease.Db().Commit();
  }
  heartbeat.join();
  EXPECT_EQ(HistoryTexts(THistoryKind::Message),
            (std::vector<std::string>{"one", "two", "three", "from the heartbeat"}));
}

TEST_F(LoggingTest, HistoryKeepsQuotesAsData) {
  // Two single quotes in a row are stored as one double quote ("'''" becomes a double quote
  // followed by a single one), a lone quote stays, and CR, LF and NUL are spelled out. The NUL is
  // appended separately because a literal would end at it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"O'Brien", "O'Brien"},
      {"say ''hi''", "say \"hi\""},
      {"'''", "\"'"},
      {"a\nb\rc" + std::string(1, '\0') + "d", "a[LF]b[CR]c[NULL]d"},
      {"x'); drop table HistoryLog; --", "x'); drop table HistoryLog; --"},
  };
  for (const auto& [text, stored] : cases) Unit().WriteHistory(THistoryKind::Message, text);
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.second);
  EXPECT_EQ(HistoryTexts(THistoryKind::Message), expected);
}

TEST_F(LoggingTest, StoppingUnitWritesNoHistory) {
  // The status line still shows the message; only the history write is skipped.
  Unit().StopRequested = true;
  Unit().LogMessage("bye");
  EXPECT_EQ(Unit().Status->Message(0), "bye");
  EXPECT_EQ(HistoryRows(THistoryKind::Message), 0);
}

TEST_F(LoggingTest, FlashTextExpiresAfterFiveWholeSeconds) {
  TManualClock clock(EncodeDateTime(2024, 4, 3, 7, 5, 9));
  SetClock(&clock);
  // Flash text is cut from 120 to 100 characters.
  Unit().SetFlashText(std::string(120, 'f'));
  EXPECT_EQ(Unit().Status->FlashText(), std::string(100, 'f'));

  // Cleared so that only expiry can set it again.
  Unit().Updates->MessageChanged = false;
  // At 4999 ms the text stays; one more millisecond, exactly five seconds, clears it.
  clock.Advance(4999);
  Unit().ExpireFlashText();
  EXPECT_FALSE(Unit().Status->FlashText().empty());
  EXPECT_FALSE(Unit().Updates->MessageChanged);
  clock.Advance(1);
  Unit().ExpireFlashText();
  EXPECT_TRUE(Unit().Status->FlashText().empty());
  EXPECT_TRUE(Unit().Updates->MessageChanged);
}

// --- statement executor and text log --------------------------------------------------------

TEST_F(LoggingTest, ExecSqlRunsBoundStatementsAndLogsFailures) {
  TManualClock clock(EncodeDateTime(2024, 4, 3, 7, 5, 9));
  SetClock(&clock);

  // A bound value with an apostrophe runs without error, and an empty result means success.
  EXPECT_EQ(Unit().ExecSql("insert into AlarmLog (Alarm_Code, Alarm_Text) values(?, ?)",
                           {int64_t{9001}, std::string("it's")}),
            "");
  EXPECT_EQ(Count("select count(*) from AlarmLog where Alarm_Text = ?", {std::string("it's")}), 1);

  const std::string error =
      Unit().ExecSql("insert into NoSuchTable values(?)", {std::string("secret")});
  EXPECT_FALSE(error.empty());
  const std::string log = ReadLogFile();
  // rfind at position 0 checks a prefix: timestamp, "SQL:", the statement with its placeholders,
  // CRLF, then the exception text. The bound value must not appear anywhere in the log.
  EXPECT_EQ(log.rfind("4/3/2024 7:05:09: SQL: insert into NoSuchTable values(?)\r\nException: ", 0),
            0u)
      << log;
  EXPECT_NE(log.find(error), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.back(), '\n');

  // Inside the caller's transaction a failed statement leaves that transaction to the caller.
  cell_.Db().Execute("delete from AlarmLog");
  {
    TDbLease lease = LeaseDatabase();
    lease->StartTransaction();
    Unit().ExecSql("insert into AlarmLog (Alarm_Code) values(?)", {int64_t{1}});
    Unit().ExecSql("insert into NoSuchTable values(1)");
    // The failed statement neither rolls back nor ends the caller's transaction, so the earlier
    // insert survives the commit.
    EXPECT_TRUE(lease->InTransaction());
    lease->Commit();
  }
  EXPECT_EQ(AlarmRows(), 1);
}

TEST_F(LoggingTest, ConcurrentLogWritersLoseNoLine) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  TAlarmUnit other(kCell, 3);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // Two threads write through each unit, 200 lines apiece.
    TAlarmUnit& unit = t % 2 == 0 ? Unit() : other;
    writers.emplace_back([&unit, t] {
      for (int i = 0; i < kLines; ++i)
        unit.WriteLogFile("writer " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();

  std::istringstream log(ReadLogFile());
  std::set<std::string> seen;
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    const auto pos = line.find(": writer ");
    ASSERT_NE(pos, std::string::npos) << line;
    // Keeps "writer t line i" after the timestamp, so a lost, merged or doubled line would show in
    // either the line count or the set size (800 both ways).
    seen.insert(line.substr(pos + 2));
  }
  EXPECT_EQ(lines, kThreads * kLines);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(LoggingTest, LogFileNamesTheSessionOfAUnitThatHasOne) {
  TManualClock clock(EncodeDateTime(2024, 4, 3, 7, 5, 9));
  SetClock(&clock);
  Unit().Session = std::make_unique<TSession>(Unit().SessionName());
  Unit().WriteLogFile("hello");
  // With a session, its name stands between the timestamp and the text.
  EXPECT_EQ(ReadLogFile(), "4/3/2024 7:05:09: ORV.1.2 - hello\n");
}

// --- history viewer -------------------------------------------------------------------------

TEST_F(LoggingTest, ShowHistoryStartsTheViewerWithSeparateArguments) {
  const std::string folder = cell_.Folder() + "ORV/";
  std::filesystem::create_directories(folder);

  // With no viewer in the folder, the failure goes only to history; the status line stays empty.
  Unit().ShowHistory(2);
  ASSERT_EQ(HistoryRows(THistoryKind::Message), 1);
  EXPECT_EQ(HistoryTexts(THistoryKind::Message)[0], "Could not find " + folder + "HistoryLog");
  EXPECT_EQ(Unit().Status->Message(0), "");

  // A stand-in viewer that writes down the arguments it was given.
  const std::string viewer = folder + "HistoryLog";
  {
    std::ofstream script(viewer);
    // Writes one argument per line to a temporary file and then renames it, so the test never
    // reads a half-written list.
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" "
              "\"$0.args\"\n";
  }
  // Makes the script executable for its owner.
  std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
  Unit().ShowHistory(2);

  const std::string argsFile = viewer + ".args";
  // Polls for up to 200 × 50 ms, ten seconds, because the file can appear after ShowHistory
  // returns.
  for (int i = 0; i < 200 && !std::filesystem::exists(argsFile); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(argsFile);
  std::stringstream args;
  args << in.rdbuf();
  // Each flag and value arrives on its own line, so none were joined into one string.
  EXPECT_EQ(args.str(), "-c\n1\n-u\n2\n-t\n2\n");
}

}  // namespace
}  // namespace zv
