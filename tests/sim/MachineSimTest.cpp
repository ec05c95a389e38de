// The machine simulator against a module's end on real loopback sockets, with its
// broadcast row in an encrypted cell database: login, status, program selection and runs,
// keep-alive queries, the row, and the faults whose timing or effect needs care.
#include "MachineSim.h"
#include "sim/ModuleLine.h"
#include "support/CellFixture.h"

#include "platform/TimeText.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv::sim {
namespace {

using namespace std::chrono_literals;
using test::QueryInt;
using test::QueryText;
using test::TModuleLine;
using test::TTempCell;

// The level element each port's login carries: supervision uses the first, control the second.
constexpr const char* kSupervisionLevel = "ProtocolLevelSupervision";
constexpr const char* kControlLevel = "ProtocolLevelControl";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Gives the error element a reply carries, for example Code(4711) gives
// "<ErrorCode>4711</ErrorCode>".
std::string Code(int code) { return "<ErrorCode>" + std::to_string(code) + "</ErrorCode>"; }

// Sets an environment variable (or removes it) for the life of the object.
class TEnvVar {
public:
  // Saves any existing value before changing the variable. A null value removes the variable
  // rather than setting it to an empty one.
  TEnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the saved value, or removes the variable if it had none before. Copying is deleted
  // so that this restore happens exactly once.
  ~TEnvVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  TEnvVar(const TEnvVar&) = delete;
  TEnvVar& operator=(const TEnvVar&) = delete;

private:
  const char* name_;
  std::optional<std::string> old_;
};

// These helpers return only the body lines of a message. The transcripts below show them recorded
// after an XML declaration.
std::vector<std::string> StatusRequest() { return {"<STATUS_RQ/>"}; }
std::vector<std::string> SelectCommand(const std::string& path) {
  // The path is XML-escaped, so a file name containing "&" goes over the wire escaped, and the
  // simulator must unescape it before looking for the file.
  return {"<Command Name=\"SELECT\">", "<FileName>" + XmlEscape(path) + "</FileName>",
          "</Command>"};
}
std::vector<std::string> StartCommand() { return {"<Command Name=\"START\"/>"}; }

// A cell database, a folder of programs and a simulator on a loopback address of its own.
// The base folder is the cell's, so no setting of this computer decides the password.
class TSimFixture : public ::testing::Test {
protected:
  // Machine paths under FilePath are mapped onto programs_, which holds two programs. secret.nc is
  // written beside that folder, so the select cases can check that ".." cannot reach it. The
  // Prepare program is named under MacroPath. Keep-alive and row periods of one minute stay out of
  // the way unless a test shortens them.
  TSimFixture() {
    programs_ = cell_.Folder() + "programs/";
    std::filesystem::create_directories(programs_);
    for (const char* name : {"part1.nc", "a&b.nc"}) std::ofstream(programs_ + name) << "G92\n";
    std::ofstream(cell_.Folder() + "secret.nc") << "outside the program folder\n";
    settings_.Host = PickLoopbackHost();
    settings_.MachineName = "Sim 1";
    settings_.FilePath = "D:\\Programs";
    settings_.ProgramFolder = programs_;
    settings_.MacroPath = "D:\\Macros\\";
    settings_.Prepare = "Prepare.nc";
    settings_.KeepAliveMs = 60'000;
    settings_.RowEveryMs = 60'000;
    settings_.RunMs = 300;
  }

  // Reads settings_ at the time of the call, so a test changes its settings before starting the
  // simulator. The fixture owns the simulator, which is destroyed first when the fixture is torn
  // down.
  TMachineSim& StartSim() {
    sim_ = std::make_unique<TMachineSim>(
        settings_, clock_, std::make_unique<TDatabaseBroadcastSink>(cell_.OpenDatabase("Sim")));
    sim_->Start();
    return *sim_;
  }

  // Opens a connection to the port of the given kind. When the machine refuses connections this
  // throws asio::system_error, which LoggedInOnceListening relies on.
  std::unique_ptr<TModuleLine> Line(TPortKind kind) {
    return std::make_unique<TModuleLine>(settings_.Host, kind == TPortKind::Supervision
                                                             ? settings_.SupervisionPort
                                                             : settings_.ControlPort);
  }

  // Logs in with the port's own level and the default password. It uses EXPECT rather than ASSERT,
  // so the line is returned even when the login was refused.
  std::unique_ptr<TModuleLine> LoggedIn(TPortKind kind) {
    auto line = Line(kind);
    line->Login(kind == TPortKind::Supervision ? kSupervisionLevel : kControlLevel);
    const std::optional<std::string> reply = line->Next();
    EXPECT_TRUE(reply && Has(*reply, "<LOGIN_END><Result>OK</Result>")) << reply.value_or("none");
    return line;
  }

