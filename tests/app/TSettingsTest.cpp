/*
 * Tests TSettings, which combines the registry settings (Registry()), the default project file
 * (DefaultProject()) and the preset store (Presets()), all rooted at one data folder. The tests
 * cover the defaults on a first start with nothing stored, a close that writes each place once and
 * is read back by the next start, a failure in one file that is reported without stopping the
 * other writes, save-as-default feeding the next layout, and the data files shipped in the source
 * tree. WriteAtClose returns a TCloseWriteResult, which gives the registry outcome and one error
 * text for each file it could not write.
 */
#include "app/TSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/TBandLayout.h"
#include "platform/TIniFile.h"
#include "platform/TRegistry.h"
#include "support/ScratchFolder.h"

namespace kelvara {
namespace {

using platform::TIniFile;
using platform::TRegistry;
using test::ScopedEnv;
using test::ScratchFolder;

class TSettingsTest : public ::testing::Test {
protected:
  ScratchFolder config_;
  ScratchFolder home_;
  ScratchFolder data_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.Path()};
  ScopedEnv homeEnv_{"HOME", home_.Path()};

  // Every value in this close state differs from its default, so a read that finds it again proves
  // it was written.
  static TCloseState Closing() {
    TCloseState s;
    s.Registry.Samplerate = 48000;
    s.Registry.AutoEq = false;
    s.OpenDlgFolder = "/main/open";
    s.PlayListOpenDlgFolder = "/playlist/open";
    s.SaveDlgFolder = "/main/save";
    // SpinD 12 and cb_top 0xFF are the analyzer values the next start is expected to read back
    // from Default.prj.
    s.Project.AnaSetup.SpinD = 12;
    s.Project.AnaSetup.cb_top = 0xFF;
    s.Project.Setup = {false, 9, 100, 1000};  // not written at close
    return s;
  }
};

TEST_F(TSettingsTest, FirstStartWithNothingStoredGivesEveryDefault) {
  TSettings settings(data_.Path());
  TRegistrySettings reg;
  settings.Registry().ReadAtShow(reg);
  EXPECT_EQ(reg.DeviceIDOut, -1);
  EXPECT_EQ(reg.DeviceIDIn, -1);
  EXPECT_EQ(reg.Samplerate, 44100);
  EXPECT_TRUE(reg.AutoEq);
  EXPECT_TRUE(reg.Comp);
  EXPECT_EQ(reg.Presets, 0);

  TProjectValues project;
  // Q=50 is not kept: with no project file, the start-up read replaces it with the default.
  project.Setup.Q = 50;
  settings.DefaultProject().ReadAtStartup(project);
  EXPECT_EQ(project, TProjectValues{});
  TBandLayout layout;
  layout.CalcLogFreq(project.Setup.fAn, project.Setup.fEnd, project.Setup.Q);
  EXPECT_EQ(layout.LabelText(0), "   20");
  EXPECT_EQ(layout.Label3Text(), "1/3");

  TDialogFolders folders = settings.Presets().ReadDialogFolders();
  EXPECT_EQ(folders.OpenDlg, home_.Path());
  EXPECT_TRUE(settings.Presets().LoadList().empty());
  TFaderArray faders;
  // With no preset data at all, LoadFaders("Default") still resets every fader, so the 9 set here
  // turns into 0.
  faders.SetFaderPosition(4, 9);
  settings.Presets().LoadFaders("Default", faders);
  EXPECT_EQ(faders.Positions(), std::vector<int>(31, 0));
}

TEST_F(TSettingsTest, ClosingWritesEveryPlaceOnceAndTheNextStartReadsIt) {
  // An existing list with CR LF line ends, to which the close must add "Default".
  data_.WriteBytes("Equalizer.cob", "Eq Setup Flat\r\nRock\r\n");
  TFaderArray faders;
  faders.SetFaderPosition(0, 5);
  for (int run = 0; run < 3; ++run) {
    TSettings settings(data_.Path());  // the list is read before it is written
    TCloseWriteResult r = settings.WriteAtClose(Closing(), faders);
    // On failure the message shows the first error reported.
    EXPECT_TRUE(r.Ok()) << (r.Errors.empty() ? "" : r.Errors[0]);
    EXPECT_TRUE(r.RegistryWritten);
  }
  // Three exits add one "Default" line, not three.
  EXPECT_EQ(data_.ReadBytes("Equalizer.cob"), "Eq Setup Flat\r\nRock\r\nDefault\r\n");

  TSettings next(data_.Path());
  TRegistrySettings reg;
  next.Registry().ReadAtShow(reg);
  EXPECT_EQ(reg.Samplerate, 48000);
  EXPECT_FALSE(reg.AutoEq);
  TFaderArray loaded;
  next.Presets().LoadFaders("Default", loaded);
  EXPECT_EQ(loaded.FaderPosition(0), 5);
  // The play list's open folder is written after the main one, so it is the one kept.
  EXPECT_EQ(next.Presets().ReadDialogFolders().OpenDlg, "/playlist/open");
  EXPECT_EQ(next.Presets().ReadDialogFolders().SaveDlg, "/main/save");
  // Default.prj: the project folder was created; only the analyzer keys were written.
  TProjectValues project;
  next.DefaultProject().ReadAtStartup(project);
  EXPECT_EQ(project.AnaSetup.SpinD, 12);
  EXPECT_EQ(project.AnaSetup.cb_top, 0xFF);
  // The close created the project folder and wrote only the analyzer keys, so the file has no
  // [Setup] section.
  EXPECT_FALSE(TIniFile(next.DefaultProject().FileName()).SectionExists("Setup"));
}

TEST_F(TSettingsTest, AFailedCloseWriteIsReportedAndTheOthersStillHappen) {
  // "Project" is a file, so Default.prj cannot be written; everything else can.
  data_.WriteBytes("Project", "not a folder");
  TSettings settings(data_.Path());
  // The list is loaded first, so the close writes Equalizer.cob with "Default" as its only line.
  settings.Presets().LoadList();
  // PrepareProjectFolder returns false when the path is taken by a file.
  EXPECT_FALSE(settings.PrepareProjectFolder());
  TCloseWriteResult r = settings.WriteAtClose(Closing(), TFaderArray{});
  // Only the project file fails; the cob file, the dat file and the registry are all written.
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0], "Unable to write to " + data_.Path() + "/Project/Default.prj");
  EXPECT_EQ(data_.ReadBytes("Equalizer.cob"), "Default\r\n");
  EXPECT_EQ(settings.Presets().ReadDialogFolders().SaveDlg, "/main/save");
}

