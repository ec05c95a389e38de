// The cell host's map window and the Qt side of `zorvane-cell run --gui`.
#include "CellMapWindow.h"

#include "CellGui.h"
#include "ModuleLoader.h"
#include "platform/System.h"

#include <zorvane/Zorvane.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <memory>

namespace zv::cellhost {

namespace {

// A map item is 240 x 260, 284 while it shows a job.
constexpr int kItemWidth = 240;
// Each container takes this taller height (see the constructor), so a map item showing a job has
// room without resizing.
constexpr int kItemHeight = 284;
constexpr int kChuckSize = 48;
// The period of Pump's poll timer, which calls `poll` on the main thread.
constexpr int kRobotPollMs = 50;

// The drag item a drag source publishes, or null.
const TDragItem* DragItemOf(const QObject* source) {
  if (source == nullptr) return nullptr;
  // A source without the property gives an invalid QVariant, whose toLongLong is 0, so the cast
  // below also yields null.
  const qlonglong tag = source->property(kDragTagProperty).toLongLong();
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the module publishes the pointer as a number
  return reinterpret_cast<const TDragItem*>(static_cast<intptr_t>(tag));
}

std::string UnitCaption(const TUnitKey& key) { return "Unit " + key.Label(); }

}  // namespace

std::string StorageQuestion(int32_t item, int32_t unit) {
  return "Move pallet " + std::to_string(item) + " from unit " + std::to_string(unit) +
         " to storage?";
}

// Open includes the running jobs and Finished includes the failed ones: Open 3, Running 1,
// Finished 4, Failed 1 gives "Queue: 2 waiting, 1 running, 3 done, 1 failed".
std::string QueueText(const TQueueView& queue) {
  const int64_t running = queue.Running;
  std::string text = "Queue: " + std::to_string(queue.Open - running) + " waiting, " +
                     std::to_string(running) + " running, " +
                     std::to_string(queue.Finished - queue.Failed) + " done";
  if (queue.Failed > 0) text += ", " + std::to_string(queue.Failed) + " failed";
  return text;
}

// --- the storage drop target -----------------------------------------------------------------

TStorageTarget::TStorageTarget(std::function<bool(const std::string&)> confirm, QWidget* parent)
    : QLabel(parent), confirm_(std::move(confirm)) {
  setObjectName("storage");
  // The target's own "zvTag" is its answer channel; 0 means no answer yet.
  setProperty(kDragTagProperty, QVariant::fromValue<qlonglong>(0));
  setAcceptDrops(true);
  setText("Storage");
  setAlignment(Qt::AlignCenter);
  setFrameShape(QFrame::Box);
  setMinimumSize(120, 120);
  setToolTip("Drop a pallet from a unit's chuck here to take it to storage");
}

// Written on this target's own property, where the drag's side reads the answer after the drop.
void TStorageTarget::Answer(qlonglong value) {
  setProperty(kDragTagProperty, QVariant::fromValue<qlonglong>(value));
}

bool TStorageTarget::Enter(const QObject* source) {
  // Cleared on every entry, so an answer left by an earlier drop is not read as the answer to this
  // drag.
  Answer(0);
  return DragItemOf(source) != nullptr;
}

qlonglong TStorageTarget::Drop(const QObject* source) {
  const TDragItem* item = DragItemOf(source);
  if (item == nullptr) return 0;  // not a drag of a unit: nobody waits for an answer
  // A drag the unit refused (a job runs, the machine is not ready ...) is refused here too.
  bool yes = item->Allowed != 0 && item->Item != 0;
  // The item is read before the question: the drag ends when this handler returns.
  if (yes) yes = confirm_(StorageQuestion(item->Item, item->Unit));
  // Only a non-unit source gives 0; a drop the unit refused and one the person declined both end
  // as kDropRefused.
  const qlonglong answer = yes ? kDropDone : kDropRefused;
  Answer(answer);
  return answer;
}

void TStorageTarget::dragEnterEvent(QDragEnterEvent* event) {
  if (Enter(event->source()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TStorageTarget::dragMoveEvent(QDragMoveEvent* event) {
  // Checked on every move as well as on entry, so the cursor keeps showing whether a drop is
  // possible.
  if (DragItemOf(event->source()) != nullptr)
    event->acceptProposedAction();
  else
    event->ignore();
}

void TStorageTarget::dropEvent(QDropEvent* event) {
  // A refused drop (kDropRefused) still accepts the event; the refusal reaches the unit only
  // through the property.
  if (Drop(event->source()) == 0) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

// --- pictures --------------------------------------------------------------------------------

QPixmap ChuckPixmap(const std::string& chuckType) {
  QPixmap pixmap(kChuckSize, kChuckSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(kChuckSize / 2.0, kChuckSize / 2.0);
  // With kChuckSize 48, the radius is 22, which leaves a 2 px margin for the 2 px pen.
  const double radius = kChuckSize / 2.0 - 2;
  painter.setPen(QPen(QColor(60, 60, 60), 2));
  painter.setBrush(QColor(170, 175, 185));
  painter.drawEllipse(centre, radius, radius);
  // Three jaws, 120 degrees apart.
  painter.setBrush(QColor(90, 95, 105));
  for (int jaw = 0; jaw < 3; ++jaw) {
    // Save and restore undo each translate and rotate, so every jaw is rotated from the unrotated
    // painter rather than adding to the last one.
    painter.save();
    painter.translate(centre);
    painter.rotate(jaw * 120.0);
    // Before rotation the jaw points up from the centre: x -4 to 4, y -19 to about -9.1 (0.45 of
    // the 22 px radius).
    painter.drawRect(QRectF(-4, -radius + 3, 8, radius * 0.45));
    painter.restore();
  }
  painter.setBrush(QColor(235, 235, 235));
  painter.drawEllipse(centre, radius * 0.3, radius * 0.3);
  QFont font = painter.font();
  font.setBold(true);
  // 12 px text, drawn in the light centre disc, a square of about 13.2 px.
  font.setPixelSize(kChuckSize / 4);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(
      QRectF(centre.x() - radius * 0.3, centre.y() - radius * 0.3, radius * 0.6, radius * 0.6),
      Qt::AlignCenter, QString::fromStdString(chuckType));
  return pixmap;
}

// --- the map window --------------------------------------------------------------------------

TCellMapWindow::TCellMapWindow(const std::string& title, const std::vector<TUnitKey>& units,
                               std::function<bool(const std::string&)> confirmDrop)
    : units_(units) {
  setObjectName("cellMap");
  setWindowTitle(QString::fromStdString(title));
  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  for (const TUnitKey& key : units_) {
    auto* column = new QVBoxLayout;
    auto* caption = new QLabel(QString::fromStdString(UnitCaption(key)), central);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);
    auto* container = new QWidget(central);
    // Named "unit" plus the key's label, so each container can be found by object name.
    container->setObjectName(QString::fromStdString("unit" + key.Label()));
    // Fixed at the item size, so the column does not grow or shrink with what the module puts in
    // it.
    container->setFixedSize(kItemWidth, kItemHeight);
    column->addWidget(container);
    column->addStretch();
    row->addLayout(column);
    // containers_ follows the order of units_, and LoadMapItems uses the same index for the same
    // unit.
    containers_.push_back(container);
  }
  auto* storageColumn = new QVBoxLayout;
  storage_ = new TStorageTarget(std::move(confirmDrop), central);
  // Moves storage down by about one text line, the height of the captions above the unit
  // containers.
  storageColumn->addSpacing(fontMetrics().height());
  storageColumn->addWidget(storage_);
  storageColumn->addStretch();
  row->addLayout(storageColumn);
  setCentralWidget(central);
  queueLine_ = new QLabel(this);
  queueLine_->setObjectName("queueLine");
  // Stretch 1 lets the queue line take the status bar's free width.
  statusBar()->addWidget(queueLine_, 1);
}

void TCellMapWindow::SetMapItem(size_t index, QWidget* item) {
  QWidget* container = containers_.at(index);
  // A non-null item stays as the module made it in the container; only a missing one gets the
  // label.
  if (item != nullptr) return;
  auto* none = new QLabel("The module gave no window for this unit", container);
  none->setObjectName("noWindow");
  none->setWordWrap(true);
  none->setAlignment(Qt::AlignCenter);
  // The label covers the whole container.
  none->setGeometry(0, 0, kItemWidth, kItemHeight);
  none->show();
}

void TCellMapWindow::ShowQueue(const TQueueView& queue) {
  queueLine_->setText(QString::fromStdString(QueueText(queue)));
}

void TCellMapWindow::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  // QWidget's default close handler accepts the event, but an ignored close does not emit, so
  // Closed() turns true only when the close holds.
  if (event->isAccepted()) emit closed();
}

// --- the run's window ------------------------------------------------------------------------

namespace {

class TQtCellGui : public TCellGui {
public:
  explicit TQtCellGui(const TCellGuiSetup& setup) : units_(setup.Units) {
    // The QApplication must exist before any widget, so it is made before the window and the chuck
    // labels.
    app_ = std::make_unique<QApplication>(argc_, argv_);
    const bool ask = setup.AskPerson;
    window_ = std::make_unique<TCellMapWindow>(
        setup.Title, setup.Units, [this, ask](const std::string& question) {
          // An unattended run takes every drop as confirmed and never opens a dialog. The lambda
          // runs only on a drop, after window_ has been set.
          if (!ask) return true;
          return QMessageBox::question(window_.get(), "Storage", QString::fromStdString(question),
                                       QMessageBox::Yes | QMessageBox::No,
                                       QMessageBox::No) == QMessageBox::Yes;
        });
    QObject::connect(window_.get(), &TCellMapWindow::closed, [this] { closed_ = true; });
    for (const std::string& type : setup.ChuckTypes) {
      // The labels have no parent and are owned by chucks_; ChuckPicture hands out raw pointers
      // into them.
      auto label = std::make_unique<QLabel>();
      label->setPixmap(ChuckPixmap(type));
      chucks_[type] = std::move(label);
    }
  }
  // Widgets go before the QApplication they need: the window, then the chuck labels, and the
  // application last.
  ~TQtCellGui() override {
    window_.reset();
    chucks_.clear();
    app_.reset();
  }

  void* ChuckPicture(const std::string& chuckType) override {
    const auto found = chucks_.find(chuckType);
    return found == chucks_.end() ? nullptr : found->second.get();
  }

  void LoadMapItems(TModuleLoader& module) override {
    for (size_t i = 0; i < units_.size(); ++i) {
      void* item = module.LoadMapItem(window_->Container(i), units_[i].Cell, units_[i].Unit);
      window_->SetMapItem(i, static_cast<QWidget*>(item));
    }
    window_->show();
  }

  void UnloadMapItems(TModuleLoader& module) override {
    for (const TUnitKey& unit : units_) module.UnloadMapItem(unit.Cell, unit.Unit);
  }

  bool Pump(const std::function<void()>& poll, const std::function<bool()>& done,
            std::chrono::milliseconds limit, std::chrono::milliseconds checkEvery) override {
    // When `done` already holds, no event loop is started and no timer is made.
    if (done()) return true;
    QEventLoop loop;
    bool held = false;
    QTimer pollTimer;
    pollTimer.setObjectName("robotPoll");
    QObject::connect(&pollTimer, &QTimer::timeout, [&] { poll(); });
    QTimer checkTimer;
    // `done` is asked only on this timer's ticks, every checkEvery after the first check.
    QObject::connect(&checkTimer, &QTimer::timeout, [&] {
      if (!done()) return;
      held = true;
      loop.quit();
    });
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    // When the limit passes, the loop quits without setting `held`, so Pump answers false.
    QObject::connect(&limitTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
    pollTimer.start(kRobotPollMs);
    checkTimer.start(static_cast<int>(checkEvery.count()));
    // QTimer takes an int of milliseconds; a limit above INT32_MAX is clamped. The 24 h window
    // limit, 86,400,000 ms, fits.
    limitTimer.start(static_cast<int>(std::min<int64_t>(limit.count(), INT32_MAX)));
    // Blocks until a quit. The timers are locals, so they stop when Pump returns.
    loop.exec();
    return held;
  }

  bool Closed() const override { return closed_; }
  void ShowQueue(const TQueueView& queue) override { window_->ShowQueue(queue); }

  bool SaveScreenshot(const std::string& file) override {
    // grab renders the window's widgets into a pixmap. It does not capture the screen.
    return window_->grab().save(QString::fromStdString(file), "PNG");
  }

private:
  // QApplication keeps references to its arguments for its whole life.
  int argc_ = 1;
  // 13 bytes: the 12 characters and the terminator. argv_ ends with the null that the argument
  // convention requires.
  char name_[13] = "zorvane-cell";
  char* argv_[2] = {name_, nullptr};
  std::vector<TUnitKey> units_;
  std::unique_ptr<QApplication> app_;
  std::map<std::string, std::unique_ptr<QLabel>> chucks_;
  std::unique_ptr<TCellMapWindow> window_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<TCellGui> StartCellGui(const TCellGuiSetup& setup, std::string& error) {
  // Without a display, no QApplication is made; the caller gets null and the reason.
  if (!DisplayAvailable()) {
    error = "--gui needs a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM=offscreen)";
    return nullptr;
  }
  return std::make_unique<TQtCellGui>(setup);
}

}  // namespace zv::cellhost
