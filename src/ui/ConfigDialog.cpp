#include "ui/ConfigDialog.h"

#include "comm/VelquantisComm.h"
#include "db/CommonServices.h"
#include "links/IndexerBinding.h"
#include "platform/Text.h"
#include "platform/UiServices.h"
#include "ui/Look.h"
#include "ui/UiRuntime.h"
#include "unit/Inst.h"
#include "unit/Locks.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>
#include <mutex>

namespace zv::ui {

namespace {

constexpr int kClientWidth = 401;
constexpr int kClientHeight = 304;
constexpr int kChuckListStep = 4;
constexpr int kEnterLeaveMs = 250;
constexpr int kAnimationMs = 10;
constexpr int kMaxNameLength = 20;
constexpr int kMaxFileNameLength = 255;

const char* const kDynamicChuck = "Dynamic Chuck";
const char* const kRunFailed = "The program could not be run.";
const char* const kParamEntries[] = {"(no data)",  "/ChuckNumber",  "/ErrorNumber", "/JobName",
                                     "/JobNumber", "/PalletNumber", "/PartNumber",  "/Username"};

// The PMDC page's rows: an event's switch, its codes and, for the start events, the
// parameter list. Indexes are those of the property arrays.
struct TMdcRow {
  int Switch;
  int StartCode;
  int EndCode;  // -1: the event has one code
  int Param;    // -1: no parameter list
};
// Events with a parameter (left column) and without (right column).
constexpr TMdcRow kMdcLeftRows[] = {
    {0, 0, 1, 0}, {1, 2, 3, 1}, {2, 4, 5, 2}, {3, 6, 7, 3}, {7, 8, 9, 4}};
constexpr TMdcRow kMdcRightRows[] = {
    {4, 14, 15, -1}, {5, 10, 11, -1}, {6, 12, 13, -1}, {8, 16, -1, -1}, {9, 17, -1, -1}};
const char* const kMdcSwitchCaptions[] = {"Logon",     "Job",       "Part",     "Operation",
                                          "Setup",     "Cycle",     "Teardown", "Downtime",
                                          "Good Part", "Scrap Part"};

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// A typed number for a 16-bit field; `fallback` when the text is not a number that fits.
int16_t ShortOf(const QString& text, int16_t fallback) {
  const std::optional<int64_t> value = ParseInteger(S(text));
  if (!value || *value < std::numeric_limits<int16_t>::min() ||
      *value > std::numeric_limits<int16_t>::max())
    return fallback;
  return static_cast<int16_t>(*value);
}
int32_t IntOf(const QString& text) {
  const std::optional<int64_t> value = ParseInteger(S(text));
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max())
    return 0;
  return static_cast<int32_t>(*value);
}

QFont Smaller(QFont font) {
  font.setPointSizeF(font.pointSizeF() - 1);
  return font;
}

template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}
QLineEdit* Edit(const char* name, int maxLength = 0) {
  auto* edit = Named(new QLineEdit, name);
  if (maxLength > 0) edit->setMaxLength(maxLength);
  return edit;
}
QSpinBox* Spin(const char* name, int low, int high) {
  auto* spin = Named(new QSpinBox, name);
  spin->setRange(low, high);
  return spin;
}
QFormLayout* Form(QWidget* parent) {
  auto* form = new QFormLayout(parent);
  form->setContentsMargins(6, 6, 6, 6);
  form->setVerticalSpacing(4);
  return form;
}
// Selects the entry equal to `text`; no selection when there is none.
void Select(QComboBox* list, const std::string& text) {
  list->setCurrentIndex(list->findText(Q(text), Qt::MatchFixedString | Qt::MatchCaseSensitive));
}
// The list's text; `stored` when nothing is selected (a stored value that is not among the
// entries stays as it is unless the operator picks another).
std::string TextOf(const QComboBox* list, const std::string& stored) {
  return list->currentIndex() < 0 ? stored : S(list->currentText());
}

}  // namespace

