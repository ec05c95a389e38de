// The "Properties" dialog driven as an operator would: its pages filled from the unit, OK
// with the machine group check, the magazine rows, dynamic chucks, the simulation switch, the
// MDC page, the tools (ping, the prepare program on a machine over loopback, the broadcast
// text) and a save of every page read back from the Config table.
#include "comm/CommFixture.h"
#include "config/ConfigStore.h"
#include "support/SettingsCheck.h"
#include "ui/ConfigDialog.h"
#include "ui/UiFixture.h"
#include "ui/UiRuntime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using ui::TdlgConfig;

// The registered chuck types, in the order SetUp adds them. Lists in the dialog follow this order,
// so in the dynamic chuck lists item 0 is EROWA and item 1 is 3R.
const char* const kChuckNames[] = {"EROWA", "3R", "A", "B", "C", "AB"};

// A complete broadcast document. The broadcast box must show it verbatim, character for character.
const std::string kBroadcastDoc =
    "<?xml version=\"1.0\"?><Broadcast><ControlMode>FULL_REMOTE</ControlMode>"
    "<MachineState>CLEAR</MachineState></Broadcast>";

// Each test gets the communication fixture's unit with the six chuck types above registered. The
// fixture owns the dialog under test.
class ConfigDialogTest : public TCommTest {
protected:
  // The descriptions array is a fixture member, so the pointers pushed into inst->Chucks stay
  // valid for the whole test. Each name goes to the description at the same index.
  void SetUp() override {
    TCommTest::SetUp();
    for (size_t i = 0; i < std::size(kChuckNames); ++i) {
      descriptions[i].ChuckTypeName = kChuckNames[i];
      inst->Chucks.push_back(&descriptions[i]);
    }
  }
  // The dialog is built on *inst, so it is destroyed before the base fixture's teardown runs.
  void TearDown() override {
    dialog.reset();
    TCommTest::TearDown();
  }

  // Replaces any earlier dialog with a new one read from the unit's current properties. A second
  // Open therefore shows what an earlier OK saved or what a test changed in between. Settle lets
  // pending events run before the test inspects widgets.
  TdlgConfig& Open() {
    dialog = std::make_unique<TdlgConfig>(*inst, nullptr);
    dialog->show();
    Settle();
    return *dialog;
  }
  // Looks up a child of the dialog by object name. It serves widgets as well as the timer, menu
  // and action the tests reach.
  template <class T>
  T* C(const char* name) {
    return Control<T>(dialog.get(), name);
  }
  // A real mouse click, followed by Settle so the button's slots and any follow-up events have run
  // before the test asserts.
  void Click(const char* button) {
    QTest::mouseClick(C<QPushButton>(button), Qt::LeftButton);
    Settle();
  }
  // Selects an entry by its visible text. If the text is not among the entries, the assertion
  // reports that text.
  void Pick(const char* list, const char* text) {
    QComboBox* box = C<QComboBox>(list);
    const int index = box->findText(QString::fromUtf8(text));
    ASSERT_GE(index, 0) << text;
    box->setCurrentIndex(index);
  }
  // Clears the box, then sends real keystrokes. Validators and edit handlers see the text as an
  // operator's typing, and a box that does not take keys stays unchanged.
  void Type(const char* edit, const QString& text) {
    QLineEdit* box = C<QLineEdit>(edit);
    box->clear();
    QTest::keyClicks(box, text);
  }
  // All entry texts of a combo box, in list order.
  QStringList Entries(const char* list) {
    QStringList entries;
    QComboBox* box = C<QComboBox>(list);
    for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
    return entries;
  }
  // The texts of the checked items of a list widget, in list order.
  QStringList Checked(const char* list) {
    QStringList checked;
    QListWidget* box = C<QListWidget>(list);
    for (int i = 0; i < box->count(); ++i)
      if (box->item(i)->checkState() == Qt::Checked) checked << box->item(i)->text();
    return checked;
  }

