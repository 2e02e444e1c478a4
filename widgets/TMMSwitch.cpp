/*
 * Draws a rotary selector and turns mouse presses and drags into a selected position. The static
 * functions work only from a State and a widget size, so drawing and hit-testing share one
 * geometry: AngleOf spreads the positions over an arc, Polar turns an angle into a point measured
 * clockwise from the top, and PositionAt inverts that mapping. The widget builds its State from
 * the range control's value and passes it to these functions. A left press sets dragging_, and
 * each press or move then selects through SelectAt until EndPress clears it.
 */
#include "widgets/TMMSwitch.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// Proportions of the dial, as fractions of the plate's radius R:
//   lamps on a ring at 0.80 R, each 0.09 R in radius;
//   the knob 0.56 R in radius; the focus ring on the plate's rim.
constexpr qreal kLampRing = 0.80;
constexpr qreal kLampRadius = 0.09;
constexpr qreal kKnobRadius = 0.56;
constexpr qreal kPi = 3.14159265358979323846;

QPointF Centre(QSize size) { return QPointF(size.width() / 2.0, size.height() / 2.0); }
// Half the shorter side, less one pixel so the rim's stroke stays inside the widget, but never
// below 4; for the 52x52 size hint this gives 25.
qreal PlateRadius(QSize size) { return std::max(4.0, std::min(size.width(), size.height()) / 2.0 - 1); }

// The lamps spread 60 degrees apart, over three quarters of a turn at most.
qreal Sweep(int positions) { return positions <= 1 ? 0.0 : std::min(270.0, 60.0 * (positions - 1)); }

// Zero degrees points up, and positive angles turn clockwise because screen y grows downward,
// hence -cos for y; for example, 90 degrees gives c + (radius, 0), to the right of the centre.
QPointF Polar(QPointF c, qreal radius, qreal degrees) {
  const qreal a = degrees * kPi / 180;
  return c + QPointF(radius * std::sin(a), -radius * std::cos(a));
}

}  // namespace

// The range 0..1 gives two positions until SetPositions changes it.
TMMSwitch::TMMSwitch(QWidget* parent) : TMMRangeControl(parent, 0, 1) {
  look_.face = QColor(0x1a, 0x1a, 0x1c);
  look_.knob = QColor(0xc0, 0xc3, 0xc7);
  look_.mark = QColor(0x00, 0xe5, 0xff);
  look_.focus = QColor(0x00, 0xe5, 0xff);
  resize(sizeHint());
}

void TMMSwitch::SetPositions(int v) {
  v = std::max(1, v);
  // Positions are stored as the range 0..v-1, so a request of 0 or less still leaves one position,
  // at index 0.
  if (v != Positions()) SetRange(0, v - 1);
}

TMMSwitch::State TMMSwitch::CurrentState() const {
  State s;
  s.positions = Positions();
  s.position = Value();
  s.focused = hasFocus();
  s.enabled = isEnabled();
  return s;
}

// The lamps are evenly spaced and centred on the top; with 4 positions the sweep is 180 and the
// angles are -90, -30, 30 and 90; with 6 positions the sweep is capped at 270, giving steps of 54.
qreal TMMSwitch::AngleOf(int positions, int position) {
  if (positions <= 1) return 0;
  const qreal sweep = Sweep(positions);
  return -sweep / 2 + position * sweep / (positions - 1);
}

QPointF TMMSwitch::LampCentre(const State& s, QSize size, int position) {
  return Polar(Centre(size), PlateRadius(size) * kLampRing, AngleOf(s.positions, position));
}

int TMMSwitch::PositionAt(const State& s, QSize size, QPointF at) {
  const QPointF d = at - Centre(size);
  // Points within 15% of the plate radius from the centre have no usable direction, so a press
  // there leaves the position unchanged.
  if (std::hypot(d.x(), d.y()) < 0.15 * PlateRadius(size)) return -1;
  if (s.positions <= 1) return 0;
  // atan2(x, -y) measures clockwise from the top in the range -180..180, the same convention Polar
  // uses.
  const qreal degrees = std::atan2(d.x(), -d.y()) * 180 / kPi;
  const qreal sweep = Sweep(s.positions);
  const qreal step = sweep / (s.positions - 1);
  // Shifting by half the sweep puts position 0 at zero, and the value is then rounded to the
  // nearest step; with 4 positions, 45 degrees gives (45+90)/60 = 2.25, which rounds to 2.
  // Directions outside the arc clamp to the end lamps, so 180 gives 5, clamped to 3.
  return std::clamp(static_cast<int>(std::lround((degrees + sweep / 2) / step)), 0, s.positions - 1);
}

