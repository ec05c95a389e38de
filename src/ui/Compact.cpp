/*
 * Shows one unit (TInst) in a small fixed-size view: a display number, a light tower picture, one
 * or two chuck boxes with pallet numbers, and four icon buttons. Open builds the view, fills it
 * through ShowAll and starts a half-second timer whose Tick redraws from the unit's state and
 * blinks the light. The view registers itself as the unit's CompactWindow and clears that only
 * while it still points here; the unit's MapWindow is taken as the one floating map item. Its
 * context menu can pop up that floating full view, or switch for good: SwitchToFullView stops the
 * timer, and after a short single-shot wait FinishSwitchToFullView removes this view and opens the
 * full view in the same container.
 */
#include "ui/Compact.h"

#include "platform/Text.h"
#include "ui/DragWidgets.h"
#include "ui/Images.h"
#include "ui/MapItem.h"
#include "ui/UiRuntime.h"
#include "ui/UnitCommands.h"
#include "unit/Inst.h"

#include <QAction>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace zv::ui {

namespace {
constexpr uint32_t kCompactBackground = 14546421;
// Period of Tick, which also sets the blink rate: a blinking light changes every 500 ms.
constexpr int kTickMs = 500;
// Wait between dropping the floating map item and replacing this view.
constexpr int kSwitchWaitMs = 500;
// Size the container is given for this view; the next size is what it gets after a switch to the
// full view.
constexpr QSize kCompactSize{130, 95};
constexpr QSize kFullViewContainer{250, 264};
constexpr QSize kTowerPicture{27, 68};
constexpr QSize kChuckPicture{43, 30};
constexpr int kBoxTop = 36;
constexpr int kBoxHeight = 32;
constexpr int kIconTop = 70;
constexpr int kIconSize = 22;

QFont BoldFont(const QFont& base, int pixels) {
  QFont font(base);
  font.setBold(true);
  font.setPixelSize(pixels);
  return font;
}

QString FromText(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

// The view is a child of container and owned by it; it is shown first, then filled, and its timer
// starts inside ShowAll.
TwinCompact* TwinCompact::Open(TInst& inst, QWidget* container) {
  auto* window = new TwinCompact(inst, container);
  window->show();
  window->ShowAll();
  return window;
}

TwinCompact::TwinCompact(TInst& inst, QWidget* container) : QWidget(container), inst_(inst) {
  setObjectName(QStringLiteral("compactView"));
  // The destructor and FinishSwitchToFullView clear this registration only while it still points
  // at this view.
  inst_.CompactWindow = static_cast<QWidget*>(this);
  TrackWindow(this);
  setGeometry(QRect(QPoint(0, 0), kCompactSize));
  PaintBackground(*this, ColourOf(kCompactBackground));
  BuildControls();
  BuildMenu();
  WireDragAndDrop();

  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("timer"));
  timer_->setInterval(kTickMs);
  connect(timer_, &QTimer::timeout, this, &TwinCompact::Tick);

  switchTimer_ = new QTimer(this);
  switchTimer_->setObjectName(QStringLiteral("switchTimer"));
  switchTimer_->setSingleShot(true);
  switchTimer_->setInterval(kSwitchWaitMs);
  connect(switchTimer_, &QTimer::timeout, this, &TwinCompact::FinishSwitchToFullView);
}

TwinCompact::~TwinCompact() {
  if (inst_.CompactWindow == static_cast<QWidget*>(this)) inst_.CompactWindow = nullptr;
}

void TwinCompact::BuildControls() {
  number_ = new TDragLabel(0, this, this);
  number_->setObjectName(QStringLiteral("displayNumber"));
  number_->setGeometry(5, 1, 88, 42);
  number_->setAlignment(Qt::AlignCenter);
  number_->setFont(BoldFont(font(), 29));
  number_->setContextMenuPolicy(Qt::CustomContextMenu);

  tower_ = new QLabel(this);
  tower_->setObjectName(QStringLiteral("lightTower"));
  tower_->setGeometry(97, 0, 30, 68);
  tower_->setAlignment(Qt::AlignCenter);

  // Two chuck boxes for chucks 1 and 2. Each picture and pallet label is made with its chuck's
  // number; the display number label uses 0.
  for (int i = 0; i < 2; ++i) {
    const int chuck = i + 1;
    const QString suffix = QString::number(chuck);
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("chuckBox") + suffix);
    box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Starting geometry only; ApplyLayout sets the boxes again to match the configured chucks.
    box->setGeometry(i == 0 ? 2 : 49, kBoxTop, 45, kBoxHeight);
    boxes_[i] = box;

    auto* picture = new TDragLabel(chuck, this, box);
    picture->setObjectName(QStringLiteral("chuckPicture") + suffix);
    picture->setToolTip(QStringLiteral("Chuck is Empty"));
    picture->setAlignment(Qt::AlignCenter);
    pictures_[i] = picture;

    auto* pallet = new TDragLabel(chuck, this, box);
    pallet->setObjectName(QStringLiteral("pallet") + suffix);
    pallet->setAlignment(Qt::AlignCenter);
    pallet->setFont(BoldFont(font(), 19));
    pallet->setStyleSheet(
        QStringLiteral("background-color: rgba(255, 255, 255, 170); border-radius: 3px;"));
    pallets_[i] = pallet;
    // Placed now with empty text; DrawPallets places each label again whenever its number changes.
    PlaceBoxContents(i);
  }

