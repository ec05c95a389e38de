/*
 * Builds the Properties dialog for one unit and carries its settings both ways. The constructor
 * creates the seven pages and registers them in tab order. Attach then copies the unit's
 * properties under the instance lock, and ShowSettings has every registered page load that copy.
 * On OK the edit record goes to the instance's ApplyConfiguration, whose WriteSettings callback
 * has each registered page save its fields. The broadcast, run-program and simulation controls act
 * on the unit at once instead of waiting for OK.
 */
#include "ui/ConfigDialog.h"

#include "links/IndexerBinding.h"
#include "platform/UiServices.h"
#include "ui/Look.h"
#include "ui/UiRuntime.h"
#include "unit/Inst.h"
#include "unit/Locks.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <mutex>

namespace zv::ui {

using config::Named;
using config::Q;
using config::S;
using config::Smaller;

namespace {

constexpr int kClientWidth = 401;
constexpr int kClientHeight = 304;

// Shown both when the unit has no connection and when RunProgram reports failure.
const char* const kRunFailed = "The program could not be run.";

}  // namespace

TdlgConfig::TdlgConfig(TInst& inst, QWidget* parent) : QDialog(parent), inst_(inst) {
  setObjectName(QStringLiteral("dlgConfig"));
  setWindowTitle(QStringLiteral("Properties"));
  // The fixed size means the seven tabs must fit 401 pixels, which is why the tab bar is given a
  // smaller font and tighter padding below.
  setFixedSize(kClientWidth, kClientHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(6);
  pages_ = Named(new QTabWidget, "Pages");
  // Seven tabs in 401 pixels: narrower tabs with captions a point smaller than the pages.
  pages_->tabBar()->setFont(Smaller(pages_->font()));
  pages_->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px 4px; }"));
  layout->addWidget(pages_, 1);

  // Only chucks with a non-null type name become entries, so the list can be shorter than Chucks
  // and null slots are skipped.
  QStringList chuckTypes;
  for (const TChuckDescription* chuck : inst_.Chucks)
    if (chuck != nullptr && chuck->ChuckTypeName != nullptr)
      chuckTypes << QString::fromUtf8(chuck->ChuckTypeName);
  auto* chucks = new TChucksPage(chuckTypes);
  broadcast_ = new TBroadcastPage;
  loading_ = new TLoadingPage;
  // The order of the AddPage calls is both the tab order and the order in which pages load and
  // save. Options gets whether the indexer link is loaded, which decides whether its rotary
  // control can be used.
  AddPage(new TMachinePage, QStringLiteral("Machine"));
  AddPage(chucks, QStringLiteral("Chucks"));
  AddPage(new TControlPage, QStringLiteral("Control"));
  AddPage(broadcast_, QStringLiteral("Broadcast"));
  AddPage(loading_, QStringLiteral("Loading"));
  AddPage(new TOptionsPage(Indexer().Link().Loaded()), QStringLiteral("Options"));
  AddPage(new TPmdcPage, QStringLiteral("PMDC"));
  // Only operator changes reach this handler (the chucks page mutes it while loading), so
  // ChucksChanged records a real type change for ApplyConfiguration.
  connect(chucks, &TChucksPage::TypeChanged, this, [this] { edit_.ChucksChanged = true; });
  connect(broadcast_, &TBroadcastPage::ClearRequested, this, &TdlgConfig::OnClearBroadcast);
  connect(loading_, &TLoadingPage::RunRequested, this, &TdlgConfig::OnRunProgram);
  // OK: each page writes the fields it shows.
  edit_.WriteSettings = [this](TProperties& p) {
    for (const TConfigPage* page : settingsPages_) page->Save(p);
  };

  auto* buttons = new QHBoxLayout;
  simulationLabel_ = Named(new QLabel(QStringLiteral("Simulation")), "SimulationLabel");
  simulationLabel_->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
  // Stays hidden until ShowSimulation shows it for a unit in demo mode.
  simulationLabel_->hide();
  buttons->addWidget(simulationLabel_);
  buttons->addStretch(1);
  ok_ = Named(new QPushButton(QStringLiteral("OK")), "OK");
  ok_->setDefault(true);
  auto* cancel = Named(new QPushButton(QStringLiteral("Cancel")), "Cancel");
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &TdlgConfig::OnOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  BuildMenu();

  // Must follow the buttons' creation, because Attach enables or disables ok_.
  ShowSettings(Attach());
  // Without a notices object the broadcast text is refreshed only when the dialog opens or is
  // cleared.
  if (TUiNotices* notices = Notices())
    connect(notices, &TUiNotices::BroadcastChanged, this, &TdlgConfig::OnBroadcastChanged);
}

TdlgConfig::~TdlgConfig() = default;

void TdlgConfig::AddPage(TConfigPage* page, const QString& caption) {
  settingsPages_.push_back(page);
  pages_->addTab(page, caption);
}

void TdlgConfig::BuildMenu() {
  menu_ = Named(new QMenu(this), "ConfigMenu");
  simulationMode_ = menu_->addAction(QStringLiteral("Simulation Mode"));
  simulationMode_->setObjectName(QStringLiteral("SimulationMode"));
  simulationMode_->setCheckable(true);
  connect(simulationMode_, &QAction::triggered, this, &TdlgConfig::OnSimulationMode);
  // Re-evaluated each time the menu opens, so it follows DemoMode changes made since the last
  // popup.
  connect(menu_, &QMenu::aboutToShow, this,
          [this] { simulationMode_->setEnabled(!inst_.Props().DemoMode); });
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { menu_->popup(mapToGlobal(at)); });
}

