/*
 * Draws what the analysis object measures and runs a mouse read-out over it. The analysis reports
 * new data through OnChanged, which asks for a throttled repaint; paintEvent then takes a snapshot
 * of the bars into bars_. For skBars and skPeaks, when no drawing event is set and no two bars
 * overlap, the frame is built from prepared pictures plus each bar's lit spans; otherwise every
 * part is painted anew. Setters that change only pixels call update(), while setters that change
 * the plot's size or its spot count go through Relayout, which passes the plot size on to the
 * analysis and drops a scroll history of the wrong size.
 */
#include "widgets/TMMSpectrum.h"

#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvara {

namespace {

int RoundHalfEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// A fixed pixel size, not a point size, so the labels measure the same on every screen;
// FreqIntervals measures this font only once because of that.
QFont ScaleFont() {
  QFont f("Arial");
  f.setPixelSize(9);
  return f;
}

}  // namespace

// Each analysis callback checks the control's event when it fires, so events assigned after
// construction still reach their handlers.
TMMSpectrum::TMMSpectrum(QWidget* parent) : QWidget(parent) {
  // The paint paths fill the background themselves, so Qt need not clear it before each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(194, 89);
  // RequestRepaint rather than update(): the header's own comments say repaints may be requested
  // from any thread.
  analysis_.OnChanged = [this] { RequestRepaint(); };
  analysis_.OnNeedData = [this] {
    if (OnNeedData) OnNeedData(this);
  };
  analysis_.OnPcmOverflow = [this] {
    if (OnPcmOverflow) OnPcmOverflow(this);
  };
  analysis_.OnGainOverflow = [this] {
    if (OnGainOverflow) OnGainOverflow(this);
  };
  // Forced so the analysis gets the plot size even if its stored size happens to match; the tick
  // starts only once the callbacks and the size are in place.
  Relayout(true);
  analysis_.StartTick();
}

TMMSpectrum::~TMMSpectrum() {
  // No connector may call in while the control is taken apart.
  UnlinkFromConnectors();
  // No tick and no repaint request may reach the control from here on.
  analysis_.StopTick();
  // analysis_ is destroyed only after this body runs; emptying OnChanged stops it from pointing
  // back into the control in that time.
  analysis_.OnChanged = nullptr;
  // scroll_ is owned here; Relayout deletes it too, and DrawScroll recreates it.
  delete scroll_;
}

void TMMSpectrum::AnalyzeData(const void* data) {
  // Atomic because this may run on a driver thread while setVisible writes on the main thread;
  // relaxed is enough since only the flag itself is read.
  if (!visible_.load(std::memory_order_relaxed)) return;
  analysis_.AnalyzeData(data);
}

void TMMSpectrum::setVisible(bool visible) {
  // show() and hide() both go through setVisible, so the flag follows them as well.
  visible_ = visible;
  QWidget::setVisible(visible);
}

void TMMSpectrum::RequestRepaint() { repaint_.Request(); }

// ---------------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------------

void TMMSpectrum::SetColor(TColor& field, TColor v) {
  // Colours change no geometry, only pixels; the colours are also part of the Look that the
  // pictures are checked against.
  field = v;
  update();
}

void TMMSpectrum::SetKind(TMMSpectrumKind v) {
  kind_ = v;
  // Stale rows are cleared, so a later return to skScroll starts from the background; Relayout
  // runs because the spot count passed on depends on the kind.
  if (scroll_) scroll_->fill(ToQColor(color_));
  Relayout();
}

void TMMSpectrum::SetDrawFreqScale(bool v) {
  // Each scale adds a margin, which changes PlotRect and so the size the analysis works with.
  drawFreqScale_ = v;
  Relayout();
}

void TMMSpectrum::SetDrawAmpScale(bool v) {
  drawAmpScale_ = v;
  Relayout();
}

void TMMSpectrum::SetDrawGrid(bool v) {
  drawGrid_ = v;
  update();
}

void TMMSpectrum::SetPoint1(int v) {
  // No order between point1_ and point2_ is enforced; if point1_ >= point2_, zone 1 never occurs.
  point1_ = std::clamp(v, 1, 100);
  update();
}

void TMMSpectrum::SetPoint2(int v) {
  point2_ = std::clamp(v, 1, 100);
  update();
}