TdlgConfig::TdlgConfig(TInst& inst, QWidget* parent) : QDialog(parent), inst_(inst) {
  setObjectName(QStringLiteral("dlgConfig"));
  setWindowTitle(QStringLiteral("Properties"));
  setFixedSize(kClientWidth, kClientHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(6);
  pages_ = Named(new QTabWidget, "Pages");
  // Seven tabs in 401 pixels: narrower tabs with captions a point smaller than the pages.
  pages_->tabBar()->setFont(Smaller(pages_->font()));
  pages_->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px 4px; }"));
  layout->addWidget(pages_, 1);
  BuildMachinePage();
  BuildChucksPage();
  BuildControlPage();
  BuildBroadcastPage();
  BuildLoadingPage();
  BuildOptionsPage();
  BuildPmdcPage();

  auto* buttons = new QHBoxLayout;
  simulationLabel_ = Named(new QLabel(QStringLiteral("Simulation")), "SimulationLabel");
  simulationLabel_->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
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

  chuckTimer_ = Named(new QTimer(this), "ChuckListTimer");
  chuckTimer_->setInterval(kEnterLeaveMs);
  connect(chuckTimer_, &QTimer::timeout, this, &TdlgConfig::AnimateChuckLists);
  BuildMenu();

  Attach();
  ShowSettings();

  // Connected after the controls are filled: only the operator's changes count.
  for (TChuckControls& chuck : chucks_)
    connect(chuck.Type, &QComboBox::currentIndexChanged, this,
            [this, &chuck] { ChuckTypeChanged(chuck); });
  for (QLineEdit* edit : {host_, workgroup_, maxProtocol_})
    connect(edit, &QLineEdit::textChanged, this, &TdlgConfig::UpdatePing);
  connect(mdcLink_, &QCheckBox::toggled, this, &TdlgConfig::UpdateMdcEnabling);
  if (TUiNotices* notices = Notices())
    connect(notices, &TUiNotices::BroadcastChanged, this, &TdlgConfig::OnBroadcastChanged);
}

TdlgConfig::~TdlgConfig() = default;

// --- the pages ---

void TdlgConfig::BuildMachinePage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* top = new QFormLayout;
  model_ = Named(new QComboBox, "Model");
  for (const char* model : kMachineModels) model_->addItem(QLatin1String(model));
  top->addRow(QStringLiteral("Model:"), model_);
  layout->addLayout(top);

  auto* processing = new QGroupBox(QStringLiteral("Processing"));
  auto* form = Form(processing);
  loadNumber_ = Edit("LoadNumber");
  unitNumber_ = Edit("UnitNumber");
  unitNumber_->setReadOnly(true);
  machineGroup_ = Edit("MachineGroup", kMaxNameLength);
  form->addRow(QStringLiteral("Robot Load Number:"), loadNumber_);
  form->addRow(QStringLiteral("Unit Number:"), unitNumber_);
  form->addRow(QStringLiteral("Machine Group:"), machineGroup_);
  layout->addWidget(processing);

  auto* display = new QGroupBox(QStringLiteral("Display"));
  form = Form(display);
  machineName_ = Edit("MachineName", kMaxNameLength);
  displayNumber_ = Edit("DisplayNumber");
  form->addRow(QStringLiteral("Machine Name:"), machineName_);
  form->addRow(QStringLiteral("Machine Number:"), displayNumber_);
  layout->addWidget(display);
  layout->addStretch(1);
  pages_->addTab(page, QStringLiteral("Machine"));
}

