// The unit's map item driven as an operator would: its timer fired by hand, its controls
// clicked, its menus opened, on a unit of a throw-away cell.
#include "UiFixture.h"

#include "db/CommonServices.h"
#include "platform/Paths.h"
#include "rotary/RotaryFixture.h"
#include "ui/DragWidgets.h"
#include "ui/Images.h"
#include "ui/Look.h"
#include "ui/MapItem.h"
#include "ui/UiRuntime.h"
#include "ui/WindowHost.h"
#include "unit/Locks.h"

#include <QAction>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace zv::test {
namespace {

using ui::TDragLabel;
using ui::TPicture;
using ui::TwinMapItem;
using S = TProcessState;

// Opens the unit's map item inside a 240 x 260 container and drives it by firing its timer and
// clicking its named children. TearDown frees the item before the container.
class MapItemTest : public TCycleTest {
protected:
  void SetUp() override {
    // The windows are started first; the base SetUp then swaps in its recording services, as noted
    // on the next line.
    ASSERT_TRUE(ui::StartWindows());
    TCycleTest::SetUp();  // the recording services take over from the windows' own
    container = std::make_unique<QWidget>();
    container->resize(240, 260);
    container->show();
  }
  void TearDown() override {
    // The window is deleted before its parent container, which would otherwise delete it a second
    // time. Tests that already deleted it set it to nullptr, which makes this a no-op.
    delete window;
    container.reset();
    TCycleTest::TearDown();
  }
  TwinMapItem* Open() {
    // The result is kept so TearDown can free it.
    window = TwinMapItem::Open(*inst, container.get(), true);
    return window;
  }
  void Tick(int times = 1) {
    auto* timer = Control<QTimer>(window, "timer");
    // Each emit is one step of the item's timer; the blink test reads a step as 250 ms.
    for (int i = 0; i < times; ++i) QMetaObject::invokeMethod(timer, "timeout");
  }
  template <class T = QWidget>
  T* Find(const char* name) {
    return Control<T>(window, name);
  }
  void Click(const char* name) { QTest::mouseClick(Find(name), Qt::LeftButton); }
  static QImage ImageOf(const QLabel* label) { return label->pixmap().toImage(); }
  // Renders the expected picture at the label's current size, so it can be compared with what the
  // label shows pixel for pixel.
  QImage Drawn(TPicture picture, const char* label) {
    return ui::Picture(picture, Find<QLabel>(label)->size()).toImage();
  }

  std::unique_ptr<QWidget> container;
  TwinMapItem* window = nullptr;
};

TEST_F(MapItemTest, LoadingTheMapItemAgainReplacesTheUnitsWindow) {
  // A QPointer turns null when the first window is destroyed, which shows that loading again freed
  // it.
  QPointer<QWidget> first(static_cast<QWidget*>(ui::LoadMapItem(container.get(), *inst)));
  ASSERT_FALSE(first.isNull());
  auto* second = static_cast<QWidget*>(ui::LoadMapItem(container.get(), *inst));
  EXPECT_TRUE(first.isNull()) << "the unit's first window is freed";
  EXPECT_EQ(inst->MapWindow, second);
  // Unloading clears the unit's pointer and leaves no map item in the container.
  ui::UnloadMapItem(*inst);
  EXPECT_EQ(inst->MapWindow, nullptr);
  EXPECT_TRUE(container->findChildren<TwinMapItem*>().isEmpty());
}

TEST_F(MapItemTest, AttachesBothWaysAndFillsItsContainer) {
  Open();
  EXPECT_EQ(inst->MapWindow, static_cast<QWidget*>(window));
  EXPECT_EQ(window->parentWidget(), container.get());
  // The item fills the container.
  EXPECT_EQ(window->geometry(), container->rect());
  EXPECT_EQ(Find<QLabel>("caption")->text(), QStringLiteral(" Wire 4"));
  EXPECT_EQ(Find<QLabel>("displayNumber")->text(), QStringLiteral("4"));
  // Deleting the item detaches it from the unit; window is cleared so TearDown does not delete it
  // again.
  delete window;
  window = nullptr;
  EXPECT_EQ(inst->MapWindow, nullptr);
}

TEST_F(MapItemTest, ALightCodeFourBlinksYellowEveryHalfSecond) {
  Open();
  inst->LightColour = 4;
  // Without this flag the step would not redraw the tower.
  inst->MUpdates().LightChanged = true;
  // Steps 1 and 2 show yellow, steps 3 and 4 show the lights off, and step 5 shows yellow again:
  // 500 ms on, 500 ms off.
  Tick();
  const QImage yellow = Drawn(TPicture::YellowOn, "tower");
  const QImage off = Drawn(TPicture::LightsOff, "tower");
  EXPECT_EQ(ImageOf(Find<QLabel>("tower")), yellow);
  Tick();
  EXPECT_EQ(ImageOf(Find<QLabel>("tower")), yellow) << "still lit after 250 ms";
  Tick();
  EXPECT_EQ(ImageOf(Find<QLabel>("tower")), off) << "off 500 ms after it lit";
  Tick(2);
  EXPECT_EQ(ImageOf(Find<QLabel>("tower")), yellow);
  // The step that handled the change also cleared its flag.
  EXPECT_FALSE(inst->MUpdates().LightChanged);
}

// Red pixels in the tower: many at code 5 (red), none with every light off.
TEST_F(MapItemTest, TheTowerShowsRedOnlyForARedLight) {
  Open();
  // Sets a light code, lets one step redraw, grabs the tower as rendered, and counts the strongly
  // red pixels: red above 180, green and blue below 90.
  auto redPixels = [this](int code) {
    inst->LightColour = static_cast<uint8_t>(code);
    inst->MUpdates().LightChanged = true;
    Tick();
    const QImage image = Find<QLabel>("tower")->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
      }
    return red;
  };
  EXPECT_GT(redPixels(5), 20);
  EXPECT_EQ(redPixels(0), 0);
}