TEST_F(TSettingsTest, ADataFolderThatIsGoneReportsEachFileAndStillWritesTheRegistry) {
  TSettings settings(data_.File("gone"));
  settings.Presets().LoadList();
  TCloseWriteResult r = settings.WriteAtClose(Closing(), TFaderArray{});
  EXPECT_TRUE(r.RegistryWritten);
  // The errors come in a fixed order (list, preset data, project), one for each file, and none for
  // the registry.
  EXPECT_EQ(r.Errors, (std::vector<std::string>{"Unable to write to " + data_.File("gone/Equalizer.cob"),
                                                "Unable to write to " + data_.File("gone/Equalizer.dat"),
                                                "Unable to write to " + data_.File("gone/Project/Default.prj")}));
  TRegistrySettings reg;
  settings.Registry().ReadAtShow(reg);
  EXPECT_EQ(reg.Samplerate, 48000);
}

TEST_F(TSettingsTest, SaveAsDefaultCreatesTheProjectFolderAndSetsTheNextLayout) {
  TSettings settings(data_.Path());
  // The project folder is always "Project" directly under the data folder.
  EXPECT_EQ(settings.ProjectFolder(), data_.Path() + "/Project");
  ASSERT_TRUE(settings.PrepareProjectFolder());
  TProjectValues v;
  v.Setup = {false, 6, 10000, 13000};
  settings.DefaultProject().WriteProject(v);
  TProjectValues start;
  TSettings(data_.Path()).DefaultProject().ReadAtStartup(start);
  // The start-up read keeps Auto at its default true even though the saved file says false.
  EXPECT_TRUE(start.Setup.Auto);
  TBandLayout layout;
  layout.CalcLogFreq(start.Setup.fAn, start.Setup.fEnd, start.Setup.Q);
  // "1/79" and the first lower edge 9942 come from laying out the range 10000 to 13000 with Q=6.
  EXPECT_EQ(layout.Label3Text(), "1/79");
  EXPECT_EQ(layout.Lower()[0], 9942);
}

