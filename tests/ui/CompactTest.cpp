// The compact view against a unit on a throw-away cell: its layout, its menu's commands, the
// switch to the full view and back, and the redraw that keeps it current.
#include "ui/Compact.h"

#include "db/DataMod.h"
#include "ui/DragWidgets.h"
#include "ui/Images.h"
#include "ui/MapItem.h"
#include "ui/UiFixture.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <memory>

// The pictures live in the windows' static library: make them known to this program.
static void LoadPictures() { Q_INIT_RESOURCE(zorvane_images); }

namespace zv::test {
namespace {

using ui::TDragLabel;
using ui::TwinCompact;
using ui::TwinMapItem;

// The fixture runs on TCycleTest's unit, with display number 7 and a padded name. It adds a shown
// 300x300 container, which the view then resizes to its own size.
class CompactTest : public TCycleTest {
protected:
  void SetUp() override {
    TCycleTest::SetUp();
    LoadPictures();
    inst->Props().DisplayNumber = 7;
    // The spaces around the name let the display number's tool tip show that it is trimmed to
    // "Wire 7".
    inst->Props().MachineName = "  Wire 7 ";
    container = std::make_unique<QWidget>();
    container->setObjectName(QStringLiteral("container"));
    container->resize(300, 300);
    container->show();
  }
  void TearDown() override {
    // Removes whatever map item and compact view the unit still records, then the container.
    // Pending deferred deletes are then run, so no widget is still waiting to be deleted when the
    // base fixture's TearDown runs.
    delete static_cast<QWidget*>(inst->MapWindow);
    delete static_cast<QWidget*>(inst->CompactWindow);
    container.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TCycleTest::TearDown();
  }

  // Settle runs after opening, and after each trigger, so the checks see the view after its
  // pending work has run.
  TwinCompact* OpenCompact() {
    TwinCompact* compact = TwinCompact::Open(*inst, container.get());
    Settle();
    return compact;
  }
  static void Trigger(QObject* window, const char* action) {
    Control<QAction>(window, action)->trigger();
    Settle();
  }
  static void Tick(QObject* window) {
    // Fires the view's "timer" directly, so a test moves the redraw on one tick at a time without
    // waiting for the interval.
    QMetaObject::invokeMethod(Control<QTimer>(window, "timer"), "timeout");
  }
  // Reads the unit's row in section 'Unit' of Config as text; the tests only read "Compact View",
  // which holds "True" or "False".
  std::string ConfigValue(const std::string& item) {
    return Text(
        "select [Value] from Config where Cell_Number = ? and Unit_Number = ? and "
        "[Section] = 'Unit' and Item = ?",
        {int64_t{kCell}, int64_t{kUnit}, item});
  }
  static QImage LightShown(QObject* window) {
    return Control<QLabel>(window, "lightTower")->pixmap().toImage();
  }
  // Draws the expected picture at 27x68, so that it compares pixel for pixel with what LightShown
  // reads from the tower label.
  static QImage Tower(ui::TPicture picture) { return ui::Picture(picture, {27, 68}).toImage(); }