TEST_F(MapItemTest, PalletLabelsShowTheItemWithItsHint) {
  struct TCase {
    int Item;
    const char* Text;
    const char* Hint;
  };
  // Item 0 shows "0" with the hint "No pallet"; any other item shows its number with the hint
  // "Pallet number".
  const TCase cases[] = {{0, "0", "No pallet"}, {17, "17", "Pallet number"}};
  Open();
  for (const TCase& c : cases) {
    inst->Status->Chuck1Item = c.Item;
    inst->Status->Chuck2Item = c.Item;
    inst->Updates->ChucksChanged = true;
    Tick();
    for (const char* name : {"pallet1", "pallet2"}) {
      EXPECT_EQ(Find<QLabel>(name)->text(), QLatin1String(c.Text)) << name;
      EXPECT_EQ(Find<QLabel>(name)->toolTip(), QLatin1String(c.Hint)) << name;
    }
  }
  EXPECT_FALSE(inst->Updates->ChucksChanged);
}

TEST_F(MapItemTest, SignsFollowConfiguredAndStressTestAndTheHeartbeatSize) {
  struct TCase {
    bool Configured;
    bool StressTest;
    int16_t Blink;
  };
  // Each case checks that the "not configured" sign shows only when the unit is not configured.
  // The stress-test sign shows only in stress test. The heartbeat's point size equals Blink.
  const TCase cases[] = {{false, false, 9}, {true, true, 12}, {true, false, 9}};
  Open();
  for (const TCase& c : cases) {
    inst->Configured = c.Configured;
    inst->Props().StressTest = c.StressTest;
    inst->Blink = c.Blink;
    Tick();
    EXPECT_EQ(Find("notConfigured")->isVisible(), !c.Configured);
    EXPECT_EQ(Find("stressTest")->isVisible(), c.StressTest);
    EXPECT_EQ(Find("heartbeat")->font().pointSize(), c.Blink);
  }
}

TEST_F(MapItemTest, TheHeartbeatShowsAndHidesByClickingItOrThePole) {
  Open();
  // The heartbeat starts hidden; clicking the pole shows it, and clicking the heartbeat hides it
  // again.
  EXPECT_FALSE(Find("heartbeat")->isVisible());
  Click("pole");
  EXPECT_TRUE(Find("heartbeat")->isVisible());
  Click("heartbeat");
  EXPECT_FALSE(Find("heartbeat")->isVisible());
}

