/*
 * Builds and drives the unit's window on the cell map, either filling a container or floating as a
 * tool window. The constructor builds the title bar, the picture area with the light tower and two
 * chuck boxes, the text area and two menus, then starts a 250 ms timer. Open fills every area,
 * shows the window and applies the configured layout. Each tick clears the instance's update flags
 * and refreshes only the areas whose flag was set, setting the job flag again when the instance
 * lock was busy. Menus hide items above the user's level as they open, and the chuck labels drag
 * and take drops through the instance.
 */
#include "ui/MapItem.h"

#include <zorvane/Zorvane.h>
#include "db/CommonServices.h"
#include "db/DbAccess.h"
#include "links/ExternalTools.h"
#include "platform/UiServices.h"
#include "ui/Compact.h"
#include "ui/DragWidgets.h"
#include "ui/Images.h"
#include "ui/Look.h"
#include "ui/UiRuntime.h"
#include "ui/UnitCommands.h"
#include "unit/Inst.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace zv::ui {

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 260;
// Heights while a job is shown; RefreshJobLine switches between these and the plain ones.
constexpr int kHeightWithJob = 284;
constexpr int kTitleHeight = 24;
constexpr int kTextTop = 212;
constexpr int kTextHeight = 48;
constexpr int kTextHeightWithJob = 70;
// Top of the abort icon, job line and restart icon with a job; without one they move to 60, below
// the 48-pixel text area, which clips them out of sight.
constexpr int kJobTop = 48;
constexpr int kJobTopHidden = 60;
constexpr int kPictureWidth = 189;
constexpr int kPictureHeight = 185;
constexpr int kChuckBoxLeft = 192;
// Colour number for the boxes of chucks whose configured type lists several types.
constexpr uint32_t kDynamicChuckTint = 16772829;
// Option read through GetOption to decide whether clicking the number, or the number menu's
// default, powers the unit on.
constexpr int kOptionPowerOnByNumber = 101;
// Dynamic property on each menu action holding the lowest user level that shows it; OpenMenu
// compares it with inst_.Console.
constexpr const char* kLevelProperty = "zvLevel";
constexpr const char* kLiveDataNeedsCommunication =
    "The communication must be turned on\r\nin order to view the machine's progress.";

QString Q(const std::string& text) { return QString::fromStdString(text); }

QLabel* PictureLabel(QWidget* parent, const char* name, TPicture picture, QRect at) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(at);
  label->setScaledContents(true);
  label->setPixmap(Picture(picture, at.size()));
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

QToolButton* TitleButton(QWidget* parent, const char* name, TPicture icon, QRect at) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(at);
  button->setIcon(QIcon(Picture(icon, QSize(16, 16))));
  return button;
}

// A ';' in the configured type marks a list of types, so the chuck's current type comes from the
// machine status.
bool IsDynamic(const std::string& configuredType) {
  return configuredType.find(';') != std::string::npos;
}

// The part before the first ';', or the whole string when there is none: "A;B" gives "A".
std::string FirstType(const std::string& configuredType) {
  return configuredType.substr(0, configuredType.find(';'));
}

// An empty path is rejected before any file lookup.
bool FileThere(const std::string& path) { return !path.empty() && QFileInfo(Q(path)).isFile(); }

}  // namespace

// RefreshAll fills every area before the window appears, then ApplyLayout sets the number, title
// and pictures from the settings.
TwinMapItem* TwinMapItem::Open(TInst& inst, QWidget* container, bool embedded) {
  auto* window = new TwinMapItem(inst, container, embedded);
  window->RefreshAll();
  window->show();
  window->ApplyLayout();
  return window;
}