void TdlgConfig::BuildChucksPage() {
  auto* page = Named(new QWidget, "ChucksPage");
  auto* form = Form(page);
  const char* names[2][5] = {
      {"Chuck1Type", "Chuck1Dynamic", "Chuck1Desc", "Chuck1Image", "EmptyChuck2"},
      {"Chuck2Type", "Chuck2Dynamic", "Chuck2Desc", "Chuck2Image", "EmptyChuck1"}};
  for (int i = 0; i < 2; ++i) {
    TChuckControls& chuck = chucks_[i];
    chuck.Type = Named(new QComboBox, names[i][0]);
    chuck.Type->installEventFilter(this);
    // The check-list lies over the controls below its type list: it is placed by hand.
    chuck.Dynamic = Named(new QListWidget(page), names[i][1]);
    chuck.Dynamic->hide();
    chuck.Desc = Edit(names[i][2]);
    chuck.Image = Edit(names[i][3], kMaxFileNameLength);
    chuck.OtherEmpty = Named(new QCheckBox(i == 0 ? "Chuck 2 must be empty to load or unload"
                                                  : "Chuck 1 must be empty to load or unload"),
                             names[i][4]);
    form->addRow(i == 0 ? QStringLiteral("Chuck 1:") : QStringLiteral("Chuck 2:"), chuck.Type);
    form->addRow(QStringLiteral("Description:"), chuck.Desc);
    form->addRow(QStringLiteral("Image:"), chuck.Image);
    form->addRow(QString(), chuck.OtherEmpty);
  }
  pages_->addTab(page, QStringLiteral("Chucks"));
}

void TdlgConfig::BuildControlPage() {
  auto* page = new QWidget;
  auto* form = Form(page);
  host_ = Edit("Host");
  ping_ = Named(new QPushButton(QStringLiteral("Ping")), "Ping");
  ping_->setEnabled(false);
  connect(ping_, &QPushButton::clicked, this, &TdlgConfig::OnPing);
  auto* hostRow = new QHBoxLayout;
  hostRow->addWidget(host_, 1);
  hostRow->addWidget(ping_);
  form->addRow(QStringLiteral("IP Address:"), hostRow);
  filePath_ = Edit("FilePath", kMaxFileNameLength);
  form->addRow(QStringLiteral("Program Path:"), filePath_);
  driveLetter_ = Named(new QComboBox, "DriveLetter");
  for (char letter = 'L'; letter <= 'Z'; ++letter) driveLetter_->addItem(QString(QChar(letter)));
  form->addRow(QStringLiteral("Drive Letter:"), driveLetter_);
  remoteAccess_ = Edit("RemoteAccess", kMaxFileNameLength);
  form->addRow(QStringLiteral("Remote Access:"), remoteAccess_);
  // The long caption spans the page rather than widening the label column.
  sendPause_ = Spin("SendPause", 5, 120);
  sendPause_->setValue(45);
  auto* pauseRow = new QHBoxLayout;
  pauseRow->addWidget(new QLabel(QStringLiteral("Pause Before Resending a Command:")));
  pauseRow->addWidget(sendPause_);
  pauseRow->addWidget(new QLabel(QStringLiteral("seconds")));
  pauseRow->addStretch(1);
  form->addRow(pauseRow);
  workgroup_ = Edit("Workgroup");
  form->addRow(QStringLiteral("Workgroup:"), workgroup_);
  mapNetworkDrive_ = Named(new QCheckBox(QStringLiteral("Map network drive on initialization")),
                           "MapNetworkDrive");
  form->addRow(mapNetworkDrive_);
  pages_->addTab(page, QStringLiteral("Control"));
}

void TdlgConfig::BuildBroadcastPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* form = new QFormLayout;
  maxProtocol_ = Edit("MaxProtocol");
  maxProtocol_->setReadOnly(true);
  form->addRow(QStringLiteral("Max Protocol:"), maxProtocol_);
  useProtocol_ = Spin("UseProtocol", 0, 2);
  form->addRow(QStringLiteral("Use Protocol:"), useProtocol_);
  layout->addLayout(form);
  layout->addWidget(
      new QLabel(QStringLiteral("(Level 2 or greater is required for Marrowby ORV)")));
  broadcast_ = Named(new QPlainTextEdit, "BroadcastText");
  broadcast_->setReadOnly(true);
  layout->addWidget(broadcast_, 1);
  auto* clear = Named(new QPushButton(QStringLiteral("Clear")), "ClearBroadcast");
  connect(clear, &QPushButton::clicked, this, &TdlgConfig::OnClearBroadcast);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(clear);
  layout->addLayout(row);
  pages_->addTab(page, QStringLiteral("Broadcast"));
}