// Which items of the display number's menu a user of each level sees.
TEST_F(MapItemTest, MenuItemsShowByTheUsersAccessLevel) {
  struct TCase {
    int16_t Level;
    std::vector<const char*> Visible;
  };
  // These seven items depend on the level; numberPower and numberAlarms are checked separately and
  // show at every level.
  const std::vector<const char*> all = {
      "numberProperties", "numberMessageActions", "numberRotaryTable", "numberRemoteAccess",
      "numberLiveData",   "numberSetChucks",      "numberCompactView"};
  // Levels 0 and 3 see the same three items. Level 4 adds properties and message actions. Level 9
  // sees all seven, including the rotary table and compact view.
  const TCase cases[] = {
      {0, {"numberRemoteAccess", "numberLiveData", "numberSetChucks"}},
      {3, {"numberRemoteAccess", "numberLiveData", "numberSetChucks"}},
      {4,
       {"numberProperties", "numberMessageActions", "numberRemoteAccess", "numberLiveData",
        "numberSetChucks"}},
      {9, all},
  };
  Open();
  auto* menu = Find<QMenu>("numberMenu");
  for (const TCase& c : cases) {
    inst->Console = c.Level;
    // The signal is emitted directly, so the menu is built for the current level without a real
    // right click.
    emit Find("displayNumber")->customContextMenuRequested(QPoint(5, 5));
    for (const char* name : all) {
      // The names are compared as strings, because equal literals need not share a pointer.
      const bool expected = std::find_if(c.Visible.begin(), c.Visible.end(), [&](const char* v) {
                              return std::string(v) == name;
                            }) != c.Visible.end();
      EXPECT_EQ(Find<QAction>(name)->isVisible(), expected) << name << " at level " << c.Level;
    }
    EXPECT_TRUE(Find<QAction>("numberPower")->isVisible());
    EXPECT_TRUE(Find<QAction>("numberAlarms")->isVisible());
    // The menu is closed so the next level builds it fresh.
    menu->close();
  }
}

TEST_F(MapItemTest, AHiddenDefaultPassesOnAndStaysThere) {
  // An empty remote access setting makes the remote access command report that it is not
  // configured.
  inst->Props().RemoteAccess = "";
  Open();
  auto* menu = Find<QMenu>("propertiesMenu");
  EXPECT_EQ(menu->defaultAction(), Find<QAction>("menuProperties"));
  inst->Console = 3;
  Click("properties");
  // At level 3 the properties item is hidden, so the button's default moves to remote access, and
  // clicking it gives the message.
  EXPECT_EQ(menu->defaultAction(), Find<QAction>("menuRemoteAccess"));
  EXPECT_EQ(ui.Messages, std::vector<std::string>{"Remote access is not configured"});

  // A user of a higher level gets the same default: the button starts the viewer again.
  inst->Console = 9;
  Click("properties");
  EXPECT_EQ(menu->defaultAction(), Find<QAction>("menuRemoteAccess"));
  EXPECT_TRUE(Find<QAction>("menuProperties")->isVisible());
  EXPECT_TRUE(Find<QAction>("menuCompactView")->isVisible());
  // The click at level 9 ran remote access again and added a second message.
  EXPECT_EQ(ui.Messages.size(), 2u);
}

TEST_F(MapItemTest, ThePropertiesButtonOpensTheConfigurationForAnEngineer) {
  inst->Console = 9;
  Open();
  QString opened;
  // The handler records the class of the modal dialog and rejects it, so the click can return.
  WhenModal([&opened](QWidget* dialog) {
    opened = QLatin1String(dialog->metaObject()->className());
    static_cast<QDialog*>(dialog)->reject();
  });
  Click("properties");
  EXPECT_EQ(opened, QStringLiteral("zv::ui::TdlgConfig"));
}

TEST_F(MapItemTest, ChuckTwoBoxIsMovedOutOfSightWithoutAChuckTwo) {
  struct TCase {
    const char* Type;
    int Left;
  };
  // An empty type counts the same as "(none)" and puts the box off the left edge at -50; a real
  // type places it at 192.
  const TCase cases[] = {{"(none)", -50}, {"", -50}, {"EROWA", 192}};
  for (const TCase& c : cases) {
    inst->Props().Chuck2Type = c.Type;
    Open();
    // Each case opens a fresh window and checks the position right after opening.
    EXPECT_EQ(Find("chuck2Box")->x(), c.Left) << c.Type;
    EXPECT_EQ(Find("chuck1Box")->x(), 192);
    delete window;
    window = nullptr;
  }
}

