// The cell host's window (`zorvane-cell run --gui`) as the run sees it. This header includes
// no Qt: the run drives the window through it, and a host built without windows answers
// StartCellGui with no window and a reason.
#pragma once

#include "CellView.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::cellhost {

class TModuleLoader;

struct TCellGuiSetup {
  std::string Title;
  std::vector<TUnitKey> Units;
  // The chuck types the host describes to the units; each gets a picture.
  std::vector<std::string> ChuckTypes;
  // Ask the person before a pallet dropped on "Storage" is moved; false takes every drop as
  // confirmed (a timed look at the cell, a screenshot run).
  bool AskPerson = true;
};

class TCellGui {
public:
  virtual ~TCellGui() = default;

  // The picture of a chuck type, a QLabel* that TChuckDescription.Picture carries to the
  // module; it lives as long as this window. Null for a type not in the setup.
  virtual void* ChuckPicture(const std::string& chuckType) = 0;
  // Fills each unit's container through the module's LoadMapItem and shows the window.
  virtual void LoadMapItems(TModuleLoader& module) = 0;
  // UnloadMapItem for each unit; call before the module is unloaded.
  virtual void UnloadMapItems(TModuleLoader& module) = 0;
  // Runs the event loop: `poll` every 50 ms on this (the main) thread, `done` at once and
  // then every `checkEvery`, until `done` holds or `limit` passes; answers whether it held.
  virtual bool Pump(const std::function<void()>& poll, const std::function<bool()>& done,
                    std::chrono::milliseconds limit, std::chrono::milliseconds checkEvery) = 0;
  // The person closed the window.
  virtual bool Closed() const = 0;
  virtual void ShowQueue(const TQueueView& queue) = 0;
  // The window as it shows now, written as a PNG; false when it could not be written.
  virtual bool SaveScreenshot(const std::string& file) = 0;
};

// Makes the QApplication and the window (before the units are created: the chuck pictures
// go to AddChuck). Null with `error` set without a display or in a host built without windows.
std::unique_ptr<TCellGui> StartCellGui(const TCellGuiSetup& setup, std::string& error);

}  // namespace zv::cellhost