QImage TMMSwitch::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The opacity applies to everything painted after it, so the whole disabled control is drawn at
  // half strength.
  if (!s.enabled) p.setOpacity(0.5);
  const QPointF c = Centre(size);
  const qreal r = PlateRadius(size);

  // The dial plate: dark, a shade lighter towards the top left, with a thin rim.
  QRadialGradient plate(c - QPointF(r * 0.3, r * 0.4), r * 1.3);
  plate.setColorAt(0.0, look.face.lighter(160));
  plate.setColorAt(1.0, look.face);
  p.setPen(Qt::NoPen);
  p.setBrush(plate);
  p.drawEllipse(c, r, r);
  // The rim is at least 1.5 pixels wide and is drawn at r - rim/2, so its stroke ends at the
  // plate's edge.
  const qreal rim = std::max(1.5, r * 0.06);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(s.focused ? look.focus : look.face.lighter(220), rim));
  p.drawEllipse(c, r - rim / 2, r - rim / 2);

  // Lamps: the selected one lit with a glow, the others dim.
  const qreal lampRadius = std::max(1.5, r * kLampRadius);
  for (int i = 0; i < s.positions; ++i) {
    const QPointF at = LampCentre(s, size, i);
    if (i == s.position) {
      // The halo, 2.6 lamp radii wide, fades from 55% alpha to transparent; it is painted before
      // the lamp itself so the lamp sits on top.
      QRadialGradient glow(at, lampRadius * 2.6);
      QColor halo = look.mark;
      halo.setAlphaF(0.55);
      glow.setColorAt(0.0, halo);
      halo.setAlphaF(0.0);
      glow.setColorAt(1.0, halo);
      p.setBrush(glow);
      p.setPen(Qt::NoPen);
      p.drawEllipse(at, lampRadius * 2.6, lampRadius * 2.6);
      QRadialGradient lit(at, lampRadius);
      lit.setColorAt(0.0, look.mark.lighter(160));
      lit.setColorAt(0.6, look.mark);
      lit.setColorAt(1.0, look.mark);
      p.setBrush(lit);
    } else {
      QColor dim = look.mark;
      // Unselected lamps use the mark colour at 22% alpha.
      dim.setAlphaF(0.22);
      p.setBrush(dim);
    }
    p.setPen(Qt::NoPen);
    p.drawEllipse(at, lampRadius, lampRadius);
  }

  // The knob: turned aluminium (a conical sheen), a bevel lit from above, a shadow.
  const qreal k = r * kKnobRadius;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 130));
  // The shadow is offset down by 8% of the knob radius and is 4% larger, so it shows mostly below
  // the knob.
  p.drawEllipse(c + QPointF(0, k * 0.08), k * 1.04, k * 1.04);
  QConicalGradient sheen(c, 90);
  // The nine stops alternate lighter and darker around the circle from the top, giving four bright
  // and four dark sectors.
  for (int i = 0; i <= 8; ++i) sheen.setColorAt(i / 8.0, i % 2 == 0 ? look.knob.lighter(135) : look.knob.darker(135));
  p.setBrush(sheen);
  p.drawEllipse(c, k, k);
  QLinearGradient bevel(c - QPointF(0, k), c + QPointF(0, k));
  bevel.setColorAt(0.0, look.knob.lighter(170));
  bevel.setColorAt(1.0, look.knob.darker(260));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QBrush(bevel), std::max(1.0, k * 0.1)));
  p.drawEllipse(c, k * 0.95, k * 0.95);

  // The pointer towards the selected lamp.
  const qreal angle = AngleOf(s.positions, s.position);
  const qreal width = std::max(2.0, k * 0.16);
  const QPointF from = Polar(c, k * 0.35, angle), to = Polar(c, k * 0.86, angle);
  // A wider dark line is painted first and the mark-coloured line over it, which leaves a dark
  // outline around the pointer.
  p.setPen(QPen(look.knob.darker(300), width + 1.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(from, to);
  p.setPen(QPen(look.mark, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(from, to);
  return img;
}

void TMMSwitch::SelectAt(QPointF at) {
  const int i = PositionAt(CurrentState(), size(), at);
  // PositionAt returns -1 for the centre dead zone, and that case selects nothing.
  if (i >= 0) SetValue(i);
}

void TMMSwitch::mousePressEvent(QMouseEvent* e) {
  // Other buttons go to the base class and do not start a drag.
  if (e->button() != Qt::LeftButton) {
    TMMRangeControl::mousePressEvent(e);
    return;
  }
  dragging_ = true;
  SelectAt(e->position());
  e->accept();
}

void TMMSwitch::mouseMoveEvent(QMouseEvent* e) {
  // Moves without a left press that is still held are ignored.
  if (!dragging_) return;
  SelectAt(e->position());
  e->accept();
}

}  // namespace kelvara