TwinMapItem::TwinMapItem(TInst& inst, QWidget* container, bool embedded)
    : QWidget(container, embedded ? Qt::Widget : (Qt::Tool | Qt::WindowStaysOnTopHint)),
      inst_(inst),
      container_(container),
      embedded_(embedded) {
  setObjectName(QStringLiteral("mapItem"));
  // The instance reaches this window only through MapWindow; the destructor and FinishCompactView
  // clear it only while it still points here, so a newer window's pointer survives.
  inst_.MapWindow = static_cast<QWidget*>(this);
  TrackWindow(this);
  PaintBackground(*this, QColor(Qt::lightGray));
  // Embedded, the window follows the container's size through eventFilter's Resize case.
  if (embedded_ && container_ != nullptr) {
    setGeometry(container_->rect());
    container_->installEventFilter(this);
  } else {
    resize(kWidth, kHeight);
  }

  BuildTitleBar();
  BuildPictureArea();
  BuildSideColumn();
  BuildTextArea();
  BuildMenus();

  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("timer"));
  // Two ticks make one 500 ms blink step; every tick also polls the update flags.
  timer_->setInterval(250);
  connect(timer_, &QTimer::timeout, this, &TwinMapItem::Tick);
  timer_->start();
}

TwinMapItem::~TwinMapItem() {
  if (inst_.MapWindow == static_cast<QWidget*>(this)) inst_.MapWindow = nullptr;
}

// --- building -----------------------------------------------------------------------------

void TwinMapItem::BuildTitleBar() {
  caption_ = new QLabel(this);
  caption_->setObjectName(QStringLiteral("caption"));
  caption_->setGeometry(4, 0, 146, kTitleHeight);
  QFont font = caption_->font();
  font.setPixelSize(16);
  caption_->setFont(font);

  power_ = TitleButton(this, "power", TPicture::PowerIcon, QRect(152, 1, 23, 22));
  // Checkable: RefreshPower sets the checked state from Status->Enabled, and PowerToggled rolls it
  // back when switching fails.
  power_->setCheckable(true);
  connect(power_, &QToolButton::clicked, this, &TwinMapItem::PowerToggled);
  alarms_ = TitleButton(this, "alarms", TPicture::AlarmsIcon, QRect(176, 1, 23, 22));
  alarms_->setToolTip(QStringLiteral("Alarms"));
  connect(alarms_, &QToolButton::clicked, this, &TwinMapItem::ShowAlarms);
  properties_ = TitleButton(this, "properties", TPicture::PropertiesIcon, QRect(200, 1, 39, 22));
  properties_->setToolTip(QStringLiteral("Properties"));
  connect(properties_, &QToolButton::clicked, this, &TwinMapItem::PropertiesButton);
}

void TwinMapItem::BuildPictureArea() {
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("panel"));
  panel_->setGeometry(0, kTitleHeight, kWidth, kTextTop - kTitleHeight);

  picture_ = new QLabel(panel_);
  picture_->setObjectName(QStringLiteral("machinePicture"));
  picture_->setGeometry(2, 1, kPictureWidth, kPictureHeight);
  picture_->setScaledContents(true);
  picture_->setAttribute(Qt::WA_TranslucentBackground);

  // Overlays the machine picture in the same rectangle; it passes 0 where the chuck labels pass
  // their chuck number.
  number_ = new TDragLabel(0, this, panel_);
  number_->setObjectName(QStringLiteral("displayNumber"));
  number_->setGeometry(2, 1, kPictureWidth, kPictureHeight);
  number_->setAlignment(Qt::AlignCenter);
  QFont font = number_->font();
  font.setBold(true);
  font.setPixelSize(67);
  number_->setFont(font);
  number_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(number_, &TDragLabel::clicked, this, &TwinMapItem::NumberClicked);
  // Right-click filters the items by level before the menu pops up at the click point.
  connect(number_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    OpenMenu(numberMenu_);
    numberMenu_->popup(number_->mapToGlobal(at));
  });
  // Drops on the number carry no chuck: chuck 0 and an empty drop type.
  number_->AcceptDrop = [this](TDragControl& source) { return inst_.AcceptDrop(source, {}); };
  number_->Drop = [this](TDragControl& source) { number_->SetTag(inst_.Drop(source, 0, {})); };
}

