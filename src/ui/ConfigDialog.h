// TdlgConfig: the "Properties" dialog in which an operator edits one machine's configuration
// on seven pages. It edits a copy of the unit's properties; OK hands the copy to
// TInst::ApplyConfiguration.
#pragma once

#include <QDialog>

namespace zv {
class TInst;
}

namespace zv::ui {

class TdlgConfig : public QDialog {
  Q_OBJECT
public:
  // Attaches the dialog to `inst` and fills its controls.
  TdlgConfig(TInst& inst, QWidget* parent);
  ~TdlgConfig() override;

private:
  TInst& inst_;
};

}  // namespace zv::ui