void TdlgConfig::BuildLoadingPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* form = new QFormLayout;
  prepare_ = Edit("Prepare");
  auto* run = Named(new QPushButton(QStringLiteral("Run Program")), "RunProgram");
  connect(run, &QPushButton::clicked, this, &TdlgConfig::OnRunProgram);
  auto* prepareRow = new QHBoxLayout;
  prepareRow->addWidget(prepare_, 1);
  prepareRow->addWidget(run);
  form->addRow(QStringLiteral("Prepare Machine:"), prepareRow);
  macroPath_ = Edit("MacroPath", kMaxFileNameLength);
  form->addRow(QStringLiteral("Macro Directory:"), macroPath_);
  layout->addLayout(form);

  auto* outputs = new QGroupBox(QStringLiteral("Robot Digital Output"));
  auto* signalForm = Form(outputs);
  accessOk_ = Spin("AccessOK", 0, 999);
  armInMachine_ = Spin("ArmInMachine", 0, 999);
  badPalletClamp_ = Spin("BadPalletClamp", 0, 999);
  signalForm->addRow(QStringLiteral("Access to the Machine is Allowed:"), accessOk_);
  signalForm->addRow(QStringLiteral("Robot Arm in Machine:"), armInMachine_);
  signalForm->addRow(QStringLiteral("Bad Pallet Clamp:"), badPalletClamp_);
  layout->addWidget(outputs);
  layout->addStretch(1);
  pages_->addTab(page, QStringLiteral("Loading"));
}

void TdlgConfig::BuildOptionsPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);
  auto box = [&](const char* caption, const char* name) {
    auto* check = Named(new QCheckBox(QLatin1String(caption)), name);
    layout->addWidget(check);
    return check;
  };
  unloadLastPallet_ = box("Unload last pallet", "UnloadLastPallet");
  uploadPrograms_ = box("Upload programs after cutting", "UploadPrograms");
  rotaryControl_ = box("Rotary table control", "RotaryControl");
  assumeError_ = box("Treat all messages as errors", "AssumeError");
  prepareAndWait_ = box("Prepare to unload and wait (all jobs)", "PrepareAndWait");
  stressTest_ = box("Stress test this machine", "StressTest");
  auto* form = new QFormLayout;
  customImage_ = Edit("CustomImage", kMaxFileNameLength);
  form->addRow(QStringLiteral("Custom Image:"), customImage_);
  layout->addLayout(form);
  layout->addStretch(1);
  pages_->addTab(page, QStringLiteral("Options"));
}