void TwinMapItem::BuildSideColumn() {
  constexpr int kTowerLeft = 201;
  constexpr int kTowerTop = 2;
  // Clicking the pole, like clicking the heartbeat, toggles the heartbeat's visibility in
  // eventFilter.
  pole_ = PictureLabel(panel_, "pole", TPicture::Pole, QRect(kTowerLeft + 5, 60, 16, 140));
  pole_->installEventFilter(this);
  tower_ = PictureLabel(panel_, "tower", TPicture::LightsOff, QRect(kTowerLeft, kTowerTop, 26, 65));

  // Starts hidden; Tick sets its font size from the instance's blink value.
  heartbeat_ = new QLabel(QStringLiteral("Y"), panel_);
  heartbeat_->setObjectName(QStringLiteral("heartbeat"));
  heartbeat_->setGeometry(kTowerLeft + 19, kTowerTop, 19, 19);
  heartbeat_->setAlignment(Qt::AlignCenter);
  QPalette palette = heartbeat_->palette();
  palette.setColor(QPalette::WindowText, Qt::red);
  heartbeat_->setPalette(palette);
  heartbeat_->hide();
  heartbeat_->installEventFilter(this);

  // Both signs share one rectangle over the tower, and Tick shows each on its own condition, so
  // both can be visible at once.
  const QRect signAt(kTowerLeft + 1, kTowerTop + 14, 24, 24);
  notConfigured_ = PictureLabel(panel_, "notConfigured", TPicture::NotConfigured, signAt);
  notConfigured_->setToolTip(QStringLiteral("Not configured"));
  notConfigured_->hide();
  stressTest_ = PictureLabel(panel_, "stressTest", TPicture::StressTest, signAt);
  stressTest_->setToolTip(QStringLiteral("Stress test"));
  stressTest_->hide();

  // Chuck 2's box sits above chuck 1's: top 96 against 140.
  BuildChuckBox(2, 96);
  BuildChuckBox(1, 140);
}

void TwinMapItem::BuildChuckBox(int chuck, int top) {
  // Index 0 holds chuck 1 in every per-chuck array.
  const int i = chuck - 1;
  const QString n = QString::number(chuck);
  auto* box = new QFrame(panel_);
  box->setObjectName(QStringLiteral("chuck%1Box").arg(n));
  box->setFrameShape(QFrame::Box);
  box->setGeometry(kChuckBoxLeft, top, 45, 42);
  box->setAutoFillBackground(true);
  chuckBox_[i] = box;

  auto* picture = new TDragLabel(chuck, this, box);
  picture->setObjectName(QStringLiteral("chuck%1Picture").arg(n));
  picture->setGeometry(1, 1, 43, 30);
  picture->setScaledContents(true);
  chuckPicture_[i] = picture;

  auto* pallet = new TDragLabel(chuck, this, box);
  pallet->setObjectName(QStringLiteral("pallet%1").arg(n));
  pallet->setGeometry(1, 22, 43, 19);
  pallet->setAlignment(Qt::AlignCenter);
  QFont font = pallet->font();
  font.setBold(true);
  font.setPixelSize(16);
  pallet->setFont(font);
  pallet_[i] = pallet;

  // The picture and the pallet number in a box both drag and both accept drops for the same chuck.
  for (TDragLabel* label : {picture, pallet}) {
    WireDragSource(label);
    WireChuckTarget(label, chuck);
  }
}

void TwinMapItem::BuildTextArea() {
  textArea_ = new QWidget(this);
  textArea_->setObjectName(QStringLiteral("textArea"));
  textArea_->setGeometry(0, kTextTop, kWidth, kTextHeight);

  // Icons pass their left-clicks to eventFilter, which maps each one to its history, abort or
  // restart command.
  auto icon = [this](const char* name, TPicture picture, const char* hint, QPoint at) {
    QLabel* label = PictureLabel(textArea_, name, picture, QRect(at, QSize(20, 20)));
    label->setToolTip(QLatin1String(hint));
    label->installEventFilter(this);
    return label;
  };
  auto line = [this](const char* name, QRect at) {
    auto* label = new QLabel(textArea_);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(at);
    label->setFrameShape(QFrame::StyledPanel);
    return label;
  };
  // The sub-label covers its parent line, right-aligned, so both texts share one framed line.
  auto sub = [](QLabel* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(parent->rect());
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
  };
  statusIcon_ = icon("statusIcon", TPicture::StatusIcon, "Status", QPoint(2, 1));
  statusLine_ = line("statusLine", QRect(25, 1, 212, 21));
  subStatus_ = sub(statusLine_, "subStatus");
  commIcon_ =
      icon("communicationIcon", TPicture::CommunicationIcon, "Communication", QPoint(2, 24));
  commLine_ = line("communicationLine", QRect(25, 24, 212, 21));
  commSub_ = sub(commLine_, "communicationSub");
  // The job row starts at kJobTopHidden, outside the text area, until RefreshJobLine finds a job.
  abortIcon_ = icon("abortIcon", TPicture::AbortIcon, "Abort this job", QPoint(2, kJobTopHidden));
  jobLine_ = line("jobLine", QRect(25, kJobTopHidden, 187, 21));
  restartIcon_ = icon("restartIcon", TPicture::RestartIcon, "Restart job from beginning",
                      QPoint(216, kJobTopHidden));
}

