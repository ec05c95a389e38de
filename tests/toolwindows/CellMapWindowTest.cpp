// The cell host's map: the "Storage" drop target's answers to a unit's drag item, the queue
// line, the label for a unit the module gave no window, and the host's chuck pictures.
#include "cellhost/CellMapWindow.h"

#include <zorvane/Zorvane.h>

#include <QObject>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zv::cellhost {
namespace {

// A drag source as the module's chuck label publishes it: the drag item in "zvTag".
struct TSource {
  TDragItem Item{};
  QObject Control;
  explicit TSource(uint8_t allowed, int32_t unit, int32_t item) {
    Item.Allowed = allowed;
    Item.Unit = unit;
    Item.Item = item;
    Item.Chuck = 1;
    Control.setProperty(kDragTagProperty,
                        QVariant::fromValue<qlonglong>(reinterpret_cast<intptr_t>(&Item)));
  }
};

qlonglong TagOf(const QObject& target) { return target.property(kDragTagProperty).toLongLong(); }

TEST(StorageTarget, AnswersADropAsThePersonDecides) {
  struct TCase {
    const char* Name;
    uint8_t Allowed;
    int32_t Item;
    bool Yes;
    qlonglong Answer;
    std::optional<std::string> Asked;
  };
  const std::vector<TCase> cases = {
      {"confirmed", 1, 4, true, kDropDone, "Move pallet 4 from unit 2 to storage?"},
      {"declined", 1, 4, false, kDropRefused, "Move pallet 4 from unit 2 to storage?"},
      {"refused by the unit", 0, 4, true, kDropRefused, std::nullopt},
      {"empty chuck", 1, 0, true, kDropRefused, std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<std::string> asked;
    TStorageTarget storage(
        [&](const std::string& question) {
          asked = question;
          return c.Yes;
        },
        nullptr);
    TSource source(c.Allowed, 2, c.Item);
    EXPECT_TRUE(storage.Enter(&source.Control));
    EXPECT_EQ(TagOf(storage), 0);
    EXPECT_EQ(storage.Drop(&source.Control), c.Answer);
    EXPECT_EQ(TagOf(storage), c.Answer);
    EXPECT_EQ(asked, c.Asked);
    // The next drag starts without the last answer.
    EXPECT_TRUE(storage.Enter(&source.Control));
    EXPECT_EQ(TagOf(storage), 0);
  }
}

TEST(StorageTarget, IgnoresWhatIsNoDragOfAUnit) {
  bool asked = false;
  TStorageTarget storage(
      [&](const std::string&) {
        asked = true;
        return true;
      },
      nullptr);
  QObject plain;  // no "zvTag" at all
  QObject idle;   // a unit's control that is not being dragged
  idle.setProperty(kDragTagProperty, QVariant::fromValue<qlonglong>(0));
  const std::vector<const QObject*> sources = {nullptr, &plain, &idle};
  for (const QObject* source : sources) {
    EXPECT_FALSE(storage.Enter(source));
    EXPECT_EQ(storage.Drop(source), 0);
    EXPECT_EQ(TagOf(storage), 0);
  }
  EXPECT_FALSE(asked);
}

TEST(CellMapWindow, ShowsTheQueueAndUnitsWithoutAWindow) {
  TCellMapWindow window("Cell map", {{1, 1}, {1, 2}}, [](const std::string&) { return false; });
  window.SetMapItem(0, new QWidget(window.Container(0)));
  window.SetMapItem(1, nullptr);
  EXPECT_EQ(window.Container(0)->findChild<QLabel*>("noWindow"), nullptr);
  const QLabel* none = window.Container(1)->findChild<QLabel*>("noWindow");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->text(), "The module gave no window for this unit");

  struct TCase {
    TQueueView Queue;
    const char* Text;
  };
  const std::vector<TCase> cases = {
      {{.Total = 6, .Open = 4, .Running = 1, .Finished = 2}, "Queue: 3 waiting, 1 running, 2 done"},
      {{.Total = 6, .Finished = 6, .Failed = 1}, "Queue: 0 waiting, 0 running, 5 done, 1 failed"},
  };
  for (const TCase& c : cases) {
    window.ShowQueue(c.Queue);
    EXPECT_EQ(window.QueueLine()->text().toStdString(), c.Text);
  }
}

TEST(CellMapWindow, DrawsAChuckPictureForEachType) {
  const QImage a = ChuckPixmap("A").toImage();
  const QImage b = ChuckPixmap("B").toImage();
  ASSERT_FALSE(a.isNull());
  EXPECT_EQ(a.size(), b.size());
  // The type's name is drawn on the chuck: two types give two pictures.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zv::cellhost
