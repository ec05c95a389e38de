/*
 * A frameless, always-on-top yellow box for one whole number. The edit box's textChanged signal
 * drives TextChanged, which enables OK and colours the text only while WholeNumber accepts it.
 * Prepare loads and selects the starting number before exec, and Number reads the result after the
 * dialog closes.
 */
#include "ui/NumberDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

namespace zv::ui {

namespace {

constexpr int kMargin = 8;
constexpr int kEditWidth = 57;
constexpr int kEditHeight = 21;
constexpr int kButtonWidth = 60;

// A whole number of 0 or more: digits only, and small enough to be a pallet number.
std::optional<int> WholeNumber(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  // Only ASCII digits pass, so signs, spaces and non-ASCII digits are refused. toInt then fails
  // past the int range, as with "99999999999", and leading zeros give a plain value, "007" giving
  // 7.
  for (QChar c : text)
    if (!c.isDigit() || c.unicode() > 127) return std::nullopt;
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

TdlgNumber::TdlgNumber(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("dlgNumber"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::yellow);
  setPalette(palette);

  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("number"));
  edit_->setGeometry(kMargin, kMargin, kEditWidth, kEditHeight);
  connect(edit_, &QLineEdit::textChanged, this, &TdlgNumber::TextChanged);

  // The buttons sit right of the edit box, outside the box's width: Enter and Escape answer.
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("ok"));
  ok_->setGeometry(2 * kMargin + kEditWidth, kMargin, kButtonWidth, kEditHeight + 4);
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  cancel_->setGeometry(3 * kMargin + kEditWidth + kButtonWidth, kMargin, kButtonWidth,
                       kEditHeight + 4);
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // The dialog is 73 by 37: the edit box plus a margin all round. OK at x 73 and Cancel at x 141
  // therefore start at or past its right edge.
  setFixedSize(2 * kMargin + kEditWidth, 2 * kMargin + kEditHeight);
  // With the text still empty, this leaves OK disabled until Prepare sets a number.
  TextChanged(edit_->text());
}

void TdlgNumber::Prepare(int number, std::optional<QPoint> at) {
  // With at = (100, 200), the box's top-left goes to (94, 188).
  if (at) move(at->x() - 6, at->y() - 12);
  edit_->setText(QString::number(number));
  edit_->selectAll();
  edit_->setFocus();
}

// 0 whenever the text is not a whole number.
int TdlgNumber::Number() const { return WholeNumber(edit_->text()).value_or(0); }

void TdlgNumber::TextChanged(const QString& text) {
  const bool valid = WholeNumber(text).has_value();
  ok_->setEnabled(valid);
  QPalette palette = edit_->palette();
  palette.setColor(QPalette::Text,
                   valid ? QApplication::palette().color(QPalette::Text) : QColor(Qt::red));
  edit_->setPalette(palette);
}

}  // namespace zv::ui