  auto icon = [this](const char* name, TPicture picture, int left, const char* hint) {
    auto* button = new QToolButton(this);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setIcon(QIcon(Picture(picture)));
    button->setIconSize(QSize(16, 16));
    button->setGeometry(left, kIconTop, kIconSize, kIconSize);
    button->setToolTip(QLatin1String(hint));
    return button;
  };
  statusIcon_ = icon("statusIcon", TPicture::StatusIcon, 7, "Status");
  communicationIcon_ = icon("communicationIcon", TPicture::CommunicationIcon, 37, "Communication");
  abortIcon_ = icon("abortIcon", TPicture::AbortIcon, 68, "Abort this job");
  restartIcon_ = icon("restartIcon", TPicture::RestartIcon, 100, "Restart this job");

  connect(statusIcon_, &QToolButton::clicked, this, [this] { inst_.ShowHistory(2); });
  connect(communicationIcon_, &QToolButton::clicked, this, [this] { inst_.ShowHistory(1); });
  connect(abortIcon_, &QToolButton::clicked, this, [this] { inst_.AbortByUser(); });
  connect(restartIcon_, &QToolButton::clicked, this, [this] { inst_.ResetByUser(); });
}

// The pallet label is as wide as its text plus 6 pixels, at most the box width minus 2. For
// example, a 20-pixel number in a 45-pixel box gives 26 pixels at x = 45 - 1 - 26 = 18. raise
// keeps it above the chuck picture.
void TwinCompact::PlaceBoxContents(int index) {
  const int width = boxes_[index]->width();
  pictures_[index]->setGeometry(QRect(QPoint(1, 1), kChuckPicture));
  // The number sits on a light patch at the box's right, as wide as its text.
  TDragLabel* pallet = pallets_[index];
  const QFontMetrics metrics(pallet->font());
  const int textWidth = std::min(width - 2, metrics.horizontalAdvance(pallet->text()) + 6);
  const int textHeight = metrics.height();
  pallet->setGeometry(width - 1 - textWidth, (kBoxHeight - textHeight) / 2, textWidth, textHeight);
  pallet->raise();
}

