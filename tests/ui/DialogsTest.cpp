// The smaller dialogs driven as an operator would: the alarm log of a unit and its system
// error reset, the message-action table and its help page, and the live data window.
#include "comm/VelquantisComm.h"
#include "ui/ActionsDialog.h"
#include "ui/LogDialog.h"
#include "ui/ProgressDialog.h"
#include "ui/UiFixture.h"
#include "unit/Locks.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QValidator>

#include <future>
#include <thread>

namespace zv::test {
namespace {

using ui::TdlgActionHelp;
using ui::TdlgActions;
using ui::TdlgLog;
using ui::TdlgProgress;

class DialogsTest : public TCycleTest {
protected:
  static std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
  // Inserts `count` rows for one machine in a single transaction. Row i gets the stamp 10:mm:ss
  // from i / 60 % 60 and i % 60, so i = 75 gives 10:01:15. Its code is 9000 + i and its text is
  // the prefix, a space and i. Codes and stamps repeat across calls, so both unit 4 batches in the
  // first test start at code 9001.
  void AddAlarms(int machine, int count, const std::string& prefix) {
    TDbLease lease = LeaseDatabase();
    lease->StartTransaction();
    for (int i = 1; i <= count; ++i)
      lease->Execute(
          "insert into AlarmLog (TS_Alarm, Alarm_Code, Alarm_Text, Cell_Number, "
          "Machine_Number) values(?, ?, ?, ?, ?)",
          {"4/3/2024 10:" + TwoDigits(i / 60 % 60) + ":" + TwoDigits(i % 60), int64_t{9000 + i},
           prefix + " " + std::to_string(i), int64_t{kCell}, int64_t{machine}});
    lease->Commit();
  }

  // Writes an action row straight into the local database, so the dialog finds it already there
  // when it opens.
  void PutAction(int number, int attended, int unattended, const std::string& description) {
    TDbLease local = dm.LeaseLocalDatabase();
    local->Execute(
        "insert into Actions (Number, Attended, Unattended, Description) "
        "values(?, ?, ?, ?)",
        {int64_t{number}, int64_t{attended}, int64_t{unattended}, description});
  }
  // The column name is spliced into the SQL text, so callers pass a literal column name; the
  // number is bound as a parameter.
  int64_t ActionValue(int number, const std::string& column) {
    TDbLease local = dm.LeaseLocalDatabase();
    return QueryInt(local.Db(), "select " + column + " from Actions where Number = ?",
                    {int64_t{number}});
  }
  int64_t ActionRows() {
    TDbLease local = dm.LeaseLocalDatabase();
    return QueryInt(local.Db(), "select count(*) from Actions");
  }

  // The model row and column of an action number and a field.
  static QModelIndex Cell(QAbstractItemModel* model, int number, const QString& field) {
    // Stays -1 when no header matches, and then model->index(r, -1) is an invalid index. With
    // duplicate titles the last matching column wins.
    int column = -1;
    for (int c = 0; c < model->columnCount(); ++c)
      if (model->headerData(c, Qt::Horizontal).toString() == field) column = c;
    // Rows are matched on column 0, which holds the action number; an unknown number returns an
    // invalid index.
    for (int r = 0; r < model->rowCount(); ++r)
      if (model->index(r, 0).data().toLongLong() == number) return model->index(r, column);
    return {};
  }

