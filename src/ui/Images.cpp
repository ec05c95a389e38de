/*
 * Draws the store's SVG pictures into pixmaps and keeps them in Qt's pixmap cache, one entry per
 * picture and requested size. PicturePath maps a picture to its resource, Picture renders it, and
 * ModelPicture picks a model's picture. TwinImages builds a hidden widget holding a label for each
 * model and each light-tower picture, named so Component can find it. The "240" label is also
 * sized, given a hint and a hand cursor as the unit picture.
 */
#include "ui/Images.h"

#include <QIcon>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <array>
#include <utility>

namespace zv::ui {

namespace {

// A picture missing from this table gets an empty path, so Picture answers a null pixmap for it.
constexpr std::array<std::pair<TPicture, const char*>, 20> kFiles{{
    {TPicture::Model240, "model240"},
    {TPicture::Model390, "model390"},
    {TPicture::Model440, "model440"},
    {TPicture::Model690, "model690"},
    {TPicture::LightsOff, "tower-off"},
    {TPicture::RedOn, "tower-red"},
    {TPicture::GreenOn, "tower-green"},
    {TPicture::YellowOn, "tower-yellow"},
    {TPicture::Pole, "pole"},
    {TPicture::NotConfigured, "sign-not-configured"},
    {TPicture::StressTest, "sign-stress-test"},
    {TPicture::StatusIcon, "icon-status"},
    {TPicture::CommunicationIcon, "icon-communication"},
    {TPicture::AbortIcon, "icon-abort"},
    {TPicture::RestartIcon, "icon-restart"},
    {TPicture::PowerIcon, "icon-power"},
    {TPicture::AlarmsIcon, "icon-alarms"},
    {TPicture::PropertiesIcon, "icon-properties"},
    {TPicture::HelpIcon, "icon-help"},
    {TPicture::DefaultChuck, "chuck-default"},
}};

constexpr QSize kUnitImageSize{212, 180};

}  // namespace

QString PicturePath(TPicture picture) {
  for (const auto& [p, file] : kFiles)
    if (p == picture) return QStringLiteral(":/zorvane/images/%1.svg").arg(QLatin1String(file));
  return {};
}

// The key uses the requested size, so the default QSize() gives, for Pole, "zorvane:8:-1x-1", and
// every default-size call shares that one entry.
QPixmap Picture(TPicture picture, QSize size) {
  // Windows redraw their pictures on every tick: each is drawn once per size and then taken
  // from Qt's pixmap cache.
  const QString key = QStringLiteral("zorvane:%1:%2x%3")
                          .arg(static_cast<int>(picture))
                          .arg(size.width())
                          .arg(size.height());
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  QSvgRenderer renderer(PicturePath(picture));
  // An unknown path or a bad file yields a null pixmap that is not cached, so it is tried again on
  // each call.
  if (!renderer.isValid()) return {};
  if (size.isEmpty()) size = renderer.defaultSize();
  pixmap = QPixmap(size);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    renderer.render(&painter);
  }
  // The cache may evict the entry; the next call then draws it again.
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

TPicture ModelPicture(int model) {
  switch (model) {
    case 1: return TPicture::Model390;
    case 2: return TPicture::Model440;
    case 3: return TPicture::Model690;
    default: return TPicture::Model240;
  }
}

TwinImages::TwinImages() {
  setObjectName("TwinImages");
  img240_ = AddComponent("img240", TPicture::Model240);
  AddComponent("img390", TPicture::Model390);
  AddComponent("img440", TPicture::Model440);
  AddComponent("img690", TPicture::Model690);
  AddComponent("imgLightsOff", TPicture::LightsOff);
  AddComponent("imgRedOn", TPicture::RedOn);
  AddComponent("imgGreenOn", TPicture::GreenOn);
  AddComponent("imgYellowOn", TPicture::YellowOn);
  // The label first got the picture at its own size; it is redrawn at exactly 212 x 180, so the
  // scaled label shows it unresampled.
  img240_->setFixedSize(kUnitImageSize);
  img240_->setScaledContents(true);
  img240_->setPixmap(Picture(TPicture::Model240, kUnitImageSize));
  img240_->setToolTip(QStringLiteral("Click for options..."));
  img240_->setCursor(Qt::PointingHandCursor);
}

TwinImages::~TwinImages() = default;

// Each label is a child of the store, which deletes it, and its object name is what Component
// looks for.
QLabel* TwinImages::AddComponent(const char* name, TPicture picture) {
  auto* label = new QLabel(this);
  label->setObjectName(QLatin1String(name));
  label->setPixmap(Picture(picture));
  return label;
}

QLabel* TwinImages::Component(const QString& name) const {
  // Only direct children are searched; every label AddComponent makes is one.
  return findChild<QLabel*>(name, Qt::FindDirectChildrenOnly);
}

}  // namespace zv::ui