// The files shipped beside the program.
TEST(ShippedData, PresetsListDataAndDefaultProjectAreUsable) {
  const std::string data = std::string(KELVARA_SOURCE_DIR) + "/data";
  TPresetStore store(data);
  ScratchFolder copy;
  std::filesystem::copy_file(data + "/Equalizer.cob", copy.File("Equalizer.cob"));
  // The list is read from a copy in a scratch folder, while the faders below are loaded from the
  // source folder itself.
  TPresetStore reader(copy.Path());
  const auto names = reader.LoadList();
  ASSERT_GE(names.size(), 10u);
  EXPECT_EQ(names[0], "Eq Setup Flat");  // index 0 is selected on a first start
  EXPECT_GE(reader.IndexOf("Default"), 0);
  for (const char* n : {"Rock", "Pop", "Classical", "Jazz", "Speech", "Loudness", "Bass boost", "Treble boost"})
    EXPECT_GE(reader.IndexOf(n), 0) << n;
  const std::string cob = copy.ReadBytes("Equalizer.cob");
  // Because the file ends with CR LF, a CR is never the last byte, so the check of the next byte
  // stays in range.
  ASSERT_EQ(cob.substr(cob.size() - 2), "\r\n");
  for (size_t i = 0; i < cob.size(); ++i) {
    if (cob[i] == '\r') {
      EXPECT_EQ(cob[i + 1], '\n') << "every line ends with CR LF";
    }
    if (cob[i] == '\n') {
      EXPECT_EQ(cob[i - 1], '\r') << "every line ends with CR LF";
    }
  }

  TIniFile dat(data + "/Equalizer.dat");
  for (const auto& name : names) {
    EXPECT_TRUE(dat.SectionExists(name)) << name;
    for (int k = 1; k <= 31; ++k) {
      const std::string key = "Fader" + std::to_string(k);
      ASSERT_TRUE(dat.ValueExists(name, key)) << name << " " << key;
      // The fallback 99 lies outside -12 to 12, so a value that cannot be read fails the range
      // check.
      const int v = dat.ReadInteger(name, key, 99);
      EXPECT_TRUE(v >= -12 && v <= 12) << name << " " << key;
    }
  }
  for (const char* flat : {"Default", "Eq Setup Flat"}) {
    TFaderArray f;
    // A nonzero start shows that the flat presets really set fader 0 back to 0.
    f.SetFaderPosition(0, 3);
    store.LoadFaders(flat, f);
    EXPECT_EQ(f.Positions(), std::vector<int>(31, 0)) << flat;
  }
  TFaderArray bass;
  store.LoadFaders("Bass boost", bass);
  // Bass boost raises the lowest fader and leaves the highest one flat.
  EXPECT_GT(bass.FaderPosition(0), 0);
  EXPECT_EQ(bass.FaderPosition(30), 0);

  const std::string prj = data + "/Project/Default.prj";
  TIniFile ini(prj);
  EXPECT_EQ(ini.ReadSection("AnaSetup").size(), 13u);
  EXPECT_EQ(ini.ReadSection("Setup").size(), 4u);
  TProjectValues v;
  // Auto starts false, so only the Auto that ReadProject takes from the file can bring it back to
  // the default.
  v.Setup.Auto = false;
  TProjectFile(prj).ReadProject(v);
  // ReadProject and then ReadAtStartup together cover all 17 keys, colours included.
  TProjectFile(prj).ReadAtStartup(v);
  // The documented defaults, except the bar colours: the shipped project gives the
  // colour buttons' own colours (red, cream, money green), where the defaults of a
  // missing file are three colours next to black.
  TProjectValues expected;
  expected.AnaSetup.cb_low = 0x0000FF;
  expected.AnaSetup.cb_mid = 0xF0FBFF;
  expected.AnaSetup.cb_top = 0xC0DCC0;
  EXPECT_EQ(v, expected);
}

}  // namespace
}  // namespace kelvara
