#pragma once
// The spectrum analyzer control: draws what its TMMSpectrumAnalysis measures (bars of
// spots, peaks, dots, lines, a scrolling history), with amplitude and frequency
// scales, a grid, the peak frequency text and a mouse read-out.
//
// Layout of the control (margins only where the scale is drawn):
//
//   +----+----------------------------------+----+
//   | 32 |              plot                | 32 |   amplitude scale both sides
//   |    |                                  |    |
//   +----+----------------------------------+----+
//   | db |   frequency scale (40 pixels)    | Hz |
//   +----+----------------------------------+----+
//
// Painting: the bar kinds (skBars, skPeaks) keep two pictures of everything that does not
// move (background, grid, every spot unlit and every spot lit, the scales) and build a
// frame from them by copying in the lit spans of each bar (see TSpotPictures); the other
// kinds, and a control whose drawing the OnClearBackground or OnDrawBar event takes
// over, paint every part anew each frame.
//
// Threads: the control lives on the main thread. AnalyzeData may come from a
// connector's driver thread; the repaint it causes is posted to the main thread, and
// so is the one the 25 ms tick causes.

#include <QFont>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "core/MMDisplay.h"
#include "dsp/TMMSpectrumAnalysis.h"
#include "widgets/MMColors.h"
#include "widgets/TRepaintThrottle.h"
#include "widgets/TMMZoneColors.h"
#include "widgets/TSpotPictures.h"

class QImage;
class QPainter;

namespace kelvara {

enum TMMSpectrumKind { skDots, skLines, skVLines, skBars, skPeaks, skScroll };

class TMMSpectrum;
using TMMSpectrumEvent = std::function<void(TMMSpectrum* Sender)>;
// Replaces the drawing of one bar: the rectangle of the bar, its lit spots (or pixels)
// and its held peak.
using TMMDrawBarEvent = std::function<void(TMMSpectrum* Sender, QPainter& DIB, QRect& Rect, int nSpots, int Peak)>;
using TMMClearBackgroundEvent = std::function<void(TMMSpectrum* Sender, QPainter& DIB, QRect& Rect)>;
using TMMGetXScaleEvent = std::function<void(TMMSpectrum* Sender, int32_t* pX1, int32_t* pX2, int width)>;

class TMMSpectrum : public QWidget, public TMMZoneColors<TMMSpectrum>, public TMMDisplay {
  Q_OBJECT
  // Colours as properties, so that a skin's style sheet reaches them
  // (`qproperty-bar1Color: #00ffff`); backColor is the same as color.
  Q_PROPERTY(QColor bar1Color READ QBar1Color WRITE SetQBar1Color)
  Q_PROPERTY(QColor bar2Color READ QBar2Color WRITE SetQBar2Color)
  Q_PROPERTY(QColor bar3Color READ QBar3Color WRITE SetQBar3Color)
  Q_PROPERTY(QColor inactive1Color READ QInactive1Color WRITE SetQInactive1Color)
  Q_PROPERTY(QColor inactive2Color READ QInactive2Color WRITE SetQInactive2Color)
  Q_PROPERTY(QColor inactive3Color READ QInactive3Color WRITE SetQInactive3Color)
  Q_PROPERTY(QColor scaleTextColor READ QScaleTextColor WRITE SetQScaleTextColor)
  Q_PROPERTY(QColor scaleLineColor READ QScaleLineColor WRITE SetQScaleLineColor)
  Q_PROPERTY(QColor gridColor READ QGridColor WRITE SetQGridColor)
  Q_PROPERTY(QColor color READ QColorValue WRITE SetQColorValue)
  Q_PROPERTY(QColor backColor READ QColorValue WRITE SetQColorValue)

public:
  static constexpr int kAmpScaleWidth = 32;
  static constexpr int kFreqScaleHeight = 40;
  static constexpr int kBandLabels = 33;

  explicit TMMSpectrum(QWidget* parent = nullptr);
  ~TMMSpectrum() override;

  // The measurement (for the equalizer's Spectrum link and for reading Values).
  TMMSpectrumAnalysis& Analysis() { return analysis_; }

