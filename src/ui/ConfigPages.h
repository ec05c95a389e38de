// The pages of the "Properties" dialog, one class a tab. Each page builds its own controls,
// shows its fields of a unit's properties and writes them back: a setting is added on its page
// alone. What a page asks of the unit (running a program, clearing the broadcast text) it
// signals to the dialog.
#pragma once

#include "config/Properties.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace zv::ui {

// The small helpers that the dialog and its pages build their controls with.
namespace config {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline std::string S(const QString& text) { return text.toStdString(); }

// `widget` with the object name that tests and style sheets find it by.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

// `font` a point smaller.
inline QFont Smaller(QFont font) {
  font.setPointSizeF(font.pointSizeF() - 1);
  return font;
}

}  // namespace config

// One tab of the dialog.
class TConfigPage : public QWidget {
public:
  // Shows the page's fields of `p`.
  virtual void Load(const TProperties& p) = 0;
  // Writes the page's fields, as typed, into `p`; every field the page does not show stays.
  virtual void Save(TProperties& p) const = 0;
};

// "Machine": the model, the numbers and the names.
class TMachinePage : public TConfigPage {
public:
  TMachinePage();
  void Load(const TProperties& p) override;
  void Save(TProperties& p) const override;

private:
  QComboBox* model_ = nullptr;
  QLineEdit* loadNumber_ = nullptr;
  QLineEdit* unitNumber_ = nullptr;  // shown, never saved
  QLineEdit* machineGroup_ = nullptr;
  QLineEdit* machineName_ = nullptr;
  QLineEdit* displayNumber_ = nullptr;
};

// "Chucks": each chuck's type, description and picture. With dynamic chucks on, a chuck's
// type may be several registered types, checked in a list that lies over the controls below
// its type list and grows while the type list has the focus.
class TChucksPage : public TConfigPage {
  Q_OBJECT
public:
  // The check-lists' heights: shown at the smaller, the focused one grows to the larger.
  static constexpr int kListLow = 21;
  static constexpr int kListHigh = 81;

  // `types`: the chuck types registered with the unit.
  explicit TChucksPage(QStringList types);
  void Load(const TProperties& p) override;
  void Save(TProperties& p) const override;

signals:
  // The operator picked another type for a chuck.
  void TypeChanged();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct TChuckControls {
    QComboBox* Type = nullptr;
    QListWidget* Dynamic = nullptr;  // the chuck types of a dynamic chuck
    QLineEdit* Desc = nullptr;
    QLineEdit* Image = nullptr;
    QCheckBox* OtherEmpty = nullptr;  // "Chuck n must be empty to load or unload"
    int Height = kListLow;            // the check-list's height as animated
    std::string Loaded;               // the type as loaded
  };

  void FillTypes(TChuckControls& chuck, bool noneEntry, bool dynamic);
  void ShowType(TChuckControls& chuck, const std::string& type);
  std::string TypeOf(const TChuckControls& chuck) const;
  void ChuckTypeChanged(TChuckControls& chuck);
  void PlaceList(TChuckControls& chuck);
  void AnimateLists();

  const QStringList types_;
  std::array<TChuckControls, 2> chucks_;
  QTimer* timer_ = nullptr;
  bool loading_ = false;
};

// "Control": how the machine is reached.
class TControlPage : public TConfigPage {
public:
  TControlPage();
  void Load(const TProperties& p) override;
  void Save(TProperties& p) const override;

private:
  void UpdatePing();
  void OnPing();

  QLineEdit* host_ = nullptr;
  QPushButton* ping_ = nullptr;
  QLineEdit* filePath_ = nullptr;
  QComboBox* driveLetter_ = nullptr;
  std::string loadedDriveLetter_;
  QLineEdit* remoteAccess_ = nullptr;
  QSpinBox* sendPause_ = nullptr;
  QLineEdit* workgroup_ = nullptr;
  QCheckBox* mapNetworkDrive_ = nullptr;
};

// "Broadcast": the protocol level and the machine's first broadcast text.
class TBroadcastPage : public TConfigPage {
  Q_OBJECT
public:
  TBroadcastPage();
  void Load(const TProperties& p) override;
  void Save(TProperties& p) const override;
  void ShowText(const QString& text);

signals:
  // "Clear" was pressed.
  void ClearRequested();

private:
  QLineEdit* maxProtocol_ = nullptr;
  QSpinBox* useProtocol_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
};

// "Loading": the prepare program and the robot's output signals.
class TLoadingPage : public TConfigPage {
  Q_OBJECT
public:
  TLoadingPage();
  void Load(const TProperties& p) override;
  void Save(TProperties& p) const override;
  // The prepare program in its macro directory; the directory shown gets its closing
  // backslash.
  QString PrepareProgram();

signals:
  // "Run Program" was pressed.
  void RunRequested();

private:
  QLineEdit* prepare_ = nullptr;
  QLineEdit* macroPath_ = nullptr;
  QSpinBox* accessOk_ = nullptr;
  QSpinBox* armInMachine_ = nullptr;
  QSpinBox* badPalletClamp_ = nullptr;
};

// "Options": the unit's switches and its own picture.
class TOptionsPage : public TConfigPage {
public:
  // `rotaryTable`: the indexer library is loaded (without it the rotary table stays off).
  explicit TOptionsPage(bool rotaryTable);
  void Load(const TProperties& p) override;
  void Save(TProperties& p) const override;

private:
  const bool rotaryTable_;
  QCheckBox* unloadLastPallet_ = nullptr;
  QCheckBox* uploadPrograms_ = nullptr;
  QCheckBox* rotaryControl_ = nullptr;
  QCheckBox* assumeError_ = nullptr;
  QCheckBox* prepareAndWait_ = nullptr;
  QCheckBox* stressTest_ = nullptr;
  QLineEdit* customImage_ = nullptr;
};

// "PMDC": the MDC listener and which events it is sent, with their codes and parameters.
class TPmdcPage : public TConfigPage {
public:
  TPmdcPage();
  void Load(const TProperties& p) override;
  void Save(TProperties& p) const override;

private:
  void UpdateEnabling();

  QCheckBox* link_ = nullptr;
  QLineEdit* host_ = nullptr;
  QLineEdit* port_ = nullptr;
  std::array<QCheckBox*, 10> switches_{};
  std::array<QLineEdit*, 18> codes_{};
  std::array<QComboBox*, 5> params_{};
  std::array<std::string, 5> loadedParams_{};
};

}  // namespace zv::ui
