/*
 * Implements the dialog's seven property pages. Each page builds its controls in its constructor,
 * copies its fields from a TProperties in Load and writes them back in Save. A combo box whose
 * stored text is not among its entries keeps the loaded value through TextOf, unless the operator
 * picks another entry. The Chucks page also lays a check-list for dynamic chucks under each type
 * list and animates its height with one timer while the type list has focus. The Broadcast and
 * Loading pages leave their buttons' work to the dialog through signals.
 */
#include "ui/ConfigPages.h"

#include "db/CommonServices.h"
#include "platform/Text.h"
#include "platform/UiServices.h"
#include "unit/Configuration.h"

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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

namespace zv::ui {

using config::Named;
using config::Q;
using config::S;
using config::Smaller;

namespace {

// The height change per animation step; min/max clamp the last step so a list stops exactly at
// kListLow or kListHigh.
constexpr int kChuckListStep = 4;
// The wait after a type list gains or loses focus before the first step; later steps come every
// kAnimationMs.
constexpr int kEnterLeaveMs = 250;
constexpr int kAnimationMs = 10;
// Longest text accepted by the name and group edits; kMaxFileNameLength applies to path and file
// edits.
constexpr int kMaxNameLength = 20;
constexpr int kMaxFileNameLength = 255;

// Listed after the registered types only when dynamic chucks are on. Choosing it shows the
// check-list, and Save joins the checked types with ';'.
const char* const kDynamicChuck = "Dynamic Chuck";
const char* const kParamEntries[] = {"(no data)",  "/ChuckNumber",  "/ErrorNumber", "/JobName",
                                     "/JobNumber", "/PalletNumber", "/PartNumber",  "/Username"};

// The PMDC page's rows: an event's switch, its codes and, for the start events, the
// parameter list. Indexes are those of the property arrays.
struct TMdcRow {
  // Index into switches_, kMdcSwitchKeys and kMdcSwitchCaptions.
  int Switch;
  // Index into codes_ and kMdcCodeNames.
  int StartCode;
  int EndCode;  // -1: the event has one code
  // Index into params_ and kMdcParamEvents.
  int Param;    // -1: no parameter list
};
// Events with a parameter (left column) and without (right column).
constexpr TMdcRow kMdcLeftRows[] = {
    {0, 0, 1, 0}, {1, 2, 3, 1}, {2, 4, 5, 2}, {3, 6, 7, 3}, {7, 8, 9, 4}};
// Across both tables every switch index 0–9, code index 0–17 and parameter index 0–4 appears
// exactly once, so the constructor fills each of those slots once.
constexpr TMdcRow kMdcRightRows[] = {
    {4, 14, 15, -1}, {5, 10, 11, -1}, {6, 12, 13, -1}, {8, 16, -1, -1}, {9, 17, -1, -1}};
// Indexed by switch number, not by row order.
const char* const kMdcSwitchCaptions[] = {"Logon",     "Job",       "Part",     "Operation",
                                          "Setup",     "Cycle",     "Teardown", "Downtime",
                                          "Good Part", "Scrap Part"};

// A typed number for a 16-bit field; `fallback` when the text is not a number that fits.
int16_t ShortOf(const QString& text, int16_t fallback) {
  // Parses to 64 bits first so range can be checked: "-5" gives -5, while "40000" or "abc" give
  // `fallback`.
  const std::optional<int64_t> value = ParseInteger(S(text));
  if (!value || *value < std::numeric_limits<int16_t>::min() ||
      *value > std::numeric_limits<int16_t>::max())
    return fallback;
  return static_cast<int16_t>(*value);
}
int32_t IntOf(const QString& text) {
  // Same check for 32 bits; 0 when the text is not a number or does not fit.
  const std::optional<int64_t> value = ParseInteger(S(text));
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max())
    return 0;
  return static_cast<int32_t>(*value);
}

QLineEdit* Edit(const char* name, int maxLength = 0) {
  auto* edit = Named(new QLineEdit, name);
  // A maxLength of 0 leaves the edit's default limit.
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
// An edit with its button to the right, for one form row.
QHBoxLayout* WithButton(QLineEdit* edit, QPushButton* button) {
  auto* row = new QHBoxLayout;
  row->addWidget(edit, 1);
  row->addWidget(button);
  return row;
}
// A page's column: margins of 6 all round.
QVBoxLayout* Column(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 6);
  return layout;
}
// Selects the entry equal to `text`; no selection when there is none.
void Select(QComboBox* list, const std::string& text) {
  // findText returns -1 when no entry matches exactly and case-sensitively, and index -1 clears
  // the selection.
  list->setCurrentIndex(list->findText(Q(text), Qt::MatchFixedString | Qt::MatchCaseSensitive));
}
// The list's text; `loaded` when nothing is selected (a stored value that is not among the
// entries stays as it is unless the operator picks another).
std::string TextOf(const QComboBox* list, const std::string& loaded) {
  // For example, a stored drive letter "C" matches none of L–Z, so nothing is selected and Save
  // writes "C" back unchanged.
  return list->currentIndex() < 0 ? loaded : S(list->currentText());
}

}  // namespace