QAction* TwinMapItem::AddItem(QMenu* menu, const QString& caption, const QString& name, int level) {
  // A caption of "-" makes a separator, which still gets a name and level so OpenMenu hides it
  // along with the items it separates.
  QAction* item = caption == QStringLiteral("-") ? menu->addSeparator() : menu->addAction(caption);
  item->setObjectName(name);
  item->setProperty(kLevelProperty, level);
  return item;
}

void TwinMapItem::AddPropertyItems(QMenu* menu, const QString& prefix) {
  auto name = [&prefix](const char* item) { return prefix + QLatin1String(item); };
  // Levels: 0 shows the item to everyone, and 4 or 9 need at least that console level.
  QAction* properties = AddItem(menu, QStringLiteral("Properties..."), name("Properties"), 4);
  connect(properties, &QAction::triggered, this, &TwinMapItem::Properties);
  connect(AddItem(menu, QStringLiteral("Message Actions..."), name("MessageActions"), 4),
          &QAction::triggered, this, [this] { ShowMessageActions(this); });
  connect(AddItem(menu, QStringLiteral("Rotary Table..."), name("RotaryTable"), 9),
          &QAction::triggered, this, &TwinMapItem::RotaryTable);
  connect(AddItem(menu, QStringLiteral("Remote Access"), name("RemoteAccess"), 0),
          &QAction::triggered, this, [this] {
            const std::string message =
                StartRemoteViewer(inst_.Props().RemoteAccess, inst_.Props().Host);
            if (!message.empty()) UiServices().ShowMessage(message, TMessageKind::Error);
          });
  AddItem(menu, QStringLiteral("-"), name("Separator1"), 0);
  connect(AddItem(menu, QStringLiteral("Live Data"), name("LiveData"), 0), &QAction::triggered,
          this, &TwinMapItem::LiveData);
  connect(AddItem(menu, QStringLiteral("Set Chucks"), name("SetChucks"), 0), &QAction::triggered,
          this, &TwinMapItem::SetChucks);
  AddItem(menu, QStringLiteral("-"), name("Separator2"), 9);
  connect(AddItem(menu, QStringLiteral("Switch to Compact View"), name("CompactView"), 9),
          &QAction::triggered, this, &TwinMapItem::SwitchToCompactView);
  // Only the properties menu defaults to Properties...; BuildMenus and RefreshPower set the number
  // menu's default.
  if (menu == propertiesMenu_) menu->setDefaultAction(properties);
}

void TwinMapItem::BuildMenus() {
  propertiesMenu_ = new QMenu(this);
  propertiesMenu_->setObjectName(QStringLiteral("propertiesMenu"));
  AddPropertyItems(propertiesMenu_, QStringLiteral("menu"));

  numberMenu_ = new QMenu(this);
  numberMenu_->setObjectName(QStringLiteral("numberMenu"));
  powerItem_ = AddItem(numberMenu_, QStringLiteral("Power On"), QStringLiteral("numberPower"), 0);
  connect(powerItem_, &QAction::triggered, this, &TwinMapItem::PowerFromMenu);
  alarmsItem_ = AddItem(numberMenu_, QStringLiteral("Alarms"), QStringLiteral("numberAlarms"), 0);
  connect(alarmsItem_, &QAction::triggered, this, &TwinMapItem::ShowAlarms);
  AddItem(numberMenu_, QStringLiteral("-"), QStringLiteral("numberSeparator"), 0);
  AddPropertyItems(numberMenu_, QStringLiteral("number"));
  // Initial default only; each RefreshPower resets it to Alarms or Power On.
  numberMenu_->setDefaultAction(powerItem_);
}