  // Types `text` into the grid's editor of `cell` and presses Enter, as a person would.
  static void TypeInto(QTableView* grid, const QModelIndex& cell, const QString& text) {
    // The cell is made current before the editor opens, so Return commits into this cell. The
    // editor is then fetched through indexWidget.
    grid->setCurrentIndex(cell);
    grid->edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(cell));
    // A failed ASSERT here only leaves this helper; the calling test goes on and reports its own
    // expectations.
    ASSERT_NE(editor, nullptr);
    // Selecting all first makes the typed text replace the old value instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // Lets the commit and any queued database work finish before the caller reads the table back.
    Settle();
  }
};

// --- alarm log ---------------------------------------------------------------------------

TEST_F(DialogsTest, AlarmLogOpensAtTheNewestRowOfTheUnitOnly) {
  // More rows than one page, with another machine's rows between them.
  AddAlarms(4, 250, "Unit 4 alarm");
  // Another machine's rows sit between the two unit 4 batches, so the filter has to skip them
  // across page boundaries.
  AddAlarms(9, 30, "Unit 9 alarm");
  AddAlarms(4, 200, "Unit 4 later");
  // The log is filtered for this unit before the dialog is built from it.
  inst->FilterAlarmLog();

  TdlgLog dialog(*inst, nullptr);
  dialog.show();
  Settle();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Wire 4 - Alarm Log"));
  auto* grid = Control<QTableView>(&dialog, "grid");
  ASSERT_NE(grid, nullptr);
  QAbstractItemModel* model = grid->model();
  // 250 + 200 rows of unit 4; the 30 rows of unit 9 are left out.
  ASSERT_EQ(model->rowCount(), 450);
  const QStringList titles{model->headerData(0, Qt::Horizontal).toString(),
                           model->headerData(1, Qt::Horizontal).toString(),
                           model->headerData(2, Qt::Horizontal).toString()};
  EXPECT_EQ(titles, (QStringList{"Time Stamp", "Number", "Message"}));
  EXPECT_EQ(model->columnCount(), 3);

  // Row 449 is the last row, which is the 200th row of the second batch.
  const QModelIndex newest = model->index(449, 2);
  EXPECT_EQ(newest.data().toString(), QStringLiteral("Unit 4 later 200"));
  // The view has been scrolled so the newest row is inside the viewport without the user doing
  // anything.
  EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualRect(newest)));
  // The newest rows were read without reading the whole log.
  EXPECT_LT(static_cast<ui::TAlarmLogModel*>(model)->PagesRead(), 3);

  // Every row, across the page boundaries, belongs to this unit and keeps insert order.
  for (int row = 0; row < 450; ++row) {
    // Row 249 expects "Unit 4 alarm 250" and row 250 expects "Unit 4 later 1", the first row after
    // the switch.
    const QString expected = row < 250 ? QStringLiteral("Unit 4 alarm %1").arg(row + 1)
                                       : QStringLiteral("Unit 4 later %1").arg(row - 249);
    ASSERT_EQ(model->index(row, 2).data().toString(), expected) << "row " << row;
  }
  // The first row's code is 9000 + 1 from the first AddAlarms call.
  EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("9001"));

  // The message column takes what the first two leave.
  EXPECT_EQ(grid->columnWidth(2), grid->width() - 125 - 50 - 21);
}

// The unit is put in SystemError with an alarm text. Reset must clear the panel and hide both
// controls, then leave the unit Ready if it is switched on, or Offline if it is off.
TEST_F(DialogsTest, AlarmLogResetsASystemError) {
  struct TCase {
    bool Enabled;
    TProcessState After;
  };
  // Both cases run in one fixture, so the second pass adds three more alarm rows; row counts are
  // not checked here.
  for (const TCase& c : {TCase{true, TProcessState::Ready}, TCase{false, TProcessState::Offline}}) {
    SCOPED_TRACE(c.Enabled ? "switched on" : "switched off");
    AddAlarms(4, 3, "Unit 4 alarm");
    inst->FilterAlarmLog();
    inst->Status->Enabled = c.Enabled;
    SetState(TProcessState::SystemError);
    // This text appears in the panel behind two leading spaces.
    inst->MStatus().StoreAlarmText("Database not reachable");

    TdlgLog dialog(*inst, nullptr);
    dialog.show();
    Settle();
    auto* panel = Control<QLabel>(&dialog, "systemError");
    auto* reset = Control<QPushButton>(&dialog, "reset");
    ASSERT_TRUE(panel && reset);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(reset->isVisible());
    EXPECT_EQ(panel->text(), QStringLiteral("  Database not reachable"));
    // Only the switched-on case is captured, so the screenshot name stays unique.
    if (c.Enabled) Screenshot(dialog, QStringLiteral("alarm-log-system-error"));

    // There is no Settle after the click: the state change and the hiding of the panel are
    // expected straight away.
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(State(), c.After);
    EXPECT_TRUE(panel->text().isEmpty());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(reset->isVisible());
  }
}

