// A cell host built without windows: `run --gui` explains why it shows none.
#include "CellGui.h"

namespace zv::cellhost {

std::unique_ptr<TCellGui> StartCellGui(const TCellGuiSetup&, std::string& error) {
  error = "--gui is not available: this host was built without windows (ZORVANE_UI off)";
  return nullptr;
}

}  // namespace zv::cellhost
