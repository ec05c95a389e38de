// The module's own lifetime as the library loader reports it.
#pragma once

namespace zv::host {

// The process is ending (Windows: ExitProcess, which has already ended every other thread,
// is unloading the library). From then on the module's teardown leaves everything as it is:
// the heartbeats are gone mid-step, their locks may still be held, and the cell database
// file is sound as its journal left it.
void NoteProcessExit() noexcept;

}  // namespace zv::host
