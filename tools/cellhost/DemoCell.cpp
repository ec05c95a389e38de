// The demo cell: what an integrator gets from `zorvane-cell init` and what the demo runs.
//
// Cell 1 holds two machines (units 1 and 2; --units N: 1 to N) of this module, in demo mode or
// (--sim) each talking to a machine simulator on a loopback address of its own, each with chuck 1
// of type "A" and chuck 2 of type "B", switched on by their heartbeats at start. Six pallets
// wait in the cell's magazine (unit 0), and the queue shows every road a job can take in about
// a minute: a pallet with two operations for machine 1 and one with three for machine 2 (each
// later operation runs on the pallet already in the chuck, without a robot move), a job that
// needs an auxiliary pallet in chuck 2, a job whose program file is missing (it fails at
// selection and the unit goes on), and a job of a type these machines do not run (it stays
// queued). Further machines take the jobs queued for any machine.
#include "DemoCell.h"

#include "CellFolder.h"
#include "CellTables.h"
#include "MachineSim.h"
#include "config/ConfigStore.h"
#include "config/Properties.h"
#include "db/CellSchema.h"
#include "db/CommonServices.h"
#include "db/DataMod.h"
#include "jobs/JobHistory.h"
#include "jobs/JobInfo.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/TimeText.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace zv::cellhost {