void TMMSpectrum::SetDrawInactive(bool v) {
  drawInactive_ = v;
  update();
}

void TMMSpectrum::SetInactiveDoted(bool v) {
  inactiveDoted_ = v;
  update();
}

void TMMSpectrum::SetActiveDoted(bool v) {
  activeDoted_ = v;
  update();
}

void TMMSpectrum::SetSpace(int v) {
  // Space only narrows each bar (BarWidth), so a repaint is enough.
  space_ = std::clamp(v, 0, 5);
  update();
}

void TMMSpectrum::SetSpotSpace(int v) {
  // The gap between spots changes how many spots fit, which the analysis is told about.
  spotSpace_ = std::clamp(v, 0, 10);
  Relayout();
}

void TMMSpectrum::SetSpotHeight(int v) {
  // The bound is taken from the current plot; Relayout clamps again when the plot later shrinks.
  spotHeight_ = std::clamp(v, 1, std::max(1, PlotRect().height() / 3));
  Relayout();
}

void TMMSpectrum::SetDisplayPeak(bool v) {
  displayPeak_ = v;
  update();
}

void TMMSpectrum::SetUseBandLabels(bool v) {
  useBandLabels_ = v;
  update();
}

void TMMSpectrum::SetUsePeakFreq(bool v) {
  usePeakFreq_ = v;
  update();
}

void TMMSpectrum::SetPeakFreq(int32_t v) {
  // Unchanged values cause no repaint; changed ones use the throttled request.
  if (peakFreq_ == v) return;
  peakFreq_ = v;
  RequestRepaint();
}

// ---------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------

QRect TMMSpectrum::PlotRect() const {
  // Example: at 194 x 89 with both scales the plot is 130 x 49 at x = 32; a minimum of 1 keeps the
  // divisions by width and height from dividing by zero.
  const int left = drawAmpScale_ ? kAmpScaleWidth : 0;
  const int right = drawAmpScale_ ? kAmpScaleWidth : 0;
  const int bottom = drawFreqScale_ ? kFreqScaleHeight : 0;
  return QRect(left, 0, std::max(1, width() - left - right), std::max(1, height() - bottom));
}

int TMMSpectrum::Spots() const {
  const int h = PlotRect().height();
  // n spots fit while n*h + (n-1)*s <= H, so n = (H+s)/(h+s); with H = 49, h = 2 and s = 1 that
  // gives 16 spots taking 47 rows.
  return std::max(1, (h + spotSpace_) / (spotHeight_ + spotSpace_));
}

void TMMSpectrum::Relayout(bool force) {
  const QRect plot = PlotRect();
  // The spot height may have been valid for a taller plot.
  spotHeight_ = std::clamp(spotHeight_, 1, std::max(1, plot.height() / 3));
  // SetPlotSize resets the data, so it is called only when the size really changed or a rebuild is
  // forced.
  if (force || plot.width() != analysis_.PlotWidth() || plot.height() != analysis_.PlotHeight()) {
    // The callback is installed only while the event is set, so assigning or removing OnGetXScale
    // takes effect only through a forced Relayout (RebuildScales).
    if (OnGetXScale)
      analysis_.OnGetXScale = [this](int32_t* x1, int32_t* x2, int w) {
        if (OnGetXScale) OnGetXScale(this, x1, x2, w);
      };
    else
      analysis_.OnGetXScale = nullptr;
    analysis_.SetPlotSize(plot.width(), plot.height());
  }
  // The other kinds pass 0 and are drawn from the pixel Height instead.
  analysis_.SetDisplaySpots(kind_ == skBars || kind_ == skPeaks ? Spots() : 0);
  // The history image must match the plot; DrawScroll creates a new one at the next paint.
  if (scroll_ && scroll_->size() != plot.size()) {
    delete scroll_;
    scroll_ = nullptr;
  }
  update();
}

void TMMSpectrum::resizeEvent(QResizeEvent*) { Relayout(); }

// The spots are centred vertically. Example: H = 49 with 16 spots of 2 and gaps of 1 gives offset
// 1 and bottom 48; spot 1 covers rows 46..47, spot 2 rows 43..44, with row 45 as the gap.
QRect TMMSpectrum::SpotRect(const TSpectrumBar& bar, int j) const {
  const QRect plot = PlotRect();
  const int spots = Spots();
  const int total = spots * spotHeight_ + (spots - 1) * spotSpace_;
  const int offset = (plot.height() - total) / 2;
  const int bottom = plot.top() + plot.height() - offset;  // one past the lowest row
  const int top = bottom - j * spotHeight_ - (j - 1) * spotSpace_;
  return QRect(plot.left() + bar.X1, top, BarWidth(bar), spotHeight_);
}

