/*
 * Draws the two-indicator mode display into an image. Render asks Lit which indicators glow, takes
 * each indicator's share of the width from IndicatorRect and its LED from LedRect, and sizes the
 * legends with LegendFont. All of these are static functions of size and look, so the same picture
 * and geometry can be worked out without a widget. SetMode keeps the tool tip in step, calls
 * Invalidate and fires the change. CurrentLook copies the widget's font into the look, so the
 * legends follow it.
 */
#include "widgets/TMMLEDMode.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// Indexed by Indicator, so inMono (0) picks "MONO" and inStereo (1) picks "STEREO".
const char* const kLegends[] = {"MONO", "STEREO"};

// The room an indicator needs besides its legend: margin, LED, gap, and the space
// after the legend; in heights of the control.
constexpr qreal kLedArea = 0.22 + 0.42 + 0.25 + 0.3;

// Bold, about half the height, smaller where both legends would not fit the width.
QFont LegendFont(const QFont& base, QSizeF size) {
  QFont f = base;
  f.setBold(true);
  f.setLetterSpacing(QFont::PercentageSpacing, 108);
  // The loop starts at 0.56 of the height and shrinks the font until both legends plus 2 × 1.19
  // heights of LED room fit the width. At 18 × 128 it starts at lround(10.08) = 10 px, with 42.84
  // px of LED room.
  int px = std::max(6, static_cast<int>(std::lround(size.height() * 0.56)));
  for (; px > 6; --px) {
    f.setPixelSize(px);
    const QFontMetricsF fm(f);
    const qreal need = 2 * kLedArea * size.height() + fm.horizontalAdvance(QLatin1String(kLegends[0])) +
                       fm.horizontalAdvance(QLatin1String(kLegends[1]));
    if (need <= size.width()) break;
  }
  // Set again after the loop: when no size fits, the loop ends at 6 without running its body, so 7
  // would otherwise stay set.
  f.setPixelSize(px);
  return f;
}

}  // namespace

TMMLEDMode::TMMLEDMode(QWidget* parent) : TMMControl(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(sizeHint());
}

void TMMLEDMode::SetMode(std::optional<TMMMode> v) {
  // Two empty optionals compare equal, so clearing an already empty mode fires nothing.
  if (v == mode_) return;
  mode_ = v;
  static const char* const names[] = {"Mono", "Stereo", "Multichannel"};
  setToolTip(v ? QString::fromLatin1(names[*v]) : QString());
  Invalidate();
  FireChange();
}

TMMLEDMode::Look TMMLEDMode::CurrentLook() const {
  Look l = look_;
  l.font = font();
  return l;
}

bool TMMLEDMode::Lit(std::optional<TMMMode> mode, Indicator which) {
  if (!mode) return false;
  // Multichannel lights both indicators whichever one is asked about.
  if (*mode == mMultiChannel) return true;
  return which == inMono ? *mode == mMono : *mode == mStereo;
}

QRectF TMMLEDMode::IndicatorRect(QSize size, const Look& look, Indicator which) {
  // Each indicator gets room in proportion to its LED and legend.
  const qreal h = size.height();
  const QFontMetricsF fm(LegendFont(look.font, QSizeF(size)));
  const qreal led = h * kLedArea;
  const qreal mono = led + fm.horizontalAdvance(QLatin1String(kLegends[inMono]));
  const qreal stereo = led + fm.horizontalAdvance(QLatin1String(kLegends[inStereo]));
  // The split is proportional to each side's LED room plus legend width. With mono 40 and stereo
  // 60 on a width of 128, MONO gets 51.2 px.
  const qreal split = size.width() * mono / (mono + stereo);
  return which == inMono ? QRectF(0, 0, split, h) : QRectF(split, 0, size.width() - split, h);
}

QRectF TMMLEDMode::LedRect(QSize size, const Look& look, Indicator which) {
  const QRectF r = IndicatorRect(size, look, which);
  // The LED is 0.42 of the height, rounded and at least 2 px (8 px at 18 high), set 0.22 heights
  // in from its indicator's left edge.
  const qreal d = std::max(2.0, std::round(size.height() * 0.42));
  return QRectF(r.left() + size.height() * 0.22, r.center().y() - d / 2, d, d);
}

QImage TMMLEDMode::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr, look.ledBack);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QFont font = LegendFont(look.font, QSizeF(size));
  p.setFont(font);
  // A disabled control shows lit LEDs darker and, further down, without halo or legend glow.
  const QColor on = s.enabled ? look.ledOn : look.ledOn.darker(200);
  for (Indicator which : {inMono, inStereo}) {
    const bool lit = Lit(s.mode, which);
    const QColor c = lit ? on : look.ledOff;
    const QRectF led = LedRect(size, look, which);
    if (lit && s.enabled) {
      QColor glow = c;
      glow.setAlpha(110);
      // The halo's radius is the LED's diameter. It fades from alpha 110 at 45 % to fully
      // transparent at the rim.
      QRadialGradient halo(led.center(), led.width());
      halo.setColorAt(0.45, glow);
      glow.setAlpha(0);
      halo.setColorAt(1, glow);
      p.setPen(Qt::NoPen);
      p.setBrush(halo);
      p.drawEllipse(led.center(), led.width(), led.width());
    }
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(led);
    const QRectF r = IndicatorRect(size, look, which);
    // The legend starts 0.25 heights after the LED and is left-aligned, vertically centred in the
    // indicator.
    const QRectF text(led.right() + size.height() * 0.25, r.top(), r.right() - led.right(), r.height());
    if (lit && s.enabled) {
      // The legend glows a little, like the LED.
      QColor glow = c;
      glow.setAlpha(55);
      p.setPen(glow);
      // Four faint copies, offset 0.6 px in each direction, are drawn before the solid legend so
      // that it seems to glow.
      for (const QPointF d : {QPointF(-0.6, 0), QPointF(0.6, 0), QPointF(0, -0.6), QPointF(0, 0.6)})
        p.drawText(text.translated(d), Qt::AlignLeft | Qt::AlignVCenter, QLatin1String(kLegends[which]));
    }
    p.setPen(c);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QLatin1String(kLegends[which]));
  }
  return img;
}

}  // namespace kelvara
