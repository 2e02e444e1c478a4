/*
 * Checks how the program's own settings are read and written through TRegistry: the defaults on a
 * first start, a round trip from a close to the next start, that each write touches only its own
 * value names, all-or-nothing writes when the disk is short of room, and fallbacks for a damaged
 * or unwritable store. Each test points XDG_CONFIG_HOME and HOME at fresh scratch folders, so the
 * store is a file under the config folder and every test starts with none. Reads go through a
 * TProgramSettings member or a fresh instance; the store's value names are checked with a separate
 * read-only TRegistry.
 */
#include "app/TProgramSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/TRegistry.h"
#include "support/FileSizeLimit.h"
#include "support/ScratchFolder.h"

namespace kelvara {
namespace {

using platform::TRegistry;
using test::ScopedEnv;
using test::ScratchFolder;

class TProgramSettingsTest : public ::testing::Test {
protected:
  ScratchFolder config_;
  ScratchFolder home_;
  // Members are built in declaration order, so both scratch folders exist before the variables
  // point at them, and both variables are set before settings_ is constructed; they are torn down
  // in reverse order.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.Path()};
  ScopedEnv homeEnv_{"HOME", home_.Path()};
  TProgramSettings settings_;

  // Puts raw text straight into the store file that TRegistry reads, so a test can hand the
  // readers a store that no write operation would produce.
  void WriteStore(const std::string& text) const {
    std::filesystem::create_directories(config_.File("kelvara"));
    config_.WriteBytes("kelvara/HKEY_CURRENT_USER.reg", text);
  }
  // Returns an empty list when the key cannot be opened. The names are sorted so that a comparison
  // does not depend on the order TRegistry lists them in.
  static std::vector<std::string> ValueNames(const char* key) {
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(key)) return {};
    auto names = reg.GetValueNames();
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(TProgramSettingsTest, FirstStartGivesTheDesignValuesAndWritesNothing) {
  TRegistrySettings s;
  // Unlike the other fields, a value already in Presets is not kept as the default: the read
  // replaces it with 0.
  s.Presets = 3;  // not the current value: "Presets" defaults to 0
  settings_.ReadAtShow(s);
  EXPECT_EQ(s.DeviceIDOut, -1);
  EXPECT_EQ(s.CBModeOut, 2);
  EXPECT_EQ(s.DeviceIDIn, -1);
  EXPECT_EQ(s.CBModeIn, 2);
  EXPECT_EQ(s.Samplerate, 44100);
  EXPECT_EQ(s.crosst, 4);
  EXPECT_TRUE(s.AutoEq);
  EXPECT_TRUE(s.Comp);
  EXPECT_EQ(s.Presets, 0);
  EXPECT_EQ(settings_.ReadPresets(), 0);
  EXPECT_EQ(settings_.ReadSkin(), "skins\\mxskin56.skn");
  // With nothing stored, the last folder falls back to HOME, which the fixture points at home_.
  EXPECT_EQ(settings_.ReadLastFolder(), home_.Path());
  // The Mp3 folder's fallback is whatever the caller passes in, here "/music".
  EXPECT_EQ(settings_.ReadMp3Encode("/music"), "/music");
  EXPECT_EQ(settings_.ReadMp3EncodeBitRate(), 5);
  // Reading alone never creates the config folder, so a start followed by a crash leaves no store
  // behind.
  EXPECT_FALSE(std::filesystem::exists(config_.File("kelvara")));
}

TEST_F(TProgramSettingsTest, TheStartUpReadKeepsTheCurrentValuesAsDefaults) {
  TRegistrySettings s;
  s.DeviceIDOut = 3;
  s.Samplerate = 48000;
  s.AutoEq = false;
  settings_.ReadAtShow(s);
  EXPECT_EQ(s.DeviceIDOut, 3);
  EXPECT_EQ(s.Samplerate, 48000);
  EXPECT_FALSE(s.AutoEq);
}

TEST_F(TProgramSettingsTest, ClosingValuesReadBackAtTheNextStart) {
  TRegistrySettings written;
  written.DeviceIDOut = 2;
  written.CBModeOut = 1;
  written.DeviceIDIn = 0;
  written.CBModeIn = 0;
  written.Samplerate = 48000;
  written.crosst = 1;
  written.AutoEq = false;
  written.Comp = false;
  ASSERT_TRUE(settings_.WriteAtClose(written));
  // A stored -1 is read back as it is, while the -2 in the damaged-store test is replaced by 0.
  ASSERT_TRUE(settings_.WritePresets(-1));
  TRegistrySettings read;
  // A new TProgramSettings shows that the values come back from the store and not from state kept
  // in settings_.
  TProgramSettings().ReadAtShow(read);
  EXPECT_EQ(read.DeviceIDOut, 2);
  EXPECT_EQ(read.CBModeOut, 1);
  EXPECT_EQ(read.DeviceIDIn, 0);
  EXPECT_EQ(read.CBModeIn, 0);
  EXPECT_EQ(read.Samplerate, 48000);
  EXPECT_EQ(read.crosst, 1);
  EXPECT_FALSE(read.AutoEq);
  EXPECT_FALSE(read.Comp);
  EXPECT_EQ(read.Presets, -1);
  // Booleans are stored as 0 or 1.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Durnlow\\Kelvara 2010"));
  EXPECT_EQ(reg.ReadInteger("Comp"), 0);
}

// The values of a close are written together: a store that can take only some of them
// keeps none (the next start reads the defaults, not a mix).
TEST_F(TProgramSettingsTest, ClosingValuesTheDiskCannotWholeTakeAreNotWrittenInPart) {
  // Gives the store a known starting state, a file holding only Presets, whose bytes are then kept
  // for comparison.
  ASSERT_TRUE(settings_.WritePresets(1));
  const std::string store = config_.ReadBytes("kelvara/HKEY_CURRENT_USER.reg");
  TRegistrySettings closing;
  closing.DeviceIDOut = 3;
  closing.Samplerate = 96000;
  {
    const test::FileSizeLimit limit(store.size() + 60);  // room for two of the eight values
    ASSERT_TRUE(limit.Set());
    // Both writes fail as wholes, which leaves the store as it was.
    EXPECT_FALSE(settings_.WriteAtClose(closing));
    EXPECT_FALSE(settings_.WriteInputDevice(1, 2, 22050));
  }
  // The limit ends with the block, so this read of the file is not limited. The file is byte for
  // byte unchanged.
  EXPECT_EQ(config_.ReadBytes("kelvara/HKEY_CURRENT_USER.reg"), store);
  EXPECT_EQ(ValueNames("\\Durnlow\\Kelvara 2010"), (std::vector<std::string>{"Presets"}));
}

// One write operation for the parameterised test: the call to make, the key it writes to, and the
// value names it may add.
struct WriteCase {
  const char* name;
  std::function<bool(const TProgramSettings&)> write;
  const char* key;
  std::vector<std::string> names;  // sorted
};

class TProgramSettingsWrites : public TProgramSettingsTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TProgramSettingsWrites, EachOperationWritesOnlyItsValues) {
  const auto& c = GetParam();
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(c.key, true));
    reg.WriteString("Other", "stays");
  }
  // The operation must add exactly its listed names and keep "Other" and its text.
  ASSERT_TRUE(c.write(settings_));
  auto expected = c.names;
  expected.push_back("Other");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ValueNames(c.key), expected);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(c.key));
  EXPECT_EQ(reg.ReadString("Other"), "stays");
}