// --- refreshing ---------------------------------------------------------------------------

void TwinMapItem::RefreshAll() {
  RefreshPower();
  RefreshLights();
  RefreshPallets();
  RefreshChuckPictures();
  RefreshStatus();
  RefreshCommunication();
  RefreshJobLine();
  RefreshBackground();
}

void TwinMapItem::Tick() {
  // Even counts flip the blink, so each light phase lasts two ticks.
  if (++ticks_ % 2 == 0) AdvanceBlink();
  QFont font = heartbeat_->font();
  // The size has a floor of 1 because a font's point size must be positive.
  font.setPointSize(std::max<int>(1, inst_.Blink.load()));
  heartbeat_->setFont(font);
  notConfigured_->setVisible(!inst_.Configured);
  stressTest_->setVisible(inst_.Props().StressTest);

  TMachineUpdates& updates = inst_.MUpdates();
  // exchange(false) reads and clears each flag in one step, so a flag set after the read waits for
  // the next tick.
  if (updates.PowerChanged.exchange(false)) RefreshPower();
  if (updates.LightChanged.exchange(false)) RefreshLights();
  if (updates.StateChanged.exchange(false)) RefreshStatus();
  if (updates.MessageChanged.exchange(false)) RefreshCommunication();
  if (updates.ChucksChanged.exchange(false)) RefreshPallets();
  if (updates.ChuckTypeChanged.exchange(false)) RefreshChuckPictures();
  // The job is read under the instance lock: while a beat holds it the flag stays set.
  if (updates.JobChanged.exchange(false) && !RefreshJobLine()) updates.JobChanged = true;
  if (updates.BackgroundChanged.exchange(false)) RefreshBackground();

  // The compact window is refreshed from this timer too, but only while it is visible.
  auto* compact = qobject_cast<TwinCompact*>(static_cast<QWidget*>(inst_.CompactWindow));
  if (compact != nullptr && compact->isVisible()) compact->RefreshFromFlags();
}

void TwinMapItem::AdvanceBlink() {
  // A steady code keeps the picture RefreshLights set.
  if (!LightBlinks(lightCode_)) return;
  lit_ = !lit_;
  tower_->setPixmap(Picture(LightPicture(lightCode_, lit_), tower_->size()));
  tower_->setProperty("lit", lit_);
}

void TwinMapItem::RefreshPower() {
  const bool on = inst_.Status->Enabled;
  power_->setChecked(on);
  power_->setToolTip(on ? QStringLiteral("End Communication")
                        : QStringLiteral("Start Communication"));
  powerItem_->setText(on ? QStringLiteral("Power Off") : QStringLiteral("Power On"));
  // Alarms is the default unless the unit is off and the power-on-by-number option is set, the
  // same choice NumberClicked makes for a click.
  numberMenu_->setDefaultAction(alarmsItem_);
  if (!on) {
    TDbLease lease = LeaseDatabase();
    if (GetOption(lease.Db(), kOptionPowerOnByNumber)) numberMenu_->setDefaultAction(powerItem_);
  }
}

void TwinMapItem::RefreshLights() {
  lightCode_ = inst_.LightColour;
  lit_ = true;
  ticks_ = 0;  // a blinking light stays lit for two ticks from here
  tower_->setPixmap(Picture(LightPicture(lightCode_, lit_), tower_->size()));
  tower_->setProperty("lit", lit_);
}

void TwinMapItem::RefreshStatus() {
  const QString state = Q(inst_.StateText());
  statusLine_->setText(state);
  statusLine_->setToolTip(state);
  subStatus_->setText(Q(inst_.Status->RobotText() + " "));
  // Enabled in any nonzero state, and in demo mode even in state 0.
  power_->setEnabled(inst_.State() != 0 || inst_.Props().DemoMode);
}

void TwinMapItem::RefreshCommunication() {
  const QString message = Q(inst_.Status->Message(0));
  commLine_->setText(message);
  commLine_->setToolTip(message);
  commSub_->setText(Q(inst_.Status->FlashText() + " "));
}