// --- Machine ---

TMachinePage::TMachinePage() {
  auto* layout = Column(this);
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
}

void TMachinePage::Load(const TProperties& p) {
  // A stored model outside the list falls back to the first entry.
  model_->setCurrentIndex(p.MachineModel >= 0 && p.MachineModel < model_->count() ? p.MachineModel
                                                                                  : 0);
  loadNumber_->setText(QString::number(p.LoadNumber));
  // Read-only and never written back by Save.
  unitNumber_->setText(QString::number(p.UnitNumber));
  machineGroup_->setText(Q(p.MachineGroup));
  machineName_->setText(Q(p.MachineName));
  displayNumber_->setText(QString::number(p.DisplayNumber));
}

void TMachinePage::Save(TProperties& p) const {
  // With nothing selected (index -1) the model is stored as 0.
  p.MachineModel = static_cast<int16_t>(std::max(0, model_->currentIndex()));
  p.LoadNumber = ShortOf(loadNumber_->text(), 0);
  // Uses the load number parsed just before as its fallback, so the order matters: load "7" with
  // an empty display number stores 7 for both.
  p.DisplayNumber = ShortOf(displayNumber_->text(), p.LoadNumber);
  p.MachineName = S(machineName_->text());
  p.MachineGroup = S(machineGroup_->text());
}

// --- Chucks ---

TChucksPage::TChucksPage(QStringList types) : types_(std::move(types)) {
  setObjectName(QStringLiteral("ChucksPage"));
  auto* form = Form(this);
  // Each chuck's check box names the other chuck, so chuck 1's row holds EmptyChuck2 and chuck 2's
  // holds EmptyChuck1.
  const char* names[2][5] = {
      {"Chuck1Type", "Chuck1Dynamic", "Chuck1Desc", "Chuck1Image", "EmptyChuck2"},
      {"Chuck2Type", "Chuck2Dynamic", "Chuck2Desc", "Chuck2Image", "EmptyChuck1"}};
  for (int i = 0; i < 2; ++i) {
    TChuckControls& chuck = chucks_[i];
    chuck.Type = Named(new QComboBox, names[i][0]);
    // The filter starts the focus animation and keeps the overlay aligned when the type list moves
    // or resizes.
    chuck.Type->installEventFilter(this);
    // The check-list lies over the controls below its type list: it is placed by hand.
    chuck.Dynamic = Named(new QListWidget(this), names[i][1]);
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
    // `chuck` refers to an element of the member array chucks_, which lives as long as the page
    // and its connections.
    connect(chuck.Type, &QComboBox::currentIndexChanged, this,
            [this, &chuck] { ChuckTypeChanged(chuck); });
  }
  // One timer serves both chucks; AnimateLists steps both lists on each tick.
  timer_ = Named(new QTimer(this), "ChuckListTimer");
  timer_->setInterval(kEnterLeaveMs);
  connect(timer_, &QTimer::timeout, this, &TChucksPage::AnimateLists);
}

void TChucksPage::Load(const TProperties& p) {
  // Only the operator's changes count.
  loading_ = true;
  // Only chuck 2 gets the "(none)" entry; Option15 decides whether the dynamic entry and
  // check-lists exist.
  FillTypes(chucks_[0], false, p.Option15);
  FillTypes(chucks_[1], true, p.Option15);
  ShowType(chucks_[0], p.Chuck1Type);
  chucks_[0].Desc->setText(Q(p.Chuck1Desc));
  chucks_[0].Image->setText(Q(p.Chuck1Image));
  chucks_[0].OtherEmpty->setChecked(p.EmptyChuck2);
  ShowType(chucks_[1], p.Chuck2Type);
  chucks_[1].Desc->setText(Q(p.Chuck2Desc));
  chucks_[1].Image->setText(Q(p.Chuck2Image));
  chucks_[1].OtherEmpty->setChecked(p.EmptyChuck1);
  loading_ = false;
}

