#pragma once
// The level meter control: a row or column of spots lit up to the level its
// TMMLevelMeasure computes, in three colour zones, with the held peak.
//
// Painting: the meter keeps a picture of every spot unlit and one of every spot lit, and
// builds a frame by copying in the spans that are lit (see TSpotPictures); with
// OnDrawBar assigned it paints anew each frame.
//
// Threads: the control lives on the main thread; blocks may come from a connector's
// driver thread and the peak countdown from the timer thread; the repaint they cause
// is posted to the main thread.

#include <QWidget>
#include <array>
#include <atomic>
#include <functional>

#include "core/MMDisplay.h"
#include "dsp/TMMLevelMeasure.h"
#include "widgets/MMColors.h"
#include "widgets/TRepaintThrottle.h"
#include "widgets/TMMZoneColors.h"
#include "widgets/TSpotPictures.h"

class QPainter;

namespace kelvara {

enum TMMLevelKind { lkHorizontal, lkVertical };

class TMMLevel;
using TMMLevelEvent = std::function<void(TMMLevel* Sender)>;
using TMMLevelDrawBarEvent = std::function<void(TMMLevel* Sender, QPainter& Canvas, QRect& Rect, int nSpots, int Peak)>;
using TMMLevelPaintEvent = std::function<void(TMMLevel* Sender, QPainter& Canvas)>;

class TMMLevel : public QWidget, public TMMZoneColors<TMMLevel>, public TMMDisplay {
  Q_OBJECT
  // Colours as properties, so that a skin's style sheet reaches them
  // (`qproperty-bar1Color: #00ffff`); backColor is the same as color.
  Q_PROPERTY(QColor bar1Color READ QBar1Color WRITE SetQBar1Color)
  Q_PROPERTY(QColor bar2Color READ QBar2Color WRITE SetQBar2Color)
  Q_PROPERTY(QColor bar3Color READ QBar3Color WRITE SetQBar3Color)
  Q_PROPERTY(QColor inactive1Color READ QInactive1Color WRITE SetQInactive1Color)
  Q_PROPERTY(QColor inactive2Color READ QInactive2Color WRITE SetQInactive2Color)
  Q_PROPERTY(QColor inactive3Color READ QInactive3Color WRITE SetQInactive3Color)
  Q_PROPERTY(QColor color READ QColorValue WRITE SetQColorValue)
  Q_PROPERTY(QColor backColor READ QColorValue WRITE SetQColorValue)

public:
  explicit TMMLevel(QWidget* parent = nullptr);
  ~TMMLevel() override;

  TMMLevelMeasure& Measure() { return measure_; }

  // --- the display interface a connector drives ---
  void SetWaveFormat(const WAVEFORMATEX* f) override { measure_.SetWaveFormat(f); }
  int BytesPerBlock() const override { return measure_.BytesPerBlock(); }
  // Ignored while the control is hidden.
  void AnalyzeData(const void* data) override;
  void ResetData() override { measure_.ResetLevel(); }
  void SetLevel(int32_t a) { measure_.SetLevel(a); }
  void ResetLevel() { measure_.ResetLevel(); }

  // --- measurement properties, forwarded ---
  bool Enabled() const { return measure_.Enabled(); }
  void SetEnabled(bool v) { measure_.SetEnabled(v); }
  TMMLevelDirection Direction() const { return measure_.Direction(); }
  void SetDirection(TMMLevelDirection v) { measure_.SetDirection(v); }
  TMMBits BitLength() const { return measure_.BitLength(); }
  void SetBitLength(TMMBits v) { measure_.SetBitLength(v); }
  TMMMode Mode() const { return measure_.Mode(); }
  void SetMode(TMMMode v) { measure_.SetMode(v); }
  TMMChannel Channel() const { return measure_.Channel(); }
  void SetChannel(TMMChannel v) { measure_.SetChannel(v); }
  int Samples() const { return measure_.Samples(); }
  void SetSamples(int v) { measure_.SetSamples(v); }
  int Sensitivy() const { return measure_.Sensitivy(); }
  void SetSensitivy(int v) { measure_.SetSensitivy(v); }
  bool LogAmp() const { return measure_.LogAmp(); }
  void SetLogAmp(bool v) { measure_.SetLogAmp(v); }
  int Gain() const { return measure_.Gain(); }
  void SetGain(int v) { measure_.SetGain(v); }
  TMMDecayMode DecayMode() const { return measure_.DecayMode(); }
  void SetDecayMode(TMMDecayMode v) { measure_.SetDecayMode(v); }
  int Decay() const { return measure_.Decay(); }
  void SetDecay(int v) { measure_.SetDecay(v); }
  int NumPeaks() const { return measure_.NumPeaks(); }
  void SetNumPeaks(int v) { measure_.SetNumPeaks(v); }
  int PeakDelay() const { return measure_.PeakDelay(); }
  void SetPeakDelay(int v) { measure_.SetPeakDelay(v); }
  int PeakSpeed() const { return measure_.PeakSpeed(); }
  void SetPeakSpeed(int v) { measure_.SetPeakSpeed(v); }
  int DCOffsetL() const { return measure_.DCOffsetL(); }
  void SetDCOffsetL(int v) { measure_.SetDCOffsetL(v); }
  int DCOffsetR() const { return measure_.DCOffsetR(); }
  void SetDCOffsetR(int v) { measure_.SetDCOffsetR(v); }
  void SetValue(int percent) { measure_.SetValue(percent); }
  int32_t LastPeak() const { return measure_.LastPeak(); }
  int32_t PeakHistory(int position) const { return measure_.PeakHistory(position); }

