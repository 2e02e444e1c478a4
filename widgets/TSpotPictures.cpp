#include "widgets/TSpotPictures.h"

#include <cmath>

namespace kelvara {

std::optional<qreal> PictureScale(const QPainter& p) {
  const QTransform t = p.deviceTransform();
  if (t.type() > QTransform::TxScale || t.m11() != t.m22() || t.m11() <= 0) return std::nullopt;
  if (t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy())) return std::nullopt;
  return t.m11();
}

bool TSpotPicturesBase::Matches(QSize size, qreal dpr, int count) const {
  return size == size_ && dpr == dpr_ && count == count_;
}

void TSpotPicturesBase::DrawUnlit(QPainter& p) const { p.drawImage(QPointF(0, 0), images_[spUnlit]); }

void TSpotPicturesBase::DrawSpan(QPainter& p, TSpotPicture picture, const QRect& r) const {
  const QImage& from = images_[picture];
  // A filled rectangle covers the device pixels between its rounded edges (as the raster
  // engine rounds them), so the copy takes exactly those.
  const QRect device = QRect(QPoint(qRound(r.left() * dpr_), qRound(r.top() * dpr_)),
                             QPoint(qRound((r.left() + r.width()) * dpr_) - 1, qRound((r.top() + r.height()) * dpr_) - 1))
                           .intersected(from.rect());
  if (device.isEmpty()) return;
  p.drawImage(QRectF(device.x() / dpr_, device.y() / dpr_, device.width() / dpr_, device.height() / dpr_), from,
              QRectF(device));
}

}  // namespace kelvara
