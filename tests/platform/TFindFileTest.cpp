// The file search over a tree made in the test: masks, subfolders, attributes, sizes,
// time limits, skipped folders, a search on its own thread and one ended early.

#include "platform/TFindFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "support/ScratchFolder.h"

namespace kelvara::platform {
namespace {

// A local date and hour as a system time.
std::time_t LocalTime(int y, int mo, int d, int h) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

class TFindFileTest : public ::testing::Test {
protected:
  TFindFileTest() {
    Make("a.mp3", 1000);
    Make("b.wav", 200000, LocalTime(2024, 6, 1, 8));
    Make("c.txt", 10);
    Make(".hidden.mp3", 10);
    Make("ro.mp3", 10);
    ::chmod(root.File("ro.mp3").c_str(), 0444);
    std::filesystem::create_directories(root.File("sub/deeper"));
    std::filesystem::create_directories(root.File("folder.mp3"));
    Make("sub/d.MP3", 10);
    Make("sub/deeper/e.wav", 10);
    find.Criteria.Files.Location = root.Path();
    find.Criteria.Files.FileName = "*.mp3;*.wav";
    find.Criteria.Attribute.Attributes = ffArchive;
    find.OnFileMatch = [this](const std::string& folder, const TFindFileInfo& info) {
      std::lock_guard<std::mutex> g(m);
      EXPECT_EQ(folder.back(), '/');
      found.push_back(std::filesystem::relative(folder + info.Name, root.Path()).string());
    };
  }
  void Make(const std::string& name, size_t bytes, std::time_t when = 0) {
    std::ofstream(root.File(name), std::ios::binary) << std::string(bytes, 'x');
    if (!when) when = LocalTime(2021, 3, 3, 15);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, root.File(name).c_str(), times, 0);
  }
  std::vector<std::string> Search() {
    found.clear();
    find.Execute();
    std::sort(found.begin(), found.end());
    return found;
  }

