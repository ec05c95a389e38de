// TDragLabel: a pallet label or chuck picture that takes part in moving a chuck's item by
// drag and drop. It is a TDragControl (the rules of the unit read its tag, chuck panel and
// window) and mirrors its tag in the Qt property "zvTag", where the cell controller's own
// widgets read a drag item and answer a drop.
//
// A drag starts on press-and-move as a real QDrag. Its target is found through
// QDrag::target() when it ends; a drop finds its source only through QDropEvent::source(),
// never from the drag's data. A target outside the module (the host's widget) answers in its
// own "zvTag" property.
#pragma once

#include "unit/DragControl.h"

#include <QLabel>
#include <QPointer>

#include <functional>

namespace zv::ui {

// The Qt property a drag control's tag is mirrored in.
inline constexpr const char* kTagProperty = "zvTag";

class TDragLabel : public QLabel, public TDragControl {
  Q_OBJECT
public:
  // `chuckPanel`: 1 or 2 in a chuck box, 0 elsewhere; `window`: the unit window it is on.
  TDragLabel(int chuckPanel, const QWidget* window, QWidget* parent);

  intptr_t Tag() const override;
  void SetTag(intptr_t value) override;

  // As a drag source: `StartDrag` runs when a drag begins (null: the drag goes without it)
  // and `EndDrag` with the control it ended on (null: nowhere) once it is over.
  // `DragSource` false: the label starts no drag.
  bool DragSource = false;
  std::function<void()> StartDrag;
  std::function<void(TDragControl* target)> EndDrag;
  // As a drop target: `AcceptDrop` tells whether a source may be dropped here, `Drop` takes
  // it. Null `AcceptDrop`: not a target.
  std::function<bool(TDragControl& source)> AcceptDrop;
  std::function<void(TDragControl& source)> Drop;

  // Runs a whole drag from this label, as press-and-move does; answers QDrag's result.
  Qt::DropAction RunDrag();

signals:
  void clicked();

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  // The drag control behind a drop event's source, when it is one of ours.
  static TDragControl* SourceOf(QObject* source);
  bool Accepts(QObject* source);
  QPoint pressAt_;
  bool pressed_ = false;
};

// A drop target outside the module (a widget of the cell controller) seen as a drag
// control: its tag is the widget's "zvTag" property, read on the GUI thread.
class THostDropTarget : public TDragControl {
public:
  explicit THostDropTarget(QObject* target);
  intptr_t Tag() const override;
  void SetTag(intptr_t value) override;

private:
  QPointer<QObject> target_;
};

}  // namespace zv::ui