TEST_F(MapItemTest, TheMachinePictureIsTheModelsFittedToTheArea) {
  for (int model = 0; model <= 3; ++model) {
    inst->Props().MachineModel = static_cast<int16_t>(model);
    Open();
    const QPixmap expected = ui::Picture(ui::ModelPicture(model));
    auto* picture = Find<QLabel>("machinePicture");
    EXPECT_EQ(ImageOf(picture), expected.toImage()) << model;
    const int w = expected.width(), h = expected.height();
    // The scale fits the side that overshoots the 189 x 185 area by more. For 400 x 100 the width
    // overshoots by 211 against -85, so the scale is 189 / 400 and the result is 189 x 47.
    const double scale = w - 189 > h - 185 ? 189.0 / w : 185.0 / h;
    EXPECT_EQ(picture->size(), QSize(int(w * scale), int(h * scale))) << model;
    delete window;
    window = nullptr;
  }
  EXPECT_EQ(ui::ModelPicture(3), TPicture::Model690);
}

TEST_F(MapItemTest, ACustomImageKeepsItsProportions) {
  struct TCase {
    QSize Image;
    QSize Fitted;
  };
  // For 100 x 400, -89 against 215 picks 185 / 400, giving 46 x 185. For 50 x 40, -139 against
  // -145 picks 189 / 50 = 3.78, giving 189 x 151.
  const TCase cases[] = {
      {{400, 100}, {189, 47}},  // wide: 189 / 400
      {{100, 400}, {46, 185}},  // tall: 185 / 400
      {{50, 40}, {189, 151}},   // small: grown by 189 / 50
  };
  QTemporaryDir folder;
  for (const TCase& c : cases) {
    // The same path is overwritten each case; the folder is removed when the test ends.
    const QString path = folder.filePath(QStringLiteral("custom.png"));
    QImage image(c.Image, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path));
    inst->Props().CustomImage = path.toStdString();
    Open();
    auto* picture = Find<QLabel>("machinePicture");
    EXPECT_EQ(picture->size(), c.Fitted) << c.Image.width() << " x " << c.Image.height();
    // The pixmap keeps the image's own size; only the label is fitted.
    EXPECT_EQ(picture->pixmap().size(), c.Image);
    delete window;
    window = nullptr;
  }
}

TEST_F(MapItemTest, TheJobLineGrowsTheContainerWhileAJobRuns) {
  Open();
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  inst->MUpdates().JobChanged = true;
  // While a job runs, the container grows from 260 to 284 and the text area from 48 to 70, to make
  // room for the job line at y 48.
  Tick();
  EXPECT_EQ(container->height(), 284);
  EXPECT_EQ(window->height(), 284);
  EXPECT_EQ(Find("textArea")->height(), 70);
  EXPECT_EQ(Find<QLabel>("jobLine")->text(), QStringLiteral("Pallet: 1 - Job: 1 - Part: PART-1"));
  EXPECT_EQ(Find("jobLine")->y(), 48);
  EXPECT_EQ(Find("abortIcon")->y(), 48);
  Screenshot(*window, QStringLiteral("mapitem-job"));

  inst->Job.reset();
  inst->MUpdates().JobChanged = true;
  Tick();
  // With no job everything goes back to the 260-pixel layout; the width stays 240 throughout.
  EXPECT_EQ(container->height(), 260);
  EXPECT_EQ(Find("textArea")->height(), 48);
  EXPECT_EQ(Find<QLabel>("jobLine")->text(), QString());
  EXPECT_EQ(Find("restartIcon")->y(), 60);
  EXPECT_EQ(container->width(), 240);
}