  // --- the display interface a connector drives (see TMMSpectrumAnalysis) ---
  void SetWaveFormat(const WAVEFORMATEX* f) override { analysis_.SetWaveFormat(f); }
  int BytesPerBlock() const override { return analysis_.BytesPerBlock(); }
  // Ignored while the control is hidden.
  void AnalyzeData(const void* data) override;
  void ResetData() override { analysis_.ResetData(); }

  // --- measurement properties, forwarded ---
  bool Enabled() const { return analysis_.Enabled(); }
  void SetEnabled(bool v) { analysis_.SetEnabled(v); }
  TMMMode Mode() const { return analysis_.Mode(); }
  void SetMode(TMMMode v) { analysis_.SetMode(v); }
  TMMBits BitLength() const { return analysis_.BitLength(); }
  void SetBitLength(TMMBits v) { analysis_.SetBitLength(v); }
  TMMChannel Channel() const { return analysis_.Channel(); }
  void SetChannel(TMMChannel v) { analysis_.SetChannel(v); }
  int SampleRate() const { return analysis_.SampleRate(); }
  void SetSampleRate(int v) { analysis_.SetSampleRate(v); }
  int FFTLength() const override { return analysis_.FFTLength(); }
  void SetFFTLength(int v) { analysis_.SetFFTLength(v); }
  TMMFFTWindow Window() const { return analysis_.Window(); }
  void SetWindow(TMMFFTWindow v) { analysis_.SetWindow(v); }
  bool LogFreq() const { return analysis_.LogFreq(); }
  void SetLogFreq(bool v) { analysis_.SetLogFreq(v); }
  bool LogAmp() const { return analysis_.LogAmp(); }
  void SetLogAmp(bool v) { analysis_.SetLogAmp(v); }
  TMMSpectrumGain Gain() const { return analysis_.Gain(); }
  void SetGain(TMMSpectrumGain v) { analysis_.SetGain(v); }
  int RefFreq() const { return analysis_.RefFreq(); }
  void SetRefFreq(int v) { analysis_.SetRefFreq(v); }
  TMMDecayMode DecayMode() const { return analysis_.DecayMode(); }
  void SetDecayMode(TMMDecayMode v) { analysis_.SetDecayMode(v); }
  int Decay() const { return analysis_.Decay(); }
  void SetDecay(int v) { analysis_.SetDecay(v); }
  int VerticalScale() const { return analysis_.VerticalScale(); }
  void SetVerticalScale(int v) { analysis_.SetVerticalScale(v); }
  int FrequencyScale() const { return analysis_.FrequencyScale(); }
  void SetFrequencyScale(int v) { analysis_.SetFrequencyScale(v); }
  int NumPeaks() const { return analysis_.NumPeaks(); }
  void SetNumPeaks(int v) { analysis_.SetNumPeaks(v); }
  int PeakDelay() const { return analysis_.PeakDelay(); }
  void SetPeakDelay(int v) { analysis_.SetPeakDelay(v); }
  int PeakSpeed() const { return analysis_.PeakSpeed(); }
  void SetPeakSpeed(int v) { analysis_.SetPeakSpeed(v); }
  int32_t* Values() { return analysis_.Values(); }
  // After writing Values: the bars are redrawn with the next display frame. Any thread.
  void ValuesChanged() { RequestRepaint(); }