  // Reads one saved value from the Config table. By default it reads this cell's unit and the unit
  // section.
  std::string Stored(const std::string& item, int unit = kUnit,
                     const std::string& section = kUnitSection) {
    return Text(
        "select [Value] from Config where Cell_Number = ? and Unit_Number = ? and "
        "[Section] = ? and Item = ?",
        {int64_t{kCell}, int64_t{unit}, section, item});
  }
  // Saves a group and two chuck types for a unit. These are the rows the machine group check
  // compares against.
  void StoreUnit(int unit, const std::string& group, const std::string& chuck1,
                 const std::string& chuck2) {
    cell.AddConfig(kCell, unit, kUnitSection, "Machine Group", group);
    cell.AddConfig(kCell, unit, kUnitSection, "Chuck 1", chuck1);
    cell.AddConfig(kCell, unit, kUnitSection, "Chuck 2", chuck2);
  }
  // The Magazine column is always written as 0.
  void AddMagazineRow(int position, const std::string& chuckType, int item) {
    Db().Execute(
        "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, Chuck_Type, "
        "Item_Number, Magazine) values(?, ?, ?, ?, ?, 0)",
        {int64_t{kCell}, int64_t{kUnit}, int64_t{position}, chuckType, int64_t{item}});
  }
  // The unit's magazine rows as "position:type:item", in position order.
  std::vector<std::string> MagazineRows() {
    std::vector<std::string> rows;
    TQuery q(Db(),
             "select Unit_Position, Chuck_Type, Item_Number from MagazineList where "
             "Cell_Number = ? and Unit_Number = ? order by Unit_Position",
             {int64_t{kCell}, int64_t{kUnit}});
    // Open reports whether there is a first row; Next moves on until the rows run out.
    for (bool row = q.Open(); row; row = q.Next())
      rows.push_back(q.Field(0).AsString() + ":" + q.Field(1).AsString() + ":" +
                     q.Field(2).AsString());
    return rows;
  }

  // Value-initialised and indexed in parallel with kChuckNames.
  TChuckDescription descriptions[std::size(kChuckNames)]{};
  std::unique_ptr<TdlgConfig> dialog;
};

TEST_F(ConfigDialogTest, OkIsEnabledOnlyWithoutACurrentJob) {
  Open();
  EXPECT_TRUE(C<QPushButton>("OK")->isEnabled());
  // Adding and assigning a job gives the unit a current job. The second dialog, built afterwards,
  // disables OK.
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  Open();
  EXPECT_FALSE(C<QPushButton>("OK")->isEnabled());
  EXPECT_EQ(dialog->windowTitle(), "Properties");
  EXPECT_EQ(C<QTabWidget>("Pages")->currentIndex(), 0);
}