int TMMSpectrum::SpotZone(int j) const {
  const int spots = Spots();
  // Example: 16 spots with point1 50 and point2 85 gives thresholds 8 and 14 (13.6 rounded), so
  // spots 1..8 are zone 0, 9..14 zone 1 and 15..16 zone 2.
  if (j <= RoundHalfEven(point1_ * spots / 100.0)) return 0;
  if (j <= RoundHalfEven(point2_ * spots / 100.0)) return 1;
  return 2;
}

int TMMSpectrum::HeightZone(int height) const {
  const int h = PlotRect().height();
  // The same thresholds as SpotZone, taken in pixels of the plot height.
  if (height <= RoundHalfEven(point1_ * h / 100.0)) return 0;
  if (height <= RoundHalfEven(point2_ * h / 100.0)) return 1;
  return 2;
}

TColor TMMSpectrum::ZoneColor(int zone, bool lit) const {
  // When the analysis is disabled, every spot, lit or not, takes the first inactive colour.
  if (!analysis_.Enabled()) return inactiveColor_[0];
  return lit ? barColor_[zone] : inactiveColor_[zone];
}

// ---------------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------------

void TMMSpectrum::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect plot = PlotRect();
  int highest = -1;
  // bars_ keeps this snapshot so that SpotsFromPictures, CurrentLook and the drawing all see the
  // same bars for this frame.
  analysis_.Snapshot(bars_, highest);
  const std::optional<qreal> scale = PictureScale(p);
  if (scale && SpotsFromPictures()) {
    // Held peaks are painted over unlit spots; only a dotted peak lets them show.
    const int pictures = activeDoted_ && drawInactive_ ? 3 : 2;
    // The Look, the size and the scale are what the pictures depend on; the lambda paints any one
    // of them on request.
    pictures_.Prepare(CurrentLook(), size(), *scale, pictures,
                      [&](QPainter& q, TSpotPicture picture) { PaintPicture(q, plot, picture); });
    pictures_.DrawUnlit(p);
    // Each bar copies only its lit spots and its held peak; everything else comes from the unlit
    // picture.
    for (const TSpectrumBar& bar : bars_) DrawLitSpans(p, bar);
  } else {
    p.fillRect(rect(), ToQColor(color_));
    // The event runs after the fill and before the grid, so it can replace the background.
    if (OnClearBackground) OnClearBackground(this, p, plot);
    if (drawGrid_) DrawGridLines(p, plot);
    if (kind_ == skScroll)
      DrawScroll(p, plot, bars_);
    else
      DrawSpectrum(p, plot, bars_);
    if (drawAmpScale_) DrawAmpScale(p, plot);
    if (drawFreqScale_) DrawFreqScale(p, plot);
  }
  // The peak text and the read-out go over the frame in both paths.
  if (displayPeak_) DrawPeakText(p, plot, bars_, highest);
  if (infoActive_) {
    p.setPen(Qt::white);
    p.setFont(ScaleFont());
    p.drawText(plot.adjusted(2, 1, -2, 0), Qt::AlignLeft | Qt::AlignTop, InfoText(infoPoint_));
  }
}

bool TMMSpectrum::SpotsFromPictures() const {
  if ((kind_ != skBars && kind_ != skPeaks) || OnClearBackground || OnDrawBar) return false;
  // Where the spots of two bars overlapped, the bar painted later would cover the other
  // one's spots, lit or not; copying lit spans cannot reproduce that.
  int64_t end = INT64_MIN;
  for (const TSpectrumBar& bar : bars_) {
    if (bar.X1 < end) return false;
    end = int64_t(bar.X1) + BarWidth(bar);
  }
  return true;
}