  // Members are built in this order. The base-folder variable needs cell_'s folder, and both
  // variables are set before any StartSim call. The password variable is removed so that only the
  // cell's files decide the password. Teardown runs in reverse: the simulator goes first, then the
  // variables are restored.
  TTempCell cell_;
  TEnvVar base_{"MARROWBY_BASE", cell_.Folder().c_str()};
  TEnvVar password_{"ZORVANE_MACHINE_PASSWORD", nullptr};
  // A fixed date-time, whose text the broadcast-row test compares against.
  TManualClock clock_{EncodeDateTime(2024, 4, 3, 7, 5, 9)};
  std::string programs_;
  TMachineSimSettings settings_;
  std::unique_ptr<TMachineSim> sim_;
};

// --- login and status ---------------------------------------------------------------------

using MachineSimLogin = TSimFixture;

// Each transcript entry starts with the port's letter, S or C. The declaration is joined to the
// body with a space, and the password is masked. The transcript file must hold the same lines.
TEST_F(MachineSimLogin, BothPortsAcceptTheLoginAndTheTranscriptHidesThePassword) {
  settings_.TranscriptFile = cell_.Folder() + "transcript.txt";
  TMachineSim& sim = StartSim();
  auto supervision = LoggedIn(TPortKind::Supervision);
  auto control = LoggedIn(TPortKind::Control);
  EXPECT_TRUE(sim.LoggedIn(TPortKind::Supervision));
  EXPECT_TRUE(sim.LoggedIn(TPortKind::Control));

  supervision->Send(StatusRequest());
  std::optional<std::string> reply = supervision->Next();
  ASSERT_TRUE(reply);
  // A reply is the declaration, a CR LF, the body, and a closing 0x03 byte that ends the document.
  EXPECT_EQ(*reply,
            "<?xml version=\"1.0\"?>\r\n<STATUS_RQ_END><Result>OK</Result><MachineState>CLEAR"
            "</MachineState><Alarm>False</Alarm></STATUS_RQ_END>\x03");
  // The next status reply must report the changed state.
  sim.SetMachineState(kStateSuspend);
  supervision->Send(StatusRequest());
  reply = supervision->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, "<MachineState>SUSPEND</MachineState>")) << *reply;

  const std::vector<std::string> expected = {
      "S <?xml version=\"1.0\"?><LOGIN>  <Password>********</Password>  "
      "<ProtocolLevelSupervision>2</ProtocolLevelSupervision></LOGIN>",
      "C <?xml version=\"1.0\"?><LOGIN>  <Password>********</Password>  "
      "<ProtocolLevelControl>2</ProtocolLevelControl></LOGIN>",
      "S <?xml version=\"1.0\"?><STATUS_RQ/>", "S <?xml version=\"1.0\"?><STATUS_RQ/>"};
  EXPECT_EQ(sim.Transcript(), expected);
  std::ifstream file(settings_.TranscriptFile);
  std::vector<std::string> written;
  for (std::string line; std::getline(file, line);) written.push_back(line);
  EXPECT_EQ(written, expected);
}

struct TRefusedLogin {
  const char* Case;
  TPortKind Kind;
  const char* LevelElement;
  const char* Password;
  int Level;
  int Code;
};

// Every refused login gets an ERROR reply with its code, then its line is closed, and the
// simulator counts no module as connected on that port. The final loop checks that no password
// text ever reaches the transcript, using a prefix shared by the passwords tried.
TEST_F(MachineSimLogin, RefusedLoginsAreAnsweredWithAnErrorAndTheLineClosed) {
  TMachineSim& sim = StartSim();
  // The wrong-password case differs from the password used in the later cases only by a letter's
  // case. A supervision level element sent on the control port is refused as a protocol-level
  // error, not as an unknown element.
  const TRefusedLogin cases[] = {
      {"wrong password", TPortKind::Supervision, kSupervisionLevel, "quillmoT", 2,
       kErrorWrongPassword},
      {"empty password", TPortKind::Control, kControlLevel, "", 2, kErrorWrongPassword},
      {"the other port's level", TPortKind::Control, kSupervisionLevel, "quillmot", 2,
       kErrorProtocolLevel},
      {"level above the machine's", TPortKind::Supervision, kSupervisionLevel, "quillmot", 4,
       kErrorProtocolLevel},
  };
  for (const TRefusedLogin& c : cases) {
    SCOPED_TRACE(c.Case);
    auto line = Line(c.Kind);
    line->Login(c.LevelElement, c.Password, c.Level);
    const std::optional<std::string> reply = line->Next();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(Has(*reply, "<LOGIN_END><Result>ERROR</Result>" + Code(c.Code))) << *reply;
    EXPECT_TRUE(line->WaitClosed());
    EXPECT_FALSE(sim.ModuleConnected(c.Kind));
  }
  for (const std::string& entry : sim.Transcript()) EXPECT_FALSE(Has(entry, "quillmo")) << entry;
}

