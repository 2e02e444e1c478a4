/*
 * Shows text on a dot-matrix LED display with a fixed number of character cells. Each character is
 * mapped to a glyph of rows of dot bits, GridOf fits the cells into the picture's device pixels,
 * DotRect places one dot, and Render paints an optional glow and then every dot, lit or unlit.
 * SetText and SetNumChars mark the cached picture stale; SetText also fires OnChange. A left click
 * released inside the label, or Space, Return or Enter, fires OnClick.
 */
#include "widgets/TMMLEDLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kelvara {

namespace {

using Glyph = std::array<uint8_t, 7>;  // rows top to bottom, bit 4 = leftmost dot

// The classic 5 x 7 character patterns, ' ' (0x20) to '`' (0x60).
constexpr std::array<Glyph, 65> kGlyphs = {{
    {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b00000},  // ' '
    {0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00000, 0b00100},  // !
    {0b01010, 0b01010, 0b01010, 0b00000, 0b00000, 0b00000, 0b00000},  // "
    {0b01010, 0b01010, 0b11111, 0b01010, 0b11111, 0b01010, 0b01010},  // #
    {0b00100, 0b01111, 0b10100, 0b01110, 0b00101, 0b11110, 0b00100},  // $
    {0b11000, 0b11001, 0b00010, 0b00100, 0b01000, 0b10011, 0b00011},  // %
    {0b01100, 0b10010, 0b10100, 0b01000, 0b10101, 0b10010, 0b01101},  // &
    {0b01100, 0b00100, 0b01000, 0b00000, 0b00000, 0b00000, 0b00000},  // '
    {0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010},  // (
    {0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000},  // )
    {0b00000, 0b00100, 0b10101, 0b01110, 0b10101, 0b00100, 0b00000},  // *
    {0b00000, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0b00000},  // +
    {0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b00100, 0b01000},  // ,
    {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000},  // -
    {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100},  // .
    {0b00000, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b00000},  // /
    {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110},  // 0
    {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110},  // 1
    {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111},  // 2
    {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110},  // 3
    {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010},  // 4
    {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110},  // 5
    {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110},  // 6
    {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000},  // 7
    {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110},  // 8
    {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100},  // 9
    {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b01100, 0b00000},  // :
    {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b00100, 0b01000},  // ;
    {0b00010, 0b00100, 0b01000, 0b10000, 0b01000, 0b00100, 0b00010},  // <
    {0b00000, 0b00000, 0b11111, 0b00000, 0b11111, 0b00000, 0b00000},  // =
    {0b01000, 0b00100, 0b00010, 0b00001, 0b00010, 0b00100, 0b01000},  // >
    {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b00000, 0b00100},  // ?
    {0b01110, 0b10001, 0b00001, 0b01101, 0b10101, 0b10101, 0b01110},  // @
    {0b01110, 0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001},  // A
    {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110},  // B
    {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110},  // C
    {0b11100, 0b10010, 0b10001, 0b10001, 0b10001, 0b10010, 0b11100},  // D
    {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111},  // E
    {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000},  // F
    {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111},  // G
    {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001},  // H
    {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110},  // I
    {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100},  // J
    {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001},  // K
    {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111},  // L
    {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001},  // M
    {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001},  // N
    {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110},  // O
    {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000},  // P
    {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101},  // Q
    {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001},  // R
    {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110},  // S
    {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100},  // T
    {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110},  // U
    {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100},  // V
    {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010},  // W
    {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001},  // X
    {0b10001, 0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100},  // Y
    {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111},  // Z
    {0b01110, 0b01000, 0b01000, 0b01000, 0b01000, 0b01000, 0b01110},  // [
    {0b00000, 0b10000, 0b01000, 0b00100, 0b00010, 0b00001, 0b00000},  // backslash
    {0b01110, 0b00010, 0b00010, 0b00010, 0b00010, 0b00010, 0b01110},  // ]
    {0b00100, 0b01010, 0b10001, 0b00000, 0b00000, 0b00000, 0b00000},  // ^
    {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b11111},  // _
    {0b01000, 0b00100, 0b00010, 0b00000, 0b00000, 0b00000, 0b00000},  // `
}};

// '{' to '~' (0x7B .. 0x7E); the small letters between show as capitals.
constexpr std::array<Glyph, 4> kGlyphsHigh = {{
    {0b00010, 0b00100, 0b00100, 0b01000, 0b00100, 0b00100, 0b00010},  // {
    {0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100},  // |
    {0b01000, 0b00100, 0b00100, 0b00010, 0b00100, 0b00100, 0b01000},  // }
    {0b00000, 0b00000, 0b01000, 0b10101, 0b00010, 0b00000, 0b00000},  // ~
}};

constexpr Glyph kUnknown = {0b11111, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b11111};

// Upper-casing first is why the small letters, which lie between the two tables, never need glyphs
// of their own. Above 0x7F the first character of the Unicode decomposition is used when it is
// ASCII: 'é' becomes 'É', whose decomposition starts with 'E'. Control characters, DEL and
// anything else without a match get kUnknown.
const Glyph& GlyphOf(QChar c) {
  c = c.toUpper();
  char16_t u = c.unicode();
  if (u >= 0x80) {
    // An accented letter shows as its base letter.
    const QString d = c.decomposition();
    if (!d.isEmpty() && d.at(0).unicode() < 0x80) u = d.at(0).toUpper().unicode();
  }
  if (u >= 0x20 && u <= 0x60) return kGlyphs[u - 0x20];
  if (u >= 0x7B && u <= 0x7E) return kGlyphsHigh[u - 0x7B];
  return kUnknown;
}

// The dot grid of a picture, in device pixels.
struct Grid {
  int pitch = 1;  // from one dot to the next
  int dot = 1;    // side of a dot
  // Device-pixel position of the top-left dot of the first cell.
  int x0 = 0, y0 = 0;
};

Grid GridOf(QSize size, qreal dpr, int numChars) {
  // Everything below works in whole device pixels.
  const int w = static_cast<int>(std::lround(size.width() * dpr));
  const int h = static_cast<int>(std::lround(size.height() * dpr));
  const int cols = numChars * (TMMLEDLabel::kDotCols + 1) - 1;  // one dark column between cells
  Grid g;
  // A margin of one dot all round.
  g.pitch = std::max(1, std::min(w / (cols + 2), h / (TMMLEDLabel::kDotRows + 2)));
  // Small dots touch each other (crisp, bright text); larger ones leave a gap.
  g.dot = g.pitch <= 2 ? g.pitch : g.pitch - std::max(1, g.pitch / 4);
  // The dots span cols * pitch - (pitch - dot) pixels, since the last column has no gap after it;
  // x0 centres that span. With w 100, cols 17, pitch 5 and dot 4: (100 - 85 + 1) / 2 = 8.
  g.x0 = (w - cols * g.pitch + (g.pitch - g.dot)) / 2;
  g.y0 = (h - TMMLEDLabel::kDotRows * g.pitch + (g.pitch - g.dot)) / 2;
  return g;
}

}  // namespace