void TwinCompact::BuildMenu() {
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("menu"));
  // Adds a named menu entry wired to action and answers the QAction, so callers can mark it.
  auto item = [this](const char* name, const char* caption, auto&& action) {
    QAction* added = menu_->addAction(QLatin1String(caption));
    added->setObjectName(QLatin1String(name));
    connect(added, &QAction::triggered, this, std::forward<decltype(action)>(action));
    return added;
  };
  item("actConfiguration", "Configuration...", [this] { ConfigureUnit(); });
  item("actSetChucks", "Set Chucks",
       [this] { SetChucksAt(inst_, boxes_[0], Chuck2Used() ? boxes_[1] : nullptr); });
  menu_->addSeparator();
  item("actMessageActions", "Message Actions...", [this] { ShowMessageActions(this); });
  item("actAlarms", "Alarms...", [this] { ShowAlarmLog(inst_, this); });
  // Listed but inert here: the live data is opened from the full view.
  QAction* liveData = menu_->addAction(QStringLiteral("Live Data..."));
  liveData->setObjectName(QStringLiteral("actLiveData"));
  menu_->addSeparator();
  QAction* popUp = item("actPopUpFullView", "Pop-Up Full View", [this] { PopUpFullView(); });
  // Pop-Up Full View is marked as the menu's default entry.
  menu_->setDefaultAction(popUp);
  item("actSwitchToFullView", "Switch to Full View", [this] { SwitchToFullView(); });

  // A right-click on the number opens the menu at the click point; a plain click pops up the full
  // view.
  connect(number_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { menu_->popup(number_->mapToGlobal(at)); });
  connect(number_, &TDragLabel::clicked, this, [this] { PopUpFullView(); });
}

void TwinCompact::WireDragAndDrop() {
  for (int i = 0; i < 2; ++i) {
    const int chuck = i + 1;
    TDragLabel* pallet = pallets_[i];
    pallet->DragSource = true;
    // Start and end of a pallet drag go through the unit, which gets the pallet label itself.
    pallet->StartDrag = [this, pallet] { inst_.StartDrag(*pallet); };
    pallet->EndDrag = [this, pallet](TDragControl* target) { inst_.EndDrag(*pallet, target); };
    // Each pallet takes drops for its own chuck.
    pallet->AcceptDrop = [this, chuck](TDragControl& source) {
      return AcceptsOnChuck(chuck, source);
    };
    pallet->Drop = [this, chuck, pallet](TDragControl& source) {
      DropOnChuck(chuck, *pallet, source);
    };
    // The chuck pictures start a drag of their own, without the start and end steps: the
    // drag carries no item, so no target takes it.
    pictures_[i]->DragSource = true;
  }
  // Only the first chuck picture takes drops; the second picture takes none.
  TDragLabel* picture1 = pictures_[0];
  picture1->AcceptDrop = [this](TDragControl& source) { return AcceptsOnChuck(1, source); };
  picture1->Drop = [this, picture1](TDragControl& source) { DropOnChuck(1, *picture1, source); };

  // The number label takes drops as chuck 0 with an empty type and description, and keeps the
  // unit's answer in its tag.
  number_->AcceptDrop = [this](TDragControl& source) {
    return inst_.AcceptDrop(source, std::string());
  };
  number_->Drop = [this](TDragControl& source) {
    number_->SetTag(inst_.Drop(source, 0, std::string()));
  };
}

// Refuses a drop onto the same chuck of this same view, so a pallet cannot be dropped on itself;
// otherwise the unit decides by that chuck's type.
bool TwinCompact::AcceptsOnChuck(int chuck, TDragControl& source) {
  const void* self = static_cast<const QWidget*>(this);
  if (source.Window() == self && source.ChuckPanel() == chuck) return false;
  const TProperties& p = inst_.Props();
  return inst_.AcceptDrop(source, chuck == 1 ? p.Chuck1Type : p.Chuck2Type);
}

void TwinCompact::DropOnChuck(int chuck, TDragLabel& target, TDragControl& source) {
  const TProperties& p = inst_.Props();
  // The answer stays on the target, where the source's end step reads it.
  target.SetTag(inst_.Drop(source, chuck, chuck == 1 ? p.Chuck1Desc : p.Chuck2Desc));
}