TEST_F(ConfigDialogTest, TheMachineGroupIsCheckedAgainstItsLowestUnit) {
  struct TOther {
    int Unit;
    std::string Group, Chuck1, Chuck2;
  };
  struct TCase {
    const char* Name;
    QString Group;       // typed into the dialog
    const char* Chuck1;  // picked in the dialog (nullptr: left as it is)
    std::vector<TOther> Stored;
    std::string Message;  // "" when the dialog closes with OK
  };
  // In the first case the group is empty, so no other unit is consulted. In the second, this unit
  // is the lowest of group G, so OK passes although unit 3 keeps other chucks. In the third, unit
  // 1 is lower and its 3R chucks differ from this unit's EROWA, so OK is refused. In the fourth,
  // the group's name contains a quote and still finds unit 1's matching chucks.
  const TCase cases[] = {
      {"an empty group", "", nullptr, {{1, "", "3R", "3R"}}, ""},
      {"the lowest unit is this one, the dialog changes its chucks",
       "G",
       "3R",
       {{kUnit, "G", "EROWA", "EROWA"}, {3, "G", "3R", "3R"}},
       ""},
      {"another unit with other chucks",
       "G",
       nullptr,
       {{1, "G", "3R", "3R"}},
       "Group G is invalid\nThe chuck configurations do not match"},
      {"a quote in the group's name", "O'Brien", nullptr, {{1, "O'Brien", "EROWA", "EROWA"}}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from an empty Config table, so rows stored by an earlier case cannot join
    // the group lookup.
    Db().Execute("delete from Config");
    ui.Messages.clear();
    for (const TOther& other : c.Stored)
      StoreUnit(other.Unit, other.Group, other.Chuck1, other.Chuck2);
    Open();
    Type("MachineGroup", c.Group);
    if (c.Chuck1 != nullptr) Pick("Chuck1Type", c.Chuck1);
    Click("OK");
    if (c.Message.empty()) {
      EXPECT_TRUE(ui.Messages.empty());
      EXPECT_EQ(dialog->result(), QDialog::Accepted);
      EXPECT_FALSE(dialog->isVisible());
      EXPECT_EQ(Stored("Machine Group"), c.Group.toStdString());
      EXPECT_EQ(Stored("Machine Name"), "Wire 4");
      if (c.Chuck1 != nullptr) {
        EXPECT_EQ(Stored("Chuck 1"), c.Chuck1);
      }
    } else {
      ASSERT_EQ(ui.Messages.size(), 1U);
      EXPECT_EQ(ui.Messages[0], c.Message);
      EXPECT_EQ(ui.Kinds[0], TMessageKind::Error);
      EXPECT_TRUE(dialog->isVisible());
      // A refused OK writes nothing for this unit, while unit 1's rows stored by the case remain.
      EXPECT_EQ(Number("select count(*) from Config where Unit_Number = ?", {int64_t{kUnit}}), 0);
    }
    // The group as the unit has it, for the next case.
    inst->Props().MachineGroup.clear();
    // The second case picked 3R for chuck 1, and OK took it into the unit. The next case expects
    // EROWA again.
    inst->Props().Chuck1Type = "EROWA";
  }
}

TEST_F(ConfigDialogTest, TheChuckListsOfferTheRegisteredTypes) {
  Open();
  const QStringList types = {"EROWA", "3R", "A", "B", "C", "AB"};
  EXPECT_EQ(Entries("Chuck1Type"), types);
  // Only chuck 2 can be left empty, so only its list starts with "(none)".
  EXPECT_EQ(Entries("Chuck2Type"), QStringList{"(none)"} + types);
  EXPECT_EQ(C<QComboBox>("Chuck1Type")->currentText(), "EROWA");
  EXPECT_EQ(Entries("Model"), (QStringList{"240", "390", "440", "690"}));
  EXPECT_EQ(Entries("MdcParamLS"),
            (QStringList{"(no data)", "/ChuckNumber", "/ErrorNumber", "/JobName", "/JobNumber",
                         "/PalletNumber", "/PartNumber", "/Username"}));
  // The dialog opens with "/Username" selected here rather than the first entry, "(no data)".
  EXPECT_EQ(C<QComboBox>("MdcParamLS")->currentText(), "/Username");
  EXPECT_EQ(C<QLineEdit>("UnitNumber")->text(), QString::number(kUnit));
  // Without the indexer library the rotary table cannot be switched on.
  EXPECT_FALSE(C<QCheckBox>("RotaryControl")->isEnabled());
}

// Picking "(none)" for chuck 2 removes the position 2 row and keeps position 1. The setting itself
// is saved as the literal text "(none)".
TEST_F(ConfigDialogTest, NoSecondChuckWritesOnlyTheFirstMagazineRow) {
  AddMagazineRow(1, "EROWA", 0);
  AddMagazineRow(2, "EROWA", 0);
  Open();
  Pick("Chuck2Type", "(none)");
  Click("OK");
  EXPECT_EQ(MagazineRows(), std::vector<std::string>{"1:EROWA:0"});
  EXPECT_EQ(Stored("Chuck 2"), "(none)");
}

// Changing chuck 1's type rewrites position 1 with the new type but keeps item 7 in it. Position 2
// is left as it was.
TEST_F(ConfigDialogTest, AChuckTypeChangeKeepsThePalletInTheChuck) {
  AddMagazineRow(1, "EROWA", 7);
  AddMagazineRow(2, "EROWA", 0);
  Open();
  Pick("Chuck1Type", "3R");
  Click("OK");
  EXPECT_EQ(MagazineRows(), (std::vector<std::string>{"1:3R:7", "2:EROWA:0"}));
}

// "OLD" is not a registered type. The row survives because only the machine name changed, and no
// chuck change means the magazine is not rewritten.
TEST_F(ConfigDialogTest, OkWithoutAChuckChangeLeavesTheMagazineAlone) {
  AddMagazineRow(1, "OLD", 5);
  Open();
  Type("MachineName", "Wire 5");
  Click("OK");
  EXPECT_EQ(MagazineRows(), std::vector<std::string>{"1:OLD:5"});
}

TEST_F(ConfigDialogTest, ADynamicChuckChecksEveryTypeNamedInItsText) {
  // With dynamic chucks on, a stored type that names several types joined by ";" is shown as
  // "Dynamic Chuck". The check list shows its types and stays at the low height while chuck 1 has
  // no focus.
  inst->Props().Option15 = true;
  inst->Props().Chuck1Type = "AB;C";
  Open();
  EXPECT_EQ(C<QComboBox>("Chuck1Type")->currentText(), "Dynamic Chuck");
  EXPECT_EQ(Entries("Chuck2Type").last(), "Dynamic Chuck");
  EXPECT_EQ(Entries("Chuck2Type").first(), "(none)");
  QListWidget* list1 = C<QListWidget>("Chuck1Dynamic");
  EXPECT_FALSE(list1->isHidden());
  EXPECT_EQ(list1->height(), TdlgConfig::kChuckListLow);
  // A substring test: "AB;C" names A and B as well.
  EXPECT_EQ(Checked("Chuck1Dynamic"), (QStringList{"A", "B", "C", "AB"}));
  EXPECT_TRUE(C<QListWidget>("Chuck2Dynamic")->isHidden());

  // Picking the dynamic chuck for chuck 2 shows its list; checked types make its type.
  Pick("Chuck2Type", "Dynamic Chuck");
  QListWidget* list2 = C<QListWidget>("Chuck2Dynamic");
  EXPECT_FALSE(list2->isHidden());
  // Items 0 and 1 are EROWA and 3R. Their names are joined with ";" in list order, giving
  // "EROWA;3R".
  list2->item(0)->setCheckState(Qt::Checked);
  list2->item(1)->setCheckState(Qt::Checked);
  Click("OK");
  EXPECT_EQ(Stored("Chuck 2"), "EROWA;3R");
  // No magazine rows existed before, yet OK writes position 2 with the new dynamic type.
  EXPECT_EQ(MagazineRows()[1], "2:EROWA;3R:0");
}

TEST_F(ConfigDialogTest, WithoutDynamicChucksTheListsHaveNoDynamicEntry) {
  // With dynamic chucks off, the check lists stay empty and neither chuck list offers the dynamic
  // entry.
  inst->Props().Option15 = false;
  Open();
  EXPECT_FALSE(Entries("Chuck1Type").contains("Dynamic Chuck"));
  EXPECT_EQ(C<QListWidget>("Chuck1Dynamic")->count(), 0);
}

TEST_F(ConfigDialogTest, TheFocusedDynamicListGrowsAndTheOtherShrinks) {
  inst->Props().Option15 = true;
  inst->Props().Chuck1Type = "A;B";
  inst->Props().Chuck2Type = "C;AB";
  Open();
  // Focus moves only in an active window. Page 1 holds the chuck boxes.
  dialog->activateWindow();
  QComboBox* chuck1 = C<QComboBox>("Chuck1Type");
  C<QTabWidget>("Pages")->setCurrentIndex(1);
  chuck1->setFocus();
  Settle();
  // On platforms without real keyboard focus the focus animation never starts, so the test is
  // skipped rather than failed.
  if (QApplication::focusWidget() != chuck1) GTEST_SKIP() << "no keyboard focus on this platform";
  QTimer* timer = C<QTimer>("ChuckListTimer");
  ASSERT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 250);
  // Emitting timeout by hand steps the animation without waiting. The cap of 40 makes a timer that
  // never stops fail the test instead of hanging it.
  for (int beat = 0; beat < 40 && timer->isActive(); ++beat)
    QMetaObject::invokeMethod(timer, "timeout");
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(C<QListWidget>("Chuck1Dynamic")->height(), TdlgConfig::kChuckListHigh);
  EXPECT_EQ(C<QListWidget>("Chuck2Dynamic")->height(), TdlgConfig::kChuckListLow);

  C<QComboBox>("Chuck2Type")->setFocus();
  Settle();
  // One beat after chuck 2 takes the focus, the timer runs at 10 ms and chuck 1's list has shrunk
  // by 4 from the high height.
  QMetaObject::invokeMethod(timer, "timeout");
  EXPECT_EQ(timer->interval(), 10);
  EXPECT_EQ(C<QListWidget>("Chuck1Dynamic")->height(), TdlgConfig::kChuckListHigh - 4);
  for (int beat = 0; beat < 40 && timer->isActive(); ++beat)
    QMetaObject::invokeMethod(timer, "timeout");
  EXPECT_EQ(C<QListWidget>("Chuck1Dynamic")->height(), TdlgConfig::kChuckListLow);
  EXPECT_EQ(C<QListWidget>("Chuck2Dynamic")->height(), TdlgConfig::kChuckListHigh);
  Screenshot(*dialog, "config-chucks-dynamic");
}