void TdlgConfig::BuildPmdcPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(3);
  mdcLink_ =
      Named(new QCheckBox(QStringLiteral("Monitor this machine with Marrowby MDC")), "MdcLink");
  layout->addWidget(mdcLink_);
  auto* hostRow = new QHBoxLayout;
  mdcHost_ = Edit("MdcHost");
  mdcPort_ = Edit("MdcPort");
  mdcPort_->setFixedWidth(60);
  hostRow->addWidget(new QLabel(QStringLiteral("Host:")));
  hostRow->addWidget(mdcHost_, 1);
  hostRow->addWidget(new QLabel(QStringLiteral("Port:")));
  hostRow->addWidget(mdcPort_);
  layout->addLayout(hostRow);

  auto* messages = new QGroupBox(QStringLiteral("Marrowby MDC Messages"));
  // Two columns of events with their codes and parameters: a point smaller to fit.
  messages->setFont(Smaller(messages->font()));
  auto* grid = new QGridLayout(messages);
  grid->setContentsMargins(4, 2, 4, 2);
  grid->setHorizontalSpacing(2);
  grid->setVerticalSpacing(1);
  auto codeBox = [&](int index) {
    const std::string name = std::string("MdcCode") + kMdcCodeNames[index];
    auto* edit = Edit(name.c_str());
    edit->setFixedWidth(22);
    mdcCodes_[index] = edit;
    return edit;
  };
  auto addRow = [&](const TMdcRow& row, int line, int column) {
    const std::string key = kMdcSwitchKeys[row.Switch];
    std::string name = "MdcSwitch" + key.substr(4);
    std::erase(name, ' ');
    auto* check = Named(new QCheckBox(QLatin1String(kMdcSwitchCaptions[row.Switch])), name.c_str());
    mdcSwitches_[row.Switch] = check;
    grid->addWidget(check, line, column);
    grid->addWidget(codeBox(row.StartCode), line, column + 1);
    if (row.EndCode >= 0) grid->addWidget(codeBox(row.EndCode), line, column + 2);
    if (row.Param >= 0) {
      const std::string listName = std::string("MdcParam") + kMdcParamEvents[row.Param];
      auto* list = Named(new QComboBox, listName.c_str());
      for (const char* entry : kParamEntries) list->addItem(QLatin1String(entry));
      list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      mdcParams_[row.Param] = list;
      grid->addWidget(list, line, column + 3);
    }
  };
  for (int i = 0; i < 5; ++i) {
    addRow(kMdcLeftRows[i], i, 0);
    addRow(kMdcRightRows[i], i, 5);
  }
  grid->setColumnMinimumWidth(4, 4);
  layout->addWidget(messages, 1);
  pages_->addTab(page, QStringLiteral("PMDC"));
}

void TdlgConfig::BuildMenu() {
  menu_ = Named(new QMenu(this), "ConfigMenu");
  simulationMode_ = menu_->addAction(QStringLiteral("Simulation Mode"));
  simulationMode_->setObjectName(QStringLiteral("SimulationMode"));
  simulationMode_->setCheckable(true);
  connect(simulationMode_, &QAction::triggered, this, &TdlgConfig::OnSimulationMode);
  connect(menu_, &QMenu::aboutToShow, this,
          [this] { simulationMode_->setEnabled(!inst_.Props().DemoMode); });
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { menu_->popup(mapToGlobal(at)); });
}

// --- attach and show ---

void TdlgConfig::Attach() {
  edit_.ChucksChanged = false;
  bool hasJob = false;
  {
    std::lock_guard lock(InstanceLock());
    edit_.Properties = inst_.Props();
    hasJob = inst_.Job != nullptr;
  }
  ok_->setEnabled(!hasJob);
}