// The cell's ORV/ORV.ini, found through the base folder the fixture points at the cell, sets the
// password. The default login is then refused and the ini's word is accepted.
TEST_F(MachineSimLogin, ThePasswordIsTheCellsSetting) {
  std::filesystem::create_directories(cell_.Folder() + "ORV");
  std::ofstream(cell_.Folder() + "ORV/ORV.ini") << "[Security]\nMachine Password=ini-word\n";
  StartSim();
  auto refused = Line(TPortKind::Control);
  refused->Login(kControlLevel);
  const std::optional<std::string> reply = refused->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, Code(kErrorWrongPassword))) << *reply;

  auto accepted = Line(TPortKind::Control);
  accepted->Login(kControlLevel, "ini-word");
  const std::optional<std::string> ok = accepted->Next();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(Has(*ok, "<LOGIN_END><Result>OK</Result>")) << *ok;
}

// Before login, a well-formed request gets a not-logged-in error. An unclosed element gets a
// not-XML error. Neither closes the line.
TEST_F(MachineSimLogin, MessagesBeforeLoginAndTextThatIsNoXmlAreRefused) {
  TMachineSim& sim = StartSim();
  auto line = Line(TPortKind::Supervision);
  line->Send(StatusRequest());
  std::optional<std::string> reply = line->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, "<STATUS_RQ_END><Result>ERROR</Result>" + Code(kErrorNotLoggedIn)))
      << *reply;
  line->Send({"<STATUS_RQ>"});
  reply = line->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, Code(kErrorNotXml))) << *reply;
  // The line stays open for a proper login.
  line->Login(kSupervisionLevel);
  reply = line->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, "<Result>OK</Result>")) << *reply;
  EXPECT_TRUE(sim.LoggedIn(TPortKind::Supervision));
}

// --- program selection and runs -----------------------------------------------------------

using MachineSimCommands = TSimFixture;

struct TSelectCase {
  const char* Path;
  int Code;  // 0: selected
};

// A path is selected only when it lies directly in FilePath and names an existing file, or when it
// is MacroPath plus Prepare. A path with "..", a forward slash, or no file name is refused as a
// bad file name. This holds even when the path would resolve to an existing file, inside the
// folder or beside it.
TEST_F(MachineSimCommands, SelectAcceptsOnlyProgramsOfItsFolderAndThePrepareProgram) {
  StartSim();
  auto control = LoggedIn(TPortKind::Control);
  const TSelectCase cases[] = {
      {"D:\\Programs\\part1.nc", 0},
      {"D:\\Programs\\a&b.nc", 0},  // sent escaped, compared unescaped
      {"D:\\Macros\\Prepare.nc", 0},
      {"D:\\Programs\\missing.nc", kErrorProgramNotFound},
      {"E:\\Elsewhere\\part1.nc", kErrorProgramNotFound},
      {"D:\\Macros\\Other.nc", kErrorProgramNotFound},
      {"D:\\Programs\\..\\secret.nc", kErrorBadFileName},  // exists beside the folder
      {"D:\\Programs\\x\\..\\part1.nc", kErrorBadFileName},
      {"D:\\Programs\\sub/part1.nc", kErrorBadFileName},
      {"D:\\Programs\\", kErrorBadFileName},
  };
  // An accepted path gets a bare OK. A refused one gets ERROR with its code and an error message.
  for (const TSelectCase& c : cases) {
    SCOPED_TRACE(c.Path);
    control->Send(SelectCommand(c.Path));
    const std::optional<std::string> reply = control->Next();
    ASSERT_TRUE(reply);
    if (c.Code == 0) {
      EXPECT_TRUE(Has(*reply, "<SELECT_END><Result>OK</Result></SELECT_END>")) << *reply;
    } else {
      EXPECT_TRUE(Has(*reply, "<SELECT_END><Result>ERROR</Result>" + Code(c.Code))) << *reply;
      EXPECT_TRUE(Has(*reply, "<ErrorMessage>")) << *reply;
    }
  }
  // The last SELECT failed, so nothing is selected any more.
  control->Send(StartCommand());
  // The last case failed after earlier successes, so this shows that a failed SELECT also clears
  // the earlier selection.
  const std::optional<std::string> reply = control->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, "<START_END><Result>ERROR</Result>" + Code(kErrorNoProgramSelected)))
      << *reply;
}