TMMLEDLabel::TMMLEDLabel(QWidget* parent) : TMMControl(parent) {
  // Render fills every pixel with ledBack, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  // Gives a label created outside a layout a usable size from the start.
  resize(sizeHint());
}

void TMMLEDLabel::SetText(const QString& v) {
  // Setting the same text neither repaints nor fires OnChange.
  if (v == text_) return;
  text_ = v;
  // Makes the shown text available to accessibility tools.
  setAccessibleName(v);
  Invalidate();
  FireChange();
}

void TMMLEDLabel::SetNumChars(int v) {
  // Clamped to 1..kMaxChars, so zero or a negative count still shows one cell.
  v = std::clamp(v, 1, kMaxChars);
  if (v == numChars_) return;
  numChars_ = v;
  // sizeHint depends on the cell count, so layouts must ask again.
  updateGeometry();
  Invalidate();
}

// 12 logical pixels per character plus 4, by 22; 8 characters give 100 x 22.
QSize TMMLEDLabel::sizeHint() const { return QSize(numChars_ * 12 + 4, 22); }

bool TMMLEDLabel::DotLit(QChar c, int col, int row) {
  // Dots outside the cell read as unlit instead of indexing past the glyph.
  if (col < 0 || col >= kDotCols || row < 0 || row >= kDotRows) return false;
  // Shifting by kDotCols - 1 - col puts column 0 at the highest bit used, the leftmost dot.
  return (GlyphOf(c)[static_cast<size_t>(row)] >> (kDotCols - 1 - col)) & 1;
}