void TdlgConfig::ShowSettings() {
  const TProperties& p = edit_.Properties;
  pages_->setCurrentIndex(0);

  // The chuck lists: the registered chuck types, with "Dynamic Chuck" when dynamic chucks
  // are on; chuck 2 may have none.
  QStringList types;
  for (const TChuckDescription* chuck : inst_.Chucks)
    if (chuck != nullptr && chuck->ChuckTypeName != nullptr)
      types << QString::fromUtf8(chuck->ChuckTypeName);
  for (int i = 0; i < 2; ++i) {
    TChuckControls& chuck = chucks_[i];
    chuck.Type->clear();
    chuck.Dynamic->clear();
    if (i == 1) chuck.Type->addItem(QLatin1String(kNoChuckType));
    chuck.Type->addItems(types);
    if (p.Option15) {
      chuck.Type->addItem(QLatin1String(kDynamicChuck));
      for (const QString& type : types) {
        auto* item = new QListWidgetItem(type, chuck.Dynamic);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
      }
    }
  }

  model_->setCurrentIndex(p.MachineModel >= 0 && p.MachineModel < model_->count() ? p.MachineModel
                                                                                  : 0);
  loadNumber_->setText(QString::number(p.LoadNumber));
  unitNumber_->setText(QString::number(p.UnitNumber));
  machineGroup_->setText(Q(p.MachineGroup));
  machineName_->setText(Q(p.MachineName));
  displayNumber_->setText(QString::number(p.DisplayNumber));

  ShowChuck(chucks_[0], p.Chuck1Type);
  chucks_[0].Desc->setText(Q(p.Chuck1Desc));
  chucks_[0].Image->setText(Q(p.Chuck1Image));
  chucks_[0].OtherEmpty->setChecked(p.EmptyChuck2);
  ShowChuck(chucks_[1], p.Chuck2Type);
  chucks_[1].Desc->setText(Q(p.Chuck2Desc));
  chucks_[1].Image->setText(Q(p.Chuck2Image));
  chucks_[1].OtherEmpty->setChecked(p.EmptyChuck1);

  host_->setText(Q(p.Host));
  filePath_->setText(Q(p.FilePath));
  Select(driveLetter_, p.DriveLetter);
  remoteAccess_->setText(Q(p.RemoteAccess));
  sendPause_->setValue(p.SendPause);
  workgroup_->setText(Q(p.Workgroup));
  mapNetworkDrive_->setChecked(p.MapNetworkDrive);

  const int16_t maxLevel = p.MachineProtocolLevel;
  maxProtocol_->setText(QString::number(maxLevel));
  useProtocol_->setMaximum(maxLevel);
  useProtocol_->setValue(p.ProtocolLevel);
  ShowBroadcast();

  prepare_->setText(Q(p.Prepare));
  macroPath_->setText(Q(p.MacroPath));
  accessOk_->setValue(p.AccessSignal);
  armInMachine_->setValue(p.ArmInMachineSignal);
  badPalletClamp_->setValue(p.BadClampSignal);

  unloadLastPallet_->setChecked(p.UnloadLastPallet);
  uploadPrograms_->setChecked(p.UploadPrograms);
  const bool indexer = Indexer().Link().Loaded();
  rotaryControl_->setEnabled(indexer);
  rotaryControl_->setChecked(indexer && p.RotaryControl);
  assumeError_->setChecked(p.AssumeError);
  prepareAndWait_->setChecked(p.PrepareAndWait);
  stressTest_->setChecked(p.StressTest);
  customImage_->setText(Q(p.CustomImage));

  mdcLink_->setChecked(p.MdcLink);
  mdcHost_->setText(Q(p.MdcHost));
  mdcPort_->setText(QString::number(p.MdcPort));
  for (size_t i = 0; i < mdcSwitches_.size(); ++i) mdcSwitches_[i]->setChecked(p.MdcSwitches[i]);
  for (size_t i = 0; i < mdcCodes_.size(); ++i) mdcCodes_[i]->setText(Q(p.MdcCodes[i]));
  for (size_t i = 0; i < mdcParams_.size(); ++i) Select(mdcParams_[i], p.MdcParams[i]);

  ShowSimulation(p.DemoMode);
  UpdateMdcEnabling();
  UpdatePing();
  pages_->setCurrentIndex(0);
}

void TdlgConfig::ShowChuck(TChuckControls& chuck, const std::string& type) {
  const int dynamicIndex = chuck.Type->findText(QLatin1String(kDynamicChuck));
  if (type.find(';') != std::string::npos && dynamicIndex >= 0) {
    chuck.Type->setCurrentIndex(dynamicIndex);
    // Each type whose name occurs in the configured text is checked.
    for (int row = 0; row < chuck.Dynamic->count(); ++row) {
      QListWidgetItem* item = chuck.Dynamic->item(row);
      const bool named = type.find(S(item->text())) != std::string::npos;
      item->setCheckState(named ? Qt::Checked : Qt::Unchecked);
    }
  } else {
    Select(chuck.Type, type);
  }
  chuck.Height = kChuckListLow;
  chuck.Dynamic->setVisible(chuck.Type->currentText() == QLatin1String(kDynamicChuck));
  PlaceChuckList(chuck);
}

// --- OK ---

std::string TdlgConfig::ChuckTypeOf(const TChuckControls& chuck, const std::string& stored) const {
  if (chuck.Type->currentText() != QLatin1String(kDynamicChuck)) return TextOf(chuck.Type, stored);
  std::string types;
  for (int row = 0; row < chuck.Dynamic->count(); ++row) {
    const QListWidgetItem* item = chuck.Dynamic->item(row);
    if (item->checkState() != Qt::Checked) continue;
    if (!types.empty()) types += ';';
    types += S(item->text());
  }
  return types;
}