  std::unique_ptr<QWidget> container;
};

TEST_F(CompactTest, ShowsTheUnitAndSizesItsContainer) {
  TwinCompact* compact = OpenCompact();
  EXPECT_EQ(inst->CompactWindow, static_cast<QWidget*>(compact));
  // Opening shrinks the 300x300 container to the compact view's 130x95.
  EXPECT_EQ(container->size(), QSize(130, 95));
  EXPECT_EQ(compact->geometry(), QRect(0, 0, 130, 95));
  auto* number = Control<QLabel>(compact, "displayNumber");
  EXPECT_EQ(number->text(), "7");
  EXPECT_EQ(number->toolTip(), "Wire 7");
  EXPECT_EQ(number->geometry(), QRect(5, 1, 88, 42));
  EXPECT_EQ(Control<QLabel>(compact, "lightTower")->geometry(), QRect(97, 0, 30, 68));
  EXPECT_EQ(Control<QLabel>(compact, "chuckPicture1")->toolTip(), "Chuck is Empty");
  EXPECT_FALSE(Control<QLabel>(compact, "chuckPicture1")->pixmap().isNull());
  struct Icon {
    const char* Name;
    int Left;
    const char* Hint;
  };
  for (const Icon& icon :
       {Icon{"statusIcon", 7, nullptr}, Icon{"communicationIcon", 37, nullptr},
        Icon{"abortIcon", 68, "Abort this job"}, Icon{"restartIcon", 100, "Restart this job"}}) {
    auto* button = Control<QToolButton>(compact, icon.Name);
    EXPECT_EQ(button->pos(), QPoint(icon.Left, 70)) << icon.Name;
    if (icon.Hint != nullptr) {
      EXPECT_EQ(button->toolTip(), icon.Hint);
    }
  }
  EXPECT_EQ(Control<QToolButton>(compact, "statusIcon")->toolTip().toStdString(),
            inst->StateText());
}

// With no second chuck ("(none)" or empty), box 1 is 90 wide and box 2 is moved up to y -50, out
// of the view. With a type, both boxes are 45 wide side by side, and box 2 is at y 36. Deleting
// the view sets CompactWindow back to null.
TEST_F(CompactTest, ChuckBoxesFollowTheChuckTwoType) {
  struct Case {
    const char* Chuck2Type;
    QRect Box1;
    int Box2Top;
  };
  for (const Case& c : {Case{"(none)", {5, 36, 90, 32}, -50}, Case{"", {5, 36, 90, 32}, -50},
                        Case{"EROWA", {2, 36, 45, 32}, 36}}) {
    inst->Props().Chuck2Type = c.Chuck2Type;
    TwinCompact* compact = OpenCompact();
    EXPECT_EQ(Control<QFrame>(compact, "chuckBox1")->geometry(), c.Box1) << c.Chuck2Type;
    auto* box2 = Control<QFrame>(compact, "chuckBox2");
    EXPECT_EQ(box2->y(), c.Box2Top) << c.Chuck2Type;
    EXPECT_EQ(box2->size(), QSize(45, 32)) << c.Chuck2Type;
    delete compact;
    EXPECT_EQ(inst->CompactWindow, nullptr);
  }
}

// After the configuration dialog's OK both views show the settings; a cancel changes nothing.
TEST_F(CompactTest, ConfigurationOkReappliesBothViews) {
  struct Case {
    QDialog::DialogCode Answer;
    const char* Number;
  };
  // Props are set to 9 before the dialog, standing for what it would save. A rejected dialog
  // leaves both labels at "7", and an accepted one redraws both to "9".
  for (const Case& c : {Case{QDialog::Rejected, "7"}, Case{QDialog::Accepted, "9"}}) {
    inst->Props().DisplayNumber = 7;
    TwinCompact* compact = OpenCompact();
    Trigger(compact, "actPopUpFullView");
    auto* mapItem = static_cast<QWidget*>(inst->MapWindow);
    ASSERT_NE(mapItem, nullptr);
    // What the dialog's settings would bring.
    inst->Props().DisplayNumber = 9;
    // The dialog is closed with the case's answer as soon as it shows, so Trigger returns.
    WhenModal([&](QWidget* dialog) { static_cast<QDialog*>(dialog)->done(c.Answer); });
    Trigger(compact, "actConfiguration");
    EXPECT_EQ(Control<QLabel>(compact, "displayNumber")->text(), c.Number);
    EXPECT_EQ(Control<QLabel>(mapItem, "displayNumber")->text(), c.Number);
    delete mapItem;
    delete compact;
  }
}

// A fake UI with no numbers cancels each box. It is swapped in only for the trigger, and the
// fixture's ui is restored before the asserts, so an early return from a failed assert never
// leaves the local fake installed. A single caption "EROWA" shows that one box was asked,
// captioned with chuck 1's type and placed at chuckBox1's top left on screen.
TEST_F(CompactTest, SetChucksOpensTheNumberBoxAtTheChuckOneBox) {
  TFakeUi numbers;  // no numbers scripted: each box is cancelled
  SetUiServices(&numbers);
  TwinCompact* compact = OpenCompact();
  Trigger(compact, "actSetChucks");
  SetUiServices(&ui);
  ASSERT_EQ(numbers.Captions, std::vector<std::string>{"EROWA"});
  ASSERT_TRUE(numbers.Places[0].has_value());
  const QPoint box = Control<QFrame>(compact, "chuckBox1")->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(numbers.Places[0]->X, box.x());
  EXPECT_EQ(numbers.Places[0]->Y, box.y());
}

TEST_F(CompactTest, LiveDataDoesNothing) {
  TwinCompact* compact = OpenCompact();
  const QWidgetList before = QApplication::topLevelWidgets();
  bool modalSeen = false;
  // Runs inside a modal dialog's loop if the item opened one, and closes it.
  QTimer::singleShot(0, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      modalSeen = true;
      modal->close();
    }
  });
  Trigger(compact, "actLiveData");
  EXPECT_FALSE(modalSeen);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!before.contains(window)) {
      EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
    }
  }
  EXPECT_TRUE(ui.Messages.empty());
  EXPECT_EQ(inst->MapWindow, nullptr);
}

