// TdlgLog: a machine's alarm log, read-only, over the data module's alarm-log query (which
// the caller has filtered), with the "Reset" of a system error.
#pragma once

#include <QDialog>

namespace zv {
class TInst;
}

namespace zv::ui {

class TdlgLog : public QDialog {
  Q_OBJECT
public:
  TdlgLog(TInst& inst, QWidget* parent);
  ~TdlgLog() override;

private:
  TInst& inst_;
};

}  // namespace zv::ui
