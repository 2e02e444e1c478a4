/*
 * Draws and drives the transport key. Render is static and depends only on a State, a size, a
 * device pixel ratio and a Look, while RenderNow feeds it the widget's current state. The setters
 * change glyph_, down_ or held_ and call Invalidate only on a real change. Mouse events keep the
 * press in tracking_ and held_. A left release inside the rect, or Space, Return or Enter, calls
 * FireClick.
 */
#include "widgets/TMMBitmapButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// Mixes a colour towards grey: the flat look of a disabled key.
QColor Muted(const QColor& c) {
  // The result is one third the colour and two thirds its grey, with qGray = (11r+16g+5b)/32. For
  // red (255,0,0) the grey is 87, giving (143,58,58).
  const int grey = qGray(c.rgb());
  return QColor((c.red() + 2 * grey) / 3, (c.green() + 2 * grey) / 3, (c.blue() + 2 * grey) / 3);
}

void DrawGlyph(QPainter& p, TMMButtonGlyph glyph, const QRectF& box, const QColor& c) {
  // Every shape is placed as a fraction of g, the side of the square glyph box, so glyphs scale
  // with the key.
  const qreal x = box.x(), y = box.y(), g = box.width();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  auto triangle = [&](QPointF a, QPointF b, QPointF d) { p.drawPolygon(QPolygonF({a, b, d})); };
  switch (glyph) {
    case bgBlank:
      break;
    case bgPlay:
      triangle({x + 0.16 * g, y}, {x + 0.16 * g, y + g}, {x + 0.96 * g, y + g / 2});
      break;
    case bgPause:
      p.drawRect(QRectF(x + 0.14 * g, y, 0.26 * g, g));
      p.drawRect(QRectF(x + 0.60 * g, y, 0.26 * g, g));
      break;
    case bgStop:
      p.drawRect(QRectF(x + 0.07 * g, y + 0.07 * g, 0.86 * g, 0.86 * g));
      break;
    case bgEject:
      // The eject triangle's base lies at 0.60g, with its apex near the top; the bar runs from
      // 0.76g to 0.96g.
      triangle({x, y + 0.60 * g}, {x + g, y + 0.60 * g}, {x + g / 2, y + 0.02 * g});
      p.drawRect(QRectF(x, y + 0.76 * g, g, 0.2 * g));
      break;
    case bgRecord:
      p.drawEllipse(box.center(), 0.44 * g, 0.44 * g);
      break;
    case bgForward:
      triangle({x, y + 0.1 * g}, {x, y + 0.9 * g}, {x + 0.5 * g, y + 0.5 * g});
      triangle({x + 0.5 * g, y + 0.1 * g}, {x + 0.5 * g, y + 0.9 * g}, {x + g, y + 0.5 * g});
      break;
    case bgBackward:
      triangle({x + g, y + 0.1 * g}, {x + g, y + 0.9 * g}, {x + 0.5 * g, y + 0.5 * g});
      triangle({x + 0.5 * g, y + 0.1 * g}, {x + 0.5 * g, y + 0.9 * g}, {x, y + 0.5 * g});
      break;
    case bgLoop: {
      // A ring running clockwise from the upper left round to the left, where an
      // arrow head points on up.
      const QPointF c0 = box.center();
      const qreal r = 0.36 * g;
      // The pen is at least one pixel wide, so the ring still shows on a small key.
      const qreal w = std::max(1.0, 0.15 * g);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(c, w, Qt::SolidLine, Qt::FlatCap));
      // Qt angles run in sixteenths of a degree, counterclockwise from three o'clock. Starting at
      // 125° and sweeping -305° clockwise ends at 180°, the left point of the ring.
      p.drawArc(QRectF(c0.x() - r, c0.y() - r, 2 * r, 2 * r), 125 * 16, -305 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      const qreal a = std::max(1.5, 0.2 * g);
      // The head's half-width a is at least 1.5 pixels. Its base sits just below the centre across
      // the ring's left point, and its tip lies 1.15a above.
      triangle({c0.x() - r - a, c0.y() + 0.05 * g}, {c0.x() - r + a, c0.y() + 0.05 * g}, {c0.x() - r, c0.y() - 1.15 * a});
      break;
    }
  }
}

}  // namespace

TMMBitmapButton::TMMBitmapButton(QWidget* parent) : TMMControl(parent) {
  // Strong focus lets both Tab and a click give the key the focus that Space and Return need.
  setFocusPolicy(Qt::StrongFocus);
  resize(sizeHint());
}

// The delegated constructor sets focus and size first; the glyph is then stored directly.
TMMBitmapButton::TMMBitmapButton(TMMButtonGlyph glyph, QWidget* parent) : TMMBitmapButton(parent) { glyph_ = glyph; }

void TMMBitmapButton::SetGlyph(TMMButtonGlyph v) {
  if (v == glyph_) return;
  glyph_ = v;
  Invalidate();
}

void TMMBitmapButton::SetDown(bool v) {
  if (v == down_) return;
  down_ = v;
  Invalidate();
}

TMMBitmapButton::State TMMBitmapButton::CurrentState() const {
  // pressed joins the latched down_ and the mouse hold: a key not Down but held by the mouse draws
  // pressed.
  return State{glyph_, down_ || held_, isEnabled(), hasFocus()};
}

QRectF TMMBitmapButton::GlyphBox(QSize size) {
  // The glyph side is 44% of the shorter side, rounded and at least 2. For the 36x26 hint, 26*0.44
  // = 11.44 gives 11, and the box sits at (13, 8) because std::round takes 12.5 and 7.5 up.
  const qreal g = std::max(2.0, std::round(std::min(size.width(), size.height()) * 0.44));
  return QRectF(std::round((size.width() - g) / 2), std::round((size.height() - g) / 2), g, g);
}