// --- attach and show ---

// The unit's properties as the dialog opens; OK only without a current job.
TProperties TdlgConfig::Attach() {
  // Each attach starts with no chuck change recorded.
  edit_.ChucksChanged = false;
  TProperties shown;
  bool hasJob = false;
  {
    // Props and Job are read under one lock so the copy and the job check describe the same
    // moment; the pages then load from the copy without holding the lock.
    std::lock_guard lock(InstanceLock());
    shown = inst_.Props();
    hasJob = inst_.Job != nullptr;
  }
  // With a current job only Cancel can close the dialog.
  ok_->setEnabled(!hasJob);
  return shown;
}

void TdlgConfig::ShowSettings(const TProperties& p) {
  // The first tab is made current before and again after the pages load, so the dialog opens on
  // Machine whatever a page's Load does.
  pages_->setCurrentIndex(0);
  for (TConfigPage* page : settingsPages_) page->Load(p);
  ShowBroadcast();
  ShowSimulation(p.DemoMode);
  pages_->setCurrentIndex(0);
}

// --- OK ---

void TdlgConfig::OnOk() {
  // An empty message means success. Otherwise the error is shown, the dialog stays open and
  // ChucksChanged keeps its value, so a retry still reports the chuck change.
  const std::string message = inst_.ApplyConfiguration(edit_);
  if (!message.empty()) {
    UiServices().ShowMessage(message, TMessageKind::Error);
    return;
  }
  edit_.ChucksChanged = false;
  accept();
}

// --- other actions ---

void TdlgConfig::ShowSimulation(bool on) {
  simulationMode_->setChecked(on);
  simulationLabel_->setVisible(on);
}

TMachineComm* TdlgConfig::MachineComm() const { return inst_.Comm.get(); }

void TdlgConfig::ShowBroadcast() {
  const TMachineComm* comm = MachineComm();
  // Without a connection the page shows empty text.
  broadcast_->ShowText(comm != nullptr ? Q(comm->FirstBroadcast()) : QString());
}

void TdlgConfig::OnBroadcastChanged(int cell, int unit) {
  // Notices arrive for every unit; only this dialog's cell and unit trigger a refresh.
  if (cell == inst_.Cell() && unit == inst_.Unit()) ShowBroadcast();
}

void TdlgConfig::OnRunProgram() {
  const QString program = loading_->PrepareProgram();
  bool ran = false;
  // The connection guards its own writes; the instance lock is not held while a command
  // may wait for the machine (the cycle sends its commands the same way).
  if (TMachineComm* comm = MachineComm()) ran = comm->RunProgram(S(program));
  // ran stays false when there is no connection, so that case gets the same error as a failed run.
  if (!ran) UiServices().ShowMessage(kRunFailed, TMessageKind::Error);
}

void TdlgConfig::OnClearBroadcast() {
  // The page is cleared even when there is no connection to clear.
  broadcast_->ShowText(QString());
  if (TMachineComm* comm = MachineComm()) comm->ClearFirstBroadcast();
}

void TdlgConfig::OnSimulationMode() {
  // The action has toggled its own check mark; the unit follows at once, not only on OK.
  const bool on = simulationMode_->isChecked();
  ShowSimulation(on);
  // DemoMode is written straight to the unit, so Cancel does not undo it.
  inst_.Props().DemoMode = on;
}

}  // namespace zv::ui