// SELECT belongs to the control port and status requests belong to the supervision port. Each one
// sent on the other port is answered as an unknown command.
TEST_F(MachineSimCommands, CommandsOnTheWrongPortAreUnknown) {
  StartSim();
  auto supervision = LoggedIn(TPortKind::Supervision);
  auto control = LoggedIn(TPortKind::Control);
  supervision->Send(SelectCommand("D:\\Programs\\part1.nc"));
  std::optional<std::string> reply = supervision->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, "<SELECT_END><Result>ERROR</Result>" + Code(kErrorUnknownCommand)))
      << *reply;
  control->Send(StatusRequest());
  reply = control->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, Code(kErrorUnknownCommand))) << *reply;
}

struct TRunCase {
  const char* Path;
  std::vector<std::string> Documents;  // what follows START, in order
};

// A 1.5 s run leaves time to ask for the status while the program runs. A part program reports a
// cycle-start message, then JOB END, then the execution end. The Prepare program reports HOME and
// has no JOB END step.
TEST_F(MachineSimCommands, ARunReportsItsStartItsMachineMessagesAndItsEnd) {
  settings_.RunMs = 1500;
  TMachineSim& sim = StartSim();
  auto supervision = LoggedIn(TPortKind::Supervision);
  auto control = LoggedIn(TPortKind::Control);
  const std::string cycleStart =
      "<MachineMessage><Number>4501</Number><Gravity2>W</Gravity2><text_english>CYCLE START"
      "</text_english></MachineMessage>";
  const TRunCase cases[] = {
      {"D:\\Programs\\part1.nc",
       {"<START_END><Result>OK</Result></START_END>",
        "<Report><ExecutionStart/><Result>OK</Result></Report>", cycleStart,
        "<text_english>JOB END</text_english>", "<Report><ExecutionEnd/>"}},
      {"D:\\Macros\\Prepare.nc",
       {"<START_END><Result>OK</Result></START_END>", "<ExecutionStart/>",
        "<Number>4501</Number><Gravity2>W</Gravity2><text_english>HOME</text_english>",
        "<ExecutionEnd/>"}},
  };
  for (const TRunCase& c : cases) {
    SCOPED_TRACE(c.Path);
    control->Send(SelectCommand(c.Path));
    std::optional<std::string> reply = control->Next();
    ASSERT_TRUE(reply && Has(*reply, "<Result>OK</Result>")) << reply.value_or("none");
    control->Send(StartCommand());
    for (size_t i = 0; i < c.Documents.size(); ++i) {
      reply = control->Next();
      ASSERT_TRUE(reply) << "document " << i << " missing";
      EXPECT_TRUE(Has(*reply, c.Documents[i])) << *reply;
      // Right after START_END the run has just begun, so the status request lands well within its
      // 1.5 s.
      if (i == 0) {
        // While the program runs the machine says so.
        supervision->Send(StatusRequest());
        const std::optional<std::string> status = supervision->Next();
        ASSERT_TRUE(status);
        EXPECT_TRUE(Has(*status, "<MachineState>RUN</MachineState>")) << *status;
      }
    }
    // Once the execution end has been read, the machine must already be clear and no program
    // running.
    EXPECT_EQ(sim.MachineState(), kStateClear);
    EXPECT_FALSE(sim.ProgramRunning());
  }
}

// SendState changes the state and also pushes a Report on the supervision line. A suspended run
// stays running and ends once the state is RUN again. The state may clear only after JOB END is
// sent, so the test waits for it.
TEST_F(MachineSimCommands, ASuspendedRunGoesOnWhenTheMachineRunsAgain) {
  settings_.RunMs = 500;
  TMachineSim& sim = StartSim();
  auto supervision = LoggedIn(TPortKind::Supervision);
  auto control = LoggedIn(TPortKind::Control);
  control->Send(SelectCommand("D:\\Programs\\part1.nc"));
  ASSERT_TRUE(control->Next());
  control->Send(StartCommand());
  ASSERT_TRUE(control->Next());  // START_END
  sim.SendState(kStateSuspend);
  std::optional<std::string> report = supervision->Next();
  ASSERT_TRUE(report);
  EXPECT_TRUE(Has(*report, "<Report><State>SUSPEND</State></Report>")) << *report;
  EXPECT_EQ(sim.MachineState(), kStateSuspend);
  EXPECT_TRUE(sim.ProgramRunning());

  sim.SendState(kStateRun);
  report = supervision->Next();
  ASSERT_TRUE(report);
  EXPECT_TRUE(Has(*report, "<State>RUN</State>")) << *report;
  std::optional<std::string> document;
  do {
    document = control->Next();
    ASSERT_TRUE(document) << "the run never ended";
  } while (!Has(*document, "JOB END"));
  EXPECT_TRUE(sim.WaitForState(kStateClear, 10s));
}

// --- keep-alive and the broadcast row -----------------------------------------------------

using MachineSimKeepAlive = TSimFixture;