// Full redraw. ApplyLayout comes after the hints so the boxes and pictures match the configured
// chucks, then the container takes the compact size and ticking starts.
void TwinCompact::ShowAll() {
  ReadJob();
  DrawNumber();
  DrawLights();
  DrawPallets();
  DrawStatusHint();
  DrawCommunicationHint();
  ShowJobView();
  ApplyLayout();
  if (QWidget* container = parentWidget()) container->resize(kCompactSize);
  timer_->start();
}

// Redraws only the parts the unit's update flags mark as changed.
void TwinCompact::RefreshFromFlags() {
  const TMachineUpdates& updates = inst_.MUpdates();
  // The job first: the pallets' hints name it.
  if (updates.JobChanged) ReadJob();
  if (updates.LightChanged) DrawLights();
  if (updates.StateChanged) DrawStatusHint();
  if (updates.MessageChanged) DrawCommunicationHint();
  if (updates.ChucksChanged) DrawPallets();
  if (updates.JobChanged) ShowJobView();
}

// The lit state flips only when the light code is unchanged since the last draw and the code
// blinks; a new code is shown lit by DrawLights. Every tick redraws everything except the display
// number.
void TwinCompact::Tick() {
  const int code = inst_.LightColour;
  if (code == shownLight_ && LightBlinks(code)) lit_ = !lit_;
  ReadJob();
  DrawLights();
  DrawPallets();
  DrawStatusHint();
  DrawCommunicationHint();
  ShowJobView();
}

void TwinCompact::DrawNumber() {
  const TProperties& p = inst_.Props();
  number_->setText(QString::number(p.DisplayNumber));
  number_->setToolTip(FromText(Trim(p.MachineName)));
}

// The tower picture depends on both the light code and the current lit state.
void TwinCompact::DrawLights() {
  const int code = inst_.LightColour;
  if (code != shownLight_) {
    // A blinking light starts lit.
    shownLight_ = code;
    lit_ = true;
  }
  tower_->setPixmap(Picture(LightPicture(code, lit_), kTowerPicture));
}

// Each pallet shows its chuck's item number, 0 when there is no pallet, and is refitted to its new
// text.
void TwinCompact::DrawPallets() {
  const std::array<int32_t, 2> items{inst_.Status->Chuck1Item, inst_.Status->Chuck2Item};
  for (int i = 0; i < 2; ++i) {
    pallets_[i]->setText(QString::number(items[i]));
    pallets_[i]->setToolTip(items[i] == 0 ? QStringLiteral("No pallet")
                                          : QStringLiteral("Pallet number"));
    PlaceBoxContents(i);
  }
  // The job's description stays on its chuck's pallet.
  ShowJobView();
}

void TwinCompact::DrawStatusHint() { statusIcon_->setToolTip(FromText(inst_.StateText())); }

void TwinCompact::DrawCommunicationHint() {
  communicationIcon_->setToolTip(FromText(inst_.Status->Message(0)));
}

// When no job can be read, the last job read stays shown.
void TwinCompact::ReadJob() {
  if (std::optional<TJobView> job = TryReadJob(inst_)) shownJob_ = std::move(*job);
}

// A job with an empty description counts as no job: both pallet hints are cleared and abort and
// restart are hidden. Any chuck other than 1 maps to the second pallet.
void TwinCompact::ShowJobView() {
  const bool hasJob = !shownJob_.Description.empty();
  if (hasJob) {
    pallets_[shownJob_.Chuck == 1 ? 0 : 1]->setToolTip(FromText(shownJob_.Description));
  } else {
    pallets_[0]->setToolTip(QString());
    pallets_[1]->setToolTip(QString());
  }
  abortIcon_->setVisible(hasJob);
  restartIcon_->setVisible(hasJob);
}

// Chuck 2 counts as used unless its trimmed type is empty or "(none)".
bool TwinCompact::Chuck2Used() const {
  const std::string type = Trim(inst_.Props().Chuck2Type);
  return !type.empty() && type != "(none)";
}

