// Drags as Qt runs them: a real QDrag whose mouse moves and release are posted by timers while
// the drag runs its own loop. Qt's offscreen platform ends every drag at once, so these run
// on the "minimal" platform (tests/CMakeLists.txt) and are skipped elsewhere.
#include "UiFixture.h"

#include "ui/DragWidgets.h"
#include "ui/MapItem.h"
#include "ui/UiRuntime.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <memory>

namespace zv::test {
namespace {

using S = TProcessState;
using ui::TDragLabel;

// Any platform other than offscreen counts as one that runs drags.
bool PlatformRunsDrags() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

// Drags `source` onto the point `over` of `top` (a top-level window) with the left button.
void DragOnto(QWidget* top, QWidget* source, QPoint over) {
  // The move and the release go to the window handle, and their timers are armed before the press.
  // Once the drag starts, it runs its own loop and returns only after the release at 150 ms.
  QWindow* handle = top->windowHandle();
  QTimer::singleShot(50, [handle, over] { QTest::mouseMove(handle, over); });
  QTimer::singleShot(150,
                     [handle, over] { QTest::mouseRelease(handle, Qt::LeftButton, {}, over); });
  QTest::mousePress(source, Qt::LeftButton, {}, QPoint(3, 3));
  // This move goes twice the start distance, so it surely passes the threshold. With a distance of
  // 10 it moves to (23, 3), and this call is the one that blocks until the drop.
  QTest::mouseMove(source, QPoint(3 + 2 * QApplication::startDragDistance(), 3));
}

QPoint CentreIn(QWidget* top, QWidget* widget) {
  // rect().center() of an 80×80 label is (39, 39). For the target at x 100 this maps to (139, 39)
  // in the window.
  return widget->mapTo(top, widget->rect().center());
}

TEST(RealDrag, FromOneLabelOntoAnotherFindsBothEnds) {
  if (!PlatformRunsDrags()) GTEST_SKIP() << "this platform ends every drag at once";
  QWidget window;
  window.resize(200, 100);
  TDragLabel source(1, &window, &window);
  TDragLabel target(2, &window, &window);
  source.setGeometry(0, 0, 80, 80);
  target.setGeometry(100, 0, 80, 80);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  source.DragSource = true;
  TDragControl* ended = nullptr;
  TDragControl* dropped = nullptr;
  // AcceptDrop checks for 42, so the target takes the drop only if StartDrag has already run on
  // the source.
  source.StartDrag = [&] { source.SetTag(42); };
  source.EndDrag = [&](TDragControl* t) { ended = t; };
  target.AcceptDrop = [&](TDragControl& s) { return s.Tag() == 42; };
  target.Drop = [&](TDragControl& s) {
    dropped = &s;
    // SetTag stores the answer in the kTagProperty property, which is read back below.
    target.SetTag(1);
  };
  DragOnto(&window, &source, CentreIn(&window, &target));
  EXPECT_EQ(dropped, static_cast<TDragControl*>(&source)) << "the drop found its source";
  EXPECT_EQ(ended, static_cast<TDragControl*>(&target)) << "the drag found its target";
  EXPECT_EQ(target.property(ui::kTagProperty).toLongLong(), 1);
}

// The cell controller's own drop target: it reads the item from the source's "zvTag" and
// answers in its own.
class TStorage : public QLabel {
public:
  explicit TStorage(QWidget* parent) : QLabel(QStringLiteral("Storage"), parent) {
    setAcceptDrops(true);
    // The tag starts at 0, so the host has not answered yet.
    setProperty(ui::kTagProperty, QVariant::fromValue<qlonglong>(0));
  }
  qlonglong SeenItem = 0;

protected:
  // A drag from outside the application has no source object, so it is refused here. So is a
  // source whose tag is still 0.
  void dragEnterEvent(QDragEnterEvent* event) override {
    QObject* source = event->source();
    if (source != nullptr && source->property(ui::kTagProperty).toLongLong() != 0)
      event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    SeenItem = event->source()->property(ui::kTagProperty).toLongLong();
    // The host answers 1 through its own property, the same way a drag label's drop answers.
    setProperty(ui::kTagProperty, QVariant::fromValue<qlonglong>(1));
    event->acceptProposedAction();
  }
};

// Two units' map items side by side and a storage target, as on a cell map.
class RealDragMap : public TCycleTest {
protected:
  void SetUp() override {
    // Skipping here also skips the test body, so the map is never built.
    if (!PlatformRunsDrags()) GTEST_SKIP() << "this platform ends every drag at once";
    ASSERT_TRUE(ui::StartWindows());
    TCycleTest::SetUp();  // the recording services answer the questions
    SetCellMode(3);
    AddPallet(7);
    other = std::make_unique<TInst>(kCell, int16_t{3});
    TProperties& p = other->Props();
    p.LoadNumber = 5;
    p.DisplayNumber = 5;
    p.MachineName = "Wire 5";
    p.Chuck1Type = "EROWA";
    p.Chuck2Type = "EROWA";
    other->FillTypeNames();
    // Both units are enabled, Ready and allowed access, so either one can take part in a move.
    for (TInst* unit : {inst.get(), other.get()}) {
      unit->Status->Enabled = true;
      unit->MStatus().State = StateCode(S::Ready);
      unit->MValues().AccessOK = true;
    }
    // Item 7 on this unit's first chuck is the pallet that the question names.
    inst->Status->Chuck1Item = 7;

    // The three targets sit side by side without overlapping, at x 0–240, 260–500 and 520–720. So
    // a drop point falls on exactly one of them.
    map.resize(760, 300);
    first = new QWidget(&map);
    second = new QWidget(&map);
    first->setGeometry(0, 0, 240, 260);
    second->setGeometry(260, 0, 240, 260);
    storage = new TStorage(&map);
    storage->setGeometry(520, 0, 200, 100);
    ui::TwinMapItem::Open(*inst, first, true);
    ui::TwinMapItem::Open(*other, second, true);
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    // The recording services answer Yes to the move question unless a test changes this.
    ui.Answer = true;
  }
  void TearDown() override {
    // The map items are freed while the units they show still exist.
    delete first;
    delete second;
    other.reset();
    TCycleTest::TearDown();
  }
  TDragLabel* Label(QWidget* container, const char* name) {
    return Control<TDragLabel>(container, name);
  }

