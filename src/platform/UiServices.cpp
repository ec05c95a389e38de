// Headless answers for a module that runs without windows.
#include "platform/UiServices.h"

#include "platform/System.h"

#include <atomic>
#include <cstdio>

namespace zv {

// Without windows of our own, messages posted to the thread (a timer, a host's notice) still
// have to run, as they would in the host's own loop.
void TUiServices::ProcessMessages() { PumpThreadMessages(); }

void TUiServices::ShowMessage(const std::string& text, TMessageKind kind) {
  const char* prefix = kind == TMessageKind::Error     ? "error: "
                       : kind == TMessageKind::Warning ? "warning: "
                                                       : "";
  std::fprintf(stderr, "Zorvane: %s%s\n", prefix, text.c_str());
}

bool TUiServices::Ask(const std::string& question, bool defaultAnswer, TQuestionKind kind) {
  std::fprintf(stderr, "Zorvane: %s%s -> %s\n", kind == TQuestionKind::Warning ? "warning: " : "",
               question.c_str(), defaultAnswer ? "yes" : "no");
  return defaultAnswer;
}

bool TUiServices::AskNumber(const std::string& caption, int&, std::optional<TScreenPoint>) {
  std::fprintf(stderr, "Zorvane: %s -> cancelled (no window)\n", caption.c_str());
  return false;
}

void TUiServices::CopyToClipboard(const std::string&) {}

// A library must not end its host's process: headless, the fault is only reported.
void TUiServices::RequestTerminate(const std::string& reason) {
  std::fprintf(stderr, "Zorvane: cannot go on: %s\n", reason.c_str());
}

namespace {
TUiServices headless;
std::atomic<TUiServices*> current{&headless};
}  // namespace

TUiServices& UiServices() { return *current.load(std::memory_order_acquire); }

void SetUiServices(TUiServices* services) {
  current.store(services ? services : &headless, std::memory_order_release);
}

}  // namespace zv
