// TQtUiServices: the module's questions and messages as Qt dialogs. On the QApplication's
// thread they are modal; from other threads (a heartbeat) messages, the clipboard and notices
// are queued without waiting, and questions get their headless answer: waiting there could
// deadlock with an unload that joins the heartbeats.
#pragma once

#include "platform/UiServices.h"

#include <mutex>
#include <set>
#include <string>

namespace zv::ui {

class TQtUiServices : public TUiServices {
public:
  void ProcessMessages() override;
  void ShowMessage(const std::string& text, TMessageKind kind) override;
  bool Ask(const std::string& question, bool defaultAnswer,
           TQuestionKind kind = TQuestionKind::Question) override;
  bool AskNumber(const std::string& caption, int& value, std::optional<TScreenPoint> at) override;
  void CopyToClipboard(const std::string& text) override;
  void BroadcastChanged(int cell, int unit) override;
  void RequestTerminate(const std::string& reason) override;

private:
  // A message from another thread that still waits to be shown is not queued again (a
  // heartbeat may repeat it every beat).
  std::mutex pendingMutex_;
  std::set<std::string> pendingMessages_;
};

}  // namespace zv::ui