TEST_F(CompactTest, PopUpFullViewOpensOneFloatingMapItemAndLeavesTheCompactView) {
  TwinCompact* compact = OpenCompact();
  auto* menu = Control<QMenu>(compact, "menu");
  EXPECT_EQ(menu->defaultAction(), Control<QAction>(compact, "actPopUpFullView"));
  Trigger(compact, "actPopUpFullView");
  auto* mapItem = qobject_cast<TwinMapItem*>(static_cast<QWidget*>(inst->MapWindow));
  ASSERT_NE(mapItem, nullptr);
  EXPECT_TRUE(mapItem->isWindow());
  EXPECT_NE(mapItem->parentWidget(), compact);

  // A click on the number brings the same window up again instead of a second one.
  QTest::mouseClick(Control<QLabel>(compact, "displayNumber"), Qt::LeftButton);
  Settle();
  EXPECT_EQ(inst->MapWindow, static_cast<QWidget*>(mapItem));

  // Deleting the floating map item brings the compact view back: in its container, at 130x95, with
  // its timer running.
  delete mapItem;
  Settle();
  EXPECT_EQ(inst->MapWindow, nullptr);
  EXPECT_EQ(inst->CompactWindow, static_cast<QWidget*>(compact));
  EXPECT_TRUE(compact->isVisible());
  EXPECT_EQ(compact->parentWidget(), container.get());
  EXPECT_EQ(container->size(), QSize(130, 95));
  EXPECT_TRUE(Control<QTimer>(compact, "timer")->isActive());
}

TEST_F(CompactTest, SwitchToFullViewReplacesTheCompactViewInItsContainer) {
  // The map item's switch to the compact view writes the setting; then the compact view
  // stands in the container.
  inst->SetCompactView(true);
  EXPECT_EQ(ConfigValue("Compact View"), "True");
  // A QPointer, because the view deletes itself after the switch and the pointer must turn null
  // rather than dangle.
  QPointer<TwinCompact> compact = OpenCompact();
  Trigger(compact, "actPopUpFullView");
  ASSERT_NE(inst->MapWindow, nullptr);

  Trigger(compact, "actSwitchToFullView");
  // The floating map item is gone at once; the view waits for its switch timer.
  EXPECT_EQ(inst->MapWindow, nullptr);
  ASSERT_TRUE(compact);
  EXPECT_FALSE(Control<QTimer>(compact, "timer")->isActive());
  auto* wait = Control<QTimer>(compact, "switchTimer");
  EXPECT_TRUE(wait->isActive());
  EXPECT_EQ(wait->interval(), 500);
  EXPECT_EQ(ConfigValue("Compact View"), "True");

  // Fires the 500 ms switch timer at once. Running the deferred deletes then lets the view's own
  // deletion complete, so the QPointer turns null. The map item then fills the container at
  // 250x264, and the setting reads "False" in Config and in Props.
  QMetaObject::invokeMethod(wait, "timeout");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(compact.isNull());
  EXPECT_EQ(inst->CompactWindow, nullptr);
  auto* mapItem = qobject_cast<TwinMapItem*>(static_cast<QWidget*>(inst->MapWindow));
  ASSERT_NE(mapItem, nullptr);
  EXPECT_EQ(mapItem->parentWidget(), container.get());
  EXPECT_EQ(container->size(), QSize(250, 264));
  EXPECT_EQ(ConfigValue("Compact View"), "False");
  EXPECT_FALSE(inst->Props().CompactView);
}

TEST_F(CompactTest, AlarmsShowOnlyThisUnitsAlarms) {
  TwinCompact* compact = OpenCompact();
  // A filter for another cell (9) and machine (31) is set first. The check below then proves that
  // the action put this unit's cell and its display number 7 into both parameters.
  DM().QueryAlarmLog().SetFilter("where Cell_Number = ? and Machine_Number = ?",
                                 {int64_t{9}, int64_t{31}});
  bool shown = false;
  WhenModal([&](QWidget* dialog) {
    shown = true;
    static_cast<QDialog*>(dialog)->reject();
  });
  Trigger(compact, "actAlarms");
  EXPECT_TRUE(shown);
  const std::vector<TValue> expected{int64_t{kCell}, int64_t{7}};
  EXPECT_EQ(DM().QueryAlarmLog().Params, expected);
}