QImage TMMBitmapButton::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the one-pixel outline on pixel centres.
  const QRectF outer = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = std::min(size.width(), size.height()) * 0.16;
  const QColor face = s.enabled ? look.face : Muted(look.face);
  // A disabled key's rim is muted and then darkened further.
  const QColor edge = s.enabled ? look.edge : Muted(look.edge).darker(130);

  // The well the key sits in, then the key with its silver rim.
  p.setPen(QPen(QColor(0, 0, 0, 200), 1));
  p.setBrush(QColor(8, 8, 10));
  p.drawRoundedRect(outer, radius, radius);
  const QRectF key = outer.adjusted(1, 1, -1, -1);
  QLinearGradient grad(key.topLeft(), key.bottomLeft());
  // The pressed gradient is darkest at the top, the raised one lightest there, so the key reads as
  // sunk or standing.
  if (s.pressed) {
    grad.setColorAt(0, face.darker(240));
    grad.setColorAt(0.4, face.darker(175));
    grad.setColorAt(1, face.darker(135));
  } else {
    grad.setColorAt(0, face.lighter(150));
    grad.setColorAt(0.45, face);
    grad.setColorAt(1, face.darker(150));
  }
  p.setPen(QPen(s.pressed ? edge.darker(140) : edge, 1));
  p.setBrush(grad);
  p.drawRoundedRect(key, radius * 0.85, radius * 0.85);
  // A pressed key lies in shadow at its top edge; a raised one catches the light there.
  const QRectF lip = key.adjusted(1.5, 1.5, -1.5, -1.5);
  p.setPen(QPen(s.pressed ? QColor(0, 0, 0, 120) : QColor(255, 255, 255, 70), 1));
  p.drawLine(QPointF(lip.left() + radius * 0.5, lip.top()), QPointF(lip.right() - radius * 0.5, lip.top()));

  QColor glyph = s.enabled ? look.glyph : Muted(look.glyph);
  if (!s.enabled) glyph.setAlpha(110);
  QRectF box = GlyphBox(size);
  // Shifting the pressed glyph one pixel down makes it look pushed in.
  if (s.pressed) box.translate(0, 1);
  // Glow and shadow are drawn only for an enabled key with a glyph, so a disabled key shows just
  // its faded glyph.
  if (s.enabled && s.glyph != bgBlank) {
    if (s.pressed) {
      // A key that is in glows around its glyph, like a lit transport key.
      QColor glow = glyph;
      glow.setAlpha(45);
      // Four faint copies, each offset one pixel, form a halo around the glyph.
      for (const QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
        DrawGlyph(p, s.glyph, box.translated(d), glow);
    } else {
      // The glyph is printed on the key: a dark shadow line beneath it.
      DrawGlyph(p, s.glyph, box.translated(0, 1), QColor(0, 0, 0, 110));
    }
  }
  // The glyph itself is drawn last, over its shadow or glow; for bgBlank nothing is drawn.
  DrawGlyph(p, s.glyph, box, glyph);

  if (s.focused) {
    p.setPen(QPen(look.focus, 1));
    p.setBrush(Qt::NoBrush);
    // The focus ring is drawn two pixels inside the key's rim.
    p.drawRoundedRect(key.adjusted(2, 2, -2, -2), radius * 0.6, radius * 0.6);
  }
  return img;
}

void TMMBitmapButton::SetHeld(bool v) {
  if (v == held_) return;
  held_ = v;
  Invalidate();
}

void TMMBitmapButton::mousePressEvent(QMouseEvent* e) {
  // Only the left button drives the key; other buttons are passed to the base class.
  if (e->button() != Qt::LeftButton) return TMMControl::mousePressEvent(e);
  tracking_ = true;
  // tracking_ lasts until the release even if the pointer leaves; held_ alone follows the pointer.
  SetHeld(true);
}

void TMMBitmapButton::mouseMoveEvent(QMouseEvent* e) {
  // Dragging out of the key draws it raised, and dragging back in draws it pressed again. Without
  // tracking_, moves are ignored.
  if (tracking_) SetHeld(rect().contains(e->position().toPoint()));
}

void TMMBitmapButton::mouseReleaseEvent(QMouseEvent* e) {
  // A release that did not start with a left press on this key goes to the base class.
  if (e->button() != Qt::LeftButton || !tracking_) return TMMControl::mouseReleaseEvent(e);
  // Whether this is a click is decided before the state is reset; FireClick comes last, after
  // tracking_ and held_ are cleared.
  const bool click = rect().contains(e->position().toPoint());
  tracking_ = false;
  SetHeld(false);
  if (click) FireClick();
}

void TMMBitmapButton::keyPressEvent(QKeyEvent* e) {
  // Auto-repeat is ignored, so holding Space fires once; a key fires on press, not on release.
  if (!e->isAutoRepeat() && (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    FireClick();
    return;
  }
  TMMControl::keyPressEvent(e);
}

void TMMBitmapButton::changeEvent(QEvent* e) {
  // A key disabled while held springs back and will not click.
  if (e->type() == QEvent::EnabledChange && !isEnabled()) {
    // Clearing tracking_ sends the later mouse release to the base class, so it fires no click.
    tracking_ = false;
    held_ = false;
  }
  TMMControl::changeEvent(e);
}

}  // namespace kelvara
