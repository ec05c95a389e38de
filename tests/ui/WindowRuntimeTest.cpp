// What every window stands on: the Qt services the units ask a person through, the drag
// labels with a real drag between them, and the windows' start and teardown.
#include "ui/DragWidgets.h"
#include "ui/Images.h"
#include "ui/QtUiServices.h"
#include "ui/UiFixture.h"
#include "ui/UiRuntime.h"
#include "ui/WindowHost.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <thread>

namespace zv::test {
namespace {

using ui::TDragLabel;

// Closes every message box that opens, counting them, until stopped.
class TBoxCloser : public QObject {
public:
  TBoxCloser() {
    timer_.setInterval(10);
    // Every 10 ms, whichever message box is modal gets its text recorded and is closed with Ok.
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
  // At this point the windows have not been started, and Ask from a thread that is not the GUI
  // thread returns the given default without showing a box.
  std::thread beat([&] {
    for (int i = 0; i < 3; ++i) services.ShowMessage("Robot not answering", TMessageKind::Warning);
    answer = services.Ask("Go on?", true);
  });
  beat.join();
  EXPECT_TRUE(answer) << "a heartbeat never waits for a person";

  // The queued calls need the windows' call context.
  ASSERT_TRUE(ui::StartWindows());
  // The three identical messages come from another thread, so they reach the GUI thread only as
  // queued calls.
  std::thread again([&] {
    for (int i = 0; i < 3; ++i) services.ShowMessage("Robot not answering", TMessageKind::Warning);
  });
  again.join();
  TBoxCloser closer;
  // The 200 ms wait runs the event loop, which delivers the queued calls and lets the closer's
  // timer see each box.
  QTest::qWait(200);
  EXPECT_EQ(closer.Texts, QStringList{"Robot not answering"}) << "one box for a repeated message";
  // The windows are stopped again so that later tests start without them.
  ui::StopWindows();
}

TEST(QtServices, OnTheGuiThreadAQuestionIsAModalBoxWithTheIconOfItsKind) {
  ui::TQtUiServices services;
  const struct {
    TQuestionKind Kind;
    QMessageBox::Icon Icon;
  } cases[] = {{TQuestionKind::Question, QMessageBox::Question},
               {TQuestionKind::Warning, QMessageBox::Warning}};
  for (const auto& c : cases) {
    QMessageBox::Icon shown = QMessageBox::NoIcon;
    QMessageBox::StandardButton preset = QMessageBox::NoButton;
    // The answer is armed before Ask, because Ask blocks in the box's modal loop.
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      shown = box->icon();
      preset = box->standardButton(box->defaultButton());
      // Clicking No makes Ask return false even though true was the default. This shows the click,
      // not the default, decides the answer.
      box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(services.Ask("Switch off?", true, c.Kind));
    EXPECT_EQ(shown, c.Icon);
    EXPECT_EQ(preset, QMessageBox::Yes) << "the default answer is the preset button";
  }
}

// Qt's offscreen platform ends every QDrag at once, unanswered: the source still runs its
// start and end steps, and the end finds no target.
TEST(DragLabels, ADragThatFindsNoTargetEndsWithNone) {
  QWidget window;
  TDragLabel source(1, &window, &window);
  source.DragSource = true;
  int started = 0;
  int ended = 0;
  TDragControl* target = &source;
  source.StartDrag = [&] { ++started; };
  source.EndDrag = [&](TDragControl* t) {
    ++ended;
    target = t;
  };
  // Under the offscreen platform RunDrag returns at once, so the counts can be checked right
  // after.
  source.RunDrag();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(ended, 1);
  // The target starts pointing at the source, so nullptr proves that EndDrag wrote it.
  EXPECT_EQ(target, nullptr);
}

// A drop is taken only from a drag that Qt runs (QDropEvent::source()); an event that only
// carries the module's data format, from outside or forged, is refused.
TEST(DragLabels, ADropWithoutARealDragSourceIsRefused) {
  QWidget window;
  TDragLabel target(2, &window, &window);
  int offered = 0;
  int dropped = 0;
  target.AcceptDrop = [&](TDragControl&) {
    ++offered;
    return true;
  };
  target.Drop = [&](TDragControl&) { ++dropped; };
  QMimeData data;
  data.setData("application/x-zorvane-chuck-item", QByteArray("12345"));
  // A hand-built event has no drag behind it, so its source() is null.
  QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  EXPECT_FALSE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &drop);
  EXPECT_FALSE(drop.isAccepted());
  // Neither callback runs, so the data's payload is never looked at.
  EXPECT_EQ(offered, 0);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(target.Tag(), 0);
}

TEST(DragLabels, AForeignTargetAnswersInItsOwnProperty) {
  QLabel host;
  host.setProperty(ui::kTagProperty, QVariant::fromValue<qlonglong>(0));
  ui::THostDropTarget target(&host);
  // The target reads the host's property each time, so a change made after construction shows at
  // once.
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
  EXPECT_EQ(unitImage->toolTip(), "Click for options...");
  EXPECT_FALSE(ui::Picture(ui::TPicture::Model690).isNull());
  EXPECT_NE(&UiServices(), nullptr);
  EXPECT_NE(dynamic_cast<ui::TQtUiServices*>(&UiServices()), nullptr) << "the Qt services ask";

  auto* leftover = new QWidget;
  // TrackWindow hands the widget to the teardown. The QPointer becomes null once the widget is
  // destroyed.
  ui::TrackWindow(leftover);
  QPointer<QWidget> watch(leftover);
  ui::Teardown();
  EXPECT_TRUE(watch.isNull()) << "windows left at the teardown are freed";
  // After the teardown, the services in use are no longer the Qt ones.
  EXPECT_EQ(dynamic_cast<ui::TQtUiServices*>(&UiServices()), nullptr) << "headless again";
  EXPECT_EQ(ui::Images(), nullptr);
}

TEST(WindowRuntime, NoWindowsAwayFromTheGuiThread) {
  // Both start with the opposite of the expected result, so the checks prove that the thread
  // overwrote them. The pointer 1 is never dereferenced.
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