void TChucksPage::Save(TProperties& p) const {
  p.Chuck1Type = TypeOf(chucks_[0]);
  p.Chuck1Desc = S(chucks_[0].Desc->text());
  p.Chuck1Image = S(chucks_[0].Image->text());
  p.EmptyChuck2 = chucks_[0].OtherEmpty->isChecked();
  p.Chuck2Type = TypeOf(chucks_[1]);
  p.Chuck2Desc = S(chucks_[1].Desc->text());
  p.Chuck2Image = S(chucks_[1].Image->text());
  p.EmptyChuck1 = chucks_[1].OtherEmpty->isChecked();
}

// The registered types, after "(none)" for a chuck that may be missing, with "Dynamic Chuck"
// and its check-list when dynamic chucks are on.
void TChucksPage::FillTypes(TChuckControls& chuck, bool noneEntry, bool dynamic) {
  // Both lists are cleared first so a repeated Load does not duplicate entries.
  chuck.Type->clear();
  chuck.Dynamic->clear();
  if (noneEntry) chuck.Type->addItem(QLatin1String(kNoChuckType));
  chuck.Type->addItems(types_);
  if (!dynamic) return;
  chuck.Type->addItem(QLatin1String(kDynamicChuck));
  for (const QString& type : types_) {
    auto* item = new QListWidgetItem(type, chuck.Dynamic);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
}

void TChucksPage::ShowType(TChuckControls& chuck, const std::string& type) {
  chuck.Loaded = type;
  const int dynamicIndex = chuck.Type->findText(QLatin1String(kDynamicChuck));
  // A ';' marks a list of types, but only when the dynamic entry exists; otherwise the text is
  // matched as one type, and if it is not found nothing is selected and Save keeps Loaded.
  if (type.find(';') != std::string::npos && dynamicIndex >= 0) {
    chuck.Type->setCurrentIndex(dynamicIndex);
    // Each type whose name occurs in the configured text is checked.
    for (int row = 0; row < chuck.Dynamic->count(); ++row) {
      QListWidgetItem* item = chuck.Dynamic->item(row);
      // The test is a substring search of the whole text, e.g. "Vise;Collet" checks the items
      // "Vise" and "Collet".
      const bool named = type.find(S(item->text())) != std::string::npos;
      item->setCheckState(named ? Qt::Checked : Qt::Unchecked);
    }
  } else {
    Select(chuck.Type, type);
  }
  // Each shown type starts collapsed; the list is visible only for the dynamic entry.
  chuck.Height = kListLow;
  chuck.Dynamic->setVisible(chuck.Type->currentText() == QLatin1String(kDynamicChuck));
  PlaceList(chuck);
}

std::string TChucksPage::TypeOf(const TChuckControls& chuck) const {
  if (chuck.Type->currentText() != QLatin1String(kDynamicChuck))
    return TextOf(chuck.Type, chuck.Loaded);
  std::string types;
  for (int row = 0; row < chuck.Dynamic->count(); ++row) {
    const QListWidgetItem* item = chuck.Dynamic->item(row);
    if (item->checkState() != Qt::Checked) continue;
    // The checked items in list order, e.g. "Vise" and "Collet" give "Vise;Collet"; none checked
    // gives an empty string.
    if (!types.empty()) types += ';';
    types += S(item->text());
  }
  return types;
}

void TChucksPage::ChuckTypeChanged(TChuckControls& chuck) {
  if (loading_) return;
  emit TypeChanged();
  chuck.Height = kListLow;
  chuck.Dynamic->setVisible(chuck.Type->currentText() == QLatin1String(kDynamicChuck));
  PlaceList(chuck);
  // Starts at whichever interval was set last, enter/leave or animation.
  timer_->start();
}

void TChucksPage::PlaceList(TChuckControls& chuck) {
  // The type list's bottom-left corner in page coordinates; the overlay takes the list's width and
  // the chuck's current Height.
  const QPoint at = chuck.Type->mapTo(this, QPoint(0, chuck.Type->height()));
  chuck.Dynamic->setGeometry(at.x(), at.y(), chuck.Type->width(), chuck.Height);
  // Raised so the overlay stays above the form rows it covers.
  chuck.Dynamic->raise();
}

bool TChucksPage::eventFilter(QObject* watched, QEvent* event) {
  for (TChuckControls& chuck : chucks_) {
    if (watched != chuck.Type) continue;
    switch (event->type()) {
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        // Any focus change restarts the full wait, so focus passing through within 250 ms starts
        // no animation.
        timer_->setInterval(kEnterLeaveMs);
        timer_->start();
        break;
      case QEvent::Move:
      case QEvent::Resize: PlaceList(chuck); break;
      default: break;
    }
  }
  // The base result is returned, so the type list still receives every event.
  return QWidget::eventFilter(watched, event);
}

void TChucksPage::AnimateLists() {
  // Stopped here and restarted below only while a list has not reached its target.
  timer_->stop();
  const QWidget* focus = QApplication::focusWidget();
  bool done = true;
  for (TChuckControls& chuck : chucks_) {
    // Focus in the check-list counts as well, so moving from the type list into its check-list
    // keeps it expanded.
    const bool focused = focus != nullptr && (focus == chuck.Type || focus == chuck.Dynamic);
    if (focused)
      chuck.Height = std::min(kListHigh, chuck.Height + kChuckListStep);
    else
      chuck.Height = std::max(kListLow, chuck.Height - kChuckListStep);
    // Done only when every list sits at kListHigh if focused, or kListLow if not.
    done = done && chuck.Height == (focused ? kListHigh : kListLow);
    PlaceList(chuck);
  }
  if (!done) {
    timer_->setInterval(kAnimationMs);
    timer_->start();
  }
}

// --- Control ---

TControlPage::TControlPage() {
  auto* form = Form(this);
  host_ = Edit("Host");
  ping_ = Named(new QPushButton(QStringLiteral("Ping")), "Ping");
  // Enabled only while the host has text; workgroup edits also call UpdatePing, but only the host
  // decides.
  ping_->setEnabled(false);
  connect(ping_, &QPushButton::clicked, this, &TControlPage::OnPing);
  form->addRow(QStringLiteral("IP Address:"), WithButton(host_, ping_));
  filePath_ = Edit("FilePath", kMaxFileNameLength);
  form->addRow(QStringLiteral("Program Path:"), filePath_);
  driveLetter_ = Named(new QComboBox, "DriveLetter");
  // Fifteen letters, L through Z.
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
  for (QLineEdit* edit : {host_, workgroup_})
    connect(edit, &QLineEdit::textChanged, this, &TControlPage::UpdatePing);
}

void TControlPage::Load(const TProperties& p) {
  host_->setText(Q(p.Host));
  filePath_->setText(Q(p.FilePath));
  // Kept so a stored letter outside L–Z survives Save.
  loadedDriveLetter_ = p.DriveLetter;
  Select(driveLetter_, p.DriveLetter);
  remoteAccess_->setText(Q(p.RemoteAccess));
  sendPause_->setValue(p.SendPause);
  workgroup_->setText(Q(p.Workgroup));
  mapNetworkDrive_->setChecked(p.MapNetworkDrive);
  UpdatePing();
}

void TControlPage::Save(TProperties& p) const {
  p.Host = S(host_->text());
  p.Workgroup = S(workgroup_->text());
  p.FilePath = S(filePath_->text());
  p.DriveLetter = TextOf(driveLetter_, loadedDriveLetter_);
  p.RemoteAccess = S(remoteAccess_->text());
  p.SendPause = static_cast<int16_t>(sendPause_->value());
  p.MapNetworkDrive = mapNetworkDrive_->isChecked();
}

void TControlPage::UpdatePing() { ping_->setEnabled(!host_->text().isEmpty()); }

void TControlPage::OnPing() {
  // Whatever Ping returns is shown as an information message.
  UiServices().ShowMessage(Ping(S(host_->text())), TMessageKind::Information);
}

// --- Broadcast ---

TBroadcastPage::TBroadcastPage() {
  auto* layout = Column(this);
  auto* form = new QFormLayout;
  maxProtocol_ = Edit("MaxProtocol");
  maxProtocol_->setReadOnly(true);
  form->addRow(QStringLiteral("Max Protocol:"), maxProtocol_);
  useProtocol_ = Spin("UseProtocol", 0, 2);
  form->addRow(QStringLiteral("Use Protocol:"), useProtocol_);
  layout->addLayout(form);
  layout->addWidget(
      new QLabel(QStringLiteral("(Level 2 or greater is required for Marrowby ORV)")));
  text_ = Named(new QPlainTextEdit, "BroadcastText");
  text_->setReadOnly(true);
  layout->addWidget(text_, 1);
  auto* clear = Named(new QPushButton(QStringLiteral("Clear")), "ClearBroadcast");
  connect(clear, &QPushButton::clicked, this, &TBroadcastPage::ClearRequested);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(clear);
  layout->addLayout(row);
}

void TBroadcastPage::Load(const TProperties& p) {
  const int16_t maxLevel = p.MachineProtocolLevel;
  maxProtocol_->setText(QString::number(maxLevel));
  // The maximum is set before the value, so a stored level above the machine's is clamped: maximum
  // 1 with stored 2 shows 1, and Save writes 1.
  useProtocol_->setMaximum(maxLevel);
  useProtocol_->setValue(p.ProtocolLevel);
}

void TBroadcastPage::Save(TProperties& p) const {
  // Only the chosen level is saved; the maximum is display only.
  p.ProtocolLevel = static_cast<int16_t>(useProtocol_->value());
}

void TBroadcastPage::ShowText(const QString& text) { text_->setPlainText(text); }

// --- Loading ---

TLoadingPage::TLoadingPage() {
  auto* layout = Column(this);
  auto* form = new QFormLayout;
  prepare_ = Edit("Prepare");
  auto* run = Named(new QPushButton(QStringLiteral("Run Program")), "RunProgram");
  // The click is only forwarded; the dialog runs the program through the unit's connection.
  connect(run, &QPushButton::clicked, this, &TLoadingPage::RunRequested);
  form->addRow(QStringLiteral("Prepare Machine:"), WithButton(prepare_, run));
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
}

void TLoadingPage::Load(const TProperties& p) {
  prepare_->setText(Q(p.Prepare));
  macroPath_->setText(Q(p.MacroPath));
  accessOk_->setValue(p.AccessSignal);
  armInMachine_->setValue(p.ArmInMachineSignal);
  badPalletClamp_->setValue(p.BadClampSignal);
}

void TLoadingPage::Save(TProperties& p) const {
  p.Prepare = S(prepare_->text());
  p.MacroPath = S(macroPath_->text());
  p.AccessSignal = static_cast<int16_t>(accessOk_->value());
  p.ArmInMachineSignal = static_cast<int16_t>(armInMachine_->value());
  p.BadClampSignal = static_cast<int16_t>(badPalletClamp_->value());
}

QString TLoadingPage::PrepareProgram() {
  QString macroDir = macroPath_->text();
  // The trailing backslash is also written back into the edit, so a later Save stores it;
  // "C:\Macros" plus "prep.nc" gives "C:\Macros\prep.nc".
  if (!macroDir.endsWith(QLatin1Char('\\'))) {
    macroDir += QLatin1Char('\\');
    macroPath_->setText(macroDir);
  }
  return macroDir + prepare_->text();
}

// --- Options ---

TOptionsPage::TOptionsPage(bool rotaryTable) : rotaryTable_(rotaryTable) {
  auto* layout = Column(this);
  layout->setSpacing(4);
  auto box = [&](const char* caption, const char* name) {
    auto* check = Named(new QCheckBox(QLatin1String(caption)), name);
    layout->addWidget(check);
    return check;
  };
  // The check boxes stack in the order of these calls.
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
}

void TOptionsPage::Load(const TProperties& p) {
  unloadLastPallet_->setChecked(p.UnloadLastPallet);
  uploadPrograms_->setChecked(p.UploadPrograms);
  // Without a rotary table the box is disabled and unchecked, so Save writes false regardless of
  // the stored value.
  rotaryControl_->setEnabled(rotaryTable_);
  rotaryControl_->setChecked(rotaryTable_ && p.RotaryControl);
  assumeError_->setChecked(p.AssumeError);
  prepareAndWait_->setChecked(p.PrepareAndWait);
  stressTest_->setChecked(p.StressTest);
  customImage_->setText(Q(p.CustomImage));
}

void TOptionsPage::Save(TProperties& p) const {
  p.UnloadLastPallet = unloadLastPallet_->isChecked();
  p.UploadPrograms = uploadPrograms_->isChecked();
  p.RotaryControl = rotaryControl_->isChecked();
  p.AssumeError = assumeError_->isChecked();
  p.PrepareAndWait = prepareAndWait_->isChecked();
  p.StressTest = stressTest_->isChecked();
  p.CustomImage = S(customImage_->text());
}

// --- PMDC ---

TPmdcPage::TPmdcPage() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(3);
  link_ = Named(new QCheckBox(QStringLiteral("Monitor this machine with Marrowby MDC")), "MdcLink");
  layout->addWidget(link_);
  auto* hostRow = new QHBoxLayout;
  host_ = Edit("MdcHost");
  port_ = Edit("MdcPort");
  // Five codes, their switches and lists share each grid line, so the port and code edits have
  // fixed narrow widths.
  port_->setFixedWidth(60);
  hostRow->addWidget(new QLabel(QStringLiteral("Host:")));
  hostRow->addWidget(host_, 1);
  hostRow->addWidget(new QLabel(QStringLiteral("Port:")));
  hostRow->addWidget(port_);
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
    codes_[index] = edit;
    return edit;
  };
  auto addRow = [&](const TMdcRow& row, int line, int column) {
    const std::string key = kMdcSwitchKeys[row.Switch];
    // The object name is the key without its first four characters and with spaces removed.
    std::string name = "MdcSwitch" + key.substr(4);
    std::erase(name, ' ');
    auto* check = Named(new QCheckBox(QLatin1String(kMdcSwitchCaptions[row.Switch])), name.c_str());
    switches_[row.Switch] = check;
    grid->addWidget(check, line, column);
    grid->addWidget(codeBox(row.StartCode), line, column + 1);
    // Single-code events leave the end-code column empty.
    if (row.EndCode >= 0) grid->addWidget(codeBox(row.EndCode), line, column + 2);
    if (row.Param >= 0) {
      const std::string listName = std::string("MdcParam") + kMdcParamEvents[row.Param];
      auto* list = Named(new QComboBox, listName.c_str());
      for (const char* entry : kParamEntries) list->addItem(QLatin1String(entry));
      list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      params_[row.Param] = list;
      grid->addWidget(list, line, column + 3);
    }
  };
  // Row i of both tables shares grid line i: the left table fills columns 0–3, the right table
  // columns 5–8, and column 4 is a spacer.
  for (int i = 0; i < 5; ++i) {
    addRow(kMdcLeftRows[i], i, 0);
    addRow(kMdcRightRows[i], i, 5);
  }
  grid->setColumnMinimumWidth(4, 4);
  layout->addWidget(messages, 1);
  // Load also calls UpdateEnabling, because setChecked emits no toggled when the state does not
  // change.
  connect(link_, &QCheckBox::toggled, this, &TPmdcPage::UpdateEnabling);
}