void TwinMapItem::RefreshPallets() {
  const int32_t items[2] = {inst_.Status->Chuck1Item, inst_.Status->Chuck2Item};
  for (int i = 0; i < 2; ++i) {
    pallet_[i]->setText(QString::number(items[i]));
    // Item 0 means an empty chuck; the label still shows 0.
    pallet_[i]->setToolTip(items[i] == 0 ? QStringLiteral("No pallet")
                                         : QStringLiteral("Pallet number"));
  }
}

void TwinMapItem::RefreshChuckPictures() {
  const TProperties& p = inst_.Props();
  // Only chucks with several configured types can change picture with the machine status;
  // ApplyLayout sets the fixed ones.
  if (IsDynamic(p.Chuck1Type)) ShowChuckPicture(1, inst_.MStatus().Chuck1Type());
  if (IsDynamic(p.Chuck2Type)) ShowChuckPicture(2, inst_.MStatus().Chuck2Type());
}

bool TwinMapItem::RefreshJobLine() {
  const std::optional<TJobView> job = TryReadJob(inst_);
  // Busy lock: nothing changes, and false makes Tick set JobChanged again.
  if (!job) return false;
  const bool running = !job->Description.empty();
  // With a job: window 284 high, text area 70 and job row at 48; without: 260, 48 and 60.
  const int height = running ? kHeightWithJob : kHeight;
  const int controlsTop = running ? kJobTop : kJobTopHidden;
  textArea_->resize(kWidth, running ? kTextHeightWithJob : kTextHeight);
  jobLine_->setText(Q(job->Description));
  jobLine_->setToolTip(Q(job->Description));
  abortIcon_->move(abortIcon_->x(), controlsTop);
  jobLine_->move(jobLine_->x(), controlsTop);
  restartIcon_->move(restartIcon_->x(), controlsTop);
  // Embedded, the container is resized, and the window, which fills it, follows.
  if (embedded_ && container_ != nullptr) {
    container_->resize(kWidth, height);
    setGeometry(container_->rect());
  } else {
    resize(kWidth, height);
  }
  return true;
}

void TwinMapItem::RefreshBackground() { PaintBackground(*panel_, ColourOf(inst_.Background)); }

void TwinMapItem::ShowChuckPicture(int chuck, const std::string& type) {
  QLabel* label = chuckPicture_[chuck - 1];
  QPixmap picture;
  // The first description whose type name matches wins; null entries and unnamed descriptions are
  // skipped.
  for (const TChuckDescription* description : inst_.Chucks) {
    if (description == nullptr || description->ChuckTypeName == nullptr ||
        type != description->ChuckTypeName)
      continue;
    // The pixmap is taken from the description's picture label; a null label leaves the default
    // below.
    if (auto* host = static_cast<QLabel*>(description->Picture)) picture = host->pixmap();
    break;
  }
  // An unknown type, or a matching description without a picture, shows the default chuck picture.
  if (picture.isNull()) picture = Picture(TPicture::DefaultChuck, label->size());
  label->setPixmap(picture);
  label->setToolTip(Q(type));
}

void TwinMapItem::FitMachinePicture(const QPixmap& picture) {
  picture_->setPixmap(picture);
  const int w = std::max(1, picture.width());
  const int h = std::max(1, picture.height());
  // Scales by the side that overshoots its box more, keeping the aspect ratio: 378 x 200
  // overshoots by 189 and 15, so the scale is 189/378 = 0.5, giving 189 x 100; the floor of 1
  // keeps an empty pixmap from dividing by zero.
  const double scale = w - kPictureWidth > h - kPictureHeight ? double(kPictureWidth) / w
                                                              : double(kPictureHeight) / h;
  picture_->resize(static_cast<int>(w * scale), static_cast<int>(h * scale));
}

