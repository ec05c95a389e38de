// TdlgProgress: the live data window of a machine: what the machine reports, and the running
// job's progress; refreshed every 2 seconds while shown.
#pragma once

#include <QDialog>

namespace zv {
class TInst;
}

namespace zv::ui {

class TdlgProgress : public QDialog {
  Q_OBJECT
public:
  TdlgProgress(TInst& inst, QWidget* parent);
  ~TdlgProgress() override;

private:
  TInst& inst_;
};

}  // namespace zv::ui