// Outside SystemError neither the panel nor the reset button may show, and OK still accepts the
// dialog.
TEST_F(DialogsTest, AlarmLogShowsNoResetOutsideASystemError) {
  for (TProcessState state :
       {TProcessState::Offline, TProcessState::Ready, TProcessState::WaitingForAlarmClear}) {
    SetState(state);
    inst->FilterAlarmLog();
    TdlgLog dialog(*inst, nullptr);
    dialog.show();
    Settle();
    // The state is printed as a number so a failure names the case that broke.
    EXPECT_FALSE(Control<QPushButton>(&dialog, "reset")->isVisible()) << int(state);
    EXPECT_FALSE(Control<QLabel>(&dialog, "systemError")->isVisible()) << int(state);
    QTest::mouseClick(Control<QPushButton>(&dialog, "ok"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
}

// --- message actions ---------------------------------------------------------------------

TEST_F(DialogsTest, AnActionTypedInTheGridIsObeyedByTheUnit) {
  // Typed is entered into both action columns; After and AlarmRowsAfter are what raising alarm
  // 9950 must then produce.
  struct TCase {
    const char* Typed;
    TProcessState After;
    int64_t AlarmRowsAfter;
  };
  // Code 9950 is the module's own alarm: "Wait" holds the unit until it is cleared.
  const TCase cases[] = {{"0", TProcessState::Ready, 0},
                         {"2", TProcessState::WaitingForAlarmClear, 1}};
  // The row starts at 3, so each typed value is a real change that has to reach the table.
  PutAction(9950, 3, 3, "Test alarm");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed);
    TdlgActions dialog(nullptr);
    dialog.show();
    Settle();
    auto* grid = Control<QTableView>(&dialog, "grid");
    ASSERT_NE(grid, nullptr);
    // Both columns are set, so the outcome does not depend on whether the unit counts as attended
    // or unattended.
    TypeInto(grid, Cell(grid->model(), 9950, "Attended"), c.Typed);
    TypeInto(grid, Cell(grid->model(), 9950, "Unattended"), c.Typed);
    // The typed text must be stored as an integer in the database, not only shown in the grid.
    EXPECT_EQ(ActionValue(9950, "Attended"), QString(c.Typed).toInt());
    EXPECT_EQ(ActionValue(9950, "Unattended"), QString(c.Typed).toInt());
    EXPECT_EQ(Cell(grid->model(), 9950, "Attended").data().toString(), QString(c.Typed));
    // Enter ends the edit, not the dialog.
    EXPECT_TRUE(dialog.isVisible());

    // State and last alarm code are reset before each raise, so the second case starts the same
    // way as the first.
    SetState(TProcessState::Ready);
    inst->MStatus().LastAlarmCode = 0;
    // Counted as a difference, because the log may already hold rows for 9950.
    const int64_t before = AlarmRows(9950);
    // With 0 (Ignore) the unit stays Ready and logs nothing; with 2 (Wait) it logs one row and
    // waits for the alarm to clear.
    inst->HandleAlarm(9950, "Test alarm");
    EXPECT_EQ(State(), c.After);
    EXPECT_EQ(AlarmRows(9950) - before, c.AlarmRowsAfter);
  }
}

TEST_F(DialogsTest, ActionRowsAreAddedAndDeleted) {
  PutAction(9950, 1, 1, "Test alarm");
  TdlgActions dialog(nullptr);
  dialog.show();
  Settle();
  auto* grid = Control<QTableView>(&dialog, "grid");
  ASSERT_NE(grid, nullptr);
  // The four columns are Number, Attended, Unattended and Description, the titles that Cell looks
  // up.
  EXPECT_EQ(grid->model()->columnCount(), 4);

  // Add writes a row to the database at once, not only to the grid.
  QTest::mouseClick(Control<QPushButton>(&dialog, "add"), Qt::LeftButton);
  Settle();
  EXPECT_EQ(ActionRows(), 2);
  ASSERT_EQ(grid->model()->rowCount(), 2);
  // The next free number, with the actions of an alarm that has no row.
  EXPECT_EQ(ActionValue(9951, "Attended"), 2);
  EXPECT_EQ(ActionValue(9951, "Unattended"), 2);
  // The new row becomes current, so its Number cell is the one open for editing.
  EXPECT_EQ(grid->currentIndex().row(), Cell(grid->model(), 9951, "Number").row());
  // The new row's number is open for typing.
  auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  // Renumbering 9951 to 9960 keeps the row's actions, as the next check shows.
  QTest::keyClicks(editor, "9960");
  QTest::keyClick(editor, Qt::Key_Return);
  Settle();
  EXPECT_EQ(ActionValue(9960, "Attended"), 2);
  Screenshot(dialog, QStringLiteral("message-actions"));

  // Any cell of the 9950 row picks that row for Delete.
  grid->setCurrentIndex(Cell(grid->model(), 9950, "Description"));
  QTest::mouseClick(Control<QPushButton>(&dialog, "delete"), Qt::LeftButton);
  Settle();
  // The question is recorded by the fixture's UI services; the delete goes ahead after it.
  ASSERT_FALSE(ui.Questions.empty());
  EXPECT_EQ(ui.Questions.back(), "Delete the actions of alarm 9950?");
  EXPECT_EQ(ActionRows(), 1);
  EXPECT_EQ(grid->model()->rowCount(), 1);
  // Only the renumbered row is left.
  EXPECT_EQ(grid->model()->index(0, 0).data().toLongLong(), 9960);
}

TEST_F(DialogsTest, ADuplicateNumberIsRefusedWithTheDatabasesMessage) {
  PutAction(9950, 1, 1, "First");
  PutAction(9951, 3, 3, "Second");
  TdlgActions dialog(nullptr);
  dialog.show();
  Settle();
  auto* grid = Control<QTableView>(&dialog, "grid");
  ASSERT_NE(grid, nullptr);

  // Renaming 9951 to 9950 breaks the uniqueness of Number. The database's own error text, which
  // contains "UNIQUE", is passed to the user as an Error message.
  TypeInto(grid, Cell(grid->model(), 9951, "Number"), "9950");
  ASSERT_FALSE(ui.Messages.empty());
  EXPECT_NE(ui.Messages.back().find("UNIQUE"), std::string::npos) << ui.Messages.back();
  EXPECT_EQ(ui.Kinds.back(), TMessageKind::Error);
  // Table and grid hold both rows as they were.
  EXPECT_EQ(ActionValue(9951, "Attended"), 3);
  EXPECT_EQ(ActionValue(9950, "Attended"), 1);
  ASSERT_EQ(grid->model()->rowCount(), 2);
  EXPECT_EQ(grid->model()->index(0, 0).data().toLongLong(), 9950);
  EXPECT_EQ(grid->model()->index(1, 0).data().toLongLong(), 9951);
}

TEST_F(DialogsTest, OnlyWholeNumbersAndActionsZeroToThreeAreTaken) {
  PutAction(9950, 1, 1, "Test alarm");
  TdlgActions dialog(nullptr);
  dialog.show();
  Settle();
  auto* grid = Control<QTableView>(&dialog, "grid");
  ASSERT_NE(grid, nullptr);
  QAbstractItemModel* model = grid->model();

  struct TCase {
    const char* Field;
    const char* Text;
  };
  // The cases are out of range (4, -1), not numeric ("abc", "x12"), a fraction (1.5) and a
  // negative number.
  for (const TCase& c :
       {TCase{"Attended", "4"}, TCase{"Attended", "abc"}, TCase{"Unattended", "-1"},
        TCase{"Attended", "1.5"}, TCase{"Number", "x12"}, TCase{"Number", "-3"}}) {
    SCOPED_TRACE(std::string(c.Field) + " " + c.Text);
    const QModelIndex cell = Cell(model, 9950, c.Field);
    // The editor does not take it ...
    grid->setCurrentIndex(cell);
    grid->edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->validator(), nullptr);
    QString text = c.Text;
    int pos = 0;
    // The validator is asked directly on a copy of the text. Intermediate and Invalid both count
    // as refusal, since only Acceptable would let the text through; pos is there only because
    // validate requires it.
    EXPECT_NE(editor->validator()->validate(text, pos), QValidator::Acceptable);
    // Escape closes the editor without committing anything.
    QTest::keyClick(editor, Qt::Key_Escape);
    // ... nor does the table when it is set directly.
    EXPECT_FALSE(model->setData(cell, QString(c.Text)));
    Settle();
    EXPECT_EQ(ActionRows(), 1);
    EXPECT_EQ(ActionValue(9950, "Attended"), 1);
    EXPECT_EQ(ActionValue(9950, "Unattended"), 1);
  }
  // 3 is the top of the range and is stored.
  EXPECT_TRUE(model->setData(Cell(model, 9950, "Attended"), QStringLiteral("3")));
  EXPECT_EQ(ActionValue(9950, "Attended"), 3);
}