TEST_F(ConfigDialogTest, SimulationModeSwitchesAtOnceAndCannotBeSwitchedOff) {
  Open();
  QLabel* label = C<QLabel>("SimulationLabel");
  QMenu* menu = C<QMenu>("ConfigMenu");
  QAction* action = C<QAction>("SimulationMode");
  EXPECT_TRUE(label->isHidden());
  // The menu sets its action's state each time it is about to show, so the test emits that signal
  // before every check.
  emit menu->aboutToShow();
  EXPECT_TRUE(action->isEnabled());
  action->trigger();
  EXPECT_TRUE(action->isChecked());
  EXPECT_FALSE(label->isHidden());
  // Triggering the action sets the unit's demo mode at once, without OK. The next showing disables
  // the action, so simulation cannot be switched off from here.
  EXPECT_TRUE(inst->Props().DemoMode);
  emit menu->aboutToShow();
  EXPECT_FALSE(action->isEnabled());
  // Cancel keeps the switch: it took effect at once.
  Click("Cancel");
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_TRUE(inst->Props().DemoMode);
  Open();
  EXPECT_FALSE(C<QLabel>("SimulationLabel")->isHidden());
  EXPECT_TRUE(C<QAction>("SimulationMode")->isChecked());
}

TEST_F(ConfigDialogTest, TheMdcBoxEnablesEveryMdcInput) {
  Open();
  // Page 6 is PMDC. Every line edit, check box and combo box on the link's page other than the
  // link itself counts as an MDC input, 35 in all.
  C<QTabWidget>("Pages")->setCurrentIndex(6);
  Settle();
  QCheckBox* link = C<QCheckBox>("MdcLink");
  QWidget* page = link->parentWidget();
  std::vector<QWidget*> inputs;
  for (QWidget* w : page->findChildren<QWidget*>())
    if (w != link &&
        (qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QComboBox*>(w)))
      inputs.push_back(w);
  EXPECT_EQ(inputs.size(), 2U + 10U + 18U + 5U);
  for (bool on : {true, false}) {
    // The click lands near the box's left edge, on its indicator. The first pass checks the box
    // and the second unchecks it, and every input must follow each time.
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, link->height() / 2));
    ASSERT_EQ(link->isChecked(), on);
    for (QWidget* input : inputs)
      EXPECT_EQ(input->isEnabled(), on) << input->objectName().toStdString();
  }
}

