/*
 * Checks the shared base of file elements in two parts. The first is the static extension matcher,
 * run against a table of file names and semicolon-separated patterns. The second is the default
 * slots that a minimal subclass inherits. Block alignment, rate, channels and bit rate read zero
 * until a wave format is set, and after that the first three follow the format. Setting the bit
 * rate or the trailing header leaves the base's reading at zero.
 */
#include "files/TMMCustomFile.h"

#include <gtest/gtest.h>

#include "core/MMUtils.h"

namespace kelvara {
namespace {

// The smallest file element: only what the base leaves abstract.
class BareFile : public TMMCustomFile {
public:
  bool IsEmpty() const override { return true; }
  int64_t TimeLength() const override { return 0; }
  std::string GetFileName() const override { return {}; }
  void SetFileName(const std::string&) override {}
  int64_t GetPosition() const override { return 0; }
  void SetPosition(int64_t) override {}
  int64_t GetPositionMs() const override { return 0; }
  void SetPositionMs(int64_t) override {}
};

// A name whose only dot is in a folder ("/a.b/song") is expected to match "*.wav". "x.wave" is
// expected not to match "*.wav", so a longer extension that merely starts with the pattern's
// extension must fail. Case is ignored ("MP2" matches "*.mp2").
TEST(TMMCustomFileTest, TheExtensionMustOccurInThePatternIgnoringCase) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"song.mp3", "*.mp2;*.mp3;*.atx", true},  {"song.MP2", "*.mp2;*.mp3;*.atx", true},
      {"song.wav", "*.mp2;*.mp3;*.atx", false}, {"/a.b/song", "*.wav", true},
      {"Track05.cda", "*.cda", true},           {"x.wave", "*.wav", false},
  };
  for (const auto& [name, pattern, expect] : cases)
    EXPECT_EQ(TMMCustomFile::ExtensionMatches(name, pattern), expect) << name << " in " << pattern;
}

TEST(TMMCustomFileTest, TheBaseSlotsFollowTheFormatAndDoNothingElse) {
  BareFile f;
  EXPECT_TRUE(f.GetEnabled());
  EXPECT_EQ(f.BlockAlign(), 0);
  EXPECT_EQ(f.GetSampleRate(), 0);
  EXPECT_EQ(f.GetChannels(), 0);
  EXPECT_EQ(f.GetBitRate(), 0);
  f.SetBitRate(128);
  EXPECT_EQ(f.GetBitRate(), 0);
  f.SetTrailingHeader(5);
  EXPECT_EQ(f.GetTrailingHeader(), 0);
  // 16 bits × 2 channels is 2 bytes per sample times 2, so the expected block alignment is 4.
  const WAVEFORMATEX fmt = MakePcmFormat(16, 2, 22050);
  f.SetWaveFormat(&fmt);
  EXPECT_EQ(f.BlockAlign(), 4);
  EXPECT_EQ(f.GetSampleRate(), 22050);
  EXPECT_EQ(f.GetChannels(), 2);
  f.SetEnabled(false);
  EXPECT_FALSE(f.Enabled());
}

}  // namespace
}  // namespace kelvara