TEST_F(DialogsTest, TheHelpPageExplainsTheFourActions) {
  TdlgActions actions(nullptr);
  actions.show();
  Settle();
  EXPECT_EQ(actions.windowTitle(), QStringLiteral("Message Actions"));
  EXPECT_EQ(Control<QLabel>(&actions, "legend")->text(),
            QStringLiteral("0 = Ignore    1 = Continue    2 = Wait    3 = Next Job"));

  QString shownTitle;
  // The handler is set up before the click so it can check and close the help dialog; its title is
  // compared only after the click returns.
  WhenModal([&](QWidget* modal) {
    shownTitle = modal->windowTitle();
    auto* help = qobject_cast<TdlgActionHelp*>(modal);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(Control<QLabel>(help, "heading")->text(),
              QStringLiteral("Outline of error handling options"));
    EXPECT_EQ(
        Control<QLabel>(help, "footnote")->text(),
        QStringLiteral("* If the Email option is not installed the error will be logged only"));
    auto* table = Control<QTableWidget>(help, "table");
    ASSERT_NE(table, nullptr);
    const QStringList columns{"Log and send Email*", "Wait for correction",
                              "Abort the current job"};
    const QStringList rows{"0. Ignore", "1. Continue", "2. Wait", "3. Next Job"};
    // Each row of cells reads: Ignore does nothing; Continue only logs; Wait logs and waits; Next
    // Job logs and aborts the job.
    const QStringList cells[] = {
        {"No", "No", "No"}, {"Yes", "No", "No"}, {"Yes", "Yes", "No"}, {"Yes", "No", "Yes"}};
    ASSERT_EQ(table->columnCount(), 3);
    ASSERT_EQ(table->rowCount(), 4);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(table->horizontalHeaderItem(c)->text(), columns[c]);
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(table->verticalHeaderItem(r)->text(), rows[r]);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(table->item(r, c)->text(), cells[r][c]) << r << c;
    }
    Screenshot(*help, QStringLiteral("message-action-help"));
    // OK closes the help dialog, which lets the click on the help button return.
    QTest::mouseClick(Control<QPushButton>(help, "ok"), Qt::LeftButton);
  });
  QTest::mouseClick(Control<QToolButton>(&actions, "help"), Qt::LeftButton);
  EXPECT_EQ(shownTitle, QStringLiteral("Message Action Descriptions"));
}