const char* const kMain = "\\Durnlow\\Kelvara 2010";
const char* const kMp3 = "\\Durnlow\\Mp3 Encoder";

INSTANTIATE_TEST_SUITE_P(
    Operations, TProgramSettingsWrites,
    ::testing::Values(
        WriteCase{"Close", [](const TProgramSettings& s) { return s.WriteAtClose(TRegistrySettings{}); }, kMain,
                  {"AutoEq", "CBMode in", "CBMode out", "Comp", "DeviceID in", "DeviceID out", "Samplerate", "crosst"}},
        WriteCase{"OutputPreferences", [](const TProgramSettings& s) { return s.WriteOutputDevice(1, 0); }, kMain,
                  {"CBMode out", "DeviceID out"}},
        WriteCase{"InputPreferences", [](const TProgramSettings& s) { return s.WriteInputDevice(1, 0, 22050); }, kMain,
                  {"CBMode in", "DeviceID in", "Samplerate"}},
        WriteCase{"PresetsWindow", [](const TProgramSettings& s) { return s.WritePresets(2); }, kMain, {"Presets"}},
        WriteCase{"Skin", [](const TProgramSettings& s) { return s.WriteSkin("/skins/a.skn"); }, kMain, {"skin"}},
        WriteCase{"BatchFolder", [](const TProgramSettings& s) { return s.WriteLastFolder("/data"); }, kMain,
                  {"Last Folder"}},
        WriteCase{"Mp3Folder", [](const TProgramSettings& s) { return s.WriteMp3Encode("/wav"); }, kMp3, {"Mp3 Encode"}},
        WriteCase{"Mp3BitRate", [](const TProgramSettings& s) { return s.WriteMp3EncodeBitRate(3); }, kMp3,
                  {"Mp3 Encode BitRate"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TProgramSettingsTest, StringValuesRoundTripInTheirOwnKeys) {
  ASSERT_TRUE(settings_.WriteSkin("/usr/share/kelvara/skins/macos.skn"));
  ASSERT_TRUE(settings_.WriteLastFolder("/media/music"));
  ASSERT_TRUE(settings_.WriteMp3Encode("/home/u/wav"));
  // A bit rate of 0 is written and read back as 0, not replaced by the default 5.
  ASSERT_TRUE(settings_.WriteMp3EncodeBitRate(0));
  TProgramSettings fresh;
  EXPECT_EQ(fresh.ReadSkin(), "/usr/share/kelvara/skins/macos.skn");
  EXPECT_EQ(fresh.ReadLastFolder(), "/media/music");
  // "x" is only the fallback, so the stored folder wins.
  EXPECT_EQ(fresh.ReadMp3Encode("x"), "/home/u/wav");
  EXPECT_EQ(fresh.ReadMp3EncodeBitRate(), 0);
  // The Mp3 settings sit in their own key, and nothing else lands in it.
  EXPECT_EQ(ValueNames(kMp3), (std::vector<std::string>{"Mp3 Encode", "Mp3 Encode BitRate"}));
}

TEST_F(TProgramSettingsTest, ADamagedStoreGivesWhatCanBeReadAndDefaultsForTheRest) {
  // The meaningless line does not stop the lines after it from being read. The Mp3 header lacks
  // its closing bracket, and the bit rate still reads as its default.
  WriteStore(
      "[Durnlow\\Kelvara 2010]\n"
      "junk without any meaning\n"
      "\"Samplerate\"=dword:0000bb80\n"    // 48000: used
      "\"CBMode out\"=dword:00000007\n"    // not a callback mode
      "\"CBMode in\"=dword:00000001\n"     // used
      "\"DeviceID out\"=dword:fffffff0\n"  // -16: no such device
      "\"DeviceID in\"=dword:zz\n"         // not a number
      "\"AutoEq\"=\"yes\"\n"               // a string where an integer belongs
      "\"Comp\"=dword:00000000\n"          // used
      "\"crosst\"=dword:00000063\n"        // 99: no such item
      "\"Presets\"=dword:fffffffe\n"       // -2
      "\"skin\"=dword:00000001\n"
      "[Durnlow\\Mp3 Encoder\n"
      "\"Mp3 Encode BitRate\"=dword:00000014\n");  // 20: past the list
  TRegistrySettings s;
  settings_.ReadAtShow(s);
  EXPECT_EQ(s.Samplerate, 48000);
  // The 7 is refused and the design value 2 is used, while CBMode in's 1 is accepted.
  EXPECT_EQ(s.CBModeOut, 2);
  EXPECT_EQ(s.CBModeIn, 1);
  EXPECT_EQ(s.DeviceIDOut, -1);
  EXPECT_EQ(s.DeviceIDIn, -1);
  // A string where a dword belongs gives the default true, not a value parsed from the text.
  EXPECT_TRUE(s.AutoEq);
  EXPECT_FALSE(s.Comp);
  EXPECT_EQ(s.crosst, 4);
  EXPECT_EQ(s.Presets, 0);
  // A dword where the skin path belongs reads as the default skin path.
  EXPECT_EQ(settings_.ReadSkin(), "skins\\mxskin56.skn");
  EXPECT_EQ(settings_.ReadMp3EncodeBitRate(), 5);
}

TEST_F(TProgramSettingsTest, AStoreThatCannotBeWrittenIsSkippedSilently) {
  // A plain file takes the place of the store's folder, so the folder can never be created.
  config_.WriteBytes("kelvara", "a file where the folder should be");
  // Every write reports failure by returning false, and none of them throws.
  EXPECT_FALSE(settings_.WriteAtClose(TRegistrySettings{}));
  EXPECT_FALSE(settings_.WritePresets(1));
  EXPECT_FALSE(settings_.WriteMp3EncodeBitRate(1));
  EXPECT_EQ(settings_.ReadPresets(), 0);
  TRegistrySettings s;
  s.Samplerate = 22050;
  // After the failed writes, the read still keeps the caller's current value as its default.
  settings_.ReadAtShow(s);
  EXPECT_EQ(s.Samplerate, 22050);
}

}  // namespace
}  // namespace kelvara
