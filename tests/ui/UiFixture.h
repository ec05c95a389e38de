// A unit on a throw-away cell, with the helpers the windows' suites share: finding a window's
// controls by name, answering the modal dialog a command opens, firing a window's timer, and
// screenshots.
#pragma once

#include "unit/CycleFixture.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace zv::test {

// The control named `name` below `parent`; fails the test when there is none.
template <class T>
T* Control(const QObject* parent, const char* name) {
  T* found = parent->findChild<T*>(QLatin1String(name));
  EXPECT_NE(found, nullptr) << "no control named " << name;
  return found;
}

// Runs `answer` on the next modal dialog once it is shown (for commands that open one and
// wait): the dialog is handed over while it runs its own loop.
inline void WhenModal(std::function<void(QWidget*)> answer, int attempts = 100) {
  QTimer::singleShot(20, [answer = std::move(answer), attempts]() mutable {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr)
      answer(modal);
    else if (attempts > 0)
      WhenModal(std::move(answer), attempts - 1);
  });
}

// Saves `widget` as build/screenshots/<name>.png (not compared: for people to look at).
inline void Screenshot(QWidget& widget, const QString& name) {
  QDir().mkpath(QStringLiteral(ZV_SCREENSHOT_DIR));
  widget.grab().save(QStringLiteral(ZV_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

// Fires a window's timer once, as its interval running out would (QTimer's signal is private:
// it is invoked by name).
inline void Fire(QTimer* timer) {
  ASSERT_NE(timer, nullptr);
  QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

// Lets posted events and zero timers run.
inline void Settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

}  // namespace zv::test