// --- live data ---------------------------------------------------------------------------

class LiveDataTest : public DialogsTest {
protected:
  // Gives the unit a TVelquantisComm whose fields the tests set directly. inst->Comm takes
  // ownership through reset, and the fixture's comm pointer is cleared so nothing uses the comm
  // the unit no longer holds.
  void SetUp() override {
    DialogsTest::SetUp();
    machine = new TVelquantisComm(inst->LinkOwner());
    inst->Comm.reset(machine);
    comm = nullptr;
  }
  // A missing label reads as empty, so a wrong name shows up as a value mismatch rather than a
  // crash.
  static QString PanelText(const QWidget& dialog, const char* name) {
    auto* panel = Control<QLabel>(&dialog, name);
    return panel != nullptr ? panel->text() : QString();
  }
  // Emitting timeout on this thread runs the refresh at once, with no wait for the 2 s interval.
  static void Tick(TdlgProgress& dialog) {
    auto* timer = Control<QTimer>(&dialog, "timer");
    ASSERT_NE(timer, nullptr);
    QMetaObject::invokeMethod(timer, "timeout");
  }
  TVelquantisComm* machine = nullptr;  // owned by the unit
};

TEST_F(LiveDataTest, ShowsTheMachinesReportAfterTwoBlanks) {
  struct TCase {
    const char* Field;
    const char* Value;
  };
  const TCase cases[] = {{"MachineType", "CUT 300"},
                         {"ControlMode", "REMOTE"},
                         {"MachineName", "WIRE-4"},
                         {"MachineVersion", "8.2.1"},
                         {"CurrentExecutionJob", "P12J3"},
                         {"MachineState", "RUNNING"},
                         {"Name", "Brass 0.25"},
                         {"Diameter", "0.25"},
                         {"RemoteControl_Suspended", "Yes"}};
  // The fields are set before the dialog exists, so the first refresh already shows them.
  for (const TCase& c : cases) machine->SetMachineField(c.Field, c.Value);
  // The connection flag differs: the panel shows whether control is suspended.
  machine->SetMachineField("ControlConnected", "No");

  TdlgProgress dialog(*inst, nullptr);
  // The title is fixed when the dialog is built, before it is shown.
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Machine 4 - Wire 4"));
  dialog.show();
  Settle();
  for (const TCase& c : cases)
    EXPECT_EQ(PanelText(dialog, c.Field), QStringLiteral("  ") + QString::fromLatin1(c.Value))
        << c.Field;
  // No position fields were set, so these panels hold nothing but padding.
  for (const char* blank : {"MagPos", "Chuck", "Part", "Number"})
    EXPECT_EQ(PanelText(dialog, blank).trimmed(), QString()) << blank;
  Screenshot(dialog, QStringLiteral("live-data-status"));

  // A later report shows at the next tick.
  machine->SetMachineField("RemoteControl_Suspended", "No");
  // The changed field shows only after a timer step.
  Tick(dialog);
  EXPECT_EQ(PanelText(dialog, "RemoteControl_Suspended"), QStringLiteral("  No"));
}

