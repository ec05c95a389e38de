// `zorvane-cell init`: creates a cell folder with a fresh cell database and fills it with a
// demo cell that the module can run unchanged: two machines in demo mode, pallets in the
// magazine and queued jobs. The cell database is an encrypted file in the folder, or a
// database on a database server that the cell's computers share.
#pragma once

#include "db/Database.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace zv::cellhost {

// How many machines the demo cell has unless told otherwise, and at most.
inline constexpr int kDefaultUnits = 2;
inline constexpr int kMaxUnits = 9;
inline constexpr int kMaxJobs = 5000;

struct TInitOptions {
  std::string Folder;
  bool Force = false;  // replace an existing cell database
  // The database server that holds the cell (its password comes from the cell's settings or
  // the environment, never from here); none: the encrypted file in the folder.
  std::optional<TServerParams> Server;
  int Units = kDefaultUnits;  // machines 1 to Units
  // 0: the demo queue. More: a long queue of that many jobs instead, for a soak: a pallet for
  // every job or two, each pallet of one operation queued for any machine, every third
  // pallet with two operations queued for one machine.
  int Jobs = 0;
  // Units out of demo mode, each talking to a machine simulator that `run --sim` starts on a
  // loopback address of its own; the jobs get real program files.
  bool Simulated = false;
  // The rotary table library to put into <folder>/Controls/QX_RotaryTable/ beside Machines/,
  // with option 6 and each unit's "Rotary control" on; empty: no rotary table.
  std::string RotaryLibrary;
  // The folder as the Windows module sees it (Z:\tmp\cell under Wine): every path the module
  // reads from the cell is written below it; empty: the paths of this computer.
  std::string WindowsRoot;
};

// The machine's own names of its program and macro folders, and its prepare program.
inline constexpr const char* kSimFilePathPrefix = "D:\\Programs\\Unit";
inline constexpr const char* kSimMacroPath = "D:\\Macros\\";
inline constexpr const char* kSimPrepare = "PREPARE.ISO";

// Answers the process exit code; tells on `out` what it made and on `err` why it could not.
int InitDemoCell(const TInitOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zv::cellhost
