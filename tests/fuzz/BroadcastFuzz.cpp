// Fuzz target: the bytes as the message of the machine's broadcast row, handled by a demo
// unit as the broadcast poll hands it over (under the instance lock). The text is walked as
// XML into the unit's report fields; the handling writes the unit's history to the encrypted
// cell database.
#include "FuzzUnit.h"

#include "comm/VqFraming.h"
#include "unit/Locks.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

namespace zv::fuzz {

namespace {

void HandleOnUnit(const std::string& text) {
  TFuzzUnit unit(text.size());
  TVelquantisComm& comm = unit.Comm();
  try {
    std::lock_guard lock(InstanceLock());
    comm.HandleBroadcast(text);
  } catch (const std::exception& e) {
    // The heartbeat polls the broadcast outside its steps' error handling: an error that got
    // out here would end the unit's heartbeat.
    Fail(std::string("a broadcast let an error out: ") + e.what());
  }
  // The first broadcast the unit keeps (the configuration dialog shows it) is the text as
  // it was handled: the message less its first ETX.
  std::string handled = text;
  if (const std::size_t etx = handled.find(kEtx); etx != std::string::npos) handled.erase(etx, 1);
  const std::string first = comm.FirstBroadcast();
  if (!first.empty() && first != handled)
    Fail("the first broadcast kept has " + std::to_string(first.size()) + " characters, not the " +
         std::to_string(handled.size()) + " handled");
}

}  // namespace

}  // namespace zv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  zv::fuzz::HandleOnUnit(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
