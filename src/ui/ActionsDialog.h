// TdlgActions: the editable table of message actions ("Actions" in the module's own
// database), and TdlgActionHelp, the page that explains the four actions.
#pragma once

#include <QDialog>

namespace zv::ui {

class TdlgActions : public QDialog {
  Q_OBJECT
public:
  explicit TdlgActions(QWidget* parent);
  ~TdlgActions() override;
};

class TdlgActionHelp : public QDialog {
  Q_OBJECT
public:
  explicit TdlgActionHelp(QWidget* parent);
};

}  // namespace zv::ui