void TPmdcPage::Load(const TProperties& p) {
  link_->setChecked(p.MdcLink);
  host_->setText(Q(p.MdcHost));
  port_->setText(QString::number(p.MdcPort));
  for (size_t i = 0; i < switches_.size(); ++i) switches_[i]->setChecked(p.MdcSwitches[i]);
  for (size_t i = 0; i < codes_.size(); ++i) codes_[i]->setText(Q(p.MdcCodes[i]));
  // Kept so a stored parameter that matches no entry survives Save.
  loadedParams_ = p.MdcParams;
  for (size_t i = 0; i < params_.size(); ++i) Select(params_[i], p.MdcParams[i]);
  UpdateEnabling();
}

void TPmdcPage::Save(TProperties& p) const {
  p.MdcLink = link_->isChecked();
  p.MdcHost = S(host_->text());
  // A port that is not a number, or does not fit 32 bits, is stored as 0.
  p.MdcPort = IntOf(port_->text());
  for (size_t i = 0; i < switches_.size(); ++i) p.MdcSwitches[i] = switches_[i]->isChecked();
  for (size_t i = 0; i < codes_.size(); ++i) p.MdcCodes[i] = S(codes_[i]->text());
  for (size_t i = 0; i < params_.size(); ++i) p.MdcParams[i] = TextOf(params_[i], loadedParams_[i]);
}

void TPmdcPage::UpdateEnabling() {
  const bool on = link_->isChecked();
  host_->setEnabled(on);
  port_->setEnabled(on);
  for (QCheckBox* check : switches_) check->setEnabled(on);
  for (QLineEdit* code : codes_) code->setEnabled(on);
  // Only the link check box stays enabled, so unlinking greys out every MDC field while keeping
  // its values.
  for (QComboBox* list : params_) list->setEnabled(on);
}

}  // namespace zv::ui
