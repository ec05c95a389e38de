// The number box: which texts OK takes, where it opens, and its keys.
#include "UiFixture.h"

#include "ui/NumberDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace zv::test {
namespace {

using ui::TdlgNumber;

// The rejected texts cover a minus sign, letters, an empty box, a decimal point, a leading space,
// and 99999999999, which is above 2147483647. The cases run in order on one box, and each is
// checked right after setText with no event loop run in between.
TEST(NumberDialogTest, OkOnlyForAWholeNumberOfZeroOrMore) {
  struct TCase {
    const char* Text;
    bool Ok;
  };
  const TCase cases[] = {{"0", true}, {"42", true},   {"-1", false}, {"abc", false},
                         {"", false}, {"1.5", false}, {" 3", false}, {"99999999999", false}};
  TdlgNumber box(nullptr);
  auto* edit = Control<QLineEdit>(&box, "number");
  auto* ok = Control<QPushButton>(&box, "ok");
  // An accepted text must show the application's own Text colour, and any refused one plain red.
  const QColor normal = QApplication::palette().color(QPalette::Text);
  for (const TCase& c : cases) {
    edit->setText(QLatin1String(c.Text));
    EXPECT_EQ(ok->isEnabled(), c.Ok) << c.Text;
    EXPECT_EQ(edit->palette().color(QPalette::Text), c.Ok ? normal : QColor(Qt::red)) << c.Text;
  }
}

TEST(NumberDialogTest, PreparedAtAPointWithTheNumberSelected) {
  TdlgNumber box(nullptr);
  box.Prepare(17, QPoint(300, 200));
  // Prepare at (300, 200) places the box's corner 6 pixels left of the point and 12 above it,
  // giving (294, 188).
  EXPECT_EQ(box.pos(), QPoint(294, 188));
  auto* edit = Control<QLineEdit>(&box, "number");
  EXPECT_EQ(edit->text(), QStringLiteral("17"));
  EXPECT_EQ(edit->selectedText(), QStringLiteral("17"));
  // The width is an 8-pixel margin on each side of the 57-pixel edit: 8 + 57 + 8 = 73.
  EXPECT_EQ(box.width(), 2 * 8 + 57) << "the buttons fall outside the box";
  EXPECT_EQ(edit->geometry(), QRect(8, 8, 57, edit->height()));
  // An x at or past the box's width puts OK beyond the visible area.
  EXPECT_GE(Control<QPushButton>(&box, "ok")->x(), box.width());
  EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(box.palette().color(QPalette::Window), QColor(Qt::yellow));
  Screenshot(box, QStringLiteral("number-box"));
}

TEST(NumberDialogTest, EnterTakesTheNumberAndEscapeCancels) {
  struct TCase {
    const char* Typed;
    int Key;
    int Result;
    int Number;
  };
  const TCase cases[] = {
      {"25", Qt::Key_Return, QDialog::Accepted, 25},
      {"25", Qt::Key_Escape, QDialog::Rejected, -1},
  };
  // Each case builds a fresh box, because exec closes the dialog it runs.
  for (const TCase& c : cases) {
    TdlgNumber box(nullptr);
    box.Prepare(3, std::nullopt);
    // This is queued before exec, because exec blocks in its own loop until a key ends it. The
    // callback then runs from inside that loop.
    WhenModal([&c](QWidget* dialog) {
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("number"));
      QTest::keyClicks(edit, QLatin1String(c.Typed));  // replaces the selected "3"
      QTest::keyClick(edit, static_cast<Qt::Key>(c.Key));
    });
    EXPECT_EQ(box.exec(), c.Result) << c.Typed;
    // A Number of -1 marks the Escape case, where no number is read back.
    if (c.Number >= 0) {
      EXPECT_EQ(box.Number(), c.Number);
    }
  }
}

TEST(NumberDialogTest, EnterIsRefusedWhileTheTextIsNoNumber) {
  TdlgNumber box(nullptr);
  box.Prepare(3, std::nullopt);
  bool stillOpen = false;
  WhenModal([&stillOpen](QWidget* dialog) {
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("number"));
    QTest::keyClicks(edit, QStringLiteral("-4"));
    QTest::keyClick(edit, Qt::Key_Return);
    // This is read after Return but before Escape. A refused Return leaves the box visible.
    stillOpen = dialog->isVisible();
    // Escape is still needed here, because otherwise exec would never return.
    QTest::keyClick(edit, Qt::Key_Escape);
  });
  EXPECT_EQ(box.exec(), QDialog::Rejected);
  EXPECT_TRUE(stillOpen);
}

}  // namespace
}  // namespace zv::test