TEST_F(LiveDataTest, GaugeFollowsTheRunningJob) {
  const TJobRow job = Row(1, 1).Estimate("100");
  AddJob(job);
  Assign(job);
  inst->JobTimes.Start = Now();
  // Half the estimate has now gone by, so the gauge should read 50.
  clock.Advance(50 * 1000);

  TdlgProgress dialog(*inst, nullptr);
  dialog.show();
  Settle();
  auto* timer = Control<QTimer>(&dialog, "timer");
  auto* gauge = Control<QProgressBar>(&dialog, "gauge");
  ASSERT_TRUE(timer && gauge);
  EXPECT_TRUE(timer->isActive());
  // The dialog refreshes every 2000 ms while it is open.
  EXPECT_EQ(timer->interval(), 2000);
  EXPECT_EQ(gauge->value(), 50);
  // The second page is shown only so the screenshot captures it.
  Control<QTabWidget>(&dialog, "pages")->setCurrentIndex(1);
  Settle();
  Screenshot(dialog, QStringLiteral("live-data-position"));

  clock.Advance(25 * 1000);
  Tick(dialog);
  // Three quarters of the estimate have gone by: 75.
  EXPECT_EQ(gauge->value(), 75);
  EXPECT_TRUE(timer->isActive());

  // While a beat holds the instance the gauge keeps its value ...
  {
    std::promise<void> locked;
    std::promise<void> release;
    std::thread beat([&] {
      std::lock_guard lock(InstanceLock());
      locked.set_value();
      release.get_future().wait();
    });
    // Ticks only once the other thread holds the lock, so the refresh is sure to meet a held
    // instance.
    locked.get_future().wait();
    clock.Advance(10 * 1000);
    Tick(dialog);
    // Without the lock the extra 10 s would have moved the gauge to 85; the refresh skips the
    // update and keeps 75.
    EXPECT_EQ(gauge->value(), 75);
    // The thread is released before join, or join would wait forever.
    release.set_value();
    beat.join();
  }
  // ... and once the job is gone it falls to 0.
  inst->Job.reset();
  Tick(dialog);
  EXPECT_EQ(gauge->value(), 0);

  // OK hides the dialog and stops its timer, so no more refreshes run.
  QTest::mouseClick(Control<QPushButton>(&dialog, "ok"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(timer->isActive());
}

TEST_F(LiveDataTest, ShowsEmptyValuesWithoutAMachineConnection) {
  // With no comm the panels show only their padding and the gauge stays at 0; machine is cleared
  // so it is not left pointing at the freed comm.
  inst->Comm.reset();
  machine = nullptr;
  TdlgProgress dialog(*inst, nullptr);
  dialog.show();
  Settle();
  EXPECT_EQ(PanelText(dialog, "MachineType"), QStringLiteral("  "));
  EXPECT_EQ(Control<QProgressBar>(&dialog, "gauge")->value(), 0);
}

}  // namespace
}  // namespace zv::test