void TdlgConfig::TakeSettings(TProperties& p) const {
  p.MachineModel = static_cast<int16_t>(std::max(0, model_->currentIndex()));
  p.LoadNumber = ShortOf(loadNumber_->text(), 0);
  p.DisplayNumber = ShortOf(displayNumber_->text(), p.LoadNumber);
  p.MachineName = S(machineName_->text());
  p.MachineType = kUnitName;
  p.MachineGroup = S(machineGroup_->text());
  p.Chuck1Type = ChuckTypeOf(chucks_[0], p.Chuck1Type);
  p.Chuck1Desc = S(chucks_[0].Desc->text());
  p.Chuck1Image = S(chucks_[0].Image->text());
  p.EmptyChuck2 = chucks_[0].OtherEmpty->isChecked();
  p.Chuck2Type = ChuckTypeOf(chucks_[1], p.Chuck2Type);
  p.Chuck2Desc = S(chucks_[1].Desc->text());
  p.Chuck2Image = S(chucks_[1].Image->text());
  p.EmptyChuck1 = chucks_[1].OtherEmpty->isChecked();
  p.Host = S(host_->text());
  p.Workgroup = S(workgroup_->text());
  p.FilePath = S(filePath_->text());
  p.DriveLetter = TextOf(driveLetter_, p.DriveLetter);
  p.MacroPath = S(macroPath_->text());
  p.RemoteAccess = S(remoteAccess_->text());
  p.SendPause = static_cast<int16_t>(sendPause_->value());
  p.Prepare = S(prepare_->text());
  p.ArmInMachineSignal = static_cast<int16_t>(armInMachine_->value());
  p.BadClampSignal = static_cast<int16_t>(badPalletClamp_->value());
  p.AccessSignal = static_cast<int16_t>(accessOk_->value());
  p.MdcLink = mdcLink_->isChecked();
  p.MdcHost = S(mdcHost_->text());
  p.MdcPort = IntOf(mdcPort_->text());
  for (size_t i = 0; i < mdcSwitches_.size(); ++i) p.MdcSwitches[i] = mdcSwitches_[i]->isChecked();
  for (size_t i = 0; i < mdcCodes_.size(); ++i) p.MdcCodes[i] = S(mdcCodes_[i]->text());
  for (size_t i = 0; i < mdcParams_.size(); ++i)
    p.MdcParams[i] = TextOf(mdcParams_[i], p.MdcParams[i]);
  p.CustomImage = S(customImage_->text());
  p.UnloadLastPallet = unloadLastPallet_->isChecked();
  p.PrepareAndWait = prepareAndWait_->isChecked();
  p.UploadPrograms = uploadPrograms_->isChecked();
  p.MapNetworkDrive = mapNetworkDrive_->isChecked();
  p.AssumeError = assumeError_->isChecked();
  p.RotaryControl = rotaryControl_->isChecked();
  p.ProtocolLevel = static_cast<int16_t>(useProtocol_->value());
  p.StressTest = stressTest_->isChecked();
}

void TdlgConfig::OnOk() {
  TakeSettings(edit_.Properties);
  const std::string message = inst_.ApplyConfiguration(edit_);
  if (!message.empty()) {
    UiServices().ShowMessage(message, TMessageKind::Error);
    return;
  }
  edit_.ChucksChanged = false;
  accept();
}

// --- other actions ---

void TdlgConfig::ChuckTypeChanged(TChuckControls& chuck) {
  edit_.ChucksChanged = true;
  chuck.Height = kChuckListLow;
  chuck.Dynamic->setVisible(chuck.Type->currentText() == QLatin1String(kDynamicChuck));
  PlaceChuckList(chuck);
  chuckTimer_->start();
}