namespace {

constexpr int kCell = 1;
constexpr const char* kCellName = "Demo Cell";
constexpr int kMagazineUnit = 0;
constexpr int kPalletCount = 6;
constexpr int kAuxiliaryPallet = 6;
constexpr const char* kChuck1Type = "A";
constexpr const char* kChuck2Type = "B";
// A job type that no unit of this module accepts: another kind of machine's work.
constexpr const char* kOtherJobType = "Inspection";
constexpr const char* kDatabaseSection = "Database";
// The rotary table library's file name as the Windows module loads it.
constexpr const char* kWindowsIndexerLibrary = "RotaryTable.dll";

// Cell status block of cell 0, unit 0: 20 computer names, then 20 user names, each a
// length byte and 50 character bytes.
constexpr size_t kStatusEntries = 20;
constexpr size_t kStatusEntrySize = 51;

// Pallets 1, 2 and 4 fit chuck 1; 3, 5 and the auxiliary pallet 6 fit chuck 2.
int PalletChuck(int pallet) { return pallet == 1 || pallet == 2 || pallet == 4 ? 1 : 2; }
std::string PalletChuckType(int pallet) {
  return PalletChuck(pallet) == 1 ? kChuck1Type : kChuck2Type;
}

// The person the demo cell names as logged on at this computer.
std::string CellUserName() {
  for (const char* name : {"USER", "LOGNAME"})
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread of the module starts
    if (const char* value = std::getenv(name); value && *value) return value;
  return "operator";
}

TBlob CellStatusBlock(const std::string& computer, const std::string& user) {
  TBlob block(2 * kStatusEntries * kStatusEntrySize, 0);
  auto put = [&](size_t entry, const std::string& text) {
    const size_t length = std::min(text.size(), kStatusEntrySize - 1);
    const size_t offset = entry * kStatusEntrySize;
    block[offset] = static_cast<uint8_t>(length);
    std::copy_n(text.begin(), length, block.begin() + static_cast<std::ptrdiff_t>(offset + 1));
  };
  put(0, computer);
  put(kStatusEntries, user);
  return block;
}

void Check(const std::string& error, const std::string& what) {
  if (!error.empty()) throw std::runtime_error(what + ": " + error);
}

// Every value that decides whether a unit may run, plus distinct robot signals per unit.
// `host` is where the unit's machine listens.
TProperties DemoUnit(const TCellFolder& folder, int unit, bool simulated, const std::string& host) {
  TProperties p;
  p.CellNumber = kCell;
  p.UnitNumber = static_cast<int16_t>(unit);
  p.LoadNumber = static_cast<int16_t>(unit);
  p.DisplayNumber = static_cast<int16_t>(unit);
  p.MachineName = "Zorvane " + std::to_string(unit);
  p.MdcPort = 15000 + unit;
  p.Chuck1Type = kChuck1Type;
  p.Chuck1Desc = std::string("Chuck ") + kChuck1Type;
  p.Chuck2Type = kChuck2Type;
  p.Chuck2Desc = std::string("Chuck ") + kChuck2Type;
  p.Host = host;
  p.Workgroup = "DEMOCELL";
  p.DriveLetter = std::string(1, static_cast<char>('L' + unit - 1));
  p.ProtocolLevel = 2;
  if (simulated && !folder.ModuleRoot().empty()) {
    // The Windows module copies to "File Path" itself: the machine is told the unit's program
    // folder by the name Windows gives it, and there is no share to map.
    p.FilePath = folder.ForModule(folder.UnitProgramFolder(unit));
    p.LocalProgramPath = p.FilePath;
    p.MapNetworkDrive = false;
    p.MacroPath = kSimMacroPath;
    p.Prepare = kSimPrepare;
    p.UnloadLastPallet = true;
  } else if (simulated) {
    // The machine names its program directory in its own way; this computer reaches it as
    // the unit's program folder, which the simulated machine runs its programs from.
    p.FilePath = kSimFilePathPrefix + std::to_string(unit);
    p.LocalProgramPath = folder.ForModule(folder.UnitProgramFolder(unit));
    p.MapNetworkDrive = true;
    p.MacroPath = kSimMacroPath;
    p.Prepare = kSimPrepare;
    p.UnloadLastPallet = true;
  } else {
    p.FilePath = folder.ForModule(folder.UnitProgramFolder(unit));
    // The program directory is a local folder here: there is no share to map.
    p.MapNetworkDrive = false;
    p.MacroPath = "/macros/";
  }
  p.AccessSignal = static_cast<int16_t>(10 * unit + 1);
  p.ArmInMachineSignal = static_cast<int16_t>(10 * unit + 2);
  p.BadClampSignal = static_cast<int16_t>(10 * unit + 3);
  p.DemoMode = !simulated;
  // Nobody presses a power button in the demo: the heartbeat switches the unit on.
  p.StartOnline = true;
  return p;
}

std::vector<TProperties> FillUnits(TDatabase& db, const TCellFolder& folder, int unitCount,
                                   bool simulated) {
  std::vector<TProperties> units;
  for (int unit = 1; unit <= unitCount; ++unit) {
    // Each machine listens on a loopback address of its own, so that cells never meet.
    const std::string host =
        simulated ? sim::PickLoopbackHost() : "127.0.0." + std::to_string(10 + unit);
    const TProperties p = DemoUnit(folder, unit, simulated, host);
    Check(SaveProperties(p, db), "unit settings");
    Check(SaveRobotSignals(p, db), "robot signals");
    // Saving writes the flag as "Simulation"; a unit reads "Demo Mode" when it loads.
    Check(SetConfigValue(db, kCell, unit, kUnitSection, "Demo Mode", ConfigBoolText(!simulated)),
          "demo mode");
    Check(SetConfigValue(db, kCell, unit, "System", "Testing", ConfigBoolText(true)), "testing");
    units.push_back(p);
  }
  Check(SetConfigValue(db, kCell, 0, "Robot", "Cell Name", kCellName), "cell name");
  return units;
}

void FillCellStatus(TDatabase& db, const std::string& user) {
  db.Execute(
      "insert into CellStatus (Cell, Unit, Status_Data, Light_Color, Cell_Mode) "
      "values(?, 0, '', 0, ?)",
      {int64_t{kCell}, kCellModeAutomatic});
  db.Execute(
      "insert into CellStatus (Cell, Unit, Status_Data, Light_Color, Cell_Mode) "
      "values(0, 0, ?, 0, 0)",
      {CellStatusBlock(ComputerName(), user)});
  db.Execute("insert into Options (Option_Number, Option_Value) values(?, 1)",
             {int64_t{kOptionJobHistory}});
}

void FillPallets(TDatabase& db, int unitCount, int palletCount) {
  for (int pallet = 1; pallet <= palletCount; ++pallet) {
    const std::string number = std::to_string(pallet);
    db.Execute(
        "insert into PalletList (Pallet_Number, Chip_ID, Pallet, Chuck_Type, Visible) "
        "values(?, ?, ?, ?, 1)",
        {int64_t{pallet}, "CHIP-" + number, "Pallet " + number, PalletChuckType(pallet)});
    // The magazine place of each pallet carries the pallet's number as its position.
    db.Execute(
        "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, Chuck_Type, "
        "Item_Number, Magazine) values(?, ?, ?, ?, ?, 1)",
        {int64_t{kCell}, int64_t{kMagazineUnit}, int64_t{pallet}, PalletChuckType(pallet),
         int64_t{pallet}});
  }
  for (int unit = 1; unit <= unitCount; ++unit) {
    for (int chuck = 1; chuck <= 2; ++chuck)
      db.Execute(
          "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, "
          "Chuck_Type, Item_Number, Magazine) values(?, ?, ?, ?, 0, 0)",
          {int64_t{kCell}, int64_t{unit}, int64_t{chuck},
           std::string(chuck == 1 ? kChuck1Type : kChuck2Type)});
  }
}

struct TDemoJob {
  int Pallet;
  int Job;
  int Machine;  // the unit's Display Number, 0 for any machine
  int EstSeconds;
  std::string JobType;
  std::string CommandFile;  // empty: the program "P<pallet>J<job>.NC" on the machine
  std::string AuxiliaryLoad;
};

// In queue order. A pallet with several operations is queued for one machine: the pallet
// stays in that machine's chuck from one operation to the next.
std::vector<TDemoJob> DemoJobs(const TCellFolder& folder) {
  // A full path, so that the unit looks for the file (and misses it) wherever it runs.
  const std::string missingProgram = folder.ForModule(
      JoinPath(JoinPath(JoinPath(folder.Root(), "Programs"), "Missing"), "P3J1.NC"));
  const std::string ours = kUnitName;
  return {
      {1, 1, 1, 8, ours, "", ""},
      {1, 2, 1, 6, ours, "", ""},
      {5, 1, 2, 7, ours, "", ""},
      {5, 2, 2, 5, ours, "", ""},
      {5, 3, 2, 6, ours, "", ""},
      {3, 1, 0, 5, ours, missingProgram, ""},
      {2, 1, 0, 8, ours, "", "2=" + std::to_string(kAuxiliaryPallet)},
      {4, 1, 0, 5, kOtherJobType, "", ""},
  };
}

// A soak queue of `count` jobs, in pallet order: every third pallet has two operations for
// one machine (the machines in turn), the others one operation for any machine.
std::vector<TDemoJob> SoakJobs(int count, int unitCount) {
  const std::string ours = kUnitName;
  std::vector<TDemoJob> jobs;
  for (int pallet = 1; static_cast<int>(jobs.size()) < count; ++pallet) {
    const bool twoOperations = pallet % 3 == 0;
    const int machine = twoOperations ? (pallet / 3 - 1) % unitCount + 1 : 0;
    for (int job = 1; job <= (twoOperations ? 2 : 1) && static_cast<int>(jobs.size()) < count;
         ++job)
      jobs.push_back({pallet, job, machine, 5, ours, "", ""});
  }
  return jobs;
}

int PalletsOf(const std::vector<TDemoJob>& jobs) {
  int pallets = 0;
  for (const TDemoJob& job : jobs) pallets = std::max(pallets, job.Pallet);
  return pallets;
}

// A job's program as a machine gets it: the job's own folder holds the main program and, for
// the first operation, a second file it calls.
struct TJobFiles {
  std::string CommandFile;
  std::string FileList;
};

TJobFiles WriteJobPrograms(const TCellFolder& folder, const TDemoJob& job) {
  const std::string stem = "P" + std::to_string(job.Pallet) + "J" + std::to_string(job.Job);
  const std::string jobFolder = JoinPath(
      JoinPath(folder.Root(), "Jobs"), std::to_string(job.Pallet) + "-" + std::to_string(job.Job));
  std::filesystem::create_directories(jobFolder);
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream file(JoinPath(jobFolder, name), std::ios::binary);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + JoinPath(jobFolder, name));
  };
  TJobFiles files;
  files.CommandFile = folder.ForModule(JoinPath(jobFolder, stem + ".ISO"));
  write(stem + ".ISO", "%\r\nO" + stem + "\r\nG90 G92 X0 Y0\r\nM02\r\n%");
  if (job.Job == 1 && job.Pallet == 1) {
    files.FileList = stem + "SUB.ISO";
    write(files.FileList, "%\r\nG01 X10 Y10\r\nM99\r\n%");
  }
  return files;
}

