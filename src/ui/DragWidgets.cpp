/*
 * Moves a chuck item by a real QDrag whose data carries only an empty payload under a private
 * format. THostDropTarget lets a widget outside the module act as a drag control through its
 * "zvTag" property. A left press records the point, a move past the platform's drag distance runs
 * RunDrag, and a release inside the label that started no drag emits clicked. As a target, a label
 * asks Accepts on enter and on move, and dropEvent hands the source found through the event to
 * Drop. When the drag ends, the source gives EndDrag a label, a wrapped host widget or null.
 */
#include "ui/DragWidgets.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QThread>

namespace zv::ui {

namespace {
// The drag's data only says that a chuck item moves; what moves is read from the source.
constexpr const char* kDragFormat = "application/x-zorvane-chuck-item";
}  // namespace

TDragLabel::TDragLabel(int chuckPanel, const QWidget* window, QWidget* parent)
    : QLabel(parent), TDragControl(chuckPanel, window) {
  // The property holds 0 from construction, so a host reading "zvTag" finds a value before any
  // SetTag.
  setProperty(kTagProperty, QVariant::fromValue<qlonglong>(0));
  // Drops are offered to every label; one without AcceptDrop refuses them.
  setAcceptDrops(true);
}

intptr_t TDragLabel::Tag() const { return TDragControl::Tag(); }

void TDragLabel::SetTag(intptr_t value) {
  TDragControl::SetTag(value);
  const auto mirrored = QVariant::fromValue<qlonglong>(value);
  // The property may only be written on the label's thread; from another thread the write is
  // queued there, so Tag() answers the new value at once but the property only after the event
  // loop runs.
  if (QThread::currentThread() == thread())
    setProperty(kTagProperty, mirrored);
  else
    QMetaObject::invokeMethod(
        this, [this, mirrored] { setProperty(kTagProperty, mirrored); }, Qt::QueuedConnection);
}

Qt::DropAction TDragLabel::RunDrag() {
  if (StartDrag) StartDrag();
  // exec runs a nested event loop in which the label, and with it `drag` (its child), may be
  // deleted; `self` then turns null and the rest is skipped.
  QPointer<TDragLabel> self(this);
  auto* drag = new QDrag(this);
  auto* data = new QMimeData;
  data->setData(kDragFormat, QByteArray());
  drag->setMimeData(data);
  if (!pixmap().isNull()) drag->setPixmap(pixmap());
  const Qt::DropAction result = drag->exec(Qt::MoveAction);
  if (!self) return result;  // the window went while the drag ran
  QObject* targetObject = drag->target();
  if (EndDrag) {
    // Our own labels come first, then any object carrying the tag property, else null.
    if (auto* ours = dynamic_cast<TDragLabel*>(targetObject)) {
      EndDrag(ours);
    } else if (targetObject != nullptr && targetObject->property(kTagProperty).isValid()) {
      // `host` lives only for this call: EndDrag must not keep the pointer.
      THostDropTarget host(targetObject);
      EndDrag(&host);
    } else {
      EndDrag(nullptr);
    }
  }
  return result;
}

void TDragLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    pressAt_ = event->position().toPoint();
  }
  QLabel::mousePressEvent(event);
}

void TDragLabel::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_ && DragSource && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - pressAt_).manhattanLength() >=
          QApplication::startDragDistance()) {
    // Cleared before the drag, so the release that follows emits no clicked and a further move
    // starts no second drag.
    pressed_ = false;
    RunDrag();
    return;
  }
  QLabel::mouseMoveEvent(event);
}

void TDragLabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  QLabel::mouseReleaseEvent(event);
  if (click) emit clicked();
}

TDragControl* TDragLabel::SourceOf(QObject* source) { return dynamic_cast<TDragLabel*>(source); }

// A source that is not a TDragLabel, or a label without AcceptDrop, is refused.
bool TDragLabel::Accepts(QObject* source) {
  TDragControl* control = SourceOf(source);
  return AcceptDrop && control != nullptr && AcceptDrop(*control);
}

void TDragLabel::dragEnterEvent(QDragEnterEvent* event) {
  if (Accepts(event->source()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TDragLabel::dragMoveEvent(QDragMoveEvent* event) {
  if (Accepts(event->source()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TDragLabel::dropEvent(QDropEvent* event) {
  TDragControl* control = SourceOf(event->source());
  // Only the source and Drop are checked here; AcceptDrop was asked on enter and move.
  if (control == nullptr || !Drop) {
    event->ignore();
    return;
  }
  Drop(*control);
  event->acceptProposedAction();
}

// The wrapped widget also serves as the window, with chuck panel 0; once it is deleted, Tag
// answers 0 and SetTag does nothing.
THostDropTarget::THostDropTarget(QObject* target) : TDragControl(0, target), target_(target) {}

intptr_t THostDropTarget::Tag() const {
  if (!target_) return 0;
  return static_cast<intptr_t>(target_->property(kTagProperty).toLongLong());
}

void THostDropTarget::SetTag(intptr_t value) {
  if (target_) target_->setProperty(kTagProperty, QVariant::fromValue<qlonglong>(value));
}

}  // namespace zv::ui