  // --- drawing properties ---
  TMMSpectrumKind Kind() const { return kind_; }
  void SetKind(TMMSpectrumKind v);
  bool DrawFreqScale() const { return drawFreqScale_; }
  void SetDrawFreqScale(bool v);
  bool DrawAmpScale() const { return drawAmpScale_; }
  void SetDrawAmpScale(bool v);
  bool DrawGrid() const { return drawGrid_; }
  void SetDrawGrid(bool v);
  TColor ScaleTextColor() const { return scaleTextColor_; }
  void SetScaleTextColor(TColor v) { SetColor(scaleTextColor_, v); }
  TColor ScaleLineColor() const { return scaleLineColor_; }
  void SetScaleLineColor(TColor v) { SetColor(scaleLineColor_, v); }
  TColor GridColor() const { return gridColor_; }
  void SetGridColor(TColor v) { SetColor(gridColor_, v); }
  TColor Color() const { return color_; }
  void SetColor(TColor v) { SetColor(color_, v); }
  int Point1() const { return point1_; }
  void SetPoint1(int v);               // 1 .. 100 % of the plot height
  int Point2() const { return point2_; }
  void SetPoint2(int v);
  bool DrawInactive() const { return drawInactive_; }
  void SetDrawInactive(bool v);
  bool InactiveDoted() const { return inactiveDoted_; }
  void SetInactiveDoted(bool v);
  bool ActiveDoted() const { return activeDoted_; }
  void SetActiveDoted(bool v);
  int Space() const { return space_; }
  void SetSpace(int v);                // 0 .. 5
  int SpotSpace() const { return spotSpace_; }
  void SetSpotSpace(int v);            // 0 .. 10
  int SpotHeight() const { return spotHeight_; }
  void SetSpotHeight(int v);           // 1 .. a third of the plot height
  bool DisplayPeak() const { return displayPeak_; }
  void SetDisplayPeak(bool v);
  bool ShowInfo() const { return showInfo_; }
  void SetShowInfo(bool v) { showInfo_ = v; }
  bool UseBandLabels() const { return useBandLabels_; }
  void SetUseBandLabels(bool v);
  std::array<int32_t, kBandLabels>& BandLabels() { return bandLabels_; }
  bool UsePeakFreq() const { return usePeakFreq_; }
  void SetUsePeakFreq(bool v);
  int32_t PeakFreq() const { return peakFreq_; }
  void SetPeakFreq(int32_t v);

  // --- the colours as QColor (the properties above; the zone colours' are in
  // TMMZoneColors) ---
  QColor QScaleTextColor() const { return ToQColor(ScaleTextColor()); }
  void SetQScaleTextColor(const QColor& c) { SetScaleTextColor(FromQColor(c)); }
  QColor QScaleLineColor() const { return ToQColor(ScaleLineColor()); }
  void SetQScaleLineColor(const QColor& c) { SetScaleLineColor(FromQColor(c)); }
  QColor QGridColor() const { return ToQColor(GridColor()); }
  void SetQGridColor(const QColor& c) { SetGridColor(FromQColor(c)); }
  QColor QColorValue() const { return ToQColor(Color()); }
  void SetQColorValue(const QColor& c) { SetColor(FromQColor(c)); }

  // --- geometry and results for drawing and tests ---
  QRect PlotRect() const;
  // Spots of a bar (at least 1) and the rectangle of spot j (1 = bottom) in a bar.
  int Spots() const;
  QRect SpotRect(const TSpectrumBar& bar, int j) const;
  // The colour zone (0, 1, 2) of spot j, and of a pixel height in the other kinds.
  int SpotZone(int j) const;
  int HeightZone(int height) const;
  // The text of the peak read-out ("1000.0 Hz"), empty when none is shown.
  QString PeakText() const;
  // The frequency scale's interval count and label texts as last drawn.
  int FreqIntervals() const;
  QString FreqLabel(int j) const;
  // The read-out text for a point of the plot ("1.000 KHz -20.00 dB").
  QString InfoText(const QPoint& p) const;
  bool InfoActive() const { return infoActive_; }

  // --- events (main thread, except the overflow events: the thread of AnalyzeData) ---
  TMMSpectrumEvent OnNeedData;
  TMMSpectrumEvent OnPcmOverflow;
  TMMSpectrumEvent OnGainOverflow;
  TMMGetXScaleEvent OnGetXScale;
  TMMDrawBarEvent OnDrawBar;
  TMMClearBackgroundEvent OnClearBackground;

