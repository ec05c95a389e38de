// The MDC link: parameters and lines, the gates and the same-code rule, which events a
// unit queues at which moment, and what a failed send does to the unit afterwards.
#include "comm/VelquantisComm.h"
#include "links/MdcLink.h"
#include "mdc/MdcListener.h"
#include "platform/System.h"
#include "unit/CycleFixture.h"

#include <gtest/gtest.h>
#include <asio.hpp>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using S = TProcessState;

// Each selector is read once with a job and once with a null job. Job fields give empty text
// without a job, while the error number and user name come from the facts either way. An unknown
// selector gives empty text, and so does "/jobname" against "/JobName", so selectors match only
// with the exact case.
TEST(MdcParameter, EachSelectorWithAndWithoutAJob) {
  TJobInfo job(1, 2, "HOST");
  job.Chuck_Number = 2;
  job.Job_Name = "Cavity";
  job.Job_Number = 7;
  job.Pallet_Number = 31;
  job.Part_Number = "P-100";
  struct TCase {
    const char* Selector;
    const char* WithJob;
    const char* WithoutJob;
  };
  const TCase cases[] = {
      {"/ChuckNumber", "2", ""},     {"/ErrorNumber", "9119", "9119"},
      {"/JobName", "Cavity", ""},    {"/JobNumber", "7", ""},
      {"/PalletNumber", "31", ""},   {"/PartNumber", "P-100", ""},
      {"/Username", "anna", "anna"}, {"(no data)", "", ""},
      {"/jobname", "", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(MdcParameter(c.Selector, TMdcFacts{&job, 9119, "anna"}), c.WithJob) << c.Selector;
    EXPECT_EQ(MdcParameter(c.Selector, TMdcFacts{nullptr, 9119, "anna"}), c.WithoutJob)
        << c.Selector;
  }
}

TEST(MdcLine, ControlCharactersCannotEndTheLineOrForgeAnEvent) {
  struct TCase {
    const char* Code;
    const char* Parameter;
    const char* Line;
  };
  // Control characters are dropped, not escaped. "P-1\r\nLE" becomes "JS P-1LE", so no second "LE"
  // line can be formed. A parameter left empty gives the code alone with no trailing space, and
  // the code itself is filtered too: "L\nS" becomes "LS".
  const TCase cases[] = {
      {"JS", "P-100", "JS P-100"},
      {"JS", "", "JS"},
      {"JS", "P-1\r\nLE", "JS P-1LE"},
      {"JS",
       "\x1b[2J"
       "P-1",
       "JS [2JP-1"},
      {"JS", "\r\n", "JS"},
      {"L\nS", "anna\x7f", "LS anna"},
  };
  for (const TCase& c : cases) EXPECT_EQ(MdcLine(c.Code, c.Parameter), c.Line) << c.Line;
}

TEST(MdcLink, GatesAndTheSameCodeRule) {
  struct TCase {
    const char* Name;
    bool Link;
    const char* Host;
    int32_t Port;
    bool Queued;
  };
  // The gates: the link switched off, an empty host, or port 0. Any one of them refuses the event.
  const TCase cases[] = {
      {"link off", false, "127.0.0.1", 15002, false},
      {"no host", true, "", 15002, false},
      {"port 0", true, "127.0.0.1", 0, false},
      {"all set", true, "127.0.0.1", 15002, true},
  };
  for (const TCase& c : cases) {
    TOrvProperties props;
    props.MdcLink = c.Link;
    props.MdcHost = c.Host;
    props.MdcPort = c.Port;
    TMdcLink link;
    // Queue's result tells whether the line went into the outbox, which the next check confirms.
    EXPECT_EQ(link.Queue(props, "LS", "anna"), c.Queued) << c.Name;
    EXPECT_EQ(link.TakeOutbox().size(), c.Queued ? 1U : 0U) << c.Name;
    EXPECT_EQ(link.LastCode(), c.Queued ? "LS" : "")
        << c.Name << ": a gated event is not remembered";
  }

  // Only MdcLink is set here, so the calls below pass the gates only with the default host and
  // port of TOrvProperties.
  TOrvProperties props;
  props.MdcLink = true;
  TMdcLink link;
  EXPECT_TRUE(link.Queue(props, "MS", "9001"));
  // The rule compares only the code with the last queued code, so a new parameter does not get the
  // event through.
  EXPECT_FALSE(link.Queue(props, "MS", "9002"))
      << "the same code twice in a row, whatever its parameter";
  // A different code in between resets the rule, so "MS 9002" is taken on the next call.
  EXPECT_TRUE(link.Queue(props, "CE", ""));
  EXPECT_TRUE(link.Queue(props, "MS", "9002"));
  std::vector<std::string> lines;
  for (const auto& out : link.TakeOutbox()) lines.push_back(out.Line);
  EXPECT_EQ(lines, (std::vector<std::string>{"MS 9001", "CE", "MS 9002"}));
}

TEST(MdcLink, AFullOutboxDropsTheOldestLinesAndCountsThem) {
  TOrvProperties props;
  props.MdcLink = true;
  TMdcLink link;
  const std::size_t extra = 3;
  // Every code differs, so the same-code rule never refuses. Queue still returns true when a new
  // line pushes out the oldest one.
  for (std::size_t i = 0; i < TMdcLink::kOutboxLimit + extra; ++i)
    ASSERT_TRUE(link.Queue(props, "C" + std::to_string(i), ""));
  // TakeDropped hands over the count and resets it to zero.
  EXPECT_EQ(link.TakeDropped(), extra);
  EXPECT_EQ(link.TakeDropped(), 0U) << "counted once";
  const auto lines = link.TakeOutbox();
  ASSERT_EQ(lines.size(), TMdcLink::kOutboxLimit);
  EXPECT_EQ(lines.front().Line, "C3");
  // The kept lines run from C3 to C258: 3 + kOutboxLimit - 1 = 258, so these checks assume a limit
  // of 256.
  EXPECT_EQ(lines.back().Line, "C258");
}

// A unit with the MDC link on, pointed at a port nobody listens on; events are read from
// its outbox unless a test sends them.
class MdcUnit : public TCycleTest {
protected:
  void SetUp() override {
    TCycleTest::SetUp();
    TProperties& p = inst->Props();
    p.MdcLink = true;
    p.MdcHost = "127.0.0.1";
    // A closed loopback port lets sending fail fast, because the connection is refused.
    p.MdcPort = ClosedPort();
    // The cell user is stored and then read back by the unit, so logon lines carry "anna".
    cell.SetCellUser(ComputerName(), "anna");
    inst->ReadCellUser();
  }

  // A loopback port that was free a moment ago: a connection to it is refused.
  static int32_t ClosedPort() {
    // Binding to port 0 makes the system choose a free port. The acceptor closes when the function
    // returns, so nothing listens on that port afterwards.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
  }

  // TakeOutbox empties the outbox, so each call returns only the events queued since the previous
  // call.
  std::vector<std::string> Queued() {
    std::vector<std::string> lines;
    for (const auto& out : inst->Mdc.TakeOutbox()) lines.push_back(out.Line);
    return lines;
  }
  // Counts history rows whose text matches exactly, with no pattern.
  int64_t HistoryRows(const std::string& text) {
    return Number("select count(*) from HistoryLog where Log_Text = ?", {text});
  }
  // MdcSwitches is indexed by the enum's numeric value.
  void SetSwitch(TMdcSwitch s, bool on) { inst->Props().MdcSwitches[static_cast<size_t>(s)] = on; }
};

TEST_F(MdcUnit, EnteringStateTwoTwiceSendsTheLogonOnce) {
  SetState(S::Offline);
  inst->SetState(StateCode(S::Initializing));
  inst->SetState(StateCode(S::Ready));
  // Entering Initializing a second time, after Ready, adds no second "LS".
  inst->SetState(StateCode(S::Initializing));
  EXPECT_EQ(Queued(), (std::vector<std::string>{"LS anna"}));
  inst->SetState(StateCode(S::Offline));
  EXPECT_EQ(Queued(), (std::vector<std::string>{"LE"}));

  // With the Logon switch off, entering Initializing queues nothing at all.
  SetSwitch(TMdcSwitch::Logon, false);
  inst->SetState(StateCode(S::Initializing));
  EXPECT_TRUE(Queued().empty()) << "\"MDC Logon\" off";
}

TEST_F(MdcUnit, GatedEventsAreNeitherSentNorPosted) {
  // Port 0 gates every event, so SendMdcEvents has nothing to send and nothing to post.
  inst->Props().MdcPort = 0;
  inst->SetState(StateCode(S::Initializing));
  inst->SendMdcEvents();
  EXPECT_EQ(HistoryRows(kMdcUnreachableText), 0);
  EXPECT_EQ(Number("select count(*) from HistoryLog where Log_Text like 'TCP:%'"), 0);
  EXPECT_EQ(State(), S::Initializing);
}

TEST_F(MdcUnit, AClosedPortIsPostedOnceAndPutsTheUnitIntoSystemError) {
  SetState(S::Offline);
  inst->SetState(StateCode(S::Initializing));
  // The refused connection gives exactly one unreachable post and no "TCP:" line, because no line
  // was delivered.
  inst->SendMdcEvents();
  EXPECT_EQ(HistoryRows(kMdcUnreachableText), 1);
  EXPECT_EQ(Number("select count(*) from HistoryLog where Log_Text like 'TCP:%'"), 0);
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(AlarmRows(kAlarmMdcUnreachable), 1);
  EXPECT_TRUE(inst->Status->Enabled) << "the unit stays on";
}

// A machine that reports its program running again while the unit waits for it.
class TResumingComm : public TRecordingComm {
public:
  using TRecordingComm::TRecordingComm;
  // Every report says "RUN", whatever the unit asks.
  TMachineReport Report() const override {
    TMachineReport report;
    report.MachineState = "RUN";
    return report;
  }
};

TEST_F(MdcUnit, WaitingThatEndsWithTheJobRunningQueuesTheCycleStart) {
  inst->Comm = std::make_unique<TResumingComm>(inst->LinkOwner());
  AddJob(Row(5, 1));
  Assign(Row(5, 1));
  SetState(S::WaitingForAlarmClear);
  // One step out of WaitingForAlarmClear, with the machine running, moves the unit to RunningJob
  // and queues "CS" alone.
  Step();
  ASSERT_EQ(State(), S::RunningJob);
  EXPECT_EQ(Queued(), (std::vector<std::string>{"CS"}));
}

TEST_F(MdcUnit, AMachineAlarmWithAJobQueuesTheStopThenTheScrappedCycle) {
  SetSwitch(TMdcSwitch::ScrapPart, true);
  AddJob(Row(5, 1));
  Assign(Row(5, 1));
  SetState(S::RunningJob);
  // Error 9119 becomes the parameter of "MS". With the ScrapPart switch on, "CE" and "SP" follow,
  // and the job is marked failed.
  inst->SetState(StateCode(S::SystemError), 9119, "Wire broken");
  EXPECT_EQ(Queued(), (std::vector<std::string>{"MS 9119", "CE", "SP"}));
  EXPECT_EQ(StatusOf(5, 1), kJobFailed);
}

TEST_F(MdcUnit, AnAbortThatGoesOnQueuesTheScrappedCycleWithoutAStop) {
  SetSwitch(TMdcSwitch::ScrapPart, true);
  AddJob(Row(5, 1));
  Assign(Row(5, 1));
  SetState(S::Loaded);
  // This abort, taken from Loaded, queues "CE" and "SP" with no "MS", and the unit returns to
  // Ready.
  inst->AbortJob(9018, "Job file missing", true);
  EXPECT_EQ(Queued(), (std::vector<std::string>{"CE", "SP"}));
  EXPECT_EQ(State(), S::Ready);
}

// Which of the job, part (pallet) start and end events a job gets, by its place in its
// pallet and group.
struct TMomentCase {
  const char* Name;
  int Group;      // 0: no group; the group holds pallets 5, 6 and 7
  bool MagOrder;  // the group follows the magazine places: 7, 5, 6
  int Pallet;     // the job's pallet; pallets hold jobs 1 and 2
  int Job;
  std::vector<std::string> Start;  // JS, PS among the start events
  std::vector<std::string> End;    // PE, JE among the end events

  // Lets the test output name a case by its Name instead of its bytes.
  friend void PrintTo(const TMomentCase& c, std::ostream* os) { *os << c.Name; }
};

class MdcMoments : public MdcUnit, public ::testing::WithParamInterface<TMomentCase> {
protected:
  void SetUp() override {
    MdcUnit::SetUp();
    const TMomentCase& c = GetParam();
    // Only the case's job is queued, so the unit's single step can pick only that job.
    for (int pallet : {5, 6, 7})
      for (int job : {1, 2})  // only the case's job is left to run
        AddJob(Row(pallet, job)
                   .Status(pallet == c.Pallet && job == c.Job ? kJobQueued : kJobCompleted));
    if (c.Group == 0) return;
    Db().Execute("insert into Groups (Group_Number, Group_Name, Mag_Order) values(?, 'G', ?)",
                 {int64_t{c.Group}, int64_t{c.MagOrder ? 1 : 0}});
    int place = 0;
    // Pallets take magazine places in insertion order: 7 at place 1, 5 at place 2, 6 at place 3.
    // The table shows that without Mag_Order the group runs from pallet 5 to pallet 7, and with it
    // from 7 to 6.
    for (int pallet : {7, 5, 6}) {
      Db().Execute("insert into GroupPallets (Group_Number, Pallet_Number) values(?, ?)",
                   {int64_t{c.Group}, int64_t{pallet}});
      Db().Execute("update JobList set Group_Number = ? where Pallet_Number = ?",
                   {int64_t{c.Group}, int64_t{pallet}});
      Db().Execute(
          "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, Item_Number, "
          "Magazine, Chuck_Style) values(?, 9, ?, ?, 1, 'EROWA')",
          {int64_t{kCell}, int64_t{++place}, int64_t{pallet}});
    }
  }
  static std::vector<std::string> Only(const std::vector<std::string>& lines,
                                       const std::vector<std::string>& codes) {
    std::vector<std::string> kept;
    // rfind(code, 0) == 0 is a prefix test. Each line is reduced to its code, in line order, so
    // "JS PART-1" becomes "JS".
    for (const auto& line : lines)
      for (const auto& code : codes)
        if (line.rfind(code, 0) == 0) kept.push_back(code);
    return kept;
  }
};

TEST_P(MdcMoments, StartAndEndEventsFollowThePalletAndGroup) {
  const TMomentCase& c = GetParam();
  SetCellMode(5);
  SetState(S::Ready);
  Step();
  ASSERT_NE(inst->Job, nullptr) << c.Name << ": " << inst->Status->Message(0);
  ASSERT_EQ(inst->Job->Pallet_Number, c.Pallet);
  ASSERT_EQ(inst->Job->Job_Number, c.Job);
  const std::vector<std::string> start = Queued();
  EXPECT_EQ(Only(start, {"JS", "PS"}), c.Start) << c.Name;
  // Whatever the case, "OS" and "SS" are both among the start events.
  EXPECT_EQ(Only(start, {"OS", "SS"}), (std::vector<std::string>{"OS", "SS"})) << c.Name;

  // From Done, one step queues the end events. "OE" comes every time, while "PE" and "JE" depend
  // on the case.
  SetState(S::Done);
  Step();
  const std::vector<std::string> end = Queued();
  EXPECT_EQ(Only(end, {"OE"}), std::vector<std::string>{"OE"}) << c.Name;
  EXPECT_EQ(Only(end, {"PE", "JE"}), c.End) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MdcMoments,
    ::testing::Values(TMomentCase{"no group, first job", 0, false, 5, 1, {"JS", "PS"}, {}},
                      TMomentCase{"no group, last job", 0, false, 6, 2, {"JS"}, {"PE", "JE"}},
                      TMomentCase{"group, first pallet", 3, false, 5, 1, {"JS", "PS"}, {}},
                      TMomentCase{"group, middle pallet", 3, false, 6, 2, {}, {"PE"}},
                      TMomentCase{"group, last pallet", 3, false, 7, 2, {}, {"PE", "JE"}},
                      TMomentCase{"magazine order, first place", 3, true, 7, 1, {"JS", "PS"}, {}},
                      TMomentCase{"magazine order, middle place", 3, true, 5, 2, {}, {"PE"}},
                      TMomentCase{"magazine order, last place", 3, true, 6, 2, {}, {"PE", "JE"}}),
    [](const auto& info) {
      std::string name = info.param.Name;
      // Test names allow only letters, digits and underscores, so "no group, first job" becomes
      // "no_group__first_job".
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The link over real connections: a demo-mode unit runs a job while a listener on loopback
// plays the data-collection host; the unit sends what it queued after each step, as its
// heartbeat does after each beat.
class MdcWire : public MdcUnit {
protected:
  void SetUp() override {
    MdcUnit::SetUp();
    mdc::TMdcListenerSettings settings;
    // Port 0 lets the listener choose a free port, which is then read back and given to the unit.
    settings.Ports = {0};
    listener = std::make_unique<mdc::TMdcListener>(settings);
    listener->Start();
    inst->Props().MdcPort = listener->Ports().front();
    inst->Comm = std::make_unique<TVelquantisComm>(inst->LinkOwner());
    inst->Props().DemoMode = true;
    SetCellMode(5);
    // The estimate of "30" goes with the clock advance of 30'000 in RunToJobEnd. Job_Name 'Cavity'
    // is what "OS Cavity" carries.
    AddJob(Row(5, 1).Estimate("30"));
    Db().Execute("update JobQueue set Job_Name = 'Cavity' where Pallet_Number = 5");
  }

  void Beat() {
    Step();
    inst->SendMdcEvents();
  }
  // From Ready through the job's end: assigned, prepared, loaded, sent, run for its estimate.
  void RunToJobEnd(const std::function<void()>& whileRunning = {}) {
    // Up to ten beats are allowed for Preparing to reach Prepared before the test gives up.
    SetState(S::Ready);
    Beat();
    ASSERT_NE(inst->Job, nullptr) << inst->Status->Message(0);
    for (int i = 0; i < 10 && State() == S::Preparing; ++i) Beat();
    ASSERT_EQ(State(), S::Prepared);
    SetState(S::Loading);
    // Reports pallet 5 on chuck 1, so loading can go on. Three beats then bring the unit to
    // RunningJob.
    inst->Status->Chuck1Item = 5;
    Beat();
    Beat();
    Beat();
    ASSERT_EQ(State(), S::RunningJob);
    // The hook runs while the job is running, before the clock passes its estimate.
    if (whileRunning) whileRunning();
    clock.Advance(30'000);
    Beat();
    // After the last beat the job has either ended or already been let go, as happens when an
    // alarm releases it.
    ASSERT_TRUE(inst->JobEnded() || !inst->Job) << inst->Status->Message(0);
  }
  std::vector<std::string> Received(std::size_t count) {
    // WaitForLines returns at most count lines and waits up to five seconds for them.
    std::vector<std::string> texts;
    for (const auto& line : listener->WaitForLines(count, std::chrono::seconds(5)))
      texts.push_back(line.Text);
    return texts;
  }

  std::unique_ptr<mdc::TMdcListener> listener;
};

TEST_F(MdcWire, AJobIsReportedFromLogonToLogoffInOrder) {
  ASSERT_TRUE(inst->SwitchOn());
  inst->SendMdcEvents();
  const auto first = listener->WaitForLines(1, std::chrono::seconds(5));
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0].Text, "LS anna");
  EXPECT_EQ(first[0].End, mdc::TLineEnd::CrLf) << "the line ends with CR LF";

  // Turning the unit off mid-job lets the job finish. The unit then passes through CleanUp to
  // Offline, so "LE" comes last.
  RunToJobEnd([this] { inst->Status->Enabled = false; });  // switched off while it runs
  ASSERT_EQ(State(), S::CleanUp);
  clock.Advance(500);
  // The extra half second and up to five beats let CleanUp finish and release the job.
  for (int i = 0; i < 5 && inst->Job; ++i) Beat();
  EXPECT_EQ(State(), S::Offline);
  const std::vector<std::string> expected = {
      "LS anna", "JS PART-1", "PS 5", "OS Cavity", "SS", "CS", "CE", "GP", "OE", "PE", "JE", "LE"};
  EXPECT_EQ(Received(expected.size()), expected);
  EXPECT_EQ(HistoryRows("TCP: JS PART-1"), 1) << "each line sent is noted in the history";
}

TEST_F(MdcWire, AnUnreachableHostAtAssignmentFailsTheJobOnce) {
  SetSwitch(TMdcSwitch::Logon, false);
  // With logon off and the listener stopped, the first event to fail comes from assignment.
  listener->Stop();
  SetState(S::Ready);
  Beat();
  EXPECT_EQ(inst->Job, nullptr);
  EXPECT_EQ(StatusOf(5, 1), kJobFailed);
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(AlarmRows(kAlarmMdcUnreachable), 1);
  // The four start events fail together in one beat, yet give a single post.
  EXPECT_EQ(HistoryRows(kMdcUnreachableText), 1) << "JS, PS, OS and SS failed: one post";
}

TEST_F(MdcWire, AnUnreachableHostAtTheJobsEndKeepsItCompleted) {
  // The listener stops during the run, so the end events fail after the job has completed. The job
  // stays completed and is recorded once in JobHistory.
  RunToJobEnd([this] { listener->Stop(); });
  EXPECT_EQ(inst->Job, nullptr) << "the alarm let the ended job go";
  EXPECT_EQ(StatusOf(5, 1), kJobCompleted);
  EXPECT_EQ(Number("select count(*) from JobHistory"), 1);
  EXPECT_EQ(HistoryResult(5, 1), "Completed");
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(AlarmRows(kAlarmMdcUnreachable), 1);
}

TEST_F(MdcWire, AnUnreachableHostAtPowerOnLeavesTheUnitOnInSystemError) {
  listener->Stop();
  SetState(S::Offline);
  // The unit starts off, so the check below shows that SwitchOn's enabling survives the failed
  // logon.
  inst->Status->Enabled = false;
  ASSERT_TRUE(inst->SwitchOn());
  inst->SendMdcEvents();
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_TRUE(inst->Status->Enabled);
  EXPECT_EQ(AlarmRows(kAlarmMdcUnreachable), 1);
}

}  // namespace
}  // namespace zv::test