// With a 100 ms period, each logged-in line soon receives a KEEP_ALIVE query. The acknowledgement
// is recorded on a simulator thread, so WaitForTranscript polls until the last entry is that
// port's ACK.
TEST_F(MachineSimKeepAlive, QueriesGoToBothLinesAndTheAcknowledgementsAreRecorded) {
  settings_.KeepAliveMs = 100;
  TMachineSim& sim = StartSim();
  for (const TPortKind kind : {TPortKind::Supervision, TPortKind::Control}) {
    auto line = LoggedIn(kind);
    const std::optional<std::string> query = line->Next(10s, true);
    ASSERT_TRUE(query);
    EXPECT_EQ(*query, "<?xml version=\"1.0\"?>\r\n<KEEP_ALIVE/>\x03");
    line->Send({"<KEEP_ALIVE_ACK/>"});
    const std::string expected =
        std::string(KindLetter(kind)) + " <?xml version=\"1.0\"?><KEEP_ALIVE_ACK/>";
    EXPECT_TRUE(sim.WaitForTranscript(
        [&](const std::vector<std::string>& lines) {
          return !lines.empty() && lines.back() == expected;
        },
        10s));
  }
}

using MachineSimRow = TSimFixture;

// A row for another machine is inserted first; it must be left untouched. Advancing the clock and
// changing the control mode must then show up in the same single row for this machine, so the
// table still holds two rows.
TEST_F(MachineSimRow, TheRowCarriesTheClocksTimeAndIsUpdatedInPlace) {
  cell_.Db().Execute("insert into VelquantisBroadcast values('Other', 'then', '<x/>')");
  settings_.RowEveryMs = 50;
  TMachineSim& sim = StartSim();
  // Start has written the first row before it returned.
  const std::string firstTime = IsoDateTimeText(clock_.Now());
  EXPECT_EQ(QueryText(cell_.Db(), "select Received from VelquantisBroadcast where Machine = ?",
                      {std::string("Sim 1")}),
            firstTime);
  EXPECT_EQ(QueryText(cell_.Db(), "select Message from VelquantisBroadcast where Machine = ?",
                      {std::string("Sim 1")}),
            "<?xml version=\"1.0\"?><Broadcast><ControlMode>FULL_REMOTE</ControlMode><MachineState>"
            "CLEAR</MachineState><CommunicationProtocolLevelMax>3</CommunicationProtocolLevelMax>"
            "</Broadcast>");

  clock_.Advance(71'000);
  sim.SetControlMode("LOCAL");
  const int written = sim.RowsWritten();
  // Two more rows are awaited, not one. A row already being built when RowsWritten was read may
  // predate the mode change, but the second must follow it.
  ASSERT_TRUE(sim.WaitForRows(written + 2, 10s));
  EXPECT_EQ(QueryInt(cell_.Db(), "select count(*) from VelquantisBroadcast"), 2);
  EXPECT_EQ(QueryText(cell_.Db(), "select Received from VelquantisBroadcast where Machine = ?",
                      {std::string("Sim 1")}),
            IsoDateTimeText(clock_.Now()));
  EXPECT_NE(IsoDateTimeText(clock_.Now()), firstTime);
  EXPECT_TRUE(Has(QueryText(cell_.Db(), "select Message from VelquantisBroadcast where Machine = ?",
                            {std::string("Sim 1")}),
                  "<ControlMode>LOCAL</ControlMode>"));
  EXPECT_EQ(QueryText(cell_.Db(), "select Received from VelquantisBroadcast where Machine = ?",
                      {std::string("Other")}),
            "then");
}

// --- faults -------------------------------------------------------------------------------

using MachineSimFaults = TSimFixture;

// After SplitNextReply, the first read holds no 0x03, so the reply is incomplete. The second part
// must come at least 1.5 s later. The next reply arrives whole again.
TEST_F(MachineSimFaults, ASplitReplyArrivesInTwoPartsMoreThanTheQuietPeriodApart) {
  TMachineSim& sim = StartSim();
  auto supervision = LoggedIn(TPortKind::Supervision);
  sim.SplitNextReply();
  supervision->Send(StatusRequest());
  ASSERT_EQ(supervision->ReadSome(10s), TModuleLine::TRead::Data);
  const auto firstPart = std::chrono::steady_clock::now();
  EXPECT_FALSE(Has(supervision->Pending(), "\x03")) << "the first part holds the whole reply";
  const std::optional<std::string> reply = supervision->Next();
  const auto secondPart = std::chrono::steady_clock::now();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, "<STATUS_RQ_END><Result>OK</Result>")) << *reply;
  // The module's receive thread ends a burst after 1.5 s of quiet: the parts must be two.
  EXPECT_GE(secondPart - firstPart, 1500ms);

  // Only the next reply is split.
  supervision->Send(StatusRequest());
  ASSERT_EQ(supervision->ReadSome(10s), TModuleLine::TRead::Data);
  EXPECT_TRUE(Has(supervision->Pending(), "</STATUS_RQ_END>\x03")) << supervision->Pending();
}