void TwinMapItem::ApplyLayout() {
  const TProperties& p = inst_.Props();
  number_->setText(QString::number(p.DisplayNumber));
  caption_->setText(Q(" " + p.MachineName));
  if (p.DemoMode) power_->show();

  for (int chuck = 1; chuck <= 2; ++chuck) {
    const int i = chuck - 1;
    const std::string& configured = chuck == 1 ? p.Chuck1Type : p.Chuck2Type;
    // A missing second chuck moves its box to x = -50, off the left edge, rather than hiding it; a
    // later layout with a second chuck moves it back to chuck 1's x.
    if (chuck == 2 && (configured.empty() || configured == "(none)")) {
      chuckBox_[i]->move(-50, chuckBox_[i]->y());
      continue;
    }
    chuckBox_[i]->move(chuckBox_[0]->x(), chuckBox_[i]->y());
    const std::string& image = chuck == 1 ? p.Chuck1Image : p.Chuck2Image;
    // Several types: tint the box and show the machine's current type, storing the first listed
    // type when the machine reports none ("A;B" stores "A").
    if (IsDynamic(configured)) {
      PaintBackground(*chuckBox_[i], ColourOf(kDynamicChuckTint));
      std::string current =
          chuck == 1 ? inst_.MStatus().Chuck1Type() : inst_.MStatus().Chuck2Type();
      if (current.empty()) {
        current = FirstType(configured);
        inst_.SetChuckType(chuck, current);
      }
      ShowChuckPicture(chuck, current);
    } else {
      ShowChuckPicture(chuck, configured);
    }
    // A configured image file replaces the picture chosen above.
    if (FileThere(image)) chuckPicture_[i]->setPixmap(QPixmap(Q(image)));
  }

  // Rotary Table needs level 4 when an indexer is in use, 9 otherwise; it is found by caption, so
  // both menus get the change.
  const int rotaryLevel = inst_.IndexerInUse() ? 4 : 9;
  for (QAction* item : findChildren<QAction*>())
    if (item->text() == QStringLiteral("Rotary Table..."))
      item->setProperty(kLevelProperty, rotaryLevel);

  QPixmap machine;
  // A custom image that is missing or fails to load falls back to the model's picture.
  if (FileThere(p.CustomImage)) machine.load(Q(p.CustomImage));
  if (machine.isNull()) machine = Picture(ModelPicture(p.MachineModel));
  FitMachinePicture(machine);

  number_->setText(QString::number(p.DisplayNumber));
  // Raised so the number draws over the machine picture, its sibling in the panel.
  number_->raise();
  // The signs follow the tower, keeping the offsets BuildSideColumn gave them.
  notConfigured_->move(tower_->x() + 1, tower_->y() + 14);
  stressTest_->move(tower_->x() + 1, tower_->y() + 14);
}

// --- menus --------------------------------------------------------------------------------

void TwinMapItem::OpenMenu(QMenu* menu) {
  const int userLevel = inst_.Console;
  bool passing = false;
  for (QAction* item : menu->actions()) {
    const bool visible = item->property(kLevelProperty).toInt() <= userLevel;
    item->setVisible(visible);
    // A hidden default passes to the next visible item that is not a separator; if none follows,
    // the menu has no default.
    if (item == menu->defaultAction() && !visible) {
      menu->setDefaultAction(nullptr);
      passing = true;
    } else if (passing && visible && !item->isSeparator()) {
      menu->setDefaultAction(item);
      passing = false;
    }
  }
}

// --- commands -----------------------------------------------------------------------------

void TwinMapItem::PowerToggled(bool on) {
  if (on) {
    // A failed switch puts the button back, so the checked state matches the unit.
    if (!inst_.SwitchOn()) power_->setChecked(false);
  } else {
    if (!inst_.SwitchOff()) power_->setChecked(true);
  }
  RefreshStatus();
}

void TwinMapItem::PowerFromMenu() {
  // Flips the button first so PowerToggled sees the requested state, as after a click.
  power_->setChecked(!power_->isChecked());
  PowerToggled(power_->isChecked());
}

void TwinMapItem::ShowAlarms() { ShowAlarmLog(inst_, this); }

void TwinMapItem::PropertiesButton() {
  OpenMenu(propertiesMenu_);
  // Runs the properties menu's default item, or nothing when no item is visible at the user's
  // level.
  if (QAction* item = propertiesMenu_->defaultAction()) item->trigger();
}

void TwinMapItem::Properties() {
  // The layout is applied again only when the configuration dialog returns true.
  if (ShowConfiguration(inst_, this)) ApplyLayout();
}

void TwinMapItem::RotaryTable() { inst_.ShowIndexerDialog(); }

