// Everything the module must ask of a person or of the window system goes through here:
// messages, questions, number entry, the clipboard and letting window messages run. The
// default is headless (logs to standard error, default answers); the windows layer and
// tests install their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zv {

// How a message box presents its text.
enum class TMessageKind : uint8_t { Information, Warning, Error };

// How a yes/no question presents itself: a plain question, or a warning for one whose
// "Yes" cannot be undone.
enum class TQuestionKind : uint8_t { Question, Warning };

// A place on the screen, in screen coordinates (where a number box opens, for instance).
struct TScreenPoint {
  int X = 0;
  int Y = 0;
};

class TUiServices {
public:
  virtual ~TUiServices() = default;
  // Lets the calling thread's pending window messages run (headless: the thread's own
  // message queue, where the platform has one).
  virtual void ProcessMessages();
  virtual void ShowMessage(const std::string& text, TMessageKind kind = TMessageKind::Information);
  // A yes/no question; headless answers `defaultAnswer`.
  virtual bool Ask(const std::string& question, bool defaultAnswer,
                   TQuestionKind kind = TQuestionKind::Question);
  // Asks for a whole number, the box placed `at` when given; false when the person cancelled
  // (headless: always).
  virtual bool AskNumber(const std::string& caption, int& value,
                         std::optional<TScreenPoint> at = std::nullopt);
  virtual void CopyToClipboard(const std::string& text);
  // A unit's first broadcast message changed (the configuration dialog shows it).
  virtual void BroadcastChanged(int cell, int unit) {}
  // A fault after which the host application should not go on.
  virtual void RequestTerminate(const std::string& reason);
};

TUiServices& UiServices();
// Installs services (nullptr restores the headless ones); the caller keeps them alive.
void SetUiServices(TUiServices* services);

}  // namespace zv
