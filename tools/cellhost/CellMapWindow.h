// The cell host's map: one container per unit that the module fills with its map item, a
// "Storage" place that pallets can be dragged to out of a unit's chucks, and a status line
// with the queue's state.
#pragma once

#include "CellView.h"

#include <QLabel>
#include <QMainWindow>
#include <QPixmap>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zv::cellhost {

// The Qt property through which the module publishes a drag item on its dragged control and
// a drop target outside the module answers: 0 no answer yet, positive done, negative refused.
inline constexpr const char* kDragTagProperty = "zvTag";
inline constexpr qlonglong kDropDone = 1;
inline constexpr qlonglong kDropRefused = -1;

// "Move pallet 4 from unit 2 to storage?"
std::string StorageQuestion(int32_t item, int32_t unit);

// The cell's storage as a drop target. A drag from a unit's chuck carries the module's drag
// item (a TDragItem*) in the source's "zvTag"; it is read only while that drag runs. A drop
// the person confirms is answered done: the unit then prepares the emptied chuck and the
// robot takes the pallet to a free storage place, as it serves any unit that gives up a
// pallet.
class TStorageTarget : public QLabel {
  Q_OBJECT
public:
  // `confirm` asks the person a yes/no question.
  TStorageTarget(std::function<bool(const std::string&)> confirm, QWidget* parent);

  // A drag enters: the last answer is cleared; answers whether `source` carries a drag item.
  bool Enter(const QObject* source);
  // A drop of `source`: sets and answers this target's answer.
  qlonglong Drop(const QObject* source);

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void Answer(qlonglong value);
  std::function<bool(const std::string&)> confirm_;
};

// A chuck of the given type as the host draws it: a round chuck face with three jaws and the
// type's name.
QPixmap ChuckPixmap(const std::string& chuckType);

class TCellMapWindow : public QMainWindow {
  Q_OBJECT
public:
  TCellMapWindow(const std::string& title, const std::vector<TUnitKey>& units,
                 std::function<bool(const std::string&)> confirmDrop);

  // The container the module's map item for unit `index` goes into.
  QWidget* Container(size_t index) const { return containers_.at(index); }
  // What the module answered for unit `index`: its window, or null (then a label says so).
  void SetMapItem(size_t index, QWidget* item);
  void ShowQueue(const TQueueView& queue);
  TStorageTarget* Storage() const { return storage_; }
  QLabel* QueueLine() const { return queueLine_; }

signals:
  void closed();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  std::vector<TUnitKey> units_;
  std::vector<QWidget*> containers_;
  TStorageTarget* storage_ = nullptr;
  QLabel* queueLine_ = nullptr;
};

// "Queue: 2 waiting, 1 running, 3 done" (and ", 1 failed" when any failed).
std::string QueueText(const TQueueView& queue);

}  // namespace zv::cellhost