// The machine a demo job is queued for in a cell of `unitCount` machines: a cell of one machine
// runs the second machine's jobs too.
int QueuedMachine(const TDemoJob& job, int unitCount) {
  return job.Machine == 0 ? 0 : (job.Machine - 1) % unitCount + 1;
}

int FillJobs(TDatabase& db, const TCellFolder& folder, const std::string& user, int unitCount,
             bool simulated, const std::vector<TDemoJob>& queue) {
  const TDateTime now = Now();
  const std::string preset = DateTimeText(now);
  const std::string needBy = DateTimeText(now + 1);
  int sequence = 0;
  for (const TDemoJob& job : queue) {
    ++sequence;
    const std::string name = std::to_string(job.Pallet) + "-" + std::to_string(job.Job);
    TJobFiles files{job.CommandFile, ""};
    if (files.CommandFile.empty()) {
      if (simulated)
        files = WriteJobPrograms(folder, job);
      else
        files.CommandFile =
            "P" + std::to_string(job.Pallet) + "J" + std::to_string(job.Job) + ".NC";
    }
    const std::string& program = files.CommandFile;
    db.Execute(
        "insert into JobQueue (Sequence, Pallet_Number, Job_Number, Cell_Number, Tool_List, "
        "Job_Type, Machine_Group, Machine_Number, TS_Preset, TS_Started, TS_Finished, "
        "Process_Time, Machine_Time, Error_Time, Error_Msg, Job_Name, Customer_Number, "
        "Customer_Order, Customer_Job_Number, Part_Number, Need_By, Responsible, "
        "Job_Description, Command_File, File_List, Preset_By, Chuck_Number, Auxiliary_Load, "
        "Est_Seconds, Indexer, Probing) "
        "values(?, ?, ?, ?, '', ?, '', ?, ?, '', '', '', '', '', '', ?, 'DEMO', 'ORDER-1', ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0)",
        {int64_t{sequence}, int64_t{job.Pallet}, int64_t{job.Job}, int64_t{kCell}, job.JobType,
         int64_t{QueuedMachine(job, unitCount)}, preset, "Demo part " + name, "CJ-" + name,
         "DP-" + std::to_string(job.Pallet), needBy, user,
         "Operation " + std::to_string(job.Job) + " of pallet " + std::to_string(job.Pallet),
         program, files.FileList, user, int64_t{PalletChuck(job.Pallet)}, job.AuxiliaryLoad,
         std::to_string(job.EstSeconds)});
    db.Execute(
        "insert into JobList (Pallet_Number, Job_Number, Job_Status, Priority, [Order], "
        "Group_Number) values(?, ?, ?, 'Normal', ?, 0)",
        {int64_t{job.Pallet}, int64_t{job.Job}, int64_t{kJobQueued}, std::to_string(job.Job)});
  }
  return sequence;
}