TEST_F(MapItemTest, JobLineWaitsWhileTheInstanceIsBusy) {
  Open();
  inst->MUpdates().JobChanged = true;
  {
    // A beat on another thread holds the instance.
    std::promise<void> locked, release;
    std::thread beat([&] {
      std::lock_guard lock(InstanceLock());
      locked.set_value();
      release.get_future().wait();
    });
    locked.get_future().wait();
    // The step cannot take the instance lock, so it leaves the job line alone and keeps the flag
    // set.
    Tick();
    release.set_value();
    beat.join();
  }
  EXPECT_TRUE(inst->MUpdates().JobChanged) << "kept for the next tick";
  Tick();
  EXPECT_FALSE(inst->MUpdates().JobChanged);
}

TEST_F(MapItemTest, ADynamicChuckIsTintedAndGetsItsFirstType) {
  QLabel hostPicture;
  QPixmap registered(43, 30);
  registered.fill(Qt::magenta);
  hostPicture.setPixmap(registered);
  // A chuck description whose picture is the host label's magenta pixmap is registered with the
  // unit under the name EROWA.
  TChuckDescription erowa{};
  erowa.ChuckTypeName = "EROWA";
  erowa.Picture = &hostPicture;
  inst->Chucks.push_back(&erowa);
  // Only the first of the listed types, EROWA, becomes the current chuck 1 type.
  inst->Props().Chuck1Type = "EROWA;3R";
  Open();
  EXPECT_EQ(inst->MStatus().Chuck1Type(), "EROWA");
  // Only box 1 gets the tint, because only chuck 1 holds a registered type.
  EXPECT_EQ(Find("chuck1Box")->palette().color(QPalette::Window), ui::ColourOf(16772829));
  EXPECT_NE(Find("chuck2Box")->palette().color(QPalette::Window), ui::ColourOf(16772829));
  auto* picture = Find<QLabel>("chuck1Picture");
  EXPECT_EQ(ImageOf(picture), registered.toImage());
  EXPECT_EQ(picture->toolTip(), QStringLiteral("EROWA"));

  // Another current type without a registered picture: the default chuck.
  inst->SetChuckType(1, "3R");
  Tick();
  EXPECT_EQ(picture->toolTip(), QStringLiteral("3R"));
  EXPECT_EQ(ImageOf(picture), Drawn(TPicture::DefaultChuck, "chuck1Picture"));
}