TMMSpectrum::Look TMMSpectrum::CurrentLook() const {
  Look k;
  k.colors = {color_,       gridColor_,   scaleTextColor_,   scaleLineColor_,   barColor_[0],
              barColor_[1], barColor_[2], inactiveColor_[0], inactiveColor_[1], inactiveColor_[2]};
  k.enabled = analysis_.Enabled();
  k.grid = drawGrid_;
  k.ampScale = drawAmpScale_;
  k.freqScale = drawFreqScale_;
  k.inactive = drawInactive_;
  k.inactiveDoted = inactiveDoted_;
  k.activeDoted = activeDoted_;
  k.space = space_;
  k.spotSpace = spotSpace_;
  k.spotHeight = spotHeight_;
  k.point1 = point1_;
  k.point2 = point2_;
  k.columns.reserve(bars_.size());
  for (const TSpectrumBar& bar : bars_) k.columns.emplace_back(bar.X1, bar.X2);
  // Scale inputs count only while a scale is drawn, so that changing them without a scale does not
  // make the Look differ.
  if (drawAmpScale_) {
    k.logAmp = analysis_.LogAmp();
    k.verticalScale = analysis_.VerticalScale();
  }
  if (drawFreqScale_) k.freqLabels = FreqLabels();
  return k;
}

void TMMSpectrum::PaintPicture(QPainter& p, const QRect& plot, TSpotPicture picture) {
  // The order of a frame painted anew: background, grid, spots, scales.
  p.fillRect(rect(), ToQColor(color_));
  if (drawGrid_) DrawGridLines(p, plot);
  const int spots = Spots();
  auto fill = [&](bool lit) {
    for (const TSpectrumBar& bar : bars_)
      for (int j = 1; j <= spots; ++j)
        FillSpot(p, SpotRect(bar, j), ZoneColor(SpotZone(j), lit), lit ? activeDoted_ : inactiveDoted_);
  };
  // Without drawInactive_ no unlit spots are painted, so the unlit picture shows only background,
  // grid and scales; spLit skips them, and the third picture has lit spots painted over unlit
  // ones.
  if (drawInactive_ && picture != spLit) fill(false);
  if (picture != spUnlit) fill(true);
  if (drawAmpScale_) DrawAmpScale(p, plot);
  if (drawFreqScale_) DrawFreqScale(p, plot);
}

void TMMSpectrum::DrawLitSpans(QPainter& p, const TSpectrumBar& bar) {
  // Spots from..to (1 = bottom) with the gaps between them: the gaps show the same in
  // both pictures.
  auto span = [&](TSpotPicture picture, int from, int to) {
    // The united rectangle includes the gaps between spots; from >= 1 skips a bar with no lit
    // spot, such as Units = 0.
    if (from >= 1 && from <= to) pictures_.DrawSpan(p, picture, SpotRect(bar, from).united(SpotRect(bar, to)));
  };
  const int spots = Spots();
  // Units may exceed the spot count and is cut to it.
  const int units = std::clamp(bar.Units, 0, spots);
  if (kind_ == skPeaks)
    span(spLit, units, units);
  else
    span(spLit, 1, units);
  // The held peak, as DrawBarSpots paints it: over the unlit spots above the bar.
  const int numPeaks = analysis_.NumPeaks();
  const int peak = std::min(bar.Peak, spots);
  if (numPeaks > 0 && peak > units)
    span(activeDoted_ && drawInactive_ ? spLitOverUnlit : spLit, std::max(units + 1, peak - numPeaks + 1), peak);
}

// Dense4Pattern colours only half the pixels and leaves the rest untouched, which is how a dotted
// spot shows what lies under it.
void TMMSpectrum::FillSpot(QPainter& p, const QRect& r, TColor c, bool doted) {
  if (doted)
    p.fillRect(r, QBrush(ToQColor(c), Qt::Dense4Pattern));
  else
    p.fillRect(r, ToQColor(c));
}

// Per-spot painting with the same order and colours as PaintPicture; peaksOnly lights only spot
// number Units.
void TMMSpectrum::DrawBarSpots(QPainter& p, const QRect& plot, const TSpectrumBar& bar, bool peaksOnly) {
  const int spots = Spots();
  const int units = std::clamp(bar.Units, 0, spots);
  for (int j = 1; j <= spots; ++j) {
    const bool lit = peaksOnly ? j == units : j <= units;
    if (lit)
      FillSpot(p, SpotRect(bar, j), ZoneColor(SpotZone(j), true), activeDoted_);
    else if (drawInactive_)
      FillSpot(p, SpotRect(bar, j), ZoneColor(SpotZone(j), false), inactiveDoted_);
  }
  // The held peak: NumPeaks spots from the peak downwards, above the bar.
  const int numPeaks = analysis_.NumPeaks();
  const int peak = std::min(bar.Peak, spots);
  if (numPeaks > 0 && peak > units)
    for (int j = peak; j >= std::max(units + 1, peak - numPeaks + 1); --j)
      FillSpot(p, SpotRect(bar, j), ZoneColor(SpotZone(j), true), activeDoted_);
  (void)plot;
}