  // --- drawing properties ---
  TMMLevelKind Kind() const { return kind_; }
  // Switching swaps width and height when the control is the wrong way round.
  void SetKind(TMMLevelKind v);
  int Point1() const { return point1_; }
  void SetPoint1(int v);               // 1 .. 100 % of the spots
  int Point2() const { return point2_; }
  void SetPoint2(int v);
  TColor Color() const { return color_; }
  void SetColor(TColor v) { SetColor(color_, v); }
  int SpotSpace() const { return spotSpace_; }
  void SetSpotSpace(int v);            // 0 .. 10
  int SpotWidth() const { return spotWidth_; }
  void SetSpotWidth(int v);            // 1 .. a third of the length
  bool InactiveDoted() const { return inactiveDoted_; }
  void SetInactiveDoted(bool v);
  bool ActiveDoted() const { return activeDoted_; }
  void SetActiveDoted(bool v);

  // --- the colours as QColor (the properties above; the zone colours' are in
  // TMMZoneColors) ---
  QColor QColorValue() const { return ToQColor(Color()); }
  void SetQColorValue(const QColor& c) { SetColor(FromQColor(c)); }

  // Spots of the meter, the rectangle of spot j (1 = first from the start of growth;
  // for the symmetric direction, j counts from the middle and `upper` picks the side),
  // and the zone (0, 1, 2) of spot j.
  int Spots() const;
  QRect SpotRect(int j, bool upper = true) const;
  int SpotZone(int j) const;

  // --- events ---
  TMMLevelEvent OnPcmOverflow;     // thread of AnalyzeData
  TMMLevelEvent OnGainOverflow;
  TMMLevelDrawBarEvent OnDrawBar;  // replaces the drawing of the bar
  TMMLevelPaintEvent OnPaint;      // after the bar was drawn

  QSize sizeHint() const override { return kind_ == lkHorizontal ? QSize(200, 16) : QSize(16, 200); }
  void setVisible(bool visible) override;

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

private:
  // What the pictures show besides size and pixel ratio.
  struct Look {
    std::array<TColor, 7> colors{};
    bool enabled = false, inactiveDoted = false, activeDoted = false;
    int kind = 0, direction = 0, spotWidth = 0, spotSpace = 0, point1 = 0, point2 = 0;
    bool operator==(const Look&) const = default;
  };

  void SetColor(TColor& field, TColor v);
  Look CurrentLook() const;
  // Spot j (on both sides of a symmetric meter), lit or unlit.
  void FillSpot(QPainter& p, int j, bool symmetric, bool enabled, bool lit) const;
  void Relayout();
  void RequestRepaint();
  TRepaintThrottle repaint_{this};
  int Length() const { return kind_ == lkHorizontal ? width() : height(); }
  int Breadth() const { return kind_ == lkHorizontal ? height() : width(); }

  TMMLevelMeasure measure_;
  std::atomic<bool> visible_{true};
  TMMLevelKind kind_ = lkHorizontal;
  int point1_ = 50, point2_ = 85;
  TColor color_ = clBlack;
  int spotSpace_ = 1, spotWidth_ = 1;
  bool inactiveDoted_ = false, activeDoted_ = false;
  TSpotPictures<Look> pictures_;
};

}  // namespace kelvara