  std::unique_ptr<TInst> other;
  QWidget map;
  QWidget* first = nullptr;
  QWidget* second = nullptr;
  TStorage* storage = nullptr;
};

TEST_F(RealDragMap, APalletDraggedOntoAnotherUnitsChuckIsMovedThere) {
  TDragLabel* source = Label(first, "pallet1");
  TDragLabel* target = Label(second, "pallet2");
  DragOnto(&map, source, CentreIn(&map, target));
  // The source's item is read from the first unit's chuck 1, and the target's unit name from the
  // other unit's properties.
  ASSERT_EQ(ui.Questions.size(), 1u);
  EXPECT_EQ(ui.Questions[0], "Move pallet 7 to Wire 5?");
  EXPECT_EQ(target->Tag(), 1) << "the drop's answer stays on the target";
  EXPECT_EQ(other->Reqs().Move, 2) << "the other unit prepares the chuck it receives in";
  EXPECT_EQ(inst->Reqs().Move, -1) << "this unit presents the chuck it gives up";
  EXPECT_EQ(source->Tag(), 0) << "the drag item is freed when the drag ends";
}

TEST_F(RealDragMap, APalletDraggedOntoTheHostsStorageIsGivenUp) {
  TDragLabel* source = Label(first, "pallet1");
  DragOnto(&map, source, CentreIn(&map, storage));
  EXPECT_NE(storage->SeenItem, 0) << "the host read the drag item from the source";
  EXPECT_EQ(inst->Reqs().Move, -1);
  EXPECT_EQ(source->Tag(), 0);
}

TEST_F(RealDragMap, ADropTheTargetRefusesMovesNothing) {
  ui.Answer = false;  // "Move pallet 7 to Wire 5?" answered No
  TDragLabel* source = Label(first, "pallet1");
  TDragLabel* target = Label(second, "pallet2");
  DragOnto(&map, source, CentreIn(&map, target));
  // A -1 tag is the refused answer, and it leaves both units' move requests at 0.
  EXPECT_EQ(target->Tag(), -1);
  EXPECT_EQ(other->Reqs().Move, 0);
  EXPECT_EQ(inst->Reqs().Move, 0);
}

}  // namespace
}  // namespace zv::test