void TMMSpectrum::DrawSpectrum(QPainter& p, const QRect& plot, const std::vector<TSpectrumBar>& bars) {
  const int bottom = plot.top() + plot.height();  // one past the lowest row
  QPoint last;
  bool haveLast = false;
  for (const TSpectrumBar& bar : bars) {
    const int x = plot.left() + bar.X1;
    const int w = BarWidth(bar);
    // The event takes over the whole bar, including its held peak: continue skips the peak line
    // below.
    if (OnDrawBar) {
      QRect r(x, plot.top(), w, plot.height());
      OnDrawBar(this, p, r, bar.Units, bar.Peak);
      continue;
    }
    switch (kind_) {
      case skBars:
        DrawBarSpots(p, plot, bar, false);
        break;
      case skPeaks:
        DrawBarSpots(p, plot, bar, true);
        break;
      case skDots:
        // A mark at most 2 pixels high at the top of the column.
        if (bar.Height > 0)
          p.fillRect(QRect(x, bottom - bar.Height, w, std::min(2, bar.Height)),
                     ToQColor(ZoneColor(HeightZone(bar.Height), true)));
        break;
      case skVLines: {
        // Zone-coloured sections from the bottom up.
        const int z1 = RoundHalfEven(point1_ * plot.height() / 100.0);
        const int z2 = RoundHalfEven(point2_ * plot.height() / 100.0);
        const int edges[4] = {0, z1, z2, plot.height()};
        for (int zone = 0; zone < 3; ++zone) {
          const int from = edges[zone], to = std::min(bar.Height, edges[zone + 1]);
          if (to > from) p.fillRect(QRect(x, bottom - to, w, to - from), ToQColor(ZoneColor(zone, true)));
        }
        break;
      }
      case skLines: {
        // Bottom - 1 - y turns the previous point back into a height, so each segment takes the
        // colour of the higher of its two ends.
        const QPoint pt(x + w / 2, bottom - 1 - bar.Height);
        if (haveLast) {
          p.setPen(ToQColor(ZoneColor(HeightZone(std::max(bar.Height, bottom - 1 - last.y())), true)));
          p.drawLine(last, pt);
        }
        last = pt;
        haveLast = true;
        break;
      }
      // paintEvent sends skScroll to DrawScroll, so it is not drawn here.
      case skScroll:
        break;
    }
    // Held peaks of the pixel kinds: a line at the peak height.
    if (kind_ != skBars && kind_ != skPeaks && analysis_.NumPeaks() > 0 && bar.Peak > bar.Height)
      p.fillRect(QRect(x, bottom - bar.Peak, w, 1), ToQColor(ZoneColor(HeightZone(bar.Peak), true)));
  }
}

