// TwinImages: the image store. It holds the pictures the map item and the compact view draw
// (machine models, the light tower, signs, icons, the default chuck) and the unit picture the
// cell controller shows. It is a form that is never shown; its picture components are labels
// named as the windows know them (img240, imgRedOn, ...).
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace zv::ui {

// The pictures of the store, by their file under ":/zorvane/images".
enum class TPicture {
  Model240,
  Model390,
  Model440,
  Model690,
  LightsOff,
  RedOn,
  GreenOn,
  YellowOn,
  Pole,
  NotConfigured,
  StressTest,
  StatusIcon,
  CommunicationIcon,
  AbortIcon,
  RestartIcon,
  PowerIcon,
  AlarmsIcon,
  PropertiesIcon,
  HelpIcon,
  DefaultChuck
};

// The resource path of a picture (":/zorvane/images/model240.svg").
QString PicturePath(TPicture picture);
// The picture at its own size, or drawn at `size` (sharp at any size: the pictures are SVG).
QPixmap Picture(TPicture picture, QSize size = {});
// The machine model's picture: 0 "240", 1 "390", 2 "440", 3 "690" (others: "240").
TPicture ModelPicture(int model);

class TwinImages : public QWidget {
  Q_OBJECT
public:
  TwinImages();
  ~TwinImages() override;

  // The "240" picture as the unit picture of the cell controller (212 x 180, hint, hand
  // cursor). The store owns it: the host shows it but neither reparents nor deletes it.
  QLabel* UnitImage() const { return img240_; }
  // A picture component by its name ("img690", "imgLightsOff", ...); null for other names.
  QLabel* Component(const QString& name) const;

private:
  QLabel* AddComponent(const char* name, TPicture picture);
  QLabel* img240_ = nullptr;
};

}  // namespace zv::ui
