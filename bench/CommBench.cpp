// What the machine's messages cost a unit: how many the message handler gets through per
// second over the mix a running machine sends, beside pugixml parsing the same documents
// alone; and how long a job's end takes from the machine's JOB END to the clean-up that
// follows it, over the real receive path (sockets on loopback, receive threads, heartbeat);
// and what floods from the machine leave behind in memory.
#include "BenchCell.h"
#include "comm/VelquantisComm.h"
#include "comm/VqFraming.h"
#include "db/DataMod.h"
#include "db/DbAccess.h"
#include "jobs/JobInfo.h"
#include "platform/Clock.h"
#include "unit/Inst.h"
#include "unit/Locks.h"
#include "unit/PulseThread.h"

#include <benchmark/benchmark.h>
#include <asio.hpp>
#include <pugixml.hpp>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zv {
namespace {

using bench::kJobType;
using bench::TBaseFolder;
using bench::TBenchCell;
using Clock = std::chrono::steady_clock;

constexpr int16_t kCell = 1;
constexpr int16_t kUnit = 1;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A message as the machine puts it on the line: the declaration, the document, ETX.
std::string OnTheLine(const std::string& document) {
  return std::string(kXmlDeclaration) + "\r\n" + document + kEtx;
}

// A unit's settings with every value it needs before it goes on line; `host` is where its
// machine listens.
void Configure(TProperties& p, const std::string& host, bool demo) {
  p.LoadNumber = kUnit;
  p.DisplayNumber = kUnit;
  p.MachineName = "Wire 1";
  p.Chuck1Type = "A";
  p.Chuck2Type = "B";
  p.Host = host;
  p.Workgroup = "BENCH";
  p.FilePath = "D:\\Programs";
  p.MapNetworkDrive = false;
  p.MacroPath = "D:\\Macros\\";
  p.AccessSignal = 11;
  p.ArmInMachineSignal = 12;
  p.BadClampSignal = 13;
  p.DemoMode = demo;
}

// A cell for the unit, opened as Initialize opens it.
class TCommCell {
public:
  TCommCell() : cell_(TBaseFolder::ThisCell) {
    SetDM(&dm_);
    dm_.OpenDatabases(cell_.Folder(), cell_.Folder(), 0, 0);
  }
  ~TCommCell() { SetDM(nullptr); }
  TCommCell(const TCommCell&) = delete;
  TCommCell& operator=(const TCommCell&) = delete;

  TDatabase& Db() { return cell_.Db(); }
  TDM& Dm() { return dm_; }