// While the simulator stops reading, the test writes whole batches of 1000 acks without blocking
// until the socket backs up, capped at 256 MiB. It then checks that every ack arrives once reading
// resumes.
TEST_F(MachineSimFaults, AMachineThatStopsReadingBacksUpTheModulesWritesAndLosesNothing) {
  TMachineSim& sim = StartSim();
  auto control = LoggedIn(TPortKind::Control);
  const std::size_t recordedBefore = sim.Transcript().size();
  sim.StopReading(true);

  const std::string ack = WireBytes(MessageLines({"<KEEP_ALIVE_ACK/>"}));
  std::string batch;
  for (int i = 0; i < 1000; ++i) batch += ack;
  control->Socket().non_blocking(true);
  std::size_t sent = 0;
  // Tracks the position in the current batch, wrapping at the batch's end. For example, blocking
  // 2.5 batches in leaves it at half a batch.
  std::size_t offset = 0;  // into the batch being written
  bool backedUp = false;
  const std::size_t cap = std::size_t{256} * 1024 * 1024;
  while (!backedUp && sent < cap) {
    asio::error_code ec;
    const std::size_t n = control->Socket().write_some(
        asio::buffer(batch.data() + offset, batch.size() - offset), ec);
    if (ec == asio::error::would_block) {
      backedUp = true;
    } else {
      ASSERT_FALSE(ec) << ec.message();
      sent += n;
      offset = (offset + n) % batch.size();
    }
  }
  ASSERT_TRUE(backedUp) << "the writes never backed up";
  // Fewer acks than were sent are recorded at this point, so the simulator really stopped reading.
  EXPECT_LT(sim.Transcript().size(), recordedBefore + sent / ack.size());

  // Reading again, every message written arrives.
  sim.StopReading(false);
  control->Socket().non_blocking(false);
  // Finishing the partly written batch makes sent a whole number of acks. With the example above,
  // 2.5 batches become 3, which is 3000 acks.
  if (offset != 0) {
    asio::write(control->Socket(), asio::buffer(batch.data() + offset, batch.size() - offset));
    sent += batch.size() - offset;
  }
  const std::size_t expected = recordedBefore + sent / ack.size();
  EXPECT_TRUE(sim.WaitForTranscript(
      [&](const std::vector<std::string>& lines) { return lines.size() >= expected; }, 60s));
  const std::vector<std::string> lines = sim.Transcript();
  EXPECT_EQ(lines.size(), expected);
  EXPECT_EQ(lines.back(), "C <?xml version=\"1.0\"?><KEEP_ALIVE_ACK/>");
}

// Dropping the control line leaves supervision working. A new control connection is accepted but
// must log in again. A second supervision connection closes the first.
TEST_F(MachineSimFaults, ADroppedLineClosesOnlyThatConnectionAndANewOneMustLogIn) {
  TMachineSim& sim = StartSim();
  auto supervision = LoggedIn(TPortKind::Supervision);
  auto control = LoggedIn(TPortKind::Control);
  sim.DropLine(TPortKind::Control);
  EXPECT_FALSE(sim.ModuleConnected(TPortKind::Control));
  EXPECT_TRUE(control->WaitClosed());
  supervision->Send(StatusRequest());
  ASSERT_TRUE(supervision->Next());

  auto again = Line(TPortKind::Control);
  again->Send(StartCommand());
  const std::optional<std::string> reply = again->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, Code(kErrorNotLoggedIn))) << *reply;
  EXPECT_TRUE(sim.ModuleConnected(TPortKind::Control));

  // A second connection to a port replaces the first.
  auto replacement = LoggedIn(TPortKind::Supervision);
  EXPECT_TRUE(supervision->WaitClosed());
  replacement->Send(StatusRequest());
  ASSERT_TRUE(replacement->Next());
}

// EndRunDisconnected closes both lines. While off the line, connections are accepted and closed at
// once. The end of the run is not kept for the next connection, so the new control line receives
// nothing within 500 ms.
TEST_F(MachineSimFaults, AProgramThatEndsOffTheLineIsNeverReported) {
  settings_.RunMs = 3000;
  TMachineSim& sim = StartSim();
  auto supervision = LoggedIn(TPortKind::Supervision);
  auto control = LoggedIn(TPortKind::Control);
  control->Send(SelectCommand("D:\\Programs\\part1.nc"));
  ASSERT_TRUE(control->Next());
  control->Send(StartCommand());
  ASSERT_TRUE(control->Next());  // START_END
  ASSERT_TRUE(sim.EndRunDisconnected());
  EXPECT_TRUE(supervision->WaitClosed());
  EXPECT_TRUE(control->WaitClosed());
  // Off the line the machine takes connections and closes them at once.
  auto early = Line(TPortKind::Control);
  EXPECT_TRUE(early->WaitClosed());

  ASSERT_TRUE(sim.WaitForState(kStateClear, 20s));
  EXPECT_FALSE(sim.ProgramRunning());
  auto later = LoggedIn(TPortKind::Control);
  auto status = LoggedIn(TPortKind::Supervision);
  status->Send(StatusRequest());
  const std::optional<std::string> reply = status->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, "<MachineState>CLEAR</MachineState>")) << *reply;
  EXPECT_FALSE(later->Next(500ms)) << "the end of a run was kept for a later connection";
}