// A stand-in history viewer that writes down its arguments.
class MapItemHistoryTest : public MapItemTest {
protected:
  std::string viewer;
  // Writes a shell script under the viewer's file name in the program folder and makes it
  // executable by its owner. The script writes one argument per line to a temporary file and then
  // renames it to .args, so a reader never sees a half-written file.
  void SetUp() override {
    MapItemTest::SetUp();
    viewer = GetProgramPath() + HistoryViewerFileName();
    std::filesystem::create_directories(GetProgramPath());
    std::ofstream script(viewer);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" "
              "\"$0.args\"\n";
    script.close();
    std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
  }
  // Removes the previous arguments file, clicks, and then polls up to 200 times every 50 ms (10 s)
  // for the file to appear. Returns an empty string if it never does.
  std::string ArgumentsAfterClicking(const char* icon) {
    const std::string argsFile = viewer + ".args";
    std::filesystem::remove(argsFile);
    Click(icon);
    for (int i = 0; i < 200 && !std::filesystem::exists(argsFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(argsFile);
    std::stringstream args;
    args << in.rdbuf();
    return args.str();
  }
};

TEST_F(MapItemHistoryTest, StatusAndCommunicationIconsOpenTheHistoryAtTheirTab) {
  Open();
  // The two icons pass the same arguments except the value after -t: 2 for status, 1 for
  // communication.
  EXPECT_EQ(ArgumentsAfterClicking("statusIcon"), "-c\n1\n-u\n2\n-t\n2\n");
  EXPECT_EQ(ArgumentsAfterClicking("communicationIcon"), "-c\n1\n-u\n2\n-t\n1\n");
}

TEST_F(MapItemTest, AbortAndRestartIconsActOnTheCurrentJob) {
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  SetState(S::Running);
  Open();
  // Every question is answered yes, so restart and abort both go ahead.
  ui.Answer = true;
  Click("restartIcon");
  ASSERT_EQ(ui.Questions.size(), 1u);
  EXPECT_NE(ui.Questions[0].find("restart"), std::string::npos);
  // Restarting keeps the job but puts the unit back to Ready with a status message.
  EXPECT_EQ(inst->Status->Message(0), "Job reset by user");
  EXPECT_EQ(State(), S::Ready);

  Click("abortIcon");
  ASSERT_EQ(ui.Questions.size(), 2u);
  EXPECT_NE(ui.Questions[1].find("abort this job"), std::string::npos);
  // Aborting drops the job and marks its row failed.
  EXPECT_EQ(inst->Job, nullptr);
  EXPECT_EQ(StatusOf(1, 1), kJobFailed);
}

TEST_F(MapItemTest, MenuCommandsWithoutTheirPrerequisiteSayWhyOrDoNothing) {
  inst->Status->Enabled = false;
  inst->Console = 9;
  Open();
  // With no indexer library loaded the command does nothing and shows nothing.
  Find<QAction>("menuRotaryTable")->trigger();  // no indexer library here
  EXPECT_TRUE(ui.Messages.empty());
  // Live data needs the communication turned on, so with the unit switched off it only explains
  // why.
  Find<QAction>("numberLiveData")->trigger();
  EXPECT_EQ(ui.Messages, std::vector<std::string>{"The communication must be turned on\r\n"
                                                  "in order to view the machine's progress."});
}

TEST_F(MapItemTest, ClickingTheNumberPowersOnOrShowsTheAlarms) {
  struct TCase {
    bool Enabled;
    bool Option101;
    bool PowersOn;
  };
  // Clicking the number powers on only when the unit is off and option 101 is set; otherwise it
  // opens the alarm log.
  const TCase cases[] = {{false, true, true}, {false, false, false}, {true, true, false}};
  for (const TCase& c : cases) {
    cell.SetOption(101, c.Option101);
    inst->Status->Enabled = c.Enabled;
    SetState(c.Enabled ? S::Ready : S::Offline);
    Open();
    QString opened;
    // The modal handler is set only when the log is expected, since powering on opens no dialog.
    if (!c.PowersOn)
      WhenModal([&opened](QWidget* dialog) {
        opened = QLatin1String(dialog->metaObject()->className());
        static_cast<QDialog*>(dialog)->reject();
      });
    Click("displayNumber");
    if (c.PowersOn) {
      EXPECT_TRUE(inst->Status->Enabled);
      EXPECT_EQ(State(), S::Initializing);
      EXPECT_TRUE(Find<QToolButton>("power")->isChecked());
    } else {
      EXPECT_EQ(opened, QStringLiteral("zv::ui::TdlgLog")) << c.Enabled << c.Option101;
      EXPECT_EQ(inst->Status->Enabled, c.Enabled);
    }
    delete window;
    window = nullptr;
  }
}

TEST_F(MapItemTest, ThePowerButtonIsOffWhileOfflineOutOfDemo) {
  struct TCase {
    S State;
    bool Demo;
    bool Enabled;
  };
  // The button is disabled only when the unit is Offline and not in demo mode.
  const TCase cases[] = {
      {S::Offline, false, false}, {S::Offline, true, true}, {S::Online, false, true}};
  Open();
  for (const TCase& c : cases) {
    SetState(c.State);
    inst->Props().DemoMode = c.Demo;
    // The flag makes the step re-evaluate the button.
    inst->Updates->StateChanged = true;
    Tick();
    EXPECT_EQ(Find("power")->isEnabled(), c.Enabled);
  }
}

TEST_F(MapItemTest, PowerOnNeedsProtocolLevelTwo) {
  inst->Status->Enabled = false;
  inst->Props().ProtocolLevel = 1;
  SetState(S::Online);
  Open();
  auto* power = Find<QToolButton>("power");
  Click("power");
  // Level 1 is refused with a message; the button is put back up and the unit stays off.
  EXPECT_EQ(ui.Messages, std::vector<std::string>{"The protocol level must be at least 2"});
  EXPECT_FALSE(power->isChecked());
  EXPECT_FALSE(inst->Status->Enabled);

  inst->Props().ProtocolLevel = 2;
  Click("power");
  EXPECT_TRUE(power->isChecked());
  EXPECT_TRUE(inst->Status->Enabled);
  // Level 2 switches the unit on and starts its initialization at once.
  EXPECT_EQ(State(), S::Initializing);
  // The tooltip and menu text change on the next step, not on the click.
  Tick();
  EXPECT_EQ(power->toolTip(), QStringLiteral("End Communication"));
  EXPECT_EQ(Find<QAction>("numberPower")->text(), QStringLiteral("Power Off"));
}

TEST_F(MapItemTest, PowerOffWithAJobAsksFirst) {
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  SetState(S::Running);
  Open();
  auto* power = Find<QToolButton>("power");
  ASSERT_TRUE(power->isChecked());

  ui.Answer = false;
  Click("power");
  EXPECT_EQ(ui.Questions.size(), 1u);
  // Answering no puts the button back down and leaves the unit, its state and its job as they
  // were.
  EXPECT_TRUE(power->isChecked()) << "No puts the button back down";
  EXPECT_TRUE(inst->Status->Enabled);
  EXPECT_EQ(State(), S::Running);
  EXPECT_NE(inst->Job, nullptr);

  ui.Answer = true;
  Click("power");
  EXPECT_FALSE(power->isChecked());
  EXPECT_FALSE(inst->Status->Enabled);
  EXPECT_EQ(inst->Status->Message(0), "Finishing current job and stopping");
  // Answering yes switches the unit off but keeps the job, so the job can finish before the unit
  // stops.
  EXPECT_NE(inst->Job, nullptr) << "the job finishes";
}

TEST_F(MapItemTest, PowerOffWhenIdleGoesOfflineAndAsksForTheDisconnect) {
  SetState(S::Ready);
  Open();
  inst->Reqs().Disconnect = false;
  Click("power");
  EXPECT_FALSE(inst->Status->Enabled);
  EXPECT_EQ(State(), S::Offline);
  // With no job there is no question; the unit goes Offline at once and a disconnect is requested.
  EXPECT_TRUE(inst->Reqs().Disconnect);
  EXPECT_TRUE(ui.Questions.empty());
  Tick();
  EXPECT_EQ(Find<QToolButton>("power")->toolTip(), QStringLiteral("Start Communication"));
  EXPECT_EQ(Find<QAction>("numberPower")->text(), QStringLiteral("Power On"));
}

// --- drag and drop ---

class MapItemDragTest : public MapItemTest {
protected:
  // Ready in cell mode 3, with pallet 7 on chuck 1 and nothing on chuck 2, which gives the drag
  // tests a source and an empty target.
  void SetUp() override {
    MapItemTest::SetUp();
    SetCellMode(3);
    SetState(S::Ready);
    inst->Status->Chuck1Item = 7;
    inst->Status->Chuck2Item = 0;
    AddPallet(7);
  }
};

TEST_F(MapItemDragTest, PressAndMoveOnAPalletStartsADragWithItsItem) {
  Open();
  auto* pallet = Find<TDragLabel>("pallet1");
  // What the label carries once the drag began, read before the drag runs its own loop.
  intptr_t tagDuringDrag = 0;
  qlonglong mirrored = -1;
  // Wraps the label's StartDrag, so the tag and its mirrored property are read right after the
  // drag begins and before any drag loop runs.
  const std::function<void()> start = pallet->StartDrag;
  pallet->StartDrag = [&] {
    start();
    tagDuringDrag = pallet->Tag();
    mirrored = pallet->property(ui::kTagProperty).toLongLong();
  };
  // Ends the drag should the platform run one.
  QTimer::singleShot(50, pallet, [pallet] {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(pallet, &escape);
  });
  QTest::mousePress(pallet, Qt::LeftButton, {}, QPoint(5, 5));
  // A move with the button held (QDrag::exec runs until the Escape above ends it).
  const QPoint to(30, 15);
  // The move of 25 by 10 pixels with the left button held turns the press into a drag.
  QMouseEvent move(QEvent::MouseMove, to, pallet->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(pallet, &move);
  EXPECT_NE(tagDuringDrag, 0) << "the label carried the drag item while the drag ran";
  // The label's tag is mirrored into the kTagProperty property.
  EXPECT_EQ(mirrored, static_cast<qlonglong>(tagDuringDrag));
}

TEST_F(MapItemDragTest, ChuckBoxesAcceptOrRefuseADrop) {
  struct TCase {
    const char* Name;
    const char* Target;
    std::function<void()> Arrange;
    bool Accepted;
  };
  // A drop is taken by the other box's label or picture. It is refused on the source's own box or
  // label, and when the unit is off or not Ready.
  const TCase cases[] = {
      {"other box", "pallet2", [] {}, true},
      {"other box picture", "chuck2Picture", [] {}, true},
      {"same box", "chuck1Picture", [] {}, false},
      {"same label", "pallet1", [] {}, false},
      {"switched off", "pallet2", [this] { inst->Status->Enabled = false; }, false},
      {"not ready", "pallet2", [this] { SetState(S::Running); }, false},
  };
  for (const TCase& c : cases) {
    // Enabled and Ready are restored each case, because the previous case's Arrange may have
    // changed them.
    inst->Status->Enabled = true;
    SetState(S::Ready);
    Open();
    auto* source = Find<TDragLabel>("pallet1");
    ASSERT_TRUE(source->StartDrag);
    // The drag is started by calling StartDrag directly, with no mouse, so the source gets a tag.
    source->StartDrag();
    ASSERT_NE(source->Tag(), 0) << c.Name;
    // Arrange runs after the drag starts, so the refusal is decided when the drop happens.
    c.Arrange();
    auto* target = Find<TDragLabel>(c.Target);
    ASSERT_TRUE(target->AcceptDrop);
    EXPECT_EQ(target->AcceptDrop(*source), c.Accepted) << c.Name;
    // The drag is ended before the window holding the source is deleted.
    source->EndDrag(nullptr);
    delete window;
    window = nullptr;
  }
}

// --- screenshots ---

TEST_F(MapItemTest, Screenshots) {
  struct TCase {
    const char* Name;
    bool Enabled;
    S State;
    uint8_t Light;
  };
  const TCase cases[] = {{"mapitem-offline", false, S::Offline, 0},
                         {"mapitem-running", true, S::Running, 1},
                         {"mapitem-systemerror", true, S::SystemError, 5}};
  for (const TCase& c : cases) {
    inst->Status->Enabled = c.Enabled;
    SetState(c.State);
    inst->LightColour = c.Light;
    // Every capture shows pallet 12 on chuck 1 and a configured unit; only power, state and light
    // differ.
    inst->Status->Chuck1Item = 12;
    inst->Configured = true;
    Open();
    // One step draws the state, and Settle lets the painting finish before the capture.
    Tick();
    Settle();
    Screenshot(*window, QLatin1String(c.Name));
    delete window;
    window = nullptr;
  }
}

}  // namespace
}  // namespace zv::test

namespace zv::test {
namespace {

// With the rotary table stand-in loaded as the cell's indexer library.
class MapItemRotaryTest : public MapItemTest {
protected:
  // moduleFolder is filled before MapItemTest::SetUp runs, so ModuleFolder() already returns the
  // installed folder during the base set-up.
  std::string ModuleFolder() override { return moduleFolder; }
  void SetUp() override {
    moduleFolder = InstallRotary(cell, TRotaryInstall::Library);
    MapItemTest::SetUp();
    inst->Props().RotaryControl = true;
    inst->Props().RotaryAvailable = true;
    // Registration runs under the instance lock, which is released when SetUp returns.
    std::lock_guard lock(InstanceLock());
    inst->RegisterWithIndexer();
  }
  std::string moduleFolder;
};

TEST_F(MapItemRotaryTest, RotaryTableOpensTheLibrarysDialogForAnEngineer) {
  ASSERT_TRUE(inst->IndexerInUse());
  Open();
  inst->Console = 4;  // the item's level while the table is in use (9 otherwise)
  // At level 4 the rotary item shows only because the indexer is in use; the non-rotary menu test
  // hides it at that level.
  emit Find("displayNumber")->customContextMenuRequested(QPoint(5, 5));
  EXPECT_TRUE(Find<QAction>("numberRotaryTable")->isVisible());
  Find<QMenu>("numberMenu")->close();
  Find<QAction>("menuRotaryTable")->trigger();
  // The library logs exactly one ShowDialog(1, 2) call for the one trigger.
  EXPECT_EQ(CountOf(RotaryLog(cell), "ShowDialog(1, 2)"), 1);
}

}  // namespace
}  // namespace zv::test