TEST_F(ConfigDialogTest, EveryPageIsSavedAndLoadsBack) {
  // Set before Open, so the Broadcast page shows 3 as the maximum and limits the protocol spin box
  // to it.
  inst->Props().MachineProtocolLevel = int16_t{3};
  TProperties expected = inst->Props();  // what the operator leaves as it is
  Open();
  // Machine
  Pick("Model", "690");
  Type("LoadNumber", "7");
  Type("DisplayNumber", "x");  // not a number: the load number
  Type("MachineName", "Lathe 9");
  // Chucks
  Type("Chuck1Desc", "Left");
  C<QCheckBox>("EmptyChuck2")->setChecked(false);
  Type("Chuck2Image", "c2.png");
  // Control
  Type("Host", "192.0.2.7");
  Pick("DriveLetter", "Q");
  C<QSpinBox>("SendPause")->setValue(60);
  Type("Workgroup", "SHOP");
  C<QCheckBox>("MapNetworkDrive")->setChecked(false);
  // Broadcast
  EXPECT_EQ(C<QLineEdit>("MaxProtocol")->text(), "3");
  EXPECT_EQ(C<QSpinBox>("UseProtocol")->maximum(), 3);
  C<QSpinBox>("UseProtocol")->setValue(3);
  // Loading
  Type("Prepare", "WARM.ISO");
  Type("MacroPath", "D:\\M\\");
  C<QSpinBox>("AccessOK")->setValue(11);
  C<QSpinBox>("ArmInMachine")->setValue(12);
  C<QSpinBox>("BadPalletClamp")->setValue(13);
  // Options
  C<QCheckBox>("UnloadLastPallet")->setChecked(true);
  C<QCheckBox>("AssumeError")->setChecked(true);
  C<QCheckBox>("PrepareAndWait")->setChecked(true);
  C<QCheckBox>("StressTest")->setChecked(true);
  Type("CustomImage", "big.png");
  // PMDC
  C<QCheckBox>("MdcLink")->setChecked(true);
  Type("MdcHost", "mdc.local");
  Type("MdcPort", "port");  // not a number: 0
  C<QCheckBox>("MdcSwitchScrapPart")->setChecked(true);
  C<QCheckBox>("MdcSwitchLogon")->setChecked(false);
  Type("MdcCodeMS", "M1");
  Pick("MdcParamJS", "/JobNumber");
  Click("OK");
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << (ui.Messages.empty() ? "" : ui.Messages[0]);

  // "690" is entry 3 of the model list 240, 390, 440, 690, so the model is saved as 3. The display
  // number "x" falls back to the load number 7, and the port "port" becomes 0.
  EXPECT_EQ(Stored("Machine Model"), "3");
  EXPECT_EQ(Stored("Display Number"), "7");
  EXPECT_EQ(Stored("MDC Port"), "0");
  EXPECT_EQ(Stored("Simulation"), "0");
  // The signal numbers are saved in their own section, not in the unit section.
  EXPECT_EQ(Stored("Access OK", kUnit, "Robot Digital Output"), "11");
  // Checking the stress test box adds one row to the StressTest table.
  EXPECT_EQ(Number("select count(*) from StressTest"), 1);

  // A new unit loaded from the database proves every value went through the Config table, not only
  // into the unit in memory.
  TInst fresh(kCell, kUnit);
  fresh.Load(Db(), false);
  expected.MachineModel = 3;
  expected.LoadNumber = 7;
  expected.DisplayNumber = 7;
  expected.MachineName = "Lathe 9";
  // Chuck 1 was not picked, so it keeps the EROWA the unit had.
  expected.Chuck1Type = "EROWA";
  expected.Chuck1Desc = "Left";
  expected.EmptyChuck2 = false;
  expected.Chuck2Image = "c2.png";
  expected.Host = "192.0.2.7";
  expected.DriveLetter = "Q";
  expected.SendPause = 60;
  expected.Workgroup = "SHOP";
  expected.MapNetworkDrive = false;
  expected.ProtocolLevel = 3;
  expected.Prepare = "WARM.ISO";
  expected.MacroPath = "D:\\M\\";
  expected.AccessSignal = 11;
  expected.ArmInMachineSignal = 12;
  expected.BadClampSignal = 13;
  expected.UnloadLastPallet = true;
  expected.AssumeError = true;
  expected.PrepareAndWait = true;
  expected.UploadPrograms = false;
  expected.CustomImage = "big.png";
  expected.MdcLink = true;
  expected.MdcHost = "mdc.local";
  expected.MdcPort = 0;
  // The indexes are the ones the boxes on the PMDC page write. Logon is switch 0 and scrap part is
  // switch 9, code MS is 8, and parameter JS is 1. Entries 0 keep the values the page showed.
  expected.MdcSwitches[0] = false;
  expected.MdcSwitches[9] = true;
  expected.MdcCodes[8] = "M1";
  expected.MdcCodes[0] = "LS";
  expected.MdcParams[1] = "/JobNumber";
  expected.MdcParams[0] = "/Username";
  for (const TProperties* p : {&fresh.Props(), &inst->Props()}) {
    SCOPED_TRACE(p == &inst->Props() ? "in the unit" : "loaded afresh");
    ExpectDialogSettings(*p, expected);
  }
  // The stress test flag is checked on the unit in memory only, not on the unit loaded afresh.
  EXPECT_TRUE(inst->Props().StressTest);
}