TEST_F(CompactTest, BlinkingLightsAlternateEachTick) {
  using ui::TPicture;
  struct Case {
    int Code;
    TPicture Lit;
    TPicture Second;  // one tick later
  };
  // Codes 2 and 6 switch between lit and off on each tick, and code 3 stays yellow. After two
  // ticks, the first picture is back in every case.
  for (const Case& c : {Case{2, TPicture::GreenOn, TPicture::LightsOff},
                        Case{3, TPicture::YellowOn, TPicture::YellowOn},
                        Case{6, TPicture::RedOn, TPicture::LightsOff}}) {
    inst->LightColour = static_cast<uint8_t>(c.Code);
    TwinCompact* compact = OpenCompact();
    EXPECT_TRUE(LightShown(compact) == Tower(c.Lit)) << c.Code;
    Tick(compact);
    EXPECT_TRUE(LightShown(compact) == Tower(c.Second)) << c.Code;
    Tick(compact);
    EXPECT_TRUE(LightShown(compact) == Tower(c.Lit)) << c.Code;
    delete compact;
  }
}

// The timer and the map item's call both redraw from the instance and leave every update
// flag for the map item, which owns them.
TEST_F(CompactTest, RedrawShowsTheInstanceAndKeepsTheUpdateFlags) {
  struct Path {
    const char* Name;
    void (*Redraw)(TwinCompact&);
  };
  const Path paths[] = {{"tick", [](TwinCompact& c) { Tick(&c); }},
                        {"flags", [](TwinCompact& c) { c.RefreshFromFlags(); }}};
  AddJob(Row(12, 5).Chuck(2));
  Assign(Row(12, 5));
  // The assigned job is taken out of the instance. Each path puts it back before redrawing and
  // takes it out again for its second half, so both paths use the same job.
  std::unique_ptr<TJobInfo> job = std::move(inst->Job);
  for (const Path& path : paths) {
    TwinCompact* compact = OpenCompact();
    TMachineUpdates& updates = inst->MUpdates();
    // All five flags are raised before the redraw, and they are checked at the end, to show that
    // neither path lowers them.
    for (auto* flag : {&updates.LightChanged, &updates.StateChanged, &updates.MessageChanged,
                       &updates.ChucksChanged, &updates.JobChanged})
      *flag = true;

    inst->Status->Chuck1Item = 3;
    inst->Status->Chuck2Item = 12;
    // The path's name in the message shows that the communication icon's hint was redrawn in this
    // path and not left over from the one before.
    inst->Status->PushMessage(std::string("Door open ") + path.Name);
    // Colour 5 is expected to show the red tower picture.
    inst->LightColour = 5;
    inst->Job = std::move(job);
    path.Redraw(*compact);

    auto* pallet1 = Control<QLabel>(compact, "pallet1");
    auto* pallet2 = Control<QLabel>(compact, "pallet2");
    EXPECT_EQ(pallet1->text(), "3") << path.Name;
    EXPECT_EQ(pallet2->text(), "12") << path.Name;
    EXPECT_EQ(pallet1->toolTip(), "Pallet number") << path.Name;
    EXPECT_EQ(pallet2->toolTip().toStdString(), inst->Job->Describe()) << path.Name;
    EXPECT_TRUE(Control<QToolButton>(compact, "abortIcon")->isVisibleTo(compact));
    EXPECT_TRUE(Control<QToolButton>(compact, "restartIcon")->isVisibleTo(compact));
    EXPECT_EQ(Control<QToolButton>(compact, "communicationIcon")->toolTip().toStdString(),
              std::string("Door open ") + path.Name);
    EXPECT_EQ(Control<QToolButton>(compact, "statusIcon")->toolTip().toStdString(),
              inst->StateText());
    EXPECT_TRUE(LightShown(compact) == Tower(ui::TPicture::RedOn)) << path.Name;

    // Without the job the pallets lose their hints and the job icons go.
    job = std::move(inst->Job);
    inst->Status->Chuck1Item = 0;
    path.Redraw(*compact);
    // An empty chuck shows "0".
    EXPECT_EQ(pallet1->text(), "0") << path.Name;
    EXPECT_EQ(pallet1->toolTip(), "") << path.Name;
    EXPECT_EQ(pallet2->toolTip(), "") << path.Name;
    EXPECT_FALSE(Control<QToolButton>(compact, "abortIcon")->isVisibleTo(compact));
    EXPECT_FALSE(Control<QToolButton>(compact, "restartIcon")->isVisibleTo(compact));

    for (auto* flag : {&updates.LightChanged, &updates.StateChanged, &updates.MessageChanged,
                       &updates.ChucksChanged, &updates.JobChanged})
      EXPECT_TRUE(flag->load()) << path.Name;
    delete compact;
  }
}