  QSize sizeHint() const override { return QSize(194, 89); }
  // The published Visible: a hidden control ignores its input blocks.
  void setVisible(bool visible) override;
  // Rebuilds the column tables after OnGetXScale was assigned or removed.
  void RebuildScales() { Relayout(true); }

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

private:
  // What the pictures of the bar kinds show besides size and pixel ratio.
  struct Look {
    std::array<TColor, 10> colors{};
    bool enabled = false, grid = false, ampScale = false, freqScale = false;
    bool inactive = false, inactiveDoted = false, activeDoted = false, logAmp = false;
    int space = 0, spotSpace = 0, spotHeight = 0, point1 = 0, point2 = 0, verticalScale = 0;
    std::vector<std::pair<int32_t, int32_t>> columns;  // X1, X2 of each bar
    std::vector<QString> freqLabels;
    bool operator==(const Look&) const = default;
  };

  void SetColor(TColor& field, TColor v);
  // Passes the plot size on (which resets the data) when it changed or when forced.
  void Relayout(bool force = false);
  void RequestRepaint();
  TRepaintThrottle repaint_{this};
  // The bar kinds from the pictures: possible while each bar keeps to its own columns.
  bool SpotsFromPictures() const;
  Look CurrentLook() const;
  // One of the pictures: background, grid, every spot unlit and/or lit, scales.
  void PaintPicture(QPainter& p, const QRect& plot, TSpotPicture picture);
  // The spans of a bar's lit spots and held peak, copied from the lit picture.
  void DrawLitSpans(QPainter& p, const TSpectrumBar& bar);
  int BarWidth(const TSpectrumBar& bar) const { return std::max(1, bar.X2 - bar.X1 - space_); }
  std::vector<QString> FreqLabels() const;
  QString FreqLabelOf(int j, int intervals) const;
  QString PeakTextOf(const std::vector<TSpectrumBar>& bars, int highest) const;
  void DrawGridLines(QPainter& p, const QRect& plot);
  void DrawAmpScale(QPainter& p, const QRect& plot);
  void DrawFreqScale(QPainter& p, const QRect& plot);
  void DrawSpectrum(QPainter& p, const QRect& plot, const std::vector<TSpectrumBar>& bars);
  void DrawBarSpots(QPainter& p, const QRect& plot, const TSpectrumBar& bar, bool peaksOnly);
  void DrawScroll(QPainter& p, const QRect& plot, const std::vector<TSpectrumBar>& bars);
  void DrawPeakText(QPainter& p, const QRect& plot, const std::vector<TSpectrumBar>& bars, int highest);
  void FillSpot(QPainter& p, const QRect& r, TColor c, bool doted);
  TColor ZoneColor(int zone, bool lit) const;
  double LevelAt(int y) const;

  TMMSpectrumAnalysis analysis_;
  std::atomic<bool> visible_{true};

  TMMSpectrumKind kind_ = skBars;
  bool drawFreqScale_ = false, drawAmpScale_ = false, drawGrid_ = false;
  TColor scaleTextColor_ = clBlack, scaleLineColor_ = clBlack, gridColor_ = clGray;
  TColor color_ = clBlack;
  int point1_ = 50, point2_ = 85;
  bool drawInactive_ = true, inactiveDoted_ = false, activeDoted_ = false;
  int space_ = 1, spotSpace_ = 1, spotHeight_ = 1;
  bool displayPeak_ = false, showInfo_ = true;
  bool useBandLabels_ = false;
  std::array<int32_t, kBandLabels> bandLabels_{};
  bool usePeakFreq_ = false;
  int32_t peakFreq_ = 0;

  bool infoActive_ = false;
  QPoint infoPoint_;
  QImage* scroll_ = nullptr;   // history of the scrolling kind
  uint64_t scrollFrame_ = 0;
  std::vector<TSpectrumBar> bars_;  // as painted last
  mutable int minLabelSpacing_ = 0;  // of the frequency scale, pixels; 0 = not measured yet
  QFont peakFont_;                   // of the peak frequency text
  int peakFontHeight_ = -1;          // -1 = not measured yet
  QStaticText peakText_;             // laid out once for every new text
  int peakTextWidth_ = 0;
  TSpotPictures<Look> pictures_;
};

}  // namespace kelvara
