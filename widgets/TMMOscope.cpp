/*
 * Turns blocks of 8- or 16-bit PCM audio into one or two per-column float traces and paints them
 * as polylines over an optional graticule. The connector calls (SetWaveFormat, BytesPerBlock,
 * AnalyzeData, ResetData) may run on another thread. They change the format and trace store only
 * under m_ and ask for a repaint, which is posted to the main thread when they run off it. The
 * column count follows the widget width and is synced only on the main thread. BytesPerBlock
 * records the size it reported, and AnalyzeData reads no more than that. Render is static and
 * draws from a State copied by CurrentState.
 */
#include "widgets/TMMOscope.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/MMUtils.h"

namespace kelvara {

// The constructing thread is taken as the main thread that OnMainThread tests for, so the control
// must be built on the GUI thread.
TMMOscope::TMMOscope(QWidget* parent) : TMMControl(parent), mainThread_(std::this_thread::get_id()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(sizeHint());
  // Sizes both trace vectors to the first width, so AnalyzeData has storage for every column from
  // the first block on.
  SyncColumns();
}

TMMOscope::~TMMOscope() {
  // No connector may call in while the control is taken apart.
  UnlinkFromConnectors();
}

// --- the display interface ---------------------------------------------------------

void TMMOscope::SetWaveFormat(const WAVEFORMATEX* f) {
  if (!f) return;
  {
    Guard g(m_);
    // A rejected format keeps the previous sample size and channel count. Later blocks are dropped
    // and BytesPerBlock reports 0.
    formatOk_ = f->wFormatTag == WAVE_FORMAT_PCM && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) &&
                f->nChannels >= 1;
    if (formatOk_) {
      bytesPerSample_ = f->wBitsPerSample / 8;
      channels_ = f->nChannels;
    }
  }
  RequestRepaint();  // the number of traces may have changed
}

int TMMOscope::BytesPerBlock() const {
  // Only the main thread may read width(); a driver-thread call uses the last synced column count.
  if (OnMainThread()) SyncColumns();
  Guard g(m_);
  // For example, 200 columns of 16-bit stereo give 200 × 2 × 2 = 800 bytes.
  askedBytes_ = formatOk_ ? columns_ * bytesPerSample_ * channels_ : 0;
  return askedBytes_;
}

void TMMOscope::AnalyzeData(const void* block) {
  if (!block || !visible_.load(std::memory_order_relaxed)) return;
  if (OnMainThread()) SyncColumns();
  {
    Guard g(m_);
    if (!formatOk_) return;
    const int frameBytes = bytesPerSample_ * channels_;
    const int blockBytes = askedBytes_ >= 0 ? askedBytes_ : columns_ * frameBytes;
    // The cap at columns_ keeps the writes inside traces sized to the current width if the widget
    // shrank after the size was reported.
    const int frames = std::min(blockBytes / frameBytes, columns_);
    // Which channel each trace shows.
    const TMMChannel ch = channel_.load(std::memory_order_relaxed);
    const int n = TraceCount(g);
    // source[t] is the channel read for trace t. Two traces read channels 0 and 1. One trace reads
    // channel 1 only for chRight on a multi-channel stream, so stereo with chLeft gives source[0]
    // = 0.
    const int source[2] = {n == 2 || ch != chRight || channels_ == 1 ? 0 : 1, 1};
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (int t = 0; t < n; ++t) {
      std::vector<float>& trace = traces_[static_cast<size_t>(t)];
      for (int i = 0; i < frames; ++i) {
        // Frames are interleaved: frame i starts at i × frameBytes, and channel c lies c ×
        // bytesPerSample_ bytes into it.
        const uint8_t* s = bytes + static_cast<size_t>(i) * frameBytes + static_cast<size_t>(source[t]) * bytesPerSample_;
        float v;
        if (bytesPerSample_ == 2) {
          int16_t x;
          // memcpy reads the sample whatever the block's alignment, in host byte order.
          std::memcpy(&x, s, 2);
          v = x / 32768.0f;
        } else {
          // 8-bit PCM is unsigned with 128 as zero: 0 maps to -1, 128 to 0 and 255 to about 0.992.
          v = (static_cast<int>(*s) - 128) / 128.0f;
        }
        trace[static_cast<size_t>(i)] = v;
      }
      std::fill(trace.begin() + frames, trace.end(), 0.0f);
    }
  }
  RequestRepaint();
}

void TMMOscope::ResetData() {
  {
    Guard g(m_);
    for (auto& t : traces_) std::fill(t.begin(), t.end(), 0.0f);
  }
  RequestRepaint();
}

void TMMOscope::RequestRepaint() {
  if (OnMainThread()) {
    Invalidate();
    return;
  }
  // One queued repaint at a time: blocks arriving meanwhile are shown by it.
  if (repaintQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The flag is cleared before repainting, so a block arriving after this point posts a new
        // repaint instead of being lost.
        repaintQueued_ = false;
        Invalidate();
      },
      Qt::QueuedConnection);
}

// --- properties ------------------------------------------------------------------------

void TMMOscope::SetChannel(TMMChannel v) {
  if (v == channel_) return;
  // channel_ is atomic because AnalyzeData reads it on the driver thread without the lock. The
  // stored traces keep the old channel's data until the next block.
  channel_ = v;
  Invalidate();
}