  test::ScratchFolder root;
  TFindFile find;
  std::mutex m;
  std::vector<std::string> found;
};

TEST(TFindFileMasks, MasksAreSeparatedBySemicolonsAndIgnoreCase) {
  struct Case {
    const char* name;
    const char* masks;
    bool match;
  };
  const Case cases[] = {
      {"Song.MP3", "*.mp3;*.wav", true},   {"take.wav", "*.mp3; *.wav ", true}, {"notes.txt", "*.mp3;*.wav", false},
      {"noext", "*.*", true},             {"a.mp3.bak", "*.mp3", false},       {"x1.wav", "x?.wav", true},
      {"anything", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TFindFile::MatchesMasks(c.name, c.masks), c.match) << c.name << " ~ " << c.masks;
}

TEST(TFindFileTimes, DateTimeValuesCountDaysFrom1899WithTheTimeOfDayAsFraction) {
  const double t = TFindFile::DateTimeOf(LocalTime(2000, 1, 1, 18));
  EXPECT_DOUBLE_EQ(t, 36526.75);
}

// The plain files of the tree by masks, with and without subfolders; other attributes
// only when chosen, or chosen exactly.
TEST_F(TFindFileTest, MasksSubfoldersAndAttributesChooseTheEntries) {
  struct Case {
    const char* name;
    bool subfolders;
    uint8_t attributes;
    bool exact;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"plain files, subfolders", true, ffArchive, false, {"a.mp3", "b.wav", "sub/d.MP3", "sub/deeper/e.wav"}},
      {"plain files, this folder", false, ffArchive, false, {"a.mp3", "b.wav"}},
      {"read-only too", false, ffArchive | ffReadonly, false, {"a.mp3", "b.wav", "ro.mp3"}},
      {"hidden too", false, ffArchive | ffHidden, false, {".hidden.mp3", "a.mp3", "b.wav"}},
      {"folders too", false, ffArchive | ffDirectory, false, {"a.mp3", "b.wav", "folder.mp3"}},
      {"exactly read-only files", true, ffArchive | ffReadonly, true, {"ro.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    find.Criteria.Files.Subfolders = c.subfolders;
    find.Criteria.Attribute.Attributes = c.attributes;
    find.Criteria.Attribute.ExactMatch = c.exact;
    EXPECT_EQ(Search(), c.found);
  }
}

TEST_F(TFindFileTest, SizeAndTimeLimitsNarrowTheSearch) {
  find.Criteria.Size.Min = 100 * 1024;
  EXPECT_EQ(Search(), std::vector<std::string>{"b.wav"});
  find.Criteria.Size.Min = 0;
  find.Criteria.Size.Max = 1000;
  EXPECT_EQ(Search(), (std::vector<std::string>{"a.mp3", "sub/d.MP3", "sub/deeper/e.wav"}));
  find.Criteria.Size.Max = 0;
  // A date without a time: after 1 Jan 2023.
  find.Criteria.TimeStamp.ModifiedAfter = std::floor(TFindFile::DateTimeOf(LocalTime(2023, 1, 1, 12)));
  EXPECT_EQ(Search(), std::vector<std::string>{"b.wav"});
  find.Criteria.TimeStamp.ModifiedAfter = 0;
  // A time without a date: before noon on any day.
  find.Criteria.TimeStamp.ModifiedBefore = 0.5;
  EXPECT_EQ(Search(), std::vector<std::string>{"b.wav"});
  // A date and a time: before 1 Jan 2022 06:00.
  find.Criteria.TimeStamp.ModifiedBefore = TFindFile::DateTimeOf(LocalTime(2022, 1, 1, 6));
  EXPECT_EQ(Search(), (std::vector<std::string>{"a.mp3", "sub/d.MP3", "sub/deeper/e.wav"}));
}

// A folder the handler skips is not listed, nor what lies below it; every folder is
// announced with its "/".
TEST_F(TFindFileTest, AFolderTheHandlerSkipsIsNotSearched) {
  std::vector<std::string> folders;
  find.OnFolderChange = [&](const std::string& folder, bool& ignore) {
    folders.push_back(std::filesystem::relative(folder, root.Path()).string());
    ignore = folder == root.Path() + "/sub/";
  };
  EXPECT_EQ(Search(), (std::vector<std::string>{"a.mp3", "b.wav"}));
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{".", "folder.mp3", "sub"}));
  // A start folder that does not exist finds nothing and still finishes.
  find.Criteria.Files.Location = root.File("missing");
  int finished = 0;
  find.OnSearchFinish = [&] { ++finished; };
  EXPECT_TRUE(Search().empty());
  EXPECT_EQ(finished, 1);
}

// On its own thread: Execute returns at once, the events come from the search's thread,
// and Abort from an event ends it with the aborted mark.
TEST_F(TFindFileTest, AThreadedSearchReportsOnItsThreadAndCanBeAborted) {
  std::mutex done;
  std::condition_variable cv;
  bool finished = false;
  std::thread::id eventThread;
  find.Threaded = true;
  find.OnSearchBegin = [&] { eventThread = std::this_thread::get_id(); };
  find.OnSearchFinish = [&] {
    std::lock_guard<std::mutex> g(done);
    finished = true;
    cv.notify_all();
  };
  auto waitForFinish = [&] {
    std::unique_lock<std::mutex> g(done);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return finished; }));
    finished = false;
  };
  find.Execute();
  waitForFinish();
  while (find.Busy()) std::this_thread::yield();
  EXPECT_NE(eventThread, std::this_thread::get_id());
  EXPECT_FALSE(find.Aborted());
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(found.size(), 4u);
    found.clear();
  }
  // Aborted as the first subfolder is entered: only the first folder's files came.
  find.OnFolderChange = [&](const std::string& folder, bool&) {
    if (folder != root.Path() + "/") find.Abort();
  };
  find.Execute();
  waitForFinish();
  while (find.Busy()) std::this_thread::yield();
  EXPECT_TRUE(find.Aborted());
  std::lock_guard<std::mutex> g(m);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"a.mp3", "b.wav"}));
}

}  // namespace
}  // namespace kelvara::platform