// OK writes only what the pages show: what changed elsewhere while the dialog was open (a
// level the machine reported, the demo mode, the window's own settings) stays as the unit has it.
TEST_F(ConfigDialogTest, OkKeepsWhatNoPageShows) {
  Open();
  Type("MachineName", "Lathe 3");
  // These changes come after Open, while the dialog is showing, so no page holds them.
  inst->Props().MachineProtocolLevel = int16_t{4};
  inst->Props().DemoMode = true;
  inst->Props().PopUpTop = int16_t{40};
  inst->Props().CompactView = true;
  inst->Props().MachineType = "Other";
  Click("OK");
  ASSERT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(inst->Props().MachineName, "Lathe 3");
  EXPECT_EQ(inst->Props().MachineProtocolLevel, 4);
  EXPECT_TRUE(inst->Props().DemoMode);
  EXPECT_EQ(inst->Props().PopUpTop, 40);
  EXPECT_TRUE(inst->Props().CompactView);
  EXPECT_EQ(inst->Props().MachineType, "Other");
  // True demo mode is stored as "-1" here, against "0" for off in the save test.
  EXPECT_EQ(Stored("Simulation"), "-1");
}

TEST_F(ConfigDialogTest, NumberFieldsThatAreNotNumbersSaveTheirFallback) {
  struct TCase {
    QString Load, Display, Port;
    int16_t SavedLoad, SavedDisplay;
    int32_t SavedPort;
  };
  // An empty display number takes the load number, and an empty port becomes 0. The load 70000
  // does not fit 16 bits and "9x" is not a number, so both become 0, while -5 is kept. " +8 " is
  // read as 8 despite its spaces and sign, "abc" takes that load number, and 2^32 does not fit the
  // 32-bit port.
  const TCase cases[] = {
      {"12", "3", "16000", 12, 3, 16000},
      {"12", "", "", 12, 12, 0},
      {"70000", "-5", "9x", 0, -5, 0},  // beyond the 16-bit field: not a number
      {" +8 ", "abc", "4294967296", 8, 8, 0},
  };
  inst->Props().MdcLink = true;  // the port box takes keys only then
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Load.toStdString() + "/" + c.Display.toStdString());
    // Each case opens a new dialog. Type clears every box first, so the previous case's saved
    // values do not leak into the next.
    Open();
    Type("LoadNumber", c.Load);
    Type("DisplayNumber", c.Display);
    Type("MdcPort", c.Port);
    Click("OK");
    EXPECT_EQ(inst->Props().LoadNumber, c.SavedLoad);
    EXPECT_EQ(inst->Props().DisplayNumber, c.SavedDisplay);
    EXPECT_EQ(inst->Props().MdcPort, c.SavedPort);
    EXPECT_EQ(Stored("Display Number"), std::to_string(c.SavedDisplay));
  }
}

