// What every window stands on: the Qt services the units ask a person through, the drag
// labels with a real drag between them, and the windows' start and teardown.
#include "ui/DragWidgets.h"
#include "ui/Images.h"
#include "ui/QtUiServices.h"
#include "ui/UiRuntime.h"
#include "ui/WindowHost.h"
#include "ui/UiFixture.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QTest>
#include <QWindow>

#include <thread>

namespace zv::test {
namespace {

using ui::TDragLabel;

// Closes every message box that opens, counting them, until stopped.
class TBoxCloser : public QObject {
public:
  TBoxCloser() {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Texts.push_back(box->text());
        box->done(QMessageBox::Ok);
      }
    });
    timer_.start();
  }
  QStringList Texts;

private:
  QTimer timer_;
};

TEST(QtServices, MessagesFromAnotherThreadAreQueuedOnceAndQuestionsGetTheirDefault) {
  ui::TQtUiServices services;
  bool answer = false;
  std::thread beat([&] {
    for (int i = 0; i < 3; ++i) services.ShowMessage("Robot not answering", TMessageKind::Warning);
    answer = services.Ask("Go on?", true);
  });
  beat.join();
  EXPECT_TRUE(answer) << "a heartbeat never waits for a person";

  // The queued calls need the windows' call context.
  ASSERT_TRUE(ui::StartWindows());
  std::thread again([&] {
    for (int i = 0; i < 3; ++i) services.ShowMessage("Robot not answering", TMessageKind::Warning);
  });
  again.join();
  TBoxCloser closer;
  QTest::qWait(200);
  EXPECT_EQ(closer.Texts, QStringList{"Robot not answering"}) << "one box for a repeated message";
  ui::StopWindows();
}

TEST(QtServices, OnTheGuiThreadAQuestionIsAModalBox) {
  ui::TQtUiServices services;
  WhenModal([](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::No)->click();
  });
  EXPECT_FALSE(services.Ask("Switch off?", true));
}

// Two labels in one window: a real drag from the first onto the second, with the mouse
// moved and released by timers while QDrag runs its own loop.
TEST(DragLabels, ARealDragFindsItsTargetAndTheTargetItsSource) {
  QWidget window;
  window.resize(200, 100);
  TDragLabel source(1, &window, &window);
  TDragLabel target(2, &window, &window);
  source.setGeometry(0, 0, 80, 80);
  target.setGeometry(100, 0, 80, 80);
  source.setText("7");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  source.DragSource = true;
  int started = 0;
  TDragControl* ended = nullptr;
  TDragControl* dropped = nullptr;
  source.StartDrag = [&] {
    ++started;
    source.SetTag(42);
  };
  source.EndDrag = [&](TDragControl* t) { ended = t; };
  target.AcceptDrop = [&](TDragControl& s) { return s.Tag() == 42; };
  target.Drop = [&](TDragControl& s) {
    dropped = &s;
    target.SetTag(1);
  };

  QWindow* handle = window.windowHandle();
  const QPoint over = target.geometry().center();
  QTimer::singleShot(50, [&] { QTest::mouseMove(handle, over); });
  QTimer::singleShot(150, [&] { QTest::mouseRelease(handle, Qt::LeftButton, {}, over); });
  QTest::mousePress(&source, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(&source, QPoint(40, 40));

  EXPECT_EQ(started, 1);
  EXPECT_EQ(dropped, static_cast<TDragControl*>(&source));
  EXPECT_EQ(ended, static_cast<TDragControl*>(&target));
  EXPECT_EQ(target.property(ui::kTagProperty).toLongLong(), 1) << "the tag is mirrored";
  EXPECT_EQ(source.property(ui::kTagProperty).toLongLong(), 42);
}

TEST(DragLabels, AForeignTargetAnswersInItsOwnProperty) {
  QLabel host;
  host.setProperty(ui::kTagProperty, QVariant::fromValue<qlonglong>(0));
  ui::THostDropTarget target(&host);
  EXPECT_EQ(target.Tag(), 0);
  host.setProperty(ui::kTagProperty, QVariant::fromValue<qlonglong>(-1));
  EXPECT_EQ(target.Tag(), -1) << "refused";
}

TEST(WindowRuntime, TheStoreHoldsThePicturesUntilTheTeardown) {
  ASSERT_TRUE(ui::StartWindows());
  auto* unitImage = static_cast<QLabel*>(ui::GetUnitImage());
  ASSERT_NE(unitImage, nullptr);
  EXPECT_EQ(unitImage->size(), QSize(212, 180));
  EXPECT_FALSE(unitImage->pixmap().isNull());
  EXPECT_FALSE(ui::Picture(ui::TPicture::Model690).isNull());
  EXPECT_NE(&UiServices(), nullptr);
  EXPECT_NE(dynamic_cast<ui::TQtUiServices*>(&UiServices()), nullptr) << "the Qt services ask";

  auto* leftover = new QWidget;
  ui::TrackWindow(leftover);
  QPointer<QWidget> watch(leftover);
  ui::Teardown();
  EXPECT_TRUE(watch.isNull()) << "windows left at the teardown are freed";
  EXPECT_EQ(dynamic_cast<ui::TQtUiServices*>(&UiServices()), nullptr) << "headless again";
  EXPECT_EQ(ui::Images(), nullptr);
}

TEST(WindowRuntime, NoWindowsAwayFromTheGuiThread) {
  bool started = true;
  void* image = reinterpret_cast<void*>(1);
  std::thread other([&] {
    started = ui::StartWindows();
    image = ui::GetUnitImage();
  });
  other.join();
  EXPECT_FALSE(started);
  EXPECT_EQ(image, nullptr);
}

}  // namespace
}  // namespace zv::test