void TMMOscope::SetDrawGrid(bool v) {
  if (v == drawGrid_) return;
  drawGrid_ = v;
  Invalidate();
}

TMMBits TMMOscope::BitLength() const {
  Guard g(m_);
  return bytesPerSample_ == 1 ? b8Bit : b16Bit;
}

TMMMode TMMOscope::Mode() const {
  Guard g(m_);
  return ModeOf(channels_);
}

void TMMOscope::setVisible(bool visible) {
  visible_ = visible;
  TMMControl::setVisible(visible);
}

void TMMOscope::resizeEvent(QResizeEvent* e) {
  SyncColumns();
  TMMControl::resizeEvent(e);
}

void TMMOscope::SyncColumns() const {
  const int w = std::max(1, width());
  Guard g(m_);
  // The size check also covers the first call, where columns_ already equals 1 but the vectors are
  // still empty.
  if (w == columns_ && traces_[0].size() == static_cast<size_t>(w)) return;
  columns_ = w;
  // A wider trace shows the old columns and a flat rest until the next block.
  for (auto& t : traces_) t.resize(static_cast<size_t>(w), 0.0f);
}

// --- what is drawn ------------------------------------------------------------------------

int TMMOscope::TraceCount(const Guard&) const {
  // The Guard parameter only shows that the caller holds m_.
  return channels_ >= 2 && channel_.load(std::memory_order_relaxed) == chBoth ? 2 : 1;
}

int TMMOscope::TraceCount() const {
  Guard g(m_);
  return TraceCount(g);
}

int TMMOscope::Columns() const {
  SyncColumns();
  Guard g(m_);
  return columns_;
}

std::vector<float> TMMOscope::Trace(int i) const {
  SyncColumns();
  Guard g(m_);
  if (i < 0 || i >= TraceCount(g)) return {};
  return traces_[static_cast<size_t>(i)];
}

TMMOscope::State TMMOscope::CurrentState() const {
  SyncColumns();
  State s;
  s.drawGrid = drawGrid_;
  s.enabled = isEnabled();
  Guard g(m_);
  // Only the shown traces are copied, so a mono stream yields one trace.
  for (int i = 0; i < TraceCount(g); ++i) s.traces.push_back(traces_[static_cast<size_t>(i)]);
  return s;
}

QPointF TMMOscope::TracePoint(QSize size, int n, int i, int column, float v) {
  n = std::max(1, n);
  // With height 100 and two traces, band is 50 and trace 1 starts at 50.
  const qreal band = static_cast<qreal>(size.height()) / n;
  const qreal top = band * i;
  v = std::clamp(v, -1.0f, 1.0f);
  // +1 on the middle of the band's first pixel row, -1 on the middle of its last.
  return QPointF(column + 0.5, top + 0.5 + (1.0 - v) / 2.0 * std::max<qreal>(0, band - 1));
}

QImage TMMOscope::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr, look.back);
  QPainter p(&img);
  const int n = std::max<int>(1, static_cast<int>(s.traces.size()));
  const qreal w = size.width(), h = size.height();
  const qreal band = h / n;

  if (s.drawGrid) {
    // A graticule of ten divisions across and four per trace, dotted, with solid zero
    // lines; crisp device-pixel lines at any scale.
    QPen dotted(look.grid, 0, Qt::DotLine);
    QPen solid(look.grid, 0);
    // With dpr 2, x = 10.3 snaps to 20.5 / 2 = 10.25, the middle of a device pixel, so a cosmetic
    // pen covers exactly one device row.
    auto snap = [dpr](qreal x) { return (std::floor(x * dpr) + 0.5) / dpr; };
    p.setPen(dotted);
    for (int k = 1; k < 10; ++k) {
      const qreal x = snap(w * k / 10);
      p.drawLine(QPointF(x, 0), QPointF(x, h));
    }
    for (int i = 0; i < n; ++i) {
      for (int k = 1; k < 4; ++k) {
        const qreal y = snap(band * i + band * k / 4);
        // k == 2 is the middle of the band, which is that trace's zero line.
        p.setPen(k == 2 ? solid : dotted);
        p.drawLine(QPointF(0, y), QPointF(w, y));
      }
      // Two bands are divided by a solid line.
      if (i > 0) {
        p.setPen(solid);
        const qreal y = snap(band * i);
        p.drawLine(QPointF(0, y), QPointF(w, y));
      }
    }
  }

  p.setRenderHint(QPainter::Antialiasing);
  const QColor line = s.enabled ? look.line : look.line.darker(200);
  for (int i = 0; i < static_cast<int>(s.traces.size()); ++i) {
    const std::vector<float>& t = s.traces[static_cast<size_t>(i)];
    if (t.empty()) continue;
    QPolygonF poly;
    poly.reserve(static_cast<qsizetype>(t.size()));
    for (size_t c = 0; c < t.size(); ++c) poly << TracePoint(size, n, i, static_cast<int>(c), t[c]);
    p.save();
    // Clipping to the trace's band keeps the 3-pixel glow out of the other trace's band.
    p.setClipRect(QRectF(0, band * i, w, band));
    // Phosphor glow under the beam.
    QColor glow = line;
    glow.setAlpha(60);
    p.setPen(QPen(glow, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(poly);
    p.setPen(QPen(line, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(poly);
    p.restore();
  }
  return img;
}

}  // namespace kelvara