// Puts the rotary table library where the module looks for it (beside the Machines folder),
// with its settings file, and lets every unit use it. Answers where the library went.
std::string InstallRotaryTable(TDatabase& db, const TCellFolder& folder, int unitCount,
                               const std::string& library) {
  const std::string controls =
      IncludeTrailingSeparator(JoinPath(folder.Root(), IndexerLibrarySubPath()));
  std::filesystem::create_directories(controls);
  // The Windows module looks for its own file name, whatever this computer's module would.
  std::string target =
      controls + (folder.ModuleRoot().empty() ? IndexerLibraryFileName() : kWindowsIndexerLibrary);
  std::filesystem::copy_file(library, target, std::filesystem::copy_options::overwrite_existing);
  std::ofstream settings(controls + "RotaryTable.ini", std::ios::binary);
  settings << "[RotaryTable]\nConnectSeconds=2\nTurnSeconds=3\n";
  if (!settings) throw std::runtime_error("cannot write " + controls + "RotaryTable.ini");
  db.Execute("insert into Options (Option_Number, Option_Value) values(?, 1)",
             {int64_t{kOptionRotaryTable}});
  for (int unit = 1; unit <= unitCount; ++unit)
    Check(SetConfigValue(db, kCell, unit, kUnitSection, "Rotary control", ConfigBoolText(true)),
          "rotary control");
  return target;
}

