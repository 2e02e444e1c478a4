#include "widgets/TMMPosition.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <cmath>

#include "widgets/TMMBitmapSlider.h"

namespace kelvara {

namespace {

// Layout (cap centre travels between the two inner marks):
//
//   |<m>|<cap/2>|============ groove ============|<cap/2>|<m>|
constexpr qreal kMargin = 1;

// Even, so that the index groove lies in the middle of the cap.
qreal CapLength(QSize size) { return 2 * std::clamp(std::round(size.height() * 0.3), 3.0, 7.0); }

qreal Travel(QSize size) { return std::max(0.0, size.width() - 2 * kMargin - CapLength(size)); }

double Fraction(const TMMPosition::State& s, int v) {
  const double range = double(s.maxValue) - s.minValue;
  return range > 0 ? (double(v) - s.minValue) / range : 0.0;
}

// x of the cap centre at a value; the cap's edges lie on whole pixels.
qreal CentreAt(const TMMPosition::State& s, QSize size, int v) {
  return std::round(kMargin + Fraction(s, v) * Travel(size)) + CapLength(size) / 2;
}

}  // namespace

TMMPosition::TMMPosition(QWidget* parent) : TMMRangeControl(parent, 0, 100) {
  look_.track = QColor(0x10, 0x10, 0x10);
  look_.progress = QColor(0x00, 0xc8, 0xe0);
  look_.thumb = QColor(0xc8, 0xcb, 0xcf);
  look_.thumbEdge = QColor(0x30, 0x30, 0x30);
  look_.focus = QColor(0x00, 0xe5, 0xff);
  resize(sizeHint());
}

TMMPosition::State TMMPosition::CurrentState() const { return RangeState<State>(); }

QRectF TMMPosition::ThumbRect(const State& s, QSize size) {
  const qreal cap = CapLength(size);
  return QRectF(CentreAt(s, size, s.position) - cap / 2, 1, cap, size.height() - 2);
}

int TMMPosition::ValueAt(const State& s, QSize size, qreal x) {
  const qreal travel = Travel(size);
  if (travel <= 0 || s.maxValue <= s.minValue) return s.minValue;
  const double f = std::clamp((x - kMargin - CapLength(size) / 2) / travel, 0.0, 1.0);
  return static_cast<int>(std::llround(s.minValue + f * (double(s.maxValue) - s.minValue)));
}

QImage TMMPosition::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  const qreal h = size.height();
  const qreal grooveHeight = std::max(4.0, std::round(h / 4));
  const qreal top = std::round((h - grooveHeight) / 2);
  const qreal from = CentreAt(s, size, s.minValue) - 2, to = CentreAt(s, size, s.maxValue) + 2;
  const QRectF groove(from, top, to - from, grooveHeight);
  const qreal radius = grooveHeight / 2;

  // The groove, sunk into the panel.
  QLinearGradient g(groove.topLeft(), groove.bottomLeft());
  g.setColorAt(0.0, TMMBitmapSlider::Mix(look.track, Qt::black, 0.6));
  g.setColorAt(0.5, look.track);
  g.setColorAt(1.0, TMMBitmapSlider::Mix(look.track, Qt::white, 0.12));
  p.setPen(QPen(TMMBitmapSlider::Mix(look.track, Qt::white, 0.22), 1));
  p.setBrush(g);
  p.drawRoundedRect(groove.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

  // What has been played lights up, brightest along its middle.
  const qreal centre = CentreAt(s, size, s.position);
  if (s.enabled && centre > from + 1) {
    QColor c = look.progress;
    QLinearGradient lit(groove.topLeft(), groove.bottomLeft());
    lit.setColorAt(0.0, c.darker(160));
    lit.setColorAt(0.45, c.lighter(125));
    lit.setColorAt(1.0, c.darker(140));
    p.setPen(Qt::NoPen);
    p.setBrush(lit);
    p.drawRoundedRect(QRectF(from + 1, top + 1, centre - from - 1, grooveHeight - 2), radius - 1, radius - 1);
  }
  p.setRenderHint(QPainter::Antialiasing, false);

  const QRectF cap = ThumbRect(s, size);
  p.fillRect(cap.translated(1, 0).adjusted(0, 1, 1, -1), QColor(0, 0, 0, 110));
  TMMBitmapSlider::PaintThumb(p, cap, Qt::Horizontal, look.thumb, look.thumbEdge,
                              s.focused ? look.focus : look.thumb.darker(260), s.enabled);
  return img;
}

void TMMPosition::UserSetValue(int v) {
  const int before = Value();
  SetValue(v);
  if (Value() == before) return;
  if (dragging_)
    FireTrack();
  else
    FireTrackEnd();
}

void TMMPosition::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || dragging_) {
    TMMRangeControl::mousePressEvent(e);
    return;
  }
  const State s = CurrentState();
  const QRectF cap = ThumbRect(s, size());
  const qreal x = e->position().x();
  dragging_ = true;
  FireTrack();
  if (!dragging_) return;  // the handler ended the drag (disabled or hid the slider)
  // Pressed beside the cap: the cap jumps under the pointer first.
  if (!cap.adjusted(-1, 0, 1, 0).contains(QPointF(x, cap.center().y()))) UserSetValue(ValueAt(s, size(), x));
  // From here the cap follows the pointer's movement from the press.
  AnchorDrag(x);
  e->accept();
}

void TMMPosition::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const qreal travel = Travel(size());
  if (travel > 0) UserSetValue(DraggedValue(e->position().x(), (double(MaxValue()) - MinValue()) / travel));
  ShowValueAt(e);
  e->accept();
}

void TMMPosition::EndPress() {
  if (!dragging_) return;
  dragging_ = false;
  FireTrackEnd();
}

}  // namespace kelvara