// With two chucks, two 45-pixel boxes sit side by side; with one chuck, box 1 widens to 90 and box
// 2 moves above the view at y = -50.
void TwinCompact::ApplyLayout() {
  DrawNumber();
  const TProperties& p = inst_.Props();
  pictures_[0]->setPixmap(ChuckPicture(p.Chuck1Type));
  if (Chuck2Used()) {
    pictures_[1]->setPixmap(ChuckPicture(p.Chuck2Type));
    boxes_[0]->setGeometry(2, kBoxTop, 45, kBoxHeight);
    boxes_[1]->setGeometry(49, kBoxTop, 45, kBoxHeight);
  } else {
    boxes_[0]->setGeometry(5, kBoxTop, 90, kBoxHeight);
    boxes_[1]->setGeometry(49, -50, 45, kBoxHeight);  // out of sight
  }
  PlaceBoxContents(0);
  PlaceBoxContents(1);
}

// Takes the picture of the first chuck description whose type name equals chuckType, scaled into
// 43 by 30 keeping its aspect. It falls back to the default chuck picture when no description
// matches or the matching pixmap is empty.
QPixmap TwinCompact::ChuckPicture(const std::string& chuckType) const {
  for (const TChuckDescription* chuck : inst_.Chucks) {
    if (chuck == nullptr || chuck->ChuckTypeName == nullptr || chuckType != chuck->ChuckTypeName)
      continue;
    // The host's picture component: read, never taken over.
    if (const auto* picture = static_cast<const QLabel*>(chuck->Picture)) {
      const QPixmap pixmap = picture->pixmap();
      if (!pixmap.isNull())
        return pixmap.scaled(kChuckPicture, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    break;
  }
  return Picture(TPicture::DefaultChuck, kChuckPicture);
}

QWidget* TwinCompact::FloatingMapItem() const {
  // While this view stands for the unit, a map item of the unit is the floating one.
  return static_cast<QWidget*>(inst_.MapWindow);
}

// After a confirmed configuration, this view and a visible floating map item both redo their
// layout.
void TwinCompact::ConfigureUnit() {
  if (!ShowConfiguration(inst_, this)) return;
  ApplyLayout();
  if (auto* mapItem = qobject_cast<TwinMapItem*>(FloatingMapItem());
      mapItem != nullptr && mapItem->isVisible())
    mapItem->ApplyLayout();
}

void TwinCompact::PopUpFullView() {
  // Ignored while a switch to the full view is pending.
  if (switching_) return;
  // One floating map item per unit: a second one would outlive its place as the unit's
  // map window and keep reading the unit after it is gone.
  if (QWidget* open = FloatingMapItem()) {
    open->show();
    open->raise();
    open->activateWindow();
    return;
  }
  TwinMapItem::Open(inst_, window(), false);
}

// switching_ makes a second request do nothing. The floating map item is deleted at once, the
// container is remembered, and the rest waits for switchTimer_.
void TwinCompact::SwitchToFullView() {
  if (switching_) return;
  switching_ = true;
  timer_->stop();
  // The floating map item goes first: the full view takes its place as the map window.
  delete FloatingMapItem();
  container_ = parentWidget();
  switchTimer_->start();
}

// Ends a switch only if one is pending and this view is still the unit's compact window.
// SetCompactView(false) comes first, then the view hides, leaves its container and is queued for
// deletion. Only then does the full view open in the old container; the guarded pointer passes
// null and skips the resize if the container is gone.
void TwinCompact::FinishSwitchToFullView() {
  switchTimer_->stop();
  if (!switching_ || inst_.CompactWindow != static_cast<QWidget*>(this)) return;
  TInst& inst = inst_;
  const QPointer<QWidget> container = container_;
  inst.SetCompactView(false);
  hide();
  setParent(nullptr);
  if (inst.CompactWindow == static_cast<QWidget*>(this)) inst.CompactWindow = nullptr;
  deleteLater();
  TwinMapItem::Open(inst, container.data(), true);
  if (container) container->resize(kFullViewContainer);
}

}  // namespace zv::ui