  // A queued job of this unit's type, loaded as the unit's current job in `state`.
  void GiveJob(TInst& unit, int16_t job, TProcessState state) {
    Db().Execute("insert or ignore into PalletList (Pallet_Number, Chuck_Type) values(1, 'A')");
    Db().Execute(
        "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Job_Type, Part_Number, "
        "Command_File, Chuck_Number, Est_Seconds) values(?, 1, ?, ?, 'PART', 'PROG1', 1, '60')",
        {int64_t{job}, int64_t{job}, std::string(kJobType)});
    Db().Execute(
        "insert into JobList (Pallet_Number, Job_Number, Job_Status, Priority, [Order]) "
        "values(1, ?, ?, 'Normal', ?)",
        {int64_t{job}, int64_t{kJobStarted}, std::to_string(job)});
    auto info = std::make_unique<TJobInfo>(kCell, kUnit, "BENCH");
    info->Load(1, job);
    unit.JobTimes.Assigned = Now();
    unit.JobTimes.Start = Now();
    unit.JobTimes.StartMs = MonotonicMs();
    unit.Job = std::move(info);
    unit.MStatus().State = StateCode(state);
  }

private:
  TBenchCell cell_;
  TDM dm_;
};

// --- message handling beside parsing alone ---------------------------------------------------

struct TMessage {
  uint8_t Kind;
  std::string Text;
};

// What a machine sends while it runs a job, in the proportions it sends it: keep-alive
// queries on both connections most of all, the progress and warning messages of the run,
// replies to commands and the status reply, and a report as large as the machine's
// broadcast.
std::vector<TMessage> RunningMachineMix() {
  const std::string keepAlive = OnTheLine("<KEEP_ALIVE/>");
  auto machineMessage = [](int number, const std::string& text) {
    return OnTheLine("<MachineMessage>\r\n  <Number>" + std::to_string(number) +
                     "</Number>\r\n  <text_english>" + text +
                     "</text_english>\r\n  <Gravity1>I</Gravity1>\r\n  "
                     "<Gravity2>W</Gravity2>\r\n</MachineMessage>");
  };
  const std::string report =
      "<STATUS_RQ_END>\r\n  <Result>OK</Result>\r\n  <MachineType>ZORVANE</MachineType>\r\n"
      "  <MachineName>Wire 1</MachineName>\r\n  <PCName>EDM-01</PCName>\r\n"
      "  <MachineState>RUN</MachineState>\r\n  <ControlMode>FULL_REMOTE</ControlMode>\r\n"
      "  <SupervisionConnected>True</SupervisionConnected>\r\n"
      "  <ControlConnected>True</ControlConnected>\r\n"
      "  <RemoteControl_Suspended>False</RemoteControl_Suspended>\r\n"
      "  <Alarm>False</Alarm>\r\n  <MachineVersion>5.2.1</MachineVersion>\r\n"
      "  <HMIVersion>3.0.4</HMIVersion>\r\n  <CurrentExecutionJob>PROG1</CurrentExecutionJob>\r\n"
      "  <Wire>\r\n    <Name>Brass</Name>\r\n    <Diameter>0.25</Diameter>\r\n  </Wire>\r\n"
      "</STATUS_RQ_END>";
  return {
      {kSupervisionKind, keepAlive},
      {kControlKind, keepAlive},
      {kSupervisionKind, machineMessage(4501, "CYCLE START")},
      {kSupervisionKind, keepAlive},
      {kControlKind, keepAlive},
      {kSupervisionKind, machineMessage(2104, "Wire tension low")},
      {kControlKind, OnTheLine("<START_END><Result>OK</Result></START_END>")},
      {kSupervisionKind, OnTheLine(report)},
      {kSupervisionKind, machineMessage(2210, "Flushing pressure low")},
  };
}

// A demo unit running a job handles the mix, one burst per call as its beat does, on a
// database connection of its own as its heartbeat has; then pugixml parses the pieces of the
// same bursts alone. Counters: messages per second both ways, and the handler's rate over
// pugixml's.
void BM_HandleVqMessages(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  TCommCell cell;
  TInst unit(kCell, kUnit,
             [](TInst& owner) { return std::make_unique<TVelquantisComm>(owner.LinkOwner()); });
  Configure(unit.Props(), "127.0.0.1", true);
  unit.Status->Enabled = true;
  cell.GiveJob(unit, 1, TProcessState::RunningJob);
  auto& comm = static_cast<TVelquantisComm&>(*unit.Comm);
  TDatabase own(unit.SessionName(), cell.Dm().CellDatabaseParams());
  own.Open();
  TThreadDatabaseScope scope(own);

  const std::vector<TMessage> mix = RunningMachineMix();
  std::vector<std::string> documents;
  for (const TMessage& m : mix)
    for (const std::string& piece : SplitPieces(m.Text))
      if (!piece.empty()) documents.push_back(piece);

  double handleSeconds = 0;
  double parseSeconds = 0;
  std::size_t parsedDocuments = 0;
  for (auto _ : state) {
    const Clock::time_point handleStart = Clock::now();
    for (int r = 0; r < rounds; ++r) {
      for (const TMessage& m : mix) {
        comm.Messages().Push(m.Kind, m.Text);
        std::lock_guard lock(InstanceLock());
        comm.HandleVqMessages();
      }
    }
    const double handlePass = SecondsSince(handleStart);
    handleSeconds += handlePass;
    state.SetIterationTime(handlePass);

    const Clock::time_point parseStart = Clock::now();
    for (int r = 0; r < rounds; ++r) {
      for (const std::string& document : documents) {
        pugi::xml_document parsed;
        if (parsed.load_buffer(document.data(), document.size())) ++parsedDocuments;
      }
    }
    parseSeconds += SecondsSince(parseStart);
  }
  const double passes = static_cast<double>(state.iterations()) * rounds;
  if (parsedDocuments != static_cast<std::size_t>(passes) * documents.size())
    state.SkipWithError("a document of the mix is not XML");
  if (unit.State() != StateCode(TProcessState::RunningJob) || comm.Messages().Size() != 0)
    state.SkipWithError("the unit did not keep running its job through the mix");
  state.counters["handled_msgs_per_s"] = passes * static_cast<double>(mix.size()) / handleSeconds;
  state.counters["pugixml_docs_per_s"] =
      passes * static_cast<double>(documents.size()) / parseSeconds;
  state.counters["ratio"] =
      state.counters["handled_msgs_per_s"] / state.counters["pugixml_docs_per_s"];
}
BENCHMARK(BM_HandleVqMessages)
    ->Arg(200)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- from JOB END to the clean-up ------------------------------------------------------------

// The machine's two ports on a loopback address of their own. The unit's connections complete
// as soon as the ports listen; the machine then takes them, leaves what the unit writes
// (login, status request: a few hundred bytes) in the socket buffers, and writes what it is
// told to the supervision connection.
class TLoopbackMachine {
public:
  explicit TLoopbackMachine(const std::string& address)
      : supervisionPort_(io_, Endpoint(address, kSupervisionPort)),
        controlPort_(io_, Endpoint(address, kControlPort)) {}
  TLoopbackMachine(const TLoopbackMachine&) = delete;
  TLoopbackMachine& operator=(const TLoopbackMachine&) = delete;