void TwinMapItem::LiveData() {
  if (inst_.Status->Enabled)
    ShowLiveData(inst_, this);
  else
    UiServices().ShowMessage(kLiveDataNeedsCommunication, TMessageKind::Information);
}

void TwinMapItem::SetChucks() { SetChucksAt(inst_, chuckBox_[0], chuckBox_[1]); }

// With the unit off and the option set, a click powers the unit on; otherwise it shows the alarms.
void TwinMapItem::NumberClicked() {
  bool powerOn = false;
  if (!inst_.Status->Enabled) {
    TDbLease lease = LeaseDatabase();
    powerOn = GetOption(lease.Db(), kOptionPowerOnByNumber);
  }
  if (powerOn)
    PowerFromMenu();
  else
    ShowAlarms();
}

void TwinMapItem::SwitchToCompactView() {
  // Stopping the timer ends all refreshes before the window goes.
  timer_->stop();
  // Lets the menu close and pending drawing finish before the window goes.
  QTimer::singleShot(500, this, &TwinMapItem::FinishCompactView);
}

void TwinMapItem::FinishCompactView() {
  inst_.SetCompactView(true);
  // Copies of the container and the instance stay usable after deleteLater schedules this window's
  // deletion.
  QWidget* container = container_;
  TInst& inst = inst_;
  if (container != nullptr) container->removeEventFilter(this);
  hide();
  // Unparented, so the container no longer holds the window while it waits for deletion.
  setParent(nullptr);
  if (inst.MapWindow == static_cast<QWidget*>(this)) inst.MapWindow = nullptr;
  deleteLater();
  // The compact view opens in the same container this window used.
  TwinCompact::Open(inst, container);
}

bool TwinMapItem::eventFilter(QObject* watched, QEvent* event) {
  if (watched == container_ && embedded_ && event->type() == QEvent::Resize) {
    setGeometry(container_->rect());
    // False lets the container handle its own resize as usual.
    return false;
  }
  // Only left-button releases on the watched labels act; anything else passes on unhandled.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  if (watched == statusIcon_) {
    inst_.ShowHistory(2);
  } else if (watched == commIcon_) {
    inst_.ShowHistory(1);
  } else if (watched == abortIcon_) {
    inst_.AbortByUser();
  } else if (watched == restartIcon_) {
    inst_.ResetByUser();
  } else if (watched == heartbeat_ || watched == pole_) {
    heartbeat_->setVisible(!heartbeat_->isVisible());
  } else {
    return false;
  }
  return true;
}

// --- drag and drop ------------------------------------------------------------------------

void TwinMapItem::WireDragSource(TDragLabel* label) {
  label->DragSource = true;
  label->StartDrag = [this, label] { inst_.StartDrag(*label); };
  label->EndDrag = [this, label](TDragControl* target) { inst_.EndDrag(*label, target); };
}

void TwinMapItem::WireChuckTarget(TDragLabel* label, int chuck) {
  label->AcceptDrop = [this, chuck](TDragControl& source) {
    // A drop back onto the same chuck of this window is refused; the other chuck or another window
    // goes to the instance.
    if (source.Window() == static_cast<const void*>(this) && source.ChuckPanel() == chuck)
      return false;
    return inst_.AcceptDrop(source, DropType(chuck));
  };
  label->Drop = [this, label, chuck](TDragControl& source) {
    const std::string& description =
        chuck == 1 ? inst_.Props().Chuck1Desc : inst_.Props().Chuck2Desc;
    // The drop's result is stored on the label that took it.
    label->SetTag(inst_.Drop(source, chuck, description));
  };
}

std::string TwinMapItem::DropType(int chuck) const {
  const TProperties& p = inst_.Props();
  const std::string& configured = chuck == 1 ? p.Chuck1Type : p.Chuck2Type;
  const int32_t item = chuck == 1 ? inst_.Status->Chuck1Item : inst_.Status->Chuck2Item;
  // With several types configured and a pallet loaded (item > 0), the machine's current type is
  // used; otherwise the configured string, ';' list included.
  if (IsDynamic(configured) && item > 0)
    return chuck == 1 ? inst_.MStatus().Chuck1Type() : inst_.MStatus().Chuck2Type();
  return configured;
}

}  // namespace zv::ui
