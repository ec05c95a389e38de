// The display texts of the process states.
#include "unit/States.h"

#include <array>

namespace zv {

namespace {

// Indexed directly by the state code, so entry N must stay at position N and the size must cover
// the highest code (42, Done). A nullptr entry marks a code with no display text; it falls to the
// unknown-state text. Code 36 (Held) is one of these, and 33 reuses the text of 10.
constexpr std::array<const char*, 43> kStateTexts = {
    "Offline",                                 // 0
    "On Line (ready to start communication)",  // 1
    "Initializing connection...",              // 2
    "Cycling unknown job...",                  // 3
    nullptr,                                   // 4
    "Ready",                                   // 5
    "Machine Error",                           // 6
    "Disconnected...",                         // 7
    "Sending files...",                        // 8
    "Files sent",                              // 9
    "Running job...",                          // 10
    "Checking status...",                      // 11
    "Waiting for alarm to be cleared...",      // 12
    nullptr,                                   // 13
    "System Error",                            // 14
    "External Control Error",                  // 15
    "Preparing...",                            // 16
    "Prepared",                                // 17
    "Loading...",                              // 18
    "Loaded",                                  // 19
    "Indexing table...",                       // 20
    "Table indexed",                           // 21
    nullptr,                                   // 22
    "Preparing to load tool...",               // 23
    "Prepared to load tool",                   // 24
    "Loading tool...",                         // 25
    "Tool loaded",                             // 26
    "Preparing to unload tool...",             // 27
    "Prepared to unload tool",                 // 28
    "Unloading tool...",                       // 29
    "Tool removed",                            // 30
    "Closing...",                              // 31
    "Closed",                                  // 32
    "Running job...",                          // 33
    nullptr,                                   // 34
    "Clean-up",                                // 35
    nullptr,                                   // 36
    "Preparing to unload...",                  // 37
    "Prepared to unload",                      // 38
    "Unloading...",                            // 39
    "Unloaded",                                // 40
    "Stress testing...",                       // 41
    "Done",                                    // 42
};

}  // namespace

std::string ProcessStateText(uint8_t state) {
  // The bounds check comes before the lookup, so any uint8_t is accepted: 4 hits a nullptr slot
  // and 200 lies past the 43 entries, and both give the fallback.
  if (state < kStateTexts.size() && kStateTexts[state]) return kStateTexts[state];
  // std::to_string receives the uint8_t promoted to an integer, so state 4 reads "Unknown state:
  // 4" and not a control character.
  return "Unknown state: " + std::to_string(state);
}

// Indexer status codes are numbered separately from process states, although several texts match.
// 2 and 6 differ ("Initializing...", "Control error"), and codes such as 4, 8 or 13 have no case.
std::string IndexerStateText(uint8_t state) {
  switch (state) {
    case 0: return "Offline";
    case 1: return "On Line (ready to start communication)";
    case 2: return "Initializing...";
    case 3: return "Busy";
    case 5: return "Ready";
    case 6: return "Control error";
    case 7: return "Disconnected...";
    case 11: return "Checking status...";
    case 12: return "Waiting for error to be cleared...";
    case 20: return "Indexing table...";
    case 21: return "Table indexed";
    // Uses the same fallback format as ProcessStateText, so an unlisted indexer code reads like an
    // unlisted process state.
    default: return "Unknown state: " + std::to_string(state);
  }
}

}  // namespace zv
