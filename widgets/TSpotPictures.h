#pragma once
// The pictures behind a display of spots (the analyzer's bars, the level meter's row):
// one with every spot unlit, one with every spot lit (and, where a control paints lit
// spots over unlit ones, one of that), each over the background and whatever else stays
// the same from frame to frame (grid, scales). A frame is the unlit picture with the
// spans of lit spots copied in from the lit one:
//
//   unlit picture         lit picture          frame
//   |  .  .  .  .  |      |  #  #  #  #  |     |  .  .  .  .  |
//   |  .  .  .  .  |  +   |  #  #  #  #  |  =  |  .  .  #  .  |   (one copy per lit
//   |  .  .  .  .  |      |  #  #  #  #  |     |  #  .  #  .  |    span of a bar)
//   |  .  .  .  .  |      |  #  #  #  #  |     |  #  #  #  .  |
//
// That gives the pixels of painting every spot anew, as long as the spans of different
// bars do not overlap, for one copy of the control's area and a few small ones.
//
// The owner describes everything its pictures depend on besides size and pixel ratio as
// a Look (a type with ==); the pictures are painted again when the look, the size or
// the pixel ratio differ from those they were painted for. They are opaque (RGB32, the
// format of the usual window surface), so text in them is rendered as it would be on
// the window.
//
// Main thread only.

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <optional>

namespace kelvara {

// The pixel ratio at which pictures for painting through `p` must be made: the scale of
// its device transform (the device-pixel ratio, or the ratio of an image the control is
// rendered into). None when the transform does more than scale equally in both
// directions, or when it puts the control's origin between device pixels (possible at
// a fractional scale factor): the spots are then rounded to device pixels where they
// lie, which a picture made at the origin does not reproduce, and the control paints
// them anew.
std::optional<qreal> PictureScale(const QPainter& p);

// Which picture: every spot unlit, every spot lit, lit spots painted over unlit ones.
enum TSpotPicture { spUnlit, spLit, spLitOverUnlit };

class TSpotPicturesBase {
public:
  // The unlit picture at the origin of `p`, which paints the owner at the pixel ratio
  // the pictures were made for.
  void DrawUnlit(QPainter& p) const;
  // Copies from a picture exactly the device pixels that filling the logical
  // rectangle `r` covers.
  void DrawSpan(QPainter& p, TSpotPicture picture, const QRect& r) const;

protected:
  bool Matches(QSize size, qreal dpr, int count) const;
  // Paints the first `count` pictures through `paint(painter, picture)`.
  template <typename Paint>
  void Repaint(QSize size, qreal dpr, int count, Paint&& paint) {
    for (int i = 0; i < 3; ++i) {
      QImage& img = images_[i];
      if (i >= count) {
        img = QImage();
        continue;
      }
      img = QImage((QSizeF(size) * dpr).toSize().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
      img.setDevicePixelRatio(dpr);
      QPainter q(&img);
      paint(q, TSpotPicture(i));
    }
    size_ = size;
    dpr_ = dpr;
    count_ = count;
  }

private:
  QImage images_[3];
  QSize size_;
  qreal dpr_ = 0;
  int count_ = 0;
};

template <typename Look>
class TSpotPictures : public TSpotPicturesBase {
public:
  // Paints the first `count` pictures (spUnlit, spLit, spLitOverUnlit) again through
  // `paint(painter, picture)` unless they are up to date for this look, size and pixel
  // ratio.
  template <typename Paint>
  void Prepare(const Look& look, QSize size, qreal dpr, int count, Paint&& paint) {
    if (look_ && *look_ == look && Matches(size, dpr, count)) return;
    Repaint(size, dpr, count, paint);
    look_ = look;
  }

private:
  std::optional<Look> look_;
};

}  // namespace kelvara
