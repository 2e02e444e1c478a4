#pragma once
// The stereo correlation meter of the main window, `Image4`: how alike the left and the
// right channel are, from +1 (identical, mono) over 0 (unrelated, or one channel
// silent) to -1 (opposite phase).
//
// Every output buffer the window hands over what the two hidden oscilloscopes `os_l`
// and `os_r` drew (a value -1..+1 per column of 200) and the meter
//   1. correlates columns 1..199 of the two traces (Pearson's r),
//   2. averages r over the recent values: the history fills entry by entry while the
//      count c (from 1) is at most the window N = 144, then slides, newest in entry 0,
//      and the mean is taken over entries 0..N divided by c, which stays at 145;
//   3. draws v = trunc(mean * 1000), limited to -1000..1000, as a bar on a scale from
//      -1 (x = 50) over 0 (x = 300) to +1 (x = 550). On the two steps where c becomes
//      144 and 145 it draws twice, first the mean of the filling history, then the
//      sliding one.
//
// Picture (logical pixels; the window chooses the size, kDefaultSize fits the scale):
//
//     " -1 "     " -.5 "     " 0 "     " +.5 "     " +1 "      red, y = 1
//   +--|-----|-----|- ... -----|----- ... ----|-----|--+       silver, y = 7, ticks 4..13
//   |  |     |     |          [#]             |     |  |       bar 16 .. height - 22
//   | "180"       "120"      "90"      " 60"      " 0" |       red, y = 25
//   |  |     |     |           |              |     |  |       ticks 31..34
//  x=40 50                    300                  550 565
//
// Texts are written with an opaque black background, so the ticks under a label give
// way to it. The bar is a rectangle with a 2-pixel outline: yellow for -3 <= v <= 3,
// red below, lime above.
//
// Main thread.

#include <QColor>
#include <QImage>
#include <QSize>
#include <array>
#include <functional>
#include <span>

namespace kelvara {

class TCorrelationMeter {
public:
  static constexpr int kColumns = 200;       // columns of each oscilloscope trace
  static constexpr int kWindow = 144;        // window parameter N of the moving average
  static constexpr int kHistoryEntries = 146;  // entries 0..145
  static constexpr int kFullScale = 1000;    // v at r = +1
  // A picture size that holds the whole scale.
  static constexpr QSize kDefaultSize{606, 47};

  struct TStep {
    int Drawings = 0;            // 1, or 2 on the steps where the count becomes 144 and 145
    std::array<int, 2> Values{};  // v of each drawing, in order
  };

  TCorrelationMeter() = default;

  // Pearson's r of columns 1..199 of the left and right trace (extended precision);
  // 0 when either is constant, and 0 for traces with a non-finite value (which would
  // otherwise stay in the average for 145 buffers). Shorter traces use the columns
  // they have.
  static long double Correlation(std::span<const float> left, std::span<const float> right);

  // One output buffer: r of the two traces into the moving average; every drawing
  // calls OnDraw(v) and is returned.
  TStep CalcCorrelation(std::span<const float> left, std::span<const float> right) {
    return AddCorrelation(Correlation(left, right));
  }
  TStep AddCorrelation(long double r);

  // trunc(a * 1000) limited to -1000..1000 (0 for NaN).
  static int MeterValue(long double a);
  // The bar's offset from the centre in pixels: v / 4, truncated toward zero.
  static int BarOffset(int v) { return v / 4; }
  static QColor BarColor(int v);

  // The picture for v, `size` logical pixels at the given device-pixel ratio (every
  // line and the bar lie on whole logical pixels, so the picture is crisp at 1 and 2).
  static QImage DrawCorrelation(int v, QSize size = kDefaultSize, qreal devicePixelRatio = 1.0);

  int Count() const { return count_; }
  int Window() const { return window_; }
  long double History(int entry) const { return history_.at(static_cast<size_t>(entry)); }
  // v of the last drawing, 0 before the first.
  int LastValue() const { return last_; }

  // Called for every drawing with v; the window repaints `Image4` from it.
  std::function<void(int v)> OnDraw;

private:
  std::array<long double, kHistoryEntries> history_{};
  int count_ = 1;
  int window_ = kWindow;
  int last_ = 0;
};

}  // namespace kelvara
