// TdlgProgress: the live data window of a machine: what the machine reports, and the running
// job's progress; refreshed every 2 seconds while shown.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;

namespace zv {
class TInst;
}

namespace zv::ui {

class TdlgProgress : public QDialog {
  Q_OBJECT
public:
  static constexpr int kRefreshMs = 2000;

  TdlgProgress(TInst& inst, QWidget* parent);
  ~TdlgProgress() override;

  // Fills the value panels from the machine's report and the gauge from the running job.
  void Refresh();

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void Tick();
  QLabel* ValuePanel(const char* name);
  void ShowValue(const char* panel, const std::string& value);

  TInst& inst_;
  QTimer* timer_ = nullptr;
  QProgressBar* gauge_ = nullptr;
};

}  // namespace zv::ui
