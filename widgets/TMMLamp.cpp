#include "widgets/TMMLamp.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>

namespace kelvara {

TMMLamp::TMMLamp(QWidget* parent) : TMMControl(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(sizeHint());
}

void TMMLamp::SetActive(bool v) {
  if (v == active_) return;
  active_ = v;
  Invalidate();
  FireChange();
}

QImage TMMLamp::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr, look.lampBack);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);

  const qreal d = std::min(size.width(), size.height());
  if (d < 2) return img;
  const QPointF c(size.width() / 2.0, size.height() / 2.0);
  const qreal outer = d / 2.0 - 0.25;
  const qreal bezel = std::max(1.0, d / 10.0);
  const qreal lens = outer - bezel;

  // Bezel: a dark metal ring, lighter at the bottom where the light catches its rim.
  QLinearGradient ring(c.x(), c.y() - outer, c.x(), c.y() + outer);
  ring.setColorAt(0, QColor(18, 18, 20));
  ring.setColorAt(1, QColor(92, 94, 100));
  p.setPen(Qt::NoPen);
  p.setBrush(ring);
  p.drawEllipse(c, outer, outer);

  QColor base = s.active ? look.lampOn : look.lampOff;
  if (!s.enabled) base = base.darker(160);
  // The lens: the pure colour over its inner half, darkening towards the rim.
  QRadialGradient g(c, lens);
  g.setColorAt(0, base);
  g.setColorAt(0.5, base);
  g.setColorAt(1, base.darker(s.active ? 150 : 190));
  p.setBrush(g);
  p.drawEllipse(c, lens, lens);

  // A lit lamp glows into its bezel.
  if (s.active && s.enabled) {
    QColor glow = base;
    glow.setAlpha(90);
    QRadialGradient halo(c, outer);
    halo.setColorAt(lens / outer, glow);
    glow.setAlpha(0);
    halo.setColorAt(1, glow);
    p.setBrush(halo);
    p.drawEllipse(c, outer, outer);
  }

  // The glint of the light on the dome, up and to the left, clear of the centre.
  if (lens >= 3) {
    const QPointF h(c.x() - lens * 0.42, c.y() - lens * 0.42);
    const qreal hr = lens * 0.34;
    QRadialGradient glint(h, hr);
    glint.setColorAt(0, QColor(255, 255, 255, s.active ? 200 : 110));
    glint.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(glint);
    p.drawEllipse(h, hr, hr);
  }
  return img;
}

}  // namespace kelvara
