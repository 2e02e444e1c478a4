/*
 * Checks a single band: its defaults, notifications that fire only on real changes, setting one
 * value by index, Assign, and the byte form WriteBand produces and ReadBand accepts through
 * TMMStream.
 */
#include "dsp/TMMEQFilter.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvara {
namespace {

struct Counted {
  TMMEQFilter band{100, 200, 3};
  int changes = 0;
  Counted() {
    // The handler checks that the sender is this band; it captures this, so a Counted must not be
    // copied.
    band.OnChange = [this](TMMEQFilter* s) {
      EXPECT_EQ(s, &band);
      ++changes;
    };
  }
};

TEST(TMMEQFilter, NewBandIsZeroAndEnabled) {
  TMMEQFilter b;
  EXPECT_EQ(b.F1(), 0.0f);
  EXPECT_EQ(b.F2(), 0.0f);
  EXPECT_EQ(b.Gain(), 0.0f);
  EXPECT_TRUE(b.Enabled());
  EXPECT_EQ(b.ClassName(), "TMMEQFilter");
}

TEST(TMMEQFilter, SetParamsWithTheCurrentValuesFiresNothing) {
  Counted c;
  c.band.SetParams(100, 200, 3);
  EXPECT_EQ(c.changes, 0);
  c.band.SetParams(100, 200, 4);
  EXPECT_EQ(c.changes, 1);
  EXPECT_EQ(c.band.Gain(), 4.0f);
}

TEST(TMMEQFilter, SetValueReplacesOneValueByIndex) {
  struct Case {
    int index;
    float f1, f2, gain;
    int changes;
  } cases[] = {{0, 50, 200, 3, 1}, {1, 100, 50, 3, 1}, {2, 100, 200, 50, 1}, {3, 100, 200, 3, 0}, {-1, 100, 200, 3, 0}};
  for (const Case& k : cases) {
    Counted c;
    c.band.SetValue(k.index, 50);
    EXPECT_EQ(c.band.F1(), k.f1) << k.index;
    EXPECT_EQ(c.band.F2(), k.f2) << k.index;
    EXPECT_EQ(c.band.Gain(), k.gain) << k.index;
    EXPECT_EQ(c.changes, k.changes) << k.index;
  }
}

TEST(TMMEQFilter, EnabledNotifiesOnlyWhenItChanges) {
  Counted c;
  c.band.SetEnabled(true);
  EXPECT_EQ(c.changes, 0);
  c.band.SetEnabled(false);
  EXPECT_EQ(c.changes, 1);
  EXPECT_FALSE(c.band.Enabled());
}

TEST(TMMEQFilter, AssignCopiesValuesAndEnabledAndIgnoresNull) {
  TMMEQFilter src(1, 2, 3);
  src.SetEnabled(false);
  Counted c;
  c.band.Assign(&src);
  EXPECT_EQ(c.band.F1(), 1.0f);
  EXPECT_EQ(c.band.F2(), 2.0f);
  EXPECT_EQ(c.band.Gain(), 3.0f);
  EXPECT_FALSE(c.band.Enabled());
  // Changing both the values and Enabled gives two notifications; a null source changes nothing
  // and fires nothing.
  EXPECT_EQ(c.changes, 2);
  c.band.Assign(nullptr);
  EXPECT_EQ(c.band.F1(), 1.0f);
  EXPECT_EQ(c.changes, 2);
}

TEST(TMMEQFilter, BandDataIsEnabledByteThenThreeLittleEndianFloats) {
  TMMEQFilter b(20, 25, -1.5f);
  TMMStream s;
  b.WriteBand(s);
  const std::vector<uint8_t> expect = {0x01, 0x00, 0x00, 0xA0, 0x41, 0x00, 0x00, 0xC8, 0x41, 0x00, 0x00, 0xC0, 0xBF};
  EXPECT_EQ(s.Bytes(), expect);
  TMMEQFilter r;
  r.SetEnabled(false);
  TMMStream in(expect);
  r.ReadBand(in);
  EXPECT_TRUE(r.Enabled());
  EXPECT_EQ(r.F1(), 20.0f);
  EXPECT_EQ(r.F2(), 25.0f);
  EXPECT_EQ(r.Gain(), -1.5f);
}

TEST(TMMEQFilter, ShortBandDataRaisesAStreamErrorAndKeepsTheBand) {
  TMMEQFilter b(1, 2, 3);
  // Three bytes are fewer than the 13 a band needs, so the read throws and the band keeps its old
  // values.
  TMMStream in(std::vector<uint8_t>{0x00, 0x00, 0x00});
  EXPECT_THROW(b.ReadBand(in), EMMStreamError);
  EXPECT_TRUE(b.Enabled());
  EXPECT_EQ(b.F1(), 1.0f);
}

}  // namespace
}  // namespace kelvara
