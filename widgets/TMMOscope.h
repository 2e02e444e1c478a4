#pragma once
// The oscilloscope: draws the waveform of one analysis block as connected lines,
// one sample frame per pixel column, on a graticule. It is a connector display
// (TMMDisplay): linked as Oscope1/Oscope2 of a TMMConnector it is fed block by block.
//
// For every column it keeps the amplitude it draws as a float normalised so that the
// plot height spans -1 (bottom) .. +1 (top): Trace(). With Channel chLeft or chRight
// it shows that channel of a stereo stream; with chBoth a stereo stream is shown as
// two traces, the left in the upper half and the right in the lower half, each half
// spanning -1..+1 (Trace(0) and Trace(1)). Mono streams give one trace whatever the
// Channel. 16-bit samples map as s / 32768, 8-bit ones as (s - 128) / 128.
//
// Threads: the control lives on the main thread. SetWaveFormat, BytesPerBlock,
// AnalyzeData and ResetData may come from a connector's driver thread; they only
// touch the trace store under the control's own lock and post one repaint to the main
// thread (at most one is queued at a time; later blocks ride on it). A block is read
// as BytesPerBlock last reported it, so a resize between the two calls never reads
// past the block. While hidden the control ignores its blocks.

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/MMDisplay.h"
#include "core/MMTypes.h"
#include "widgets/TMMControl.h"

namespace kelvara {

class TMMOscope : public TMMControl, public TMMDisplay {
  Q_OBJECT
  Q_PROPERTY(QColor backColor READ BackColor WRITE SetBackColor)
  Q_PROPERTY(QColor lineColor READ LineColor WRITE SetLineColor)
  Q_PROPERTY(QColor gridColor READ GridColor WRITE SetGridColor)

public:
  struct State {
    std::vector<std::vector<float>> traces;  // one or two, a value per column
    bool drawGrid = true;
    bool enabled = true;
  };
  struct Look {
    QColor back{0, 0, 0};
    QColor line{40, 255, 140};
    QColor grid{20, 74, 56};
  };

  explicit TMMOscope(QWidget* parent = nullptr);
  ~TMMOscope() override;

  // --- the display interface a connector drives (any thread, see above) ---
  // Null keeps the current format; a format other than 8- or 16-bit PCM shows nothing.
  void SetWaveFormat(const WAVEFORMATEX* f) override;
  // One frame per column: columns x bytes per frame; 0 without a format.
  int BytesPerBlock() const override;
  void AnalyzeData(const void* block) override;
  // Flat line(s).
  void ResetData() override;

  // --- properties (main thread) ---
  TMMChannel Channel() const { return channel_; }
  void SetChannel(TMMChannel v);
  bool DrawGrid() const { return drawGrid_; }
  void SetDrawGrid(bool v);
  TMMBits BitLength() const;
  TMMMode Mode() const;

  // --- what is drawn (main thread) ---
  int Columns() const;
  // 1, or 2 for a stereo stream shown with chBoth.
  int TraceCount() const;
  // The amplitudes of trace i per column, -1 .. +1; empty for a trace not shown.
  std::vector<float> Trace(int i = 0) const;

  KELVARA_COLOR_PROPERTY(BackColor, SetBackColor, look_.back)
  KELVARA_COLOR_PROPERTY(LineColor, SetLineColor, look_.line)
  KELVARA_COLOR_PROPERTY(GridColor, SetGridColor, look_.grid)

  State CurrentState() const;
  const Look& CurrentLook() const { return look_; }

  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);
  // Where Render puts the value v of a column of trace i out of n, in logical pixels.
  static QPointF TracePoint(QSize size, int n, int i, int column, float v);

  QSize sizeHint() const override { return QSize(200, 100); }
  // The published Visible: a hidden control ignores its blocks.
  void setVisible(bool visible) override;

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, look_); }
  void resizeEvent(QResizeEvent* e) override;

private:
  using Guard = std::lock_guard<std::mutex>;
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }
  // Main thread: takes the current width as the column count.
  void SyncColumns() const;
  int TraceCount(const Guard& held) const;
  void RequestRepaint();

  const std::thread::id mainThread_;
  std::atomic<bool> visible_{true};
  std::atomic<bool> repaintQueued_{false};
  std::atomic<TMMChannel> channel_{chBoth};
  bool drawGrid_ = true;
  Look look_;

  mutable std::mutex m_;  // guards everything below
  bool formatOk_ = true;
  int bytesPerSample_ = 2;
  int channels_ = 1;
  mutable int columns_ = 1;
  mutable int askedBytes_ = -1;  // block size BytesPerBlock last reported; -1: never asked
  mutable std::array<std::vector<float>, 2> traces_;  // sized by SyncColumns
};

}  // namespace kelvara