void TMMSpectrum::DrawScroll(QPainter& p, const QRect& plot, const std::vector<TSpectrumBar>& bars) {
  // A waterfall: every analysed block adds a row at the bottom, older rows move up;
  // the brightness of a pixel is the column's height.
  if (!scroll_) {
    // Starting at the current frame count, the new image begins with no new rows.
    scroll_ = new QImage(plot.size(), QImage::Format_RGB32);
    scroll_->fill(ToQColor(color_));
    scrollFrame_ = analysis_.FrameCount();
  }
  const uint64_t frames = analysis_.FrameCount();
  // Frames analysed since the last paint, capped at the image height; all of them get the colour
  // of the current bars.
  const int rows = static_cast<int>(std::min<uint64_t>(frames - scrollFrame_, uint64_t(scroll_->height())));
  scrollFrame_ = frames;
  if (rows > 0) {
    const int h = scroll_->height();
    const int stride = static_cast<int>(scroll_->bytesPerLine());
    // memmove, because source and target overlap: with h = 49 and 2 new rows, rows 2..48 move to
    // 0..46 and rows 47..48 are refilled.
    std::memmove(scroll_->bits(), scroll_->bits() + rows * stride, size_t(h - rows) * stride);
    const QColor back = ToQColor(color_);
    for (const TSpectrumBar& bar : bars) {
      // f is the column's height as a part of the plot; a column half as high as the plot gets the
      // colour halfway between background and zone colour.
      const double f = plot.height() > 0 ? std::clamp(double(bar.Height) / plot.height(), 0.0, 1.0) : 0.0;
      const QColor c = ToQColor(ZoneColor(HeightZone(bar.Height), true));
      const QRgb mix = qRgb(int(back.red() + (c.red() - back.red()) * f), int(back.green() + (c.green() - back.green()) * f),
                            int(back.blue() + (c.blue() - back.blue()) * f));
      for (int r = h - rows; r < h; ++r) {
        auto* line = reinterpret_cast<QRgb*>(scroll_->scanLine(r));
        // The full column X1..X2-1 without the Space gap, cut at the image's width.
        for (int x = bar.X1; x < std::min(bar.X2, scroll_->width()); ++x) line[x] = mix;
      }
    }
  }
  p.drawImage(plot.topLeft(), *scroll_);
}

void TMMSpectrum::DrawGridLines(QPainter& p, const QRect& plot) {
  QPen pen(ToQColor(gridColor_));
  pen.setStyle(Qt::DotLine);
  p.setPen(pen);
  const int bottom = plot.top() + plot.height() - 1;
  // Five horizontal lines split the height into six; the vertical lines sit at the frequency
  // scale's marks, so the grid and the labels line up.
  for (int i = 1; i < 6; ++i) {
    const int y = plot.top() + RoundHalfEven(i * (plot.height() - 1) / 6.0);
    p.drawLine(plot.left(), y, plot.left() + plot.width() - 1, y);
  }
  const int d = FreqIntervals();
  for (int j = 1; j < d; ++j) {
    const int x = plot.left() + RoundHalfEven(double(j) * plot.width() / d);
    p.drawLine(x, plot.top(), x, bottom);
  }
}