TEST_F(CompactTest, RefreshRedrawsOnlyWhatTheFlagsName) {
  TwinCompact* compact = OpenCompact();
  TMachineUpdates& updates = inst->MUpdates();
  for (auto* flag : {&updates.LightChanged, &updates.StateChanged, &updates.MessageChanged,
                     &updates.ChucksChanged, &updates.JobChanged})
    *flag = false;
  // With every flag down, the refresh leaves pallet1 at the "0" it opened with, although the chuck
  // holds 44. Raising only ChucksChanged redraws it.
  inst->Status->Chuck1Item = 44;
  compact->RefreshFromFlags();
  EXPECT_EQ(Control<QLabel>(compact, "pallet1")->text(), "0");
  inst->MUpdates().ChucksChanged = true;
  compact->RefreshFromFlags();
  EXPECT_EQ(Control<QLabel>(compact, "pallet1")->text(), "44");
}

TEST_F(CompactTest, DropTargetsTakeOnlyLiveItemsFromAnotherChuck) {
  SetCellMode(3);
  SetState(TProcessState::Ready);
  // Chuck 1 holds item 21, so pallet1 has something to drag.
  inst->Status->Chuck1Item = 21;
  TwinCompact* compact = OpenCompact();
  auto* pallet1 = Control<TDragLabel>(compact, "pallet1");
  auto* pallet2 = Control<TDragLabel>(compact, "pallet2");
  auto* picture1 = Control<TDragLabel>(compact, "chuckPicture1");
  auto* picture2 = Control<TDragLabel>(compact, "chuckPicture2");

  // The chuck pictures start drags without the start and end steps.
  for (TDragLabel* picture : {picture1, picture2}) {
    EXPECT_TRUE(picture->DragSource);
    EXPECT_FALSE(picture->StartDrag);
    EXPECT_FALSE(picture->EndDrag);
  }
  EXPECT_TRUE(picture1->AcceptDrop);
  EXPECT_FALSE(picture2->AcceptDrop);
  EXPECT_FALSE(pallet2->AcceptDrop(*picture1));  // no live item behind a picture's drag

  ASSERT_TRUE(pallet1->DragSource && pallet1->StartDrag && pallet1->EndDrag);
  // StartDrag sets a non-zero tag. While it is set, pallet2 on the other chuck accepts, while
  // chuck 1's picture and pallet1 itself refuse. EndDrag clears the tag to 0, and pallet2 refuses
  // again.
  pallet1->StartDrag();
  ASSERT_NE(pallet1->Tag(), 0);
  EXPECT_TRUE(pallet2->AcceptDrop(*pallet1));
  EXPECT_FALSE(picture1->AcceptDrop(*pallet1));  // the same chuck box
  EXPECT_FALSE(pallet1->AcceptDrop(*pallet1));
  pallet1->EndDrag(nullptr);
  EXPECT_EQ(pallet1->Tag(), 0);
  EXPECT_FALSE(pallet2->AcceptDrop(*pallet1));
}

TEST_F(CompactTest, Screenshot) {
  inst->LightColour = 2;
  inst->Status->Chuck1Item = 12;
  inst->Status->Chuck2Item = 0;
  AddJob(Row(12, 5));
  Assign(Row(12, 5));
  TwinCompact* compact = OpenCompact();
  EXPECT_EQ(Control<QLabel>(compact, "pallet1")->toolTip().toStdString(), inst->Job->Describe());
  Screenshot(*container, QStringLiteral("compact-view"));
  delete compact;
  // The second view shows one chuck. It stays open, and TearDown deletes it through CompactWindow.
  inst->Props().Chuck2Type = "(none)";
  TwinCompact* single = OpenCompact();
  Screenshot(*container, QStringLiteral("compact-view-one-chuck"));
  EXPECT_EQ(inst->CompactWindow, static_cast<QWidget*>(single));
}

}  // namespace
}  // namespace zv::test
