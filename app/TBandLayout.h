#pragma once
// Where the 31 bands of the main window's graphic equalizer lie, and the slider model
// that turns a slider position into a band gain.
//
// The bands are spaced logarithmically between a start and an end frequency: the same
// 31 sliders can cover the whole audio range (1/3 octave per band) or be squeezed into
// 20..125 Hz for a subwoofer. `CalcLogFreq` rewrites the three band tables (centre,
// lower and upper edge), the 31 frequency label texts and the `Label3` text, and hands
// every band's new range to a sink, which the main window points at the band list of
// its equalizer `EQStereo`. `CalcAnalysisFreq` fills the fixed table the analyzer feed
// uses.
//
// All arithmetic is in extended precision (long double, 80 bits on x86-64); a centre is
// stored truncated toward zero (31.75 Hz is labelled "   32" but stored as 31), the
// edges are rounded to the nearest integer, ties to even.
//
// Nothing here knows Qt; the main window copies the texts into its labels. Main thread.

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace kelvara {

class TMMEqualizer;
class TMMPeakDetect;

// A layout that cannot be computed; the text is the one the user sees in the error
// report.
class EBandLayoutError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace msg {
inline constexpr const char* FloatZeroDivide = "Floating point division by zero";
inline constexpr const char* FloatInvalidOp = "Invalid floating point operation";
}  // namespace msg

// Slider range of s1 .. s31 in whole dB.
inline constexpr int kSliderMin = -12;
inline constexpr int kSliderMax = 12;
inline int ClampSliderPosition(int p) { return p < kSliderMin ? kSliderMin : (p > kSliderMax ? kSliderMax : p); }

// One of the fixed layouts of the menu "F&actory Setups".
struct TFactoryLayout {
  const char* Caption;
  int32_t fStart;
  int32_t fEnd;
  int32_t q;
};
inline constexpr TFactoryLayout kSpeechLevelLayout{"Speech level", 80, 4000, 6};
inline constexpr TFactoryLayout kNoiseFieldLayout{"Noise field", 10000, 13000, 6};
inline constexpr TFactoryLayout kSubwooferLayout{"Subwoofer", 20, 125, 6};
// Uses q = 3, not the spin box's initial 6.
inline constexpr TFactoryLayout kDefaultLayout{"Default", 20, 20000, 3};

class TBandLayout {
public:
  static constexpr int kBandCount = 31;  // bands, sliders and labels
  static constexpr int kTableSize = 32;  // band tables: 0..30 used; analysis tables: all 32

  using TTable = std::array<int32_t, kTableSize>;
  // Receives band `index` (0..30) with its new edges and gain, in band order, as each
  // band is laid out.
  using TBandSink = std::function<void(int index, float F1, float F2, float Gain)>;

  TBandLayout() = default;
  explicit TBandLayout(TBandSink sink) : OnSetBand(std::move(sink)) {}

  // Lays out the 31 bands from fStart to fEnd (Hz) with the Q setting q. A start above
  // the end lays them out downward. Throws EBandLayoutError:
  //  - start or end 0 (or negative), or start == end: before anything changes;
  //  - when the Q term B + q is 0 or negative (only possible downward): in the first
  //    band, after label 1, centre entry 0 and Label3 were written; everything else
  //    keeps its previous value and no band reaches the sink.
  void CalcLogFreq(int32_t fStart, int32_t fEnd, int32_t q);
  // Fills the 32 analysis entries (the last one step above fEnd); q10 is ten times the
  // Q setting. Touches no label and no band. Same errors as CalcLogFreq.
  void CalcAnalysisFreq(int32_t fStart, int32_t fEnd, int32_t q10);

  // Whether CalcLogFreq would lay these inputs out without an error.
  static bool IsValidLayout(int32_t fStart, int32_t fEnd, int32_t q);

  // The factory layouts: only the bands are re-laid; inputs and sliders stay.
  void Layout(const TFactoryLayout& l) { CalcLogFreq(l.fStart, l.fEnd, l.q); }
  void SpeechLevel() { Layout(kSpeechLevelLayout); }
  void NoiseField() { Layout(kNoiseFieldLayout); }
  void Subwoofer() { Layout(kSubwooferLayout); }
  void DefaultLayout() { Layout(kDefaultLayout); }

  int BandCount() const { return kBandCount; }
  // Hz, index 0..30 (entry 31 stays 0).
  const TTable& Centre() const { return centre_; }
  const TTable& Lower() const { return lower_; }
  const TTable& Upper() const { return upper_; }
  // Hz, index 0..31.
  const TTable& AnalysisCentre() const { return anaCentre_; }
  const TTable& AnalysisLower() const { return anaLower_; }
  const TTable& AnalysisUpper() const { return anaUpper_; }
  // Text of Lab(k+1), k = 0..30: the centre as "%5.0f" ("   20", "20000"); empty until
  // the first layout.
  const std::string& LabelText(int k) const { return labels_.at(static_cast<size_t>(k)); }
  // "1/" and the whole number of bands per octave ("1/3"; "1/-5" downward).
  const std::string& Label3Text() const { return label3_; }
  // Of the last complete layout: bands per octave B (negative downward) and the half
  // band width h in octaves (edges at 2^-h and 2^h times the centre); 0 before it.
  long double BandsPerOctave() const { return bandsPerOctave_; }
  long double HalfWidthOctaves() const { return halfWidth_; }

  TBandSink OnSetBand;

private:
  struct Target {
    TTable* centre;
    TTable* lower;
    TTable* upper;
    bool labels;
  };
  void Compute(int32_t fStart, int32_t fEnd, long double qTerm, int count, const Target& t);

  TTable centre_{};
  TTable lower_{};
  TTable upper_{};
  TTable anaCentre_{};
  TTable anaLower_{};
  TTable anaUpper_{};
  std::array<std::string, kBandCount> labels_{};
  std::string label3_ = "1/3";
  long double bandsPerOctave_ = 0;
  long double halfWidth_ = 0;
};

// What "EQ flat" works on; the main window implements it over its controls, its output
// peak detector `PeakDetect` and the auto-correct state.
class TEqFlatHost {
public:
  virtual ~TEqFlatHost() = default;
  // The zoom inputs EditfAn, editfend and spQf.
  virtual int32_t StartFrequency() const = 0;
  virtual int32_t EndFrequency() const = 0;
  virtual int32_t QSetting() const = 0;
  // Peak detector: Enabled off, StopDetect, ResetPeaks.
  virtual void StopPeakDetect() = 0;
  // All 32 band slots: band level 0, running maximum -99, detected level 0; average 0.
  virtual void ResetAutoCorrect() = 0;
  // Position of slider s(k+1), k = 0..30 (its change handler sets band gain and label).
  virtual void SetSliderPosition(int k, int position) = 0;
  // Text of the gain label Labe(k+1).
  virtual void SetGainLabel(int k, const std::string& text) = 0;
  // Peak detector: Enabled on, StartDetect.
  virtual void StartPeakDetect() = 0;
};

// "EQ flat": re-lays the bands from the inputs, stops and resets the peak detector,
// resets the auto-correct, puts all 31 sliders to 0 and their labels to "0", starts the
// peak detector again. A layout error propagates before anything else happens.
void EqFlat(TBandLayout& layout, TEqFlatHost& host);

// --- adapters onto the equalizer and peak detector (main thread) ---

// Replaces the band list of eq by count enabled bands at 0 Hz .. 0 Hz, 0 dB (the first
// layout gives them their ranges before audio flows), with one change notice.
void CreateEqualizerBands(TMMEqualizer& eq, int count = TBandLayout::kBandCount);
// A sink that sets band index of eq's list through SetParams (bands missing from the
// list are skipped). eq must outlive the sink.
TBandLayout::TBandSink EqualizerBandSink(TMMEqualizer& eq);
// The slider change: band `tag` gets the gain `position` dB (F1, F2 stay). Returns the
// gain label text ("-5", "0", "12").
std::string ApplySliderPosition(TMMEqualizer& eq, int tag, int position);
// The peak-detector halves of "EQ flat".
void StopPeakDetector(TMMPeakDetect& pd);
void StartPeakDetector(TMMPeakDetect& pd);

}  // namespace kelvara