void RemoveDatabaseFiles(const std::string& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix, ec);
}

// A file as init found it, put back when init fails or refuses: the folder's settings keep
// naming the cell they named before.
class TKeptFile {
public:
  explicit TKeptFile(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    existed_ = static_cast<bool>(in);
    if (existed_)
      text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Restore() const {
    std::error_code ec;
    if (!existed_) {
      std::filesystem::remove(path_, ec);
      return;
    }
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text_;
  }

private:
  std::string path_;
  bool existed_ = false;
  std::string text_;
};

// [Database] of the cell's settings: the server that holds the cell, or the encrypted file
// (the server's settings of an earlier cell are removed then). A TLS mode not given is left to
// the reader's rule (its environment, else "prefer", or "verify-full" with a root certificate).
void WriteDatabaseSettings(const std::string& ini, const std::optional<TServerParams>& server) {
  const TServerParams none{"", 0, "", "", "", ""};
  const TServerParams& s = server ? *server : none;
  WriteIniValue(ini, kDatabaseSection, "Engine", server ? "PostgreSQL" : "SQLCipher");
  WriteIniValue(ini, kDatabaseSection, "Host", s.Host);
  WriteIniValue(ini, kDatabaseSection, "Port", server ? std::to_string(s.Port) : "");
  WriteIniValue(ini, kDatabaseSection, "Name", s.Name);
  WriteIniValue(ini, kDatabaseSection, "User", s.User);
  WriteIniValue(ini, kDatabaseSection, "TLS Mode", s.TlsMode);
  WriteIniValue(ini, kDatabaseSection, "TLS Root Certificate", s.TlsRootCertificate);
}

// A database on a server may already hold a cell: it is replaced only when forced, inside the
// caller's transaction, so that a failure further on leaves the old cell as it was. Answers
// whether init may go on.
bool ClearServerCell(TDatabase& db, bool force, std::ostream& err) {
  const std::vector<std::string> tables = ExistingCellTables(db);
  if (tables.empty()) return true;
  if (!force) {
    err << "zorvane-cell: the database " << db.Params().Describe() << " already holds a cell ("
        << tables.size() << " of its tables, " << tables.front()
        << " among them); use --force to replace it with a new demo cell\n";
    return false;
  }
  DropCellTables(db);
  return true;
}

}  // namespace

