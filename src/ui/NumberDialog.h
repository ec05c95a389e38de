// TdlgNumber: the small number box in which the operator types the pallet in a chuck: no
// border, yellow, stays on top; OK only for a whole number of 0 or more.
#pragma once

#include <QDialog>

#include <optional>

class QLineEdit;
class QPushButton;

namespace zv::ui {

class TdlgNumber : public QDialog {
  Q_OBJECT
public:
  explicit TdlgNumber(QWidget* parent);
  // Shows `number` with all its text selected; placed 6 left of and 12 above `at` (screen
  // coordinates) when given.
  void Prepare(int number, std::optional<QPoint> at);
  // The number typed (valid once the box closed with OK).
  int Number() const;

private:
  void TextChanged(const QString& text);
  QLineEdit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace zv::ui