QRect TMMLEDLabel::DotRect(QSize size, qreal dpr, int numChars, int cell, int col, int row) {
  // Clamps the count as Render does, so a direct call sees the same grid Render paints.
  const Grid g = GridOf(size, dpr, std::clamp(numChars, 1, kMaxChars));
  // Cells lie kDotCols + 1 pitches apart, the extra column being the dark gap; the result is in
  // device pixels.
  return QRect(g.x0 + (cell * (kDotCols + 1) + col) * g.pitch, g.y0 + row * g.pitch, g.dot, g.dot);
}

QImage TMMLEDLabel::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr, look.ledBack);
  const int n = std::clamp(s.numChars, 1, kMaxChars);
  const Grid g = GridOf(size, dpr, n);
  // Text beyond n characters is cut off; cells past the end of shorter text show only unlit dots.
  const QString shown = s.text.left(n);
  // When disabled, lit dots take the colour halfway between ledOn and ledOff, channel by channel.
  const QColor on = s.enabled ? look.ledOn : QColor::fromRgbF((look.ledOn.redF() + look.ledOff.redF()) / 2,
                                                              (look.ledOn.greenF() + look.ledOff.greenF()) / 2,
                                                              (look.ledOn.blueF() + look.ledOff.blueF()) / 2);
  // Only dots of 4 device pixels or more are drawn round and antialiased; smaller ones stay sharp
  // squares.
  const bool round = g.dot >= 4;

  // Paint in device pixels so that every dot sits on whole pixels.
  img.setDevicePixelRatio(1);
  {
    // The painter lives in its own block so it is finished before the ratio is restored and the
    // image is returned.
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    auto lit = [&](int cell, int col, int row) {
      return cell < shown.size() && DotLit(shown.at(cell), col, row);
    };
    auto forEachDot = [&](auto&& f) {
      for (int cell = 0; cell < n; ++cell)
        for (int row = 0; row < kDotRows; ++row)
          for (int col = 0; col < kDotCols; ++col) f(cell, col, row, DotRect(size, dpr, n, cell, col, row));
    };
    // Glow around the lit dots first; the dots themselves are painted over it.
    if (g.pitch >= 3 && s.enabled) {
      QColor glow = on;
      glow.setAlpha(70);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(glow);
      // The glow reaches a third of the pitch beyond each lit dot on every side, at least 1 pixel;
      // pitch 9 gives 3.
      const int spread = std::max(1, g.pitch / 3);
      forEachDot([&](int cell, int col, int row, const QRect& r) {
        if (lit(cell, col, row)) p.drawEllipse(QRectF(r.adjusted(-spread, -spread, spread, spread)));
      });
    }
    p.setRenderHint(QPainter::Antialiasing, round);
    forEachDot([&](int cell, int col, int row, const QRect& r) {
      // Unlit dots are drawn too, in ledOff, so the whole matrix stays visible.
      p.setBrush(lit(cell, col, row) ? on : look.ledOff);
      if (round)
        p.drawEllipse(QRectF(r));
      else
        p.drawRect(r);
    });
  }
  img.setDevicePixelRatio(dpr);
  return img;
}

void TMMLEDLabel::mousePressEvent(QMouseEvent* e) {
  // Only the left button can start a click; other buttons go to the base handler.
  pressed_ = e->button() == Qt::LeftButton;
  if (!pressed_) TMMControl::mousePressEvent(e);
}

void TMMLEDLabel::mouseReleaseEvent(QMouseEvent* e) {
  // A click needs a left press and a left release inside the label, so moving the pointer out
  // before releasing cancels it; any release clears the press.
  const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  if (click) FireClick();
}

void TMMLEDLabel::keyPressEvent(QKeyEvent* e) {
  // Auto-repeat is ignored so that a held key clicks once.
  if (!e->isAutoRepeat() && (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    FireClick();
    return;
  }
  TMMControl::keyPressEvent(e);
}

void TMMLEDLabel::enterEvent(QEnterEvent* e) {
  // A label the window reacts to looks clickable.
  if (OnClick)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  TMMControl::enterEvent(e);
}

}  // namespace kelvara
