/*
 * Shows the module's messages and questions as modal Qt dialogs when called on the GUI thread.
 * Otherwise it falls back to the TUiServices base or queues the work with PostToGui. Off-thread
 * messages go through pendingMessages_, keyed by kind and text, so a message already waiting in
 * the queue is not queued a second time.
 */
#include "ui/QtUiServices.h"

#include "ui/NumberDialog.h"
#include "ui/UiRuntime.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>

namespace zv::ui {

namespace {

QMessageBox::Icon IconOf(TMessageKind kind) {
  switch (kind) {
    case TMessageKind::Warning: return QMessageBox::Warning;
    case TMessageKind::Error: return QMessageBox::Critical;
    // Information, and any value outside the listed kinds, gets the information icon.
    case TMessageKind::Information: break;
  }
  return QMessageBox::Information;
}

void ShowMessageBox(const std::string& text, TMessageKind kind) {
  QMessageBox box(IconOf(kind), QApplication::applicationDisplayName(),
                  QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace

void TQtUiServices::ProcessMessages() {
  if (OnGuiThread()) QCoreApplication::processEvents();
}

void TQtUiServices::ShowMessage(const std::string& text, TMessageKind kind) {
  if (OnGuiThread()) {
    ShowMessageBox(text, kind);
    return;
  }
  // Putting the kind's number before the text keeps the same text of two kinds apart.
  const std::string key = std::to_string(static_cast<int>(kind)) + text;
  {
    std::lock_guard lock(pendingMutex_);
    if (!pendingMessages_.insert(key).second) return;
  }
  const bool queued = PostToGui([this, key, text, kind] {
    {
      std::lock_guard lock(pendingMutex_);
      // The key leaves the set before the box opens, so a repeat of this message while the box is
      // up is queued again.
      pendingMessages_.erase(key);
    }
    ShowMessageBox(text, kind);
  });
  if (queued) return;
  // No window to show it in (yet): it is logged as without windows.
  {
    std::lock_guard lock(pendingMutex_);
    pendingMessages_.erase(key);
  }
  TUiServices::ShowMessage(text, kind);
}

bool TQtUiServices::Ask(const std::string& question, bool defaultAnswer, TQuestionKind kind) {
  if (!OnGuiThread()) return TUiServices::Ask(question, defaultAnswer, kind);
  QMessageBox box(kind == TQuestionKind::Warning ? QMessageBox::Warning : QMessageBox::Question,
                  QApplication::applicationDisplayName(), QString::fromStdString(question),
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  // Yes counts only when that button closes the box; any other result gives false.
  box.setDefaultButton(defaultAnswer ? QMessageBox::Yes : QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

bool TQtUiServices::AskNumber(const std::string& caption, int& value,
                              std::optional<TScreenPoint> at) {
  if (!OnGuiThread()) return TUiServices::AskNumber(caption, value, at);
  TdlgNumber box(QApplication::activeWindow());
  box.setWindowTitle(QString::fromStdString(caption));
  box.Prepare(value, at ? std::optional<QPoint>(QPoint(at->X, at->Y)) : std::nullopt);
  // On cancel, value keeps what the caller passed in.
  if (box.exec() != QDialog::Accepted) return false;
  value = box.Number();
  return true;
}

void TQtUiServices::CopyToClipboard(const std::string& text) {
  // The lambda holds its own copy of text, because a posted call may run after the caller's string
  // is gone.
  auto copy = [text] { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
  if (OnGuiThread())
    copy();
  else if (!PostToGui(copy))
    TUiServices::CopyToClipboard(text);
}

void TQtUiServices::BroadcastChanged(int cell, int unit) {
  // This is posted even on the GUI thread, so the signal is emitted later. Before StartWindows or
  // after teardown, the call is dropped.
  PostToGui([cell, unit] {
    if (TUiNotices* notices = Notices()) emit notices->BroadcastChanged(cell, unit);
  });
}

void TQtUiServices::RequestTerminate(const std::string& reason) {
  TUiServices::RequestTerminate(reason);
  ShowMessage(reason, TMessageKind::Error);
}

}  // namespace zv::ui
