/*
 * Tests TPresetStore on scratch folders. The store keeps a list file, Equalizer.cob, with one
 * preset name per CRLF line. It also keeps an INI data file, Equalizer.dat, with one section per
 * preset holding keys Fader1 to Fader31, plus OpenDlg and SaveDlg sections for the dialog folders.
 * The list on disk is read before any write, names match without regard to case, and fader values
 * are clamped to -12..12. A write that fails raises ESettingsWriteError and leaves the files and
 * the stored presets as they were.
 */
#include "app/TPresetStore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/TIniFile.h"
#include "support/FileSizeLimit.h"
#include "support/ScratchFolder.h"

namespace kelvara {
namespace {

using platform::TIniFile;
using test::ScopedEnv;
using test::ScratchFolder;

// Position k - 15 clamped to -12..12: faders 0 to 3 read -12, faders 27 to 30 read 12, and each
// step between them is one.
TFaderArray Ramp() {
  TFaderArray f;
  for (int k = 0; k < 31; ++k) f.SetFaderPosition(k, k - 15 < -12 ? -12 : (k - 15 > 12 ? 12 : k - 15));
  return f;
}

class TPresetStoreTest : public ::testing::Test {
protected:
  ScratchFolder dir_;
  ScratchFolder home_;
  // HOME points to home_ for the whole test, and it is declared before store_ so it is already set
  // when the store is built.
  ScopedEnv homeEnv_{"HOME", home_.Path()};
  TPresetStore store_{dir_.Path()};
};

TEST_F(TPresetStoreTest, AMissingListReadsAsEmptyAndIsCreated) {
  // A missing list reads as empty and leaves an empty list file behind.
  EXPECT_TRUE(store_.LoadList().empty());
  ASSERT_TRUE(std::filesystem::exists(dir_.File("Equalizer.cob")));
  EXPECT_EQ(dir_.ReadBytes("Equalizer.cob"), "");
  // A missing data file reads as all zero.
  TFaderArray f = Ramp();
  // The unknown preset sets all 31 faders to 0, overwriting the ramp.
  store_.LoadFaders("Default", f);
  EXPECT_EQ(f.Positions(), std::vector<int>(31, 0));
}

TEST_F(TPresetStoreTest, SavedFadersLoadBackAndTheListIsWrittenWithCrLf) {
  store_.LoadList();
  EXPECT_TRUE(store_.SaveFaders("Rock", Ramp()));
  EXPECT_TRUE(store_.SaveFaders("Jazz", TFaderArray{}));
  // Names are written in the order they were first saved.
  EXPECT_EQ(dir_.ReadBytes("Equalizer.cob"), "Rock\r\nJazz\r\n");
  TFaderArray f;
  TPresetStore fresh(dir_.Path());
  fresh.LoadFaders("ROCK", f);  // section names are found without regard to case
  EXPECT_EQ(f.Positions(), Ramp().Positions());
  // The section holds exactly 31 keys, and key FaderN holds fader N - 1, so Fader1 is -12 and
  // Fader31 is 12.
  EXPECT_EQ(TIniFile(dir_.File("Equalizer.dat")).ReadSection("Rock").size(), 31u);
  EXPECT_EQ(TIniFile(dir_.File("Equalizer.dat")).ReadInteger("Rock", "Fader1", 99), -12);
  EXPECT_EQ(TIniFile(dir_.File("Equalizer.dat")).ReadInteger("Rock", "Fader31", 99), 12);
}

TEST_F(TPresetStoreTest, SavingUnderAListedNameAddsNoSecondLine) {
  store_.LoadList();
  for (int run = 0; run < 3; ++run) store_.SaveFaders("Default", TFaderArray{});
  // SaveFaders returns true only when it adds a name; a name already listed, in any case, returns
  // false.
  EXPECT_FALSE(store_.SaveFaders("DEFAULT", Ramp()));
  EXPECT_EQ(store_.Names(), (std::vector<std::string>{"Default"}));
  EXPECT_EQ(dir_.ReadBytes("Equalizer.cob"), "Default\r\n");
  // The values are overwritten all the same.
  TFaderArray f;
  store_.LoadFaders("Default", f);
  EXPECT_EQ(f.Positions(), Ramp().Positions());
}

TEST_F(TPresetStoreTest, DuplicatesOfAnOldListAreKept) {
  dir_.WriteBytes("Equalizer.cob", "Default\r\nRock\r\nDefault\r\n");
  store_.LoadList();
  EXPECT_FALSE(store_.SaveFaders("default", Ramp()));
  EXPECT_EQ(store_.Names(), (std::vector<std::string>{"Default", "Rock", "Default"}));
  // IndexOf gives the first match among the duplicates.
  EXPECT_EQ(store_.IndexOf("DEFAULT"), 0);
  EXPECT_EQ(dir_.ReadBytes("Equalizer.cob"), "Default\r\nRock\r\nDefault\r\n");
}

TEST_F(TPresetStoreTest, AListNotYetReadIsReadBeforeItIsWritten) {
  dir_.WriteBytes("Equalizer.cob", "Rock\r\n");
  // This store never read the list, yet Rock survives, because the list on disk is read before it
  // is written.
  EXPECT_TRUE(store_.SaveFaders("Default", TFaderArray{}));
  EXPECT_EQ(dir_.ReadBytes("Equalizer.cob"), "Rock\r\nDefault\r\n");
  TPresetStore other(dir_.Path());
  // Delete on a fresh store also reads the list before removing index 0.
  other.Delete(0);
  EXPECT_EQ(dir_.ReadBytes("Equalizer.cob"), "Default\r\n");
}

TEST_F(TPresetStoreTest, AnEmptyNameSavesNothing) {
  store_.LoadList();
  // A name of blanks only is refused before anything is written, so no data file appears.
  EXPECT_FALSE(store_.SaveFaders("  ", Ramp()));
  EXPECT_TRUE(store_.Names().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Equalizer.dat")));
}

TEST_F(TPresetStoreTest, DeletingRemovesTheLineButKeepsTheValues) {
  dir_.WriteBytes("Equalizer.cob", "Eq Setup Flat\r\nRock\r\nPop\r\n");
  store_.LoadList();
  store_.SaveFaders("Rock", Ramp());
  store_.Delete(1);
  EXPECT_EQ(dir_.ReadBytes("Equalizer.cob"), "Eq Setup Flat\r\nPop\r\n");
  EXPECT_EQ(store_.IndexOf("rock"), -1);
  TFaderArray f;
  store_.LoadFaders("Rock", f);
  // The data section of a deleted preset stays in the data file.
  EXPECT_EQ(f.Positions(), Ramp().Positions());
  // Nothing selected: nothing removed, the list is still written.
  dir_.WriteBytes("Equalizer.cob", "changed on disk\r\n");
  // Index -1 removes nothing but still rewrites the list from memory, replacing what was put on
  // disk; an index past the end likewise removes nothing.
  store_.Delete(-1);
  EXPECT_EQ(dir_.ReadBytes("Equalizer.cob"), "Eq Setup Flat\r\nPop\r\n");
  store_.Delete(7);
  EXPECT_EQ(store_.Names().size(), 2u);
}

struct FaderCase {
  const char* name;
  const char* text;  // nullptr: key missing
  int expected;
};

class TPresetStoreFaderValues : public TPresetStoreTest, public ::testing::WithParamInterface<FaderCase> {};

TEST_P(TPresetStoreFaderValues, StoredValuesAreReadAndLimitedToTheSliderRange) {
  std::string dat = "[P]\r\nFader1=3\r\n";
  // Fader1 is always 3 and Fader31 is never present, so each case also shows that a missing key
  // gives 0 in place of the ramp's 12.
  if (GetParam().text) dat += std::string("Fader17=") + GetParam().text + "\r\n";
  dir_.WriteBytes("Equalizer.dat", dat);
  TFaderArray f = Ramp();
  store_.LoadFaders("P", f);
  EXPECT_EQ(f.FaderPosition(16), GetParam().expected);
  EXPECT_EQ(f.FaderPosition(0), 3);
  EXPECT_EQ(f.FaderPosition(30), 0);
}

// A hex value with a leading $ is read, blanks around a number are taken off, a fraction or text
// gives 0, and values outside -12..12 are clamped, the lowest int included.
INSTANTIATE_TEST_SUITE_P(Texts, TPresetStoreFaderValues,
                         ::testing::Values(FaderCase{"InRange", "-7", -7}, FaderCase{"Top", "12", 12},
                                           FaderCase{"AboveTheRange", "99", 12}, FaderCase{"BelowTheRange", "-13", -12},
                                           FaderCase{"Huge", "-2147483648", -12}, FaderCase{"Hex", "$A", 10},
                                           FaderCase{"Spaces", " 5 ", 5}, FaderCase{"NotANumber", "loud", 0},
                                           FaderCase{"Fraction", "2.5", 0}, FaderCase{"Empty", "", 0},
                                           FaderCase{"Missing", nullptr, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A preset's section is read as a whole; every fader must come out as reading its own key
// would give it: quotes taken off, names without regard to case or blanks, the first of
// two equal keys, a later section of the same name in another case read as part of it.
TEST_F(TPresetStoreTest, AWholeSectionReadGivesWhatEachKeyReadAloneGives) {
  // Key by key: the quotes are taken off (4), case and blanks in the name are ignored (-3), the
  // first Fader3 is kept (7), and the commented Fader4, the unclosed quote of Fader5, the empty
  // Fader6 and Fader7 with no = all give 0. $b gives 11, and Fader9 comes from the second [P]
  // section.
  dir_.WriteBytes("Equalizer.dat",
                  "[p]\r\nFader1=\"4\"\r\nFADER2 = '-3'\r\nFader3=7\r\nfader3=1\r\n; Fader4=9\r\n"
                  "Fader5=\"6\r\nFader6=\"\"\r\nFader7\r\nFader8=$b\r\nFader31=-12\r\n"
                  "[P]\r\nFader9=5\r\n");
  TFaderArray f = Ramp();
  store_.LoadFaders("P", f);
  const TIniFile ini(dir_.Path() + "/Equalizer.dat");
  for (int k = 1; k <= 31; ++k) {
    const int v = ini.ReadInteger("P", "Fader" + std::to_string(k), 0);
    // Each fader equals its key read alone through TIniFile, clamped the same way.
    EXPECT_EQ(f.FaderPosition(k - 1), v < -12 ? -12 : (v > 12 ? 12 : v)) << "Fader" << k;
  }
  const int expected[] = {4, -3, 7, 0, 0, 0, 0, 11, 5};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(f.FaderPosition(k), expected[k]) << "Fader" << k + 1;
  EXPECT_EQ(f.FaderPosition(30), -12);
}

struct ListCase {
  const char* name;
  std::string content;
  std::vector<std::string> names;
};

class TPresetStoreDamagedList : public TPresetStoreTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(TPresetStoreDamagedList, NamesAreReadFromAnyLineEndsAndEncoding) {
  dir_.WriteBytes("Equalizer.cob", GetParam().content);
  // LF only, CR only, a missing final line end, blank lines, a UTF-8 byte order mark, UTF-16 text
  // and stray NUL bytes all give the plain names.
  EXPECT_EQ(store_.LoadList(), GetParam().names);
}

std::string Utf16Le(const std::string& ascii) {
  // A UTF-16LE byte order mark, then each character followed by a zero byte, which holds only for
  // ASCII input.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, TPresetStoreDamagedList,
    ::testing::Values(ListCase{"LfOnly", "Rock\nPop\n", {"Rock", "Pop"}},
                      ListCase{"CrOnlyNoFinalEnd", "Rock\rPop", {"Rock", "Pop"}},
                      ListCase{"BlankLinesAreSkipped", "\r\nRock\r\n  \r\n\r\nPop\r\n", {"Rock", "Pop"}},
                      ListCase{"ByteOrderMark", "\xEF\xBB\xBFRock\r\n", {"Rock"}},
                      ListCase{"Utf16", Utf16Le("Rock\r\nPop\r\n"), {"Rock", "Pop"}},
                      ListCase{"NulBytes", std::string("Ro\0ck\r\n", 7), {"Rock"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TPresetStoreTest, DialogFoldersDefaultToTheHomeFolderAndKeepThePresets) {
  store_.LoadList();
  store_.SaveFaders("Rock", Ramp());
  TDialogFolders d = store_.ReadDialogFolders();
  EXPECT_EQ(d.OpenDlg, home_.Path());
  EXPECT_EQ(d.SaveDlg, home_.Path());
  store_.WriteDialogFolders({"/music/in", "/music/out"});
  d = TPresetStore(dir_.Path()).ReadDialogFolders();
  EXPECT_EQ(d.OpenDlg, "/music/in");
  EXPECT_EQ(d.SaveDlg, "/music/out");
  TIniFile dat(dir_.File("Equalizer.dat"));
  // Writing the dialog folders adds their sections after the preset section, each with one
  // InitialDir key.
  EXPECT_EQ(dat.ReadSections(), (std::vector<std::string>{"Rock", "OpenDlg", "SaveDlg"}));
  EXPECT_EQ(dat.ReadSection("OpenDlg"), (std::vector<std::string>{"InitialDir"}));
}

TEST_F(TPresetStoreTest, FilesThatCannotBeWrittenRaiseWithTheirNameAndChangeNothing) {
  TPresetStore gone(dir_.File("missing"));
  // A folder that does not exist reads as an empty list and is not created.
  EXPECT_TRUE(gone.LoadList().empty());
  try {
    gone.SaveFaders("Rock", Ramp());
    FAIL() << "no error";
  } catch (const ESettingsWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir_.File("missing/Equalizer.cob"));
  }
  EXPECT_TRUE(gone.Names().empty()) << "the name is not listed when the list could not be written";
  // Delete(-1) writes the list, so it raises as well.
  EXPECT_THROW(gone.Delete(-1), ESettingsWriteError);
  try {
    gone.WriteDialogFolders({"/a", "/b"});
    FAIL() << "no error";
  } catch (const ESettingsWriteError& e) {
    // The error names the data file that the folders go to.
    EXPECT_EQ(e.FileName(), dir_.File("missing/Equalizer.dat"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

// A preset is saved whole or not at all: a data file that can take only part of the
// change keeps the preset as it was, not half old and half new.
TEST_F(TPresetStoreTest, APresetSaveThatCannotBeWrittenLeavesTheOldPositionsWhole) {
  TFaderArray flat, low;
  for (int k = 0; k < 31; ++k) low.SetFaderPosition(k, -12);
  store_.SaveFaders("Rock", flat);
  const std::string before = dir_.ReadBytes("Equalizer.dat");
  {
    const test::FileSizeLimit limit(before.size() + 10);  // "=0" -> "=-12": room for five of the 31
    ASSERT_TRUE(limit.Set());
    EXPECT_THROW(store_.SaveFaders("Rock", low), ESettingsWriteError);
  }
  // The file is byte for byte as before, and both a fresh store and the store whose save failed
  // load the flat positions.
  EXPECT_EQ(dir_.ReadBytes("Equalizer.dat"), before);
  TFaderArray back = Ramp();
  TPresetStore(dir_.Path()).LoadFaders("Rock", back);
  EXPECT_EQ(back.Positions(), flat.Positions());
  store_.LoadFaders("Rock", back);
  EXPECT_EQ(back.Positions(), flat.Positions());
}

TEST_F(TPresetStoreTest, DialogFoldersThatCannotBeWrittenLeaveBothOldFolders) {
  store_.WriteDialogFolders({"/music/in", "/music/out"});
  const std::string before = dir_.ReadBytes("Equalizer.dat");
  {
    const test::FileSizeLimit limit(before.size() + 4);  // room for the first folder only
    ASSERT_TRUE(limit.Set());
    EXPECT_THROW(store_.WriteDialogFolders({"/music/in/new", "/music/out/new"}), ESettingsWriteError);
  }
  // Neither folder changes, though there was room for the first one.
  EXPECT_EQ(dir_.ReadBytes("Equalizer.dat"), before);
  const TDialogFolders d = TPresetStore(dir_.Path()).ReadDialogFolders();
  EXPECT_EQ(d.OpenDlg, "/music/in");
  EXPECT_EQ(d.SaveDlg, "/music/out");
}

// Names as the presets window takes them: brackets and a blank at the end are part of
// the name, and the preset loads what was saved under it (also in a fresh store).
TEST_F(TPresetStoreTest, APresetNamedWithBracketsOrBlanksLoadsWhatWasSaved) {
  store_.LoadList();
  // Brackets and a trailing blank stay part of the name, both in the list and in what loads back.
  for (const std::string name : {"Rock [live]", "My preset ", "[Club]"}) {
    EXPECT_TRUE(store_.SaveFaders(name, Ramp())) << name;
    TFaderArray f;
    TPresetStore(dir_.Path()).LoadFaders(name, f);
    EXPECT_EQ(f.Positions(), Ramp().Positions()) << name;
  }
  EXPECT_EQ(TPresetStore(dir_.Path()).LoadList(), (std::vector<std::string>{"Rock [live]", "My preset ", "[Club]"}));
}

}  // namespace
}  // namespace kelvara