int InitDemoCell(const TInitOptions& options, std::ostream& out, std::ostream& err) {
  TCellFolder folder(options.Folder);
  folder.SetModuleRoot(options.WindowsRoot);
  const bool onServer = options.Server.has_value();
  if (!onServer && std::filesystem::exists(folder.DatabaseFile()) && !options.Force) {
    err << "zorvane-cell: " << folder.DatabaseFile()
        << " already exists; use --force to replace it with a new demo cell\n";
    return 1;
  }

  const TKeptFile keptIni(folder.IniFile());
  bool fileStarted = false;
  try {
    for (const std::string& dir : {folder.ProgramPath(), folder.DataPath(), folder.ModulePath()})
      std::filesystem::create_directories(dir);
    for (int unit = 1; unit <= options.Units; ++unit)
      std::filesystem::create_directories(folder.UnitProgramFolder(unit));
    WriteIniValue(folder.IniFile(), "Override", "Data Path",
                  folder.ForModule(JoinPath(folder.Root(), "Data")));
    WriteDatabaseSettings(folder.IniFile(), options.Server);
    // The key, or the server's password, comes from the cell's own "ORV.ini" (or the
    // environment), as the module will read it when it runs this cell.
    folder.UseAsBaseFolder();

    if (!onServer) {
      RemoveDatabaseFiles(folder.DatabaseFile());
      fileStarted = true;
    }
    // On a server an exception closes the connection, which rolls the transaction back.
    const std::unique_ptr<TDatabase> db = folder.OpenDatabase("Host", !onServer);
    const std::string user = CellUserName();
    db->StartTransaction();
    if (onServer && !ClearServerCell(*db, options.Force, err)) {
      db->Rollback();
      keptIni.Restore();
      return 1;
    }
    ApplyCellSchema(*db);
    const std::vector<TProperties> units = FillUnits(*db, folder, options.Units, options.Simulated);
    FillCellStatus(*db, user);
    const std::vector<TDemoJob> queue =
        options.Jobs > 0 ? SoakJobs(options.Jobs, options.Units) : DemoJobs(folder);
    const int pallets = std::max(kPalletCount, PalletsOf(queue));
    FillPallets(*db, options.Units, pallets);
    const int jobs = FillJobs(*db, folder, user, options.Units, options.Simulated, queue);
    const std::string rotary =
        options.RotaryLibrary.empty()
            ? std::string()
            : InstallRotaryTable(*db, folder, options.Units, options.RotaryLibrary);
    db->Commit();

    out << "Created the demo cell in " << folder.Root() << "\n"
        << "  settings:        " << folder.IniFile() << "\n"
        << "  cell database:   " << db->Params().Describe()
        << (onServer ? " (database server)" : " (encrypted)") << "\n"
        << "  module folder:   " << folder.ModulePath() << "\n";
    if (!folder.ModuleRoot().empty())
      out << "  Windows paths:   below " << folder.ModuleRoot() << " (the folder as the Windows "
          << "module sees it)\n";
    out << "  cell " << kCell << " \"" << kCellName << "\", automatic mode, user " << user << " at "
        << ComputerName() << "\n"
        << "  pallets:         " << pallets << " in the magazine";
    if (options.Jobs == 0) out << " (pallet " << kAuxiliaryPallet << " is an auxiliary pallet)";
    out << "\n"
        << "  queued jobs:     " << jobs << "\n";
    for (const TProperties& p : units) {
      out << "  unit " << kCell << "." << p.UnitNumber << ":        \"" << p.MachineName << "\", "
          << (options.Simulated ? "simulated machine" : "demo mode")
          << ", switched on at start, chucks " << p.Chuck1Type << " and " << p.Chuck2Type
          << ", host " << p.Host << "\n";
    }
    if (!rotary.empty())
      out << "  rotary table:    " << rotary << " (option 6 and \"Rotary control\" on)\n";
    InstallHistoryViewer(folder, ZV_DEFAULT_HISTORYLOG_PATH, out, err);
    return 0;
  } catch (const std::exception& e) {
    // A half-filled database would pass for a cell: leave none behind.
    if (fileStarted) RemoveDatabaseFiles(folder.DatabaseFile());
    keptIni.Restore();
    err << "zorvane-cell: cannot create the cell in " << folder.Root() << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace zv::cellhost
