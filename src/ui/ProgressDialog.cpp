/*
 * Builds a two-tab live view of one unit: a grid of named value panels for the machine report, and
 * a progress gauge with axis panels. Refresh finds each report panel by its object name and writes
 * the matching report field, so a row's Panel name and the name passed to ShowValue must agree. A
 * timer started in showEvent and stopped in hideEvent calls Tick every kRefreshMs while the dialog
 * is shown. The constructor fills the panels once before the first show.
 */
#include "ui/ProgressDialog.h"

#include "ui/Look.h"
#include "unit/Inst.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <string>

namespace zv::ui {

namespace {

// A label and the panel of its value; the panel is named after the report field it shows.
struct TValueRow {
  const char* Label;
  const char* Panel;
};
constexpr TValueRow kStatusRows[] = {
    {"MC Type:", "MachineType"},
    {"Control Mode:", "ControlMode"},
    {"Net. MC Name:", "MachineName"},
    {"Ctrl Suspended:", "RemoteControl_Suspended"},
    {"Soft Version:", "MachineVersion"},
    {"Exe Job Name:", "CurrentExecutionJob"},
    {"MC State:", "MachineState"},
    {"Wire Name:", "Name"},
    {"Wire Diameter:", "Diameter"},
    // Not reported by the machine: always blank.
    {"Mag Pos:", "MagPos"},
    {"Chuck:", "Chuck"},
    {"Part:", "Part"},
    {"Number:", "Number"},
};
constexpr const char* kAxes[] = {"X:", "Y:", "U:", "V:", "Z:", "W:"};

QLabel* NewPanel(QWidget* parent, const QString& name) {
  auto* panel = new QLabel(parent);
  panel->setObjectName(name);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A read-only field: the field colour behind the value.
  panel->setAutoFillBackground(true);
  panel->setBackgroundRole(QPalette::Base);
  panel->setMinimumWidth(80);
  // Ignored horizontally keeps a long value from widening its column; the panel stays at least 80
  // wide.
  panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return panel;
}

}  // namespace

TdlgProgress::TdlgProgress(TInst& inst, QWidget* parent) : QDialog(parent), inst_(inst) {
  setWindowTitle(QStringLiteral("Machine %1 - %2")
                     .arg(inst.Props().LoadNumber)
                     .arg(QString::fromStdString(inst.Props().MachineName)));
  resize(458, 328);

  auto* pages = new QTabWidget(this);
  pages->setObjectName(QStringLiteral("pages"));

  // "Machine Status": two columns of labelled panels.
  auto* status = new QWidget;
  status->setObjectName(QStringLiteral("statusPage"));
  auto* statusGrid = new QGridLayout(status);
  constexpr int kStatusRowsPerColumn = 7;
  int index = 0;
  for (const auto& row : kStatusRows) {
    // Seven rows per column: index 9, "Mag Pos:", goes to row 2, with its label in grid column 2
    // and its panel in column 3.
    const int r = index % kStatusRowsPerColumn;
    const int c = (index / kStatusRowsPerColumn) * 2;
    statusGrid->addWidget(new QLabel(QString::fromLatin1(row.Label), status), r, c);
    statusGrid->addWidget(NewPanel(status, QString::fromLatin1(row.Panel)), r, c + 1);
    ++index;
  }
  // The empty row below the last one takes the spare height, so the rows stay at the top.
  statusGrid->setRowStretch(kStatusRowsPerColumn, 1);
  pages->addTab(status, QStringLiteral("Machine Status"));

  // "Machine Position": the job's progress between "0" and its total, and the axes.
  auto* position = new QWidget;
  position->setObjectName(QStringLiteral("positionPage"));
  auto* positionLayout = new QVBoxLayout(position);
  auto* gaugeRow = new QHBoxLayout;
  gauge_ = new QProgressBar(position);
  gauge_->setObjectName(QStringLiteral("gauge"));
  gauge_->setRange(0, 100);
  gauge_->setValue(0);
  // The gauge's ends are shown as fixed text matching its 0 to 100 range.
  auto* total = new QLabel(QStringLiteral("100"), position);
  total->setObjectName(QStringLiteral("total"));
  gaugeRow->addWidget(new QLabel(QStringLiteral("0"), position));
  gaugeRow->addWidget(gauge_, 1);
  gaugeRow->addWidget(total);
  positionLayout->addLayout(gaugeRow);
  auto* axes = new QGridLayout;
  int axis = 0;
  for (const char* name : kAxes) {
    // Three axes per column: "V:" at index 3 lands at row 0, grid column 2, with its panel named
    // "axisV".
    const int r = axis % 3;
    const int c = (axis / 3) * 2;
    axes->addWidget(new QLabel(QString::fromLatin1(name), position), r, c);
    axes->addWidget(NewPanel(position, QStringLiteral("axis") + QString::fromLatin1(name).left(1)),
                    r, c + 1);
    ++axis;
  }
  positionLayout->addLayout(axes);
  positionLayout->addStretch();
  pages->addTab(position, QStringLiteral("Machine Position"));

  auto* ok = NewOkButton(*this, true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages);
  layout->addLayout(buttons);

  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("timer"));
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, &TdlgProgress::Tick);

  Refresh();
}

TdlgProgress::~TdlgProgress() = default;

void TdlgProgress::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  timer_->start();
}

void TdlgProgress::hideEvent(QHideEvent* event) {
  timer_->stop();
  QDialog::hideEvent(event);
}

void TdlgProgress::Tick() {
  // Stopping first keeps a timeout delivered inside processEvents from running Tick again, nested
  // in this one.
  timer_->stop();
  QCoreApplication::processEvents();
  // The window may have been closed by what just ran.
  if (!isVisible()) return;
  Refresh();
  // Restarting here makes the next refresh come kRefreshMs after this one ends, however long it
  // took.
  timer_->start();
}

QLabel* TdlgProgress::ValuePanel(const char* name) {
  // findChild searches all descendants by object name. It gives null when no panel has that name,
  // and ShowValue then skips the value.
  return findChild<QLabel*>(QLatin1String(name));
}

void TdlgProgress::ShowValue(const char* panel, const std::string& value) {
  if (QLabel* label = ValuePanel(panel))
    label->setText(QStringLiteral("  ") + QString::fromStdString(value));
}

void TdlgProgress::Refresh() {
  TMachineReport report;
  // Without a connection, the default-built report is shown instead of the last one.
  if (const TMachineComm* comm = inst_.Comm.get()) report = comm->Report();
  ShowValue("MachineType", report.MachineType);
  ShowValue("ControlMode", report.ControlMode);
  ShowValue("MachineName", report.MachineName);
  ShowValue("RemoteControl_Suspended", report.RemoteControl_Suspended);
  ShowValue("MachineVersion", report.MachineVersion);
  ShowValue("CurrentExecutionJob", report.CurrentExecutionJob);
  ShowValue("MachineState", report.MachineState);
  ShowValue("Name", report.Name);
  ShowValue("Diameter", report.Diameter);
  for (const char* blank : {"MagPos", "Chuck", "Part", "Number"}) ShowValue(blank, "");

  // A beat holding the instance keeps the last value until the next refresh.
  const auto job = TryReadJob(inst_);
  // Without a job read, the gauge keeps its value; a job with no description shows 0.
  if (job)
    gauge_->setValue(
        job->Description.empty() ? 0 : ProgressPercent(job->ElapsedSeconds, job->EstSeconds));
}

}  // namespace zv::ui