TEST_F(ConfigDialogTest, AStoredValueMissingFromItsListIsKeptUnlessChanged) {
  inst->Props().Chuck1Type = "RETIRED";
  inst->Props().Chuck2Type = "A;B";  // dynamic, but dynamic chucks are off in this cell
  inst->Props().MdcParams[2] = "/Custom";
  Open();
  // A stored type that is not in the list leaves the combo box with no selection.
  EXPECT_EQ(C<QComboBox>("Chuck1Type")->currentIndex(), -1);
  Click("OK");
  // The three values are written back unchanged, because the operator did not choose anything
  // else.
  EXPECT_EQ(Stored("Chuck 1"), "RETIRED");
  EXPECT_EQ(Stored("Chuck 2"), "A;B");
  EXPECT_EQ(Stored("MDC Param PS"), "/Custom");
}

TEST_F(ConfigDialogTest, PingShowsTheAnswerAndNeedsAnAddress) {
  inst->Props().Host.clear();
  Open();
  QPushButton* ping = C<QPushButton>("Ping");
  // Ping stays disabled while the host box is empty, and follows the box as it is typed or
  // cleared.
  EXPECT_FALSE(ping->isEnabled());
  Type("Host", "127.0.0.1");
  EXPECT_TRUE(ping->isEnabled());
  Click("Ping");
  ASSERT_EQ(ui.Messages.size(), 1U);
  EXPECT_EQ(ui.Kinds[0], TMessageKind::Information);
  // The answer for the loopback address is shown as an information message naming that address.
  EXPECT_NE(ui.Messages[0].find("127.0.0.1"), std::string::npos) << ui.Messages[0];
  Type("Host", "");
  EXPECT_FALSE(ping->isEnabled());
}

