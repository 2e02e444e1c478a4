/*
 * Checks the response display that draws an equalizer on a spectrum analysis. Linking the
 * equalizer pushes its format into the analysis: 44100 Hz, 16-bit mono and a rectangular window.
 * It also sets the analysis's data request, which unlinking clears. The test then checks that the
 * drawn values follow the equalizer's gain, and that destroying the display unlinks it from the
 * equalizer.
 */
#include "dsp/TMMAnalysisResponseDisplay.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/TMMEqualizer.h"

namespace kelvara {
namespace {

// The equalizer drawn on a real analysis: linear amplitude, no smoothing, so the
// values are 16 x the magnitude of each bin of the impulse response.
struct Linked {
  TMMSpectrumAnalysis analysis;
  TMMAnalysisResponseDisplay display{analysis};
  TMMEqualizer eq;
  Linked() {
    // Linear amplitude with no decay keeps each drawn value proportional to a bin magnitude, so
    // ratios between values are gain ratios.
    analysis.SetFFTLength(512);
    analysis.SetLogAmp(false);
    analysis.SetDecayMode(dmNone);
    analysis.SetPlotSize(200, 100);
    eq.SetSampleRate(44100);
    eq.SetFFTLength(2048);
    // Linking is done last, after the analysis and the equalizer are configured.
    eq.SetSpectrum(&display);
  }
  // Unlinks in the destructor body, while the analysis, display and equalizer all still exist.
  ~Linked() { eq.SetSpectrum(nullptr); }
  // Maps a frequency to one of the 512 analysis bins by truncation: 1000 Hz gives 11.6, so bin 11,
  // and 6000 Hz gives bin 69.
  double Value(double hz) const { return analysis.Values()[int(hz * 512 / 44100)]; }
};

TEST(TMMAnalysisResponseDisplay, LinkedAnalysisTakesTheEqualizersFormatAndWindow) {
  Linked l;
  EXPECT_EQ(l.analysis.Window(), fwRectangular);
  EXPECT_EQ(l.analysis.SampleRate(), 44100);
  EXPECT_EQ(l.analysis.BitLength(), b16Bit);
  EXPECT_EQ(l.analysis.Mode(), mMono);
  EXPECT_TRUE(l.analysis.OnNeedData);
  // Unlinking removes the data request that linking installed.
  l.eq.SetSpectrum(nullptr);
  EXPECT_FALSE(l.analysis.OnNeedData);
}

TEST(TMMAnalysisResponseDisplay, FlatEqualizerShowsAFlatResponseAndABandShowsItsGain) {
  Linked l;
  const double flat = l.Value(1000);
  ASSERT_GT(flat, 0);
  // A flat equalizer must stay within 3 % of the 1000 Hz value from 100 Hz up to 18000 Hz.
  for (double hz : {100.0, 3000.0, 10000.0, 18000.0}) EXPECT_NEAR(l.Value(hz), flat, flat * 0.03) << hz;
  l.eq.Filters().Add(new TMMEQFilter(4000, 8000, -6));
  // A -6 dB band from 4000 to 8000 Hz must read about -6 dB at 6000 Hz, while 1000 Hz, outside the
  // band, stays where it was.
  EXPECT_NEAR(20 * std::log10(l.Value(6000) / flat), -6.0, 0.5);
  EXPECT_NEAR(l.Value(1000), flat, flat * 0.03);
}

TEST(TMMAnalysisResponseDisplay, DestroyingTheDisplayUnlinksTheEqualizer) {
  TMMSpectrumAnalysis analysis;
  TMMEqualizer eq;
  {
    TMMAnalysisResponseDisplay d(analysis);
    eq.SetSpectrum(&d);
    ASSERT_EQ(eq.Spectrum(), &d);
  }
  // Destroying the display while it is linked leaves the equalizer with no spectrum and no display
  // engine.
  EXPECT_EQ(eq.Spectrum(), nullptr);
  EXPECT_EQ(eq.DisplayEngine(), nullptr);
}

}  // namespace
}  // namespace kelvara