void TdlgConfig::PlaceChuckList(TChuckControls& chuck) {
  QWidget* page = chuck.Dynamic->parentWidget();
  const QPoint at = chuck.Type->mapTo(page, QPoint(0, chuck.Type->height()));
  chuck.Dynamic->setGeometry(at.x(), at.y(), chuck.Type->width(), chuck.Height);
  chuck.Dynamic->raise();
}

bool TdlgConfig::eventFilter(QObject* watched, QEvent* event) {
  for (TChuckControls& chuck : chucks_) {
    if (watched != chuck.Type) continue;
    switch (event->type()) {
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        chuckTimer_->setInterval(kEnterLeaveMs);
        chuckTimer_->start();
        break;
      case QEvent::Move:
      case QEvent::Resize: PlaceChuckList(chuck); break;
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TdlgConfig::AnimateChuckLists() {
  chuckTimer_->stop();
  const QWidget* focus = QApplication::focusWidget();
  bool done = true;
  for (TChuckControls& chuck : chucks_) {
    const bool focused = focus != nullptr && (focus == chuck.Type || focus == chuck.Dynamic);
    if (focused)
      chuck.Height = std::min(kChuckListHigh, chuck.Height + kChuckListStep);
    else
      chuck.Height = std::max(kChuckListLow, chuck.Height - kChuckListStep);
    done = done && chuck.Height == (focused ? kChuckListHigh : kChuckListLow);
    PlaceChuckList(chuck);
  }
  if (!done) {
    chuckTimer_->setInterval(kAnimationMs);
    chuckTimer_->start();
  }
}

void TdlgConfig::UpdatePing() { ping_->setEnabled(!host_->text().isEmpty()); }

void TdlgConfig::UpdateMdcEnabling() {
  const bool on = mdcLink_->isChecked();
  mdcHost_->setEnabled(on);
  mdcPort_->setEnabled(on);
  for (QCheckBox* check : mdcSwitches_) check->setEnabled(on);
  for (QLineEdit* code : mdcCodes_) code->setEnabled(on);
  for (QComboBox* list : mdcParams_) list->setEnabled(on);
}

void TdlgConfig::ShowSimulation(bool on) {
  simulationMode_->setChecked(on);
  simulationLabel_->setVisible(on);
}

TVelquantisComm* TdlgConfig::MachineComm() const {
  return dynamic_cast<TVelquantisComm*>(inst_.Comm.get());
}

void TdlgConfig::ShowBroadcast() {
  const TVelquantisComm* comm = MachineComm();
  broadcast_->setPlainText(comm != nullptr ? Q(comm->FirstBroadcast()) : QString());
}

void TdlgConfig::OnBroadcastChanged(int cell, int unit) {
  if (cell == inst_.Cell() && unit == inst_.Unit()) ShowBroadcast();
}

void TdlgConfig::OnPing() {
  UiServices().ShowMessage(Ping(S(host_->text())), TMessageKind::Information);
}

void TdlgConfig::OnRunProgram() {
  QString macroDir = macroPath_->text();
  if (!macroDir.endsWith(QLatin1Char('\\'))) {
    macroDir += QLatin1Char('\\');
    macroPath_->setText(macroDir);
  }
  bool ran = false;
  // The connection guards its own writes; the instance lock is not held while a command
  // may wait for the machine (the cycle sends its commands the same way).
  if (TVelquantisComm* comm = MachineComm()) ran = comm->RunProgram(S(macroDir + prepare_->text()));
  if (!ran) UiServices().ShowMessage(kRunFailed, TMessageKind::Error);
}

void TdlgConfig::OnClearBroadcast() {
  broadcast_->clear();
  if (TVelquantisComm* comm = MachineComm()) comm->ClearFirstBroadcast();
}

void TdlgConfig::OnSimulationMode() {
  // The action has toggled its own check mark; the unit follows at once, not only on OK.
  const bool on = simulationMode_->isChecked();
  ShowSimulation(on);
  inst_.Props().DemoMode = on;
}

}  // namespace zv::ui