TEST_F(ConfigDialogTest, RunProgramSelectsThePrepareProgramOnTheMachine) {
  inst->Props().MacroPath = "D:\\Macros";
  inst->Props().Prepare = "HOME.ISO";
  // Connects the unit to the loopback peer that stands in for the machine, so the control message
  // can be read back.
  ConnectToPeer();
  Open();
  Click("RunProgram");
  // Running the program appends the missing trailing backslash to the macro path in the box. The
  // file name sent is that path followed by the prepare program.
  EXPECT_EQ(C<QLineEdit>("MacroPath")->text(), "D:\\Macros\\");
  const std::string sent = peer.ReadMessage(kControlKind);
  EXPECT_NE(sent.find("<FileName>D:\\Macros\\HOME.ISO</FileName>"), std::string::npos) << sent;
  EXPECT_TRUE(ui.Messages.empty());
}

TEST_F(ConfigDialogTest, RunProgramWithoutAConnectionSaysSo) {
  // Without ConnectToPeer there is no connection, so running reports an error message instead of
  // sending.
  Open();
  Click("RunProgram");
  ASSERT_EQ(ui.Messages.size(), 1U);
  EXPECT_EQ(ui.Messages[0], "The program could not be run.");
  EXPECT_EQ(ui.Kinds[0], TMessageKind::Error);
}

TEST_F(ConfigDialogTest, TheBroadcastBoxShowsTheKeptTextAndClearEmptiesIt) {
  // Window services are stopped at the end only if this test started them.
  const bool started = ui::Notices() == nullptr;
  ASSERT_TRUE(ui::StartWindows());
  SetUiServices(&ui);
  Open();
  QPlainTextEdit* box = C<QPlainTextEdit>("BroadcastText");
  EXPECT_TRUE(box->toPlainText().isEmpty());
  {
    // The connection keeps the document under the instance lock, as received broadcasts are
    // handled.
    std::lock_guard lock(InstanceLock());
    vq->HandleBroadcast(kBroadcastDoc);
  }
  // A notice for another unit of the cell leaves the box untouched. Only this unit's notice fills
  // it.
  emit ui::Notices()->BroadcastChanged(kCell, kUnit + 1);  // another unit's
  EXPECT_TRUE(box->toPlainText().isEmpty());
  emit ui::Notices()->BroadcastChanged(kCell, kUnit);
  EXPECT_EQ(box->toPlainText().toStdString(), kBroadcastDoc);
  Click("ClearBroadcast");
  EXPECT_TRUE(box->toPlainText().isEmpty());
  // Clear empties both the box and the text the connection keeps.
  EXPECT_EQ(vq->FirstBroadcast(), "");

  // A dialog opened later shows what the connection kept then.
  {
    std::lock_guard lock(InstanceLock());
    vq->HandleBroadcast(kBroadcastDoc);
  }
  // Without any notice, a newly opened dialog fills its box from the text the connection keeps.
  Open();
  EXPECT_EQ(C<QPlainTextEdit>("BroadcastText")->toPlainText().toStdString(), kBroadcastDoc);
  dialog.reset();
  if (started) ui::StopWindows();
  SetUiServices(&ui);
}

TEST_F(ConfigDialogTest, ScreenshotsOfEveryPage) {
  // Dynamic chucks with a dynamic chuck 2, the MDC link and demo mode are all on, so every page
  // shows its fullest state.
  inst->Props().Option15 = true;
  inst->Props().Chuck2Type = "A;C";
  inst->Props().MdcLink = true;
  inst->Props().DemoMode = true;
  Open();
  EXPECT_FALSE(C<QLabel>("SimulationLabel")->isHidden());
  QTabWidget* pages = C<QTabWidget>("Pages");
  ASSERT_EQ(pages->count(), 7);
  const QStringList names = {"Machine", "Chucks",  "Control", "Broadcast",
                             "Loading", "Options", "PMDC"};
  for (int i = 0; i < pages->count(); ++i) {
    EXPECT_EQ(pages->tabText(i), names[i]);
    pages->setCurrentIndex(i);
    Settle();
    // Each screenshot is named after its tab, in lower case.
    Screenshot(*dialog, "config-" + names[i].toLower());
  }
}

}  // namespace
}  // namespace zv::test