// FailNextCommand answers with the given code and an XML-escaped message, and the failed SELECT
// selects nothing. IgnoreNextCommand leaves the first SELECT unanswered, so the first reply read
// belongs to the second SELECT.
TEST_F(MachineSimFaults, FailedAndIgnoredCommandsHaveNoEffect) {
  TMachineSim& sim = StartSim();
  auto control = LoggedIn(TPortKind::Control);
  sim.FailNextCommand(4711, "Wire <broken>");
  control->Send(SelectCommand("D:\\Programs\\part1.nc"));
  std::optional<std::string> reply = control->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply,
                  "<SELECT_END><Result>ERROR</Result><ErrorCode>4711</ErrorCode>"
                  "<ErrorMessage>Wire &lt;broken&gt;</ErrorMessage>"))
      << *reply;
  control->Send(StartCommand());
  reply = control->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, Code(kErrorNoProgramSelected))) << "the failed SELECT selected";

  // The ignored SELECT would have been refused; the first answer is the next one's.
  sim.IgnoreNextCommand();
  control->Send(SelectCommand("D:\\Programs\\missing.nc"));
  control->Send(SelectCommand("D:\\Programs\\part1.nc"));
  reply = control->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, "<SELECT_END><Result>OK</Result>")) << *reply;
}

// RaiseAlarmMessage reports the message on the control line and sets the alarm that the status
// then shows. SendAlarm and SendEvent each push a Report on the supervision line.
TEST_F(MachineSimFaults, AlarmsAndStopEventsAreReportedAndTheStatusFollows) {
  TMachineSim& sim = StartSim();
  auto supervision = LoggedIn(TPortKind::Supervision);
  auto control = LoggedIn(TPortKind::Control);
  sim.RaiseAlarmMessage(2010, "E", "WIRE BREAK");
  std::optional<std::string> report = control->Next();
  ASSERT_TRUE(report);
  EXPECT_TRUE(Has(*report,
                  "<MachineMessage><Number>2010</Number><Gravity2>E</Gravity2>"
                  "<text_english>WIRE BREAK</text_english></MachineMessage>"))
      << *report;
  supervision->Send(StatusRequest());
  report = supervision->Next();
  ASSERT_TRUE(report);
  EXPECT_TRUE(Has(*report, "<Alarm>True</Alarm>")) << *report;

  sim.SendAlarm(false);
  report = supervision->Next();
  ASSERT_TRUE(report);
  EXPECT_TRUE(Has(*report, "<Report><Alarm>False</Alarm></Report>")) << *report;
  sim.SendEvent("PROGRAMMEDSTOP");
  report = supervision->Next();
  ASSERT_TRUE(report);
  EXPECT_TRUE(Has(*report, "<Report><Event Type=\"PROGRAMMEDSTOP\"/></Report>")) << *report;
}

