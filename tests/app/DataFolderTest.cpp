/*
 * Tests how the program chooses the folder for its data files: the program folder when it can take
 * files, otherwise a kelvara folder under XDG_DATA_HOME that is seeded with the shipped files.
 * Each test gets a scratch program folder and a scratch XDG folder, and XDG_DATA_HOME points at
 * the latter while the fixture lives. Ship writes the shipped files into the program folder.
 */
#include "app/DataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/TPresetStore.h"
#include "support/ScratchFolder.h"

namespace kelvara {
namespace {

using test::ScopedEnv;
using test::ScratchFolder;

class DataFolderTest : public ::testing::Test {
protected:
  ScratchFolder program_;
  ScratchFolder xdg_;
  // Declared after xdg_ because members are built in declaration order, so xdg_ has its path when
  // the variable is set.
  ScopedEnv env_{"XDG_DATA_HOME", xdg_.Path()};

  // Two root files and two project files with CRLF line ends, so seeding can be checked file by
  // file.
  void Ship() const {
    program_.WriteBytes("Equalizer.cob", "Eq Setup Flat\r\nDefault\r\n");
    program_.WriteBytes("Equalizer.dat", "[Default]\r\nFader1=4\r\n");
    std::filesystem::create_directory(program_.File("Project"));
    program_.WriteBytes("Project/Default.prj", "[Setup]\r\nQ=6\r\n");
    program_.WriteBytes("Project/Speech.prj", "[Setup]\r\nfAn=80\r\n");
  }
};

TEST_F(DataFolderTest, AWritableProgramFolderIsTheDataFolder) {
  Ship();
  // A usable program folder is returned as it is, and no user folder is made beside it.
  EXPECT_EQ(ResolveDataFolder(program_.Path()), program_.Path());
  EXPECT_FALSE(std::filesystem::exists(xdg_.File("kelvara")));
}

TEST_F(DataFolderTest, AnUnusableProgramFolderFallsBackToTheUserDataFolder) {
  // Running as any user, a program folder that is a file cannot take data files.
  program_.WriteBytes("kelvara", "an executable");
  const std::string user = xdg_.Path() + "/kelvara";
  EXPECT_EQ(UserDataFolder(), user);
  // This path is a regular file, so it cannot hold data; the user folder is returned instead and
  // gets a Project subfolder.
  EXPECT_EQ(ResolveDataFolder(program_.File("kelvara")), user);
  EXPECT_TRUE(std::filesystem::is_directory(user + "/Project"));
  // A first start there works: the list is created empty.
  TPresetStore store(user);
  // LoadList on a folder without Equalizer.cob gives an empty list and leaves the file behind, as
  // the next line checks.
  EXPECT_TRUE(store.LoadList().empty());
  EXPECT_TRUE(std::filesystem::exists(user + "/Equalizer.cob"));
}

TEST_F(DataFolderTest, SeedingCopiesTheShippedFilesTheUserLacksAndKeepsTheRest) {
  Ship();
  const std::string user = xdg_.File("kelvara");
  std::filesystem::create_directories(user + "/Project");
  xdg_.WriteBytes("kelvara/Equalizer.cob", "Mine\r\n");
  xdg_.WriteBytes("kelvara/Project/Default.prj", "[Setup]\r\nQ=9\r\n");
  // The user's Equalizer.cob and Default.prj differ from the shipped ones and must survive;
  // Equalizer.dat and Speech.prj are missing and are copied.
  ASSERT_TRUE(SeedDataFolder(program_.Path(), user));
  EXPECT_EQ(xdg_.ReadBytes("kelvara/Equalizer.cob"), "Mine\r\n");
  EXPECT_EQ(xdg_.ReadBytes("kelvara/Project/Default.prj"), "[Setup]\r\nQ=9\r\n");
  EXPECT_EQ(xdg_.ReadBytes("kelvara/Equalizer.dat"), "[Default]\r\nFader1=4\r\n");
  EXPECT_EQ(xdg_.ReadBytes("kelvara/Project/Speech.prj"), "[Setup]\r\nfAn=80\r\n");
  // Seeding again changes nothing the user has written since.
  xdg_.WriteBytes("kelvara/Equalizer.dat", "[Default]\r\nFader1=-3\r\n");
  // The second seed finds every file present and overwrites none, so the user's edit of
  // Equalizer.dat stays.
  ASSERT_TRUE(SeedDataFolder(program_.Path(), user));
  EXPECT_EQ(xdg_.ReadBytes("kelvara/Equalizer.dat"), "[Default]\r\nFader1=-3\r\n");
}

TEST_F(DataFolderTest, ATargetThatCannotBeCreatedIsReported) {
  xdg_.WriteBytes("blocked", "a file");
  // A path below a regular file cannot be created, so seeding reports false.
  EXPECT_FALSE(SeedDataFolder(program_.Path(), xdg_.File("blocked/kelvara")));
  ScopedEnv blocked("XDG_DATA_HOME", xdg_.File("blocked"));
  // Nowhere to go: the program folder is kept and its writes report their errors.
  EXPECT_EQ(ResolveDataFolder(program_.File("missing")), program_.File("missing"));
}

TEST_F(DataFolderTest, UserFoldersFollowTheEnvironment) {
  ScratchFolder home;
  ScopedEnv homeEnv("HOME", home.Path());
  EXPECT_EQ(HomeFolder(), home.Path());
  // A relative XDG_DATA_HOME is ignored, so the folder falls back to HOME/.local/share/kelvara.
  ScopedEnv relative("XDG_DATA_HOME", "relative/path");  // not absolute: ignored
  EXPECT_EQ(UserDataFolder(), home.Path() + "/.local/share/kelvara");
  EXPECT_EQ(ProjectFolderOf("/data"), "/data/Project");
}

}  // namespace
}  // namespace kelvara