void TMMSpectrum::DrawAmpScale(QPainter& p, const QRect& plot) {
  p.setFont(ScaleFont());
  const QFontMetrics fm(p.font());
  const int h = plot.height();
  const bool log = analysis_.LogAmp();
  // Fewer steps when the plot is too low for all labels.
  int steps = log ? 6 : 5;
  while (steps > 1 && h / steps < fm.height()) steps = steps > 3 ? steps / 2 : steps - 1;
  const double vs = analysis_.VerticalScale();
  for (int i = 0; i <= steps; ++i) {
    const int y = plot.top() + RoundHalfEven(double(i) * (h - 1) / steps);
    QString left, right;
    if (log) {
      // From 0 dB at the top to -60 at the bottom; with 3 steps the labels are 0, -20, -40, -60.
      const int db = -60 * i / steps;
      left = QString::asprintf("%d", db);
      right = QString::asprintf("%2.d", db);
    } else {
      // From VerticalScale/100 at the top down to 0; up to 9.5 the labels get three decimals
      // instead of two.
      const double v = vs / 100.0 * (1.0 - double(i) / steps);
      left = right = vs <= 9.5 ? QString::asprintf("%5.3f", v) : QString::asprintf("%4.2f", v);
    }
    p.setPen(ToQColor(scaleLineColor_));
    p.drawLine(plot.left() - 3, y, plot.left() - 1, y);
    p.drawLine(plot.left() + plot.width(), y, plot.left() + plot.width() + 2, y);
    p.setPen(ToQColor(scaleTextColor_));
    // Keeps each label inside the widget's top and above the plot's bottom edge.
    const int ty = std::clamp(y - fm.height() / 2, 0, std::max(0, plot.top() + h - fm.height()));
    p.drawText(QRect(0, ty, kAmpScaleWidth - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter, left.trimmed());
    p.drawText(QRect(plot.left() + plot.width() + 4, ty, kAmpScaleWidth - 4, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, right.trimmed());
  }
  if (drawFreqScale_) {
    p.setPen(ToQColor(scaleTextColor_));
    // The unit names sit in the bottom corners, under the two amplitude margins.
    const int y = plot.top() + h + kFreqScaleHeight - fm.height() - 1;  // below both label rows
    p.drawText(QRect(0, y, kAmpScaleWidth - 2, fm.height()), Qt::AlignRight, log ? "db" : "V");
    p.drawText(QRect(plot.left() + plot.width() + 2, y, kAmpScaleWidth - 2, fm.height()), Qt::AlignLeft, "Hz");
  }
}

int TMMSpectrum::FreqIntervals() const {
  // Labels alternate between two rows, so half a label width of spacing is enough.
  // (Measured once: the scale font is fixed, and every frame asks.)
  if (minLabelSpacing_ == 0) minLabelSpacing_ = QFontMetrics(ScaleFont()).horizontalAdvance("24000") / 2 + 4;
  const int w = PlotRect().width();
  // The most intervals whose width still holds a label; example: a plot 130 wide with a spacing of
  // 20 gives 130/32 = 4 and 130/16 = 8 (too small), 130/8 = 16 (too small), then 130/4 = 32, so 4.
  // Never fewer than 2.
  for (int d : {32, 16, 8, 4, 2})
    if (w / d >= minLabelSpacing_) return d;
  return 2;
}

QString TMMSpectrum::FreqLabel(int j) const { return FreqLabelOf(j, FreqIntervals()); }

QString TMMSpectrum::FreqLabelOf(int j, int d) const {
  if (useBandLabels_) {
    // Fewer intervals than labels: every (32 / d)-th label, so each stays at its place.
    const int index = std::clamp(j * (32 / d), 0, kBandLabels - 1);
    return QString::number(bandLabels_[index]);
  }
  const int w = PlotRect().width();
  // Otherwise the label is the frequency of the column at that mark's x.
  return QString::asprintf("%.0f", analysis_.ColumnFrequency(RoundHalfEven(double(j) * w / d)));
}

std::vector<QString> TMMSpectrum::FreqLabels() const {
  const int d = FreqIntervals();
  std::vector<QString> labels;
  labels.reserve(size_t(d) + 1);
  for (int j = 0; j <= d; ++j) labels.push_back(FreqLabelOf(j, d));
  return labels;
}

void TMMSpectrum::DrawFreqScale(QPainter& p, const QRect& plot) {
  p.setFont(ScaleFont());
  const QFontMetrics fm(p.font());
  const std::vector<QString> labels = FreqLabels();
  // d is taken from the labels, which always hold one more entry than there are intervals.
  const int d = int(labels.size()) - 1;
  const int y0 = plot.top() + plot.height();
  for (int j = 0; j <= d; ++j) {
    // The last mark is pulled back to plot.width() - 1 so it stays inside the plot.
    const int x = plot.left() + std::min(RoundHalfEven(double(j) * plot.width() / d), plot.width() - 1);
    p.setPen(ToQColor(scaleLineColor_));
    p.drawLine(x, y0, x, y0 + 3);
    p.setPen(ToQColor(scaleTextColor_));
    const QString& text = labels[size_t(j)];
    const int tw = fm.horizontalAdvance(text);
    // Only with more than 8 intervals do the odd labels drop to a second row.
    const int row = (d > 8 && j % 2 == 1) ? 1 : 0;
    // Centred on the mark but kept inside the widget.
    const int tx = std::clamp(x - tw / 2, 0, std::max(0, width() - tw));
    p.drawText(QRect(tx, y0 + 5 + row * (fm.height() + 1), tw + 1, fm.height()), Qt::AlignLeft, text);
  }
}

QString TMMSpectrum::PeakText() const {
  std::vector<TSpectrumBar> bars;
  int highest = -1;
  analysis_.Snapshot(bars, highest);
  return PeakTextOf(bars, highest);
}

QString TMMSpectrum::PeakTextOf(const std::vector<TSpectrumBar>& bars, int highest) const {
  // No text without a highest bar, or while that bar is 5 pixels or less high.
  if (highest < 0 || bars[highest].Height <= 5) return {};
  // UsePeakFreq shows the frequency set from outside instead of the frequency of the highest bar's
  // first bin.
  const double f = usePeakFreq_ ? double(peakFreq_) : analysis_.BinFrequency(bars[highest].FirstBin);
  // Padded by the format, then trimmed: 1000 gives "1000.0 Hz".
  return QString::asprintf("%7.1f", f).trimmed() + " Hz";
}

void TMMSpectrum::DrawPeakText(QPainter& p, const QRect& plot, const std::vector<TSpectrumBar>& bars, int highest) {
  const QString text = PeakTextOf(bars, highest);
  if (text.isEmpty() || highest < 0) return;
  // The font and the text's width are measured once and when the text changes, not
  // every frame.
  if (peakFontHeight_ < 0) {
    peakFont_ = QFont("MS Sans Serif");
    peakFont_.setPointSize(8);
    peakFont_.setBold(true);
    peakFontHeight_ = QFontMetrics(peakFont_).height();
  }
  // The static text is laid out again, and its width measured, only when the text changes.
  if (text != peakText_.text()) {
    peakText_.setText(text);
    peakTextWidth_ = QFontMetrics(peakFont_).horizontalAdvance(text);
  }
  p.setFont(peakFont_);
  const int tw = peakTextWidth_;
  const TSpectrumBar& bar = bars[highest];
  int x = plot.left() + bar.X1;
  // Starts at the bar's left edge but stays inside the plot.
  x = std::max(plot.left(), std::min(x, plot.left() + plot.width() - tw));
  const int top = plot.top() + plot.height() - bar.Height;
  // Placed just above the bar's top, but never above the plot's top.
  const int y = std::max(plot.top(), top - peakFontHeight_);
  p.setPen(Qt::white);
  p.drawStaticText(QPoint(x, y), peakText_);
}

// ---------------------------------------------------------------------------------
// Mouse read-out
// ---------------------------------------------------------------------------------

double TMMSpectrum::LevelAt(int y) const {
  const QRect plot = PlotRect();
  // frac runs from 0 at the plot's bottom to 1 at its top, limited to that range for points
  // outside the plot.
  const double frac = std::clamp(double(plot.top() + plot.height() - y) / plot.height(), 0.0, 1.0);
  // Log: from -60 dB at the bottom up to 0 dB at the top; linear: from 0 up to VerticalScale/100.
  if (analysis_.LogAmp()) return -60.0 + 60.0 * frac;
  return analysis_.VerticalScale() / 100.0 * frac;
}

QString TMMSpectrum::InfoText(const QPoint& pt) const {
  const QRect plot = PlotRect();
  const double f = analysis_.ColumnFrequency(pt.x() - plot.left());
  QString text = QString::asprintf("%2.3f KHz", f / 1000.0);
  const double level = LevelAt(pt.y());
  if (analysis_.LogAmp())
    text += QString::asprintf(" %2.2f dB", level);
  else
    text += analysis_.VerticalScale() <= 9.5 ? QString::asprintf(" %5.3f V", level) : QString::asprintf(" %4.2f V", level);
  return text;
}

void TMMSpectrum::mousePressEvent(QMouseEvent* e) {
  const QRect plot = PlotRect();
  // The read-out starts only with the left button inside the plot while ShowInfo is on and the
  // analysis is enabled; the analysis stays frozen until the button is let go.
  if (e->button() == Qt::LeftButton && showInfo_ && analysis_.Enabled() && plot.contains(e->pos())) {
    infoActive_ = true;
    infoPoint_ = e->pos();
    analysis_.SetFrozen(true);
    update();
    return;
  }
  QWidget::mousePressEvent(e);
}

void TMMSpectrum::mouseMoveEvent(QMouseEvent* e) {
  // Moves matter only while the read-out runs.
  if (!infoActive_) return QWidget::mouseMoveEvent(e);
  // Keep the cursor inside the plot while the read-out runs.
  const QRect plot = PlotRect();
  const QPoint clamped(std::clamp(e->pos().x(), plot.left(), plot.right()), std::clamp(e->pos().y(), plot.top(), plot.bottom()));
  // The real pointer is moved back, so it cannot leave the plot while the button is held.
  if (clamped != e->pos()) QCursor::setPos(mapToGlobal(clamped));
  infoPoint_ = clamped;
  update();
}

void TMMSpectrum::mouseReleaseEvent(QMouseEvent* e) {
  // Only the left button ends the read-out and unfreezes the analysis; other releases go to
  // QWidget.
  if (infoActive_ && e->button() == Qt::LeftButton) {
    infoActive_ = false;
    analysis_.SetFrozen(false);
    update();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

}  // namespace kelvara