// Garbage without a declaration, an element left unclosed, and a 100 000-level document each still
// arrive as one framed document. The endless stream is read until 3 MiB (3 145 728 bytes). Needing
// more than 1000 documents means each averages under about 3.1 KB.
TEST_F(MachineSimFaults, BadDocumentsAndTheEndlessStreamAreFramedLikeAnyOther) {
  TMachineSim& sim = StartSim();
  auto control = LoggedIn(TPortKind::Control);
  sim.SendGarbage(TPortKind::Control);
  std::optional<std::string> text = control->Next();
  ASSERT_TRUE(text);
  EXPECT_FALSE(Has(*text, "<?xml")) << *text;
  sim.SendBrokenXml(TPortKind::Control);
  text = control->Next();
  ASSERT_TRUE(text);
  EXPECT_TRUE(Has(*text, "<STATUS_RQ_END>") && !Has(*text, "</STATUS_RQ_END>")) << *text;
  sim.SendDeepXml(TPortKind::Control, 100'000);
  text = control->Next();
  ASSERT_TRUE(text);
  EXPECT_GT(text->size(), std::size_t{700'000});

  sim.StartEndlessStream(TPortKind::Control);
  std::size_t documents = 0;
  std::size_t bytes = 0;
  while (bytes < std::size_t{3} * 1024 * 1024) {
    text = control->Next();
    ASSERT_TRUE(text) << "the stream stopped after " << bytes << " bytes";
    EXPECT_TRUE(Has(*text, "<Filler>"));
    bytes += text->size();
    ++documents;
  }
  sim.StopEndlessStream();
  EXPECT_GT(documents, std::size_t{1000});
}

// --- faults a fault plan draws ------------------------------------------------------------

class MachineSimPlanFaults : public TSimFixture {
protected:
  // A line logged in on that port once the machine listens again; none after 10 s.
  std::unique_ptr<TModuleLine> LoggedInOnceListening(TPortKind kind) {
    // Retries every 50 ms while connecting throws. It returns null once 10 s have passed.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        return LoggedIn(kind);
      } catch (const asio::system_error&) {
        std::this_thread::sleep_for(50ms);
      }
    }
    return nullptr;
  }
};

// RefuseConnections closes the open line and makes connecting throw. After 800 ms a login succeeds
// again.
TEST_F(MachineSimPlanFaults, ARefusingMachineTakesNoConnectionUntilItsTimeHasPassed) {
  TMachineSim& sim = StartSim();
  auto control = LoggedIn(TPortKind::Control);
  sim.RefuseConnections(800ms);
  EXPECT_TRUE(control->WaitClosed());
  EXPECT_THROW(Line(TPortKind::Control), asio::system_error);
  std::unique_ptr<TModuleLine> again = LoggedInOnceListening(TPortKind::Control);
  ASSERT_TRUE(again) << "the machine never listened again";
  EXPECT_TRUE(sim.LoggedIn(TPortKind::Control));
}

// A one-minute run is still going when Restart is called. The restart closes the line and leaves
// no run, a clear state, and no selection, so START after logging in again finds no program.
TEST_F(MachineSimPlanFaults, ARestartLosesTheRunningProgramAndTheSelection) {
  settings_.RunMs = 60'000;
  TMachineSim& sim = StartSim();
  auto control = LoggedIn(TPortKind::Control);
  control->Send(SelectCommand("D:\\Programs\\part1.nc"));
  ASSERT_TRUE(control->Next());
  control->Send(StartCommand());
  ASSERT_TRUE(control->Next());
  ASSERT_TRUE(sim.ProgramRunning());
  sim.Restart(300ms);
  EXPECT_TRUE(control->WaitClosed());
  EXPECT_FALSE(sim.ProgramRunning());
  EXPECT_EQ(sim.MachineState(), kStateClear);
  std::unique_ptr<TModuleLine> again = LoggedInOnceListening(TPortKind::Control);
  ASSERT_TRUE(again);
  again->Send(StartCommand());
  const std::optional<std::string> reply = again->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, Code(kErrorNoProgramSelected))) << *reply;
}

// The held-back reply is absent for 300 ms, then arrives within the later Next. RepeatNextJobEnd
// makes JOB END come twice, 200 ms apart, and the program is not running afterwards.
TEST_F(MachineSimPlanFaults, AHeldBackReplyAndARepeatedJobEnd) {
  TMachineSim& sim = StartSim();
  auto control = LoggedIn(TPortKind::Control);
  sim.DelayNextReply(800ms);
  control->Send(SelectCommand("D:\\Programs\\part1.nc"));
  EXPECT_FALSE(control->Next(300ms)) << "the reply was not held back";
  std::optional<std::string> reply = control->Next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Has(*reply, "<SELECT_END><Result>OK</Result>")) << *reply;

  sim.RepeatNextJobEnd(200ms);
  control->Send(StartCommand());
  int jobEnds = 0;
  while (jobEnds < 2 && (reply = control->Next(3s))) jobEnds += Has(*reply, "JOB END");
  EXPECT_EQ(jobEnds, 2);
  EXPECT_FALSE(sim.ProgramRunning());
}

// ResetAfterBurst counts the control module as disconnected at once. Reading until any error must
// then end in connection_reset, not in end of file.
TEST_F(MachineSimPlanFaults, ALineResetFollowsAKeepAliveQuery) {
  TMachineSim& sim = StartSim();
  auto control = LoggedIn(TPortKind::Control);
  sim.ResetAfterBurst(TPortKind::Control);
  EXPECT_FALSE(sim.ModuleConnected(TPortKind::Control));
  // The query may be gone with the reset; the line ends in a reset, not in an orderly close.
  asio::error_code ec;
  std::array<char, 1024> buffer{};
  while (!ec) control->Socket().read_some(asio::buffer(buffer), ec);
  EXPECT_EQ(ec, asio::error::connection_reset) << ec.message();
}

}  // namespace
}  // namespace zv::sim