  void Accept() {
    supervisionPort_.accept(supervision_);
    controlPort_.accept(control_);
  }
  void Send(const std::string& bytes) { asio::write(supervision_, asio::buffer(bytes)); }

private:
  static asio::ip::tcp::endpoint Endpoint(const std::string& address, uint16_t port) {
    return {asio::ip::make_address(address), port};
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor supervisionPort_;
  asio::ip::tcp::acceptor controlPort_;
  asio::ip::tcp::socket supervision_{io_};
  asio::ip::tcp::socket control_{io_};
};

// The machine connection with the two moments this benchmark looks at: each beat (the beat
// services the connection first) and the first clean-up that answers true.
class TTimedComm : public TVelquantisComm {
public:
  using TVelquantisComm::TVelquantisComm;

  void ServiceConnection() override {
    ++beats_;
    TVelquantisComm::ServiceConnection();
  }
  bool CleanUp() override {
    const bool done = TVelquantisComm::CleanUp();
    if (done) {
      std::lock_guard lock(mutex_);
      if (!cleanedAt_) {
        cleanedAt_ = Clock::now();
        beatsAtCleanUp_ = beats_.load();
      }
      cleaned_.notify_all();
    }
    return done;
  }
  int64_t Beats() const { return beats_.load(); }
  // When CleanUp first answered true and after how many beats (nullopt: not within `limit`).
  std::optional<std::pair<Clock::time_point, int64_t>> WaitForCleanUp(Clock::duration limit) {
    std::unique_lock lock(mutex_);
    if (!cleaned_.wait_for(lock, limit, [&] { return cleanedAt_.has_value(); }))
      return std::nullopt;
    return std::make_pair(*cleanedAt_, beatsAtCleanUp_);
  }

private:
  std::atomic<int64_t> beats_{0};
  std::mutex mutex_;
  std::condition_variable cleaned_;
  std::optional<Clock::time_point> cleanedAt_;
  int64_t beatsAtCleanUp_ = 0;
};

// A loopback address for this run's machine, away from the simulators' 127.0.0.N.
std::string MachineAddress() {
  const auto pid = static_cast<unsigned>(getpid());
  return "127.77." + std::to_string(pid / 250 % 250 + 1) + "." + std::to_string(pid % 250 + 1);
}

// A unit connected to its loopback machine; Comm is null when it could not connect. The unit
// goes before its machine.
struct TBenchUnit {
  std::unique_ptr<TLoopbackMachine> Machine;
  std::unique_ptr<TInst> Unit;
  TTimedComm* Comm = nullptr;
};

TBenchUnit ConnectedUnit(const std::string& address) {
  TBenchUnit bench;
  bench.Machine = std::make_unique<TLoopbackMachine>(address);
  bench.Unit = std::make_unique<TInst>(kCell, kUnit, [&bench](TInst& owner) {
    auto timed = std::make_unique<TTimedComm>(owner.LinkOwner());
    bench.Comm = timed.get();
    return timed;
  });
  Configure(bench.Unit->Props(), address, false);
  bench.Unit->Status->Enabled = true;
  bench.Comm->SetMachineField("ControlMode", "FULL_REMOTE");
  // Connecting runs beside the steps: they call again until the attempt has ended.
  for (int step = 0; step < 1000; ++step) {
    if (bench.Comm->Connect()) {
      bench.Machine->Accept();
      return bench;
    }
    if (!bench.Comm->ConnectPending()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bench.Comm = nullptr;
  return bench;
}

// A unit connected to its machine runs a job under its own heartbeat; the machine writes the
// job's last machine message (4501 JOB END) and then its ExecutionEnd report, close together
// as a real machine does. The time runs from that write until the unit's clean-up first
// answers true: the receive thread's quiet period, then the beat that handles the burst.
// Counter: the beats that began in that time.
void BM_JobEndToCleanUp(benchmark::State& state) {
  TCommCell cell;
  const std::string address = MachineAddress();
  const std::string jobEnd =
      OnTheLine(
          "<MachineMessage><Number>4501</Number><text_english>JOB END</text_english>"
          "<Gravity1>I</Gravity1><Gravity2>W</Gravity2></MachineMessage>") +
      OnTheLine("<Report><ExecutionEnd><Name>PROG1</Name></ExecutionEnd></Report>");
  int16_t job = 0;
  double beats = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TBenchUnit bench = ConnectedUnit(address);
    if (!bench.Comm) {
      state.SkipWithError("the unit could not connect to its machine");
      break;
    }
    auto& [machine, unit, comm] = bench;
    cell.GiveJob(*unit, ++job, TProcessState::RunningJob);
    {
      // The machine took the job's START: its JOB END counts.
      std::lock_guard lock(InstanceLock());
      comm->HandleProgramMessages(std::string(kXmlDeclaration) +
                                  "<Report><ExecutionStart/></Report>");
    }
    unit->Pulse = TPulseThread::Start(*unit);
    // A few beats first, so the unit's start (status request, first status row) is behind it.
    while (comm->Beats() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t beatsBefore = comm->Beats();
    state.ResumeTiming();

    machine->Send(jobEnd);
    const auto cleaned = comm->WaitForCleanUp(std::chrono::seconds(10));

    state.PauseTiming();
    if (!cleaned) {
      state.SkipWithError("the clean-up did not answer true within 10 s");
      break;
    }
    beats += static_cast<double>(cleaned->second - beatsBefore);
    unit->StopHeartbeat();
    unit.reset();
    machine.reset();
    state.ResumeTiming();
  }
  if (state.iterations() > 0)
    state.counters["beats"] = beats / static_cast<double>(state.iterations());
}
BENCHMARK(BM_JobEndToCleanUp)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- memory after floods ---------------------------------------------------------------------

// The process's resident memory in MiB.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// A connected unit under its own heartbeat gets floods of small documents from its machine
// (3 MB each, the repeated report of a misbehaving controller), each handled to the end
// before the next. Counters, in MiB: resident memory before the first flood and after each
// (rss_0, rss_1, ...), the allocator's bytes in use and free at the end beside those before,
// and resident memory once the allocator has given its free memory back (malloc_trim). What
// trimming takes back was never held data.
void BM_FloodMemory(benchmark::State& state) {
  const int floods = static_cast<int>(state.range(0));
  TCommCell cell;
  const std::string address = MachineAddress();
  const std::string document =
      OnTheLine("<Report><Filler>" + std::string(200, 'x') + "</Filler></Report>");
  std::string flood;
  while (flood.size() < std::size_t{3'000'000}) flood += document;
  auto mib = [](std::size_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
  for (auto _ : state) {
    TBenchUnit bench = ConnectedUnit(address);
    if (!bench.Comm) {
      state.SkipWithError("the unit could not connect to its machine");
      break;
    }
    auto& [machine, unit, comm] = bench;
    cell.GiveJob(*unit, 1, TProcessState::RunningJob);
    unit->Pulse = TPulseThread::Start(*unit);
    while (comm->Beats() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const struct mallinfo2 before = mallinfo2();
    state.counters["rss_0"] = ResidentMiB();
    for (int f = 1; f <= floods; ++f) {
      machine->Send(flood);
      // Handled to the end: the quiet period has passed and the queue is empty.
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      while (comm->Messages().Size() > 0 || comm->SupervisionClient().Holding())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      state.counters["rss_" + std::to_string(f)] = ResidentMiB();
    }
    const struct mallinfo2 after = mallinfo2();
    state.counters["in_use_before"] = mib(before.uordblks + before.hblkhd);
    state.counters["in_use_after"] = mib(after.uordblks + after.hblkhd);
    state.counters["free_before"] = mib(before.fordblks);
    state.counters["free_after"] = mib(after.fordblks);
    malloc_trim(0);
    state.counters["rss_trimmed"] = ResidentMiB();
    if (!comm->Listening()) state.SkipWithError("the unit lost its line in a flood");
    unit->StopHeartbeat();
    unit.reset();
    machine.reset();
  }
}
BENCHMARK(BM_FloodMemory)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zv
