#pragma once
// The file search the batch tool lists its files with: name masks, a start folder with
// or without its subfolders, attributes, a size range and time limits; on a thread of
// its own or on the caller's.
//
// Attributes as this system has them: ffDirectory a folder; ffReadonly no write
// permission for the owner; ffHidden a name that begins with "."; ffSystem neither a
// regular file nor a folder (device, pipe, socket); ffArchive a regular file. With
// ExactMatch an entry matches when its attributes are the chosen set; without, when it
// has none outside it (so the usual {ffArchive} lists the plain files).
//
// Masks are separated by ";" (blanks around them ignored), "*" and "?" as wildcards,
// letters compared without regard to case; "*.*" matches every name.
//
// Times are date-time values: days since 30 Dec 1899 in local time, the time of day as
// the fraction. A limit of 0 is none; one below 1 (no date part) compares only the
// time of day, a whole number (no time part) only the date. "Before" and "after" are
// strict.
//
// The folders passed to the events end with "/", so folder + name is the path. Symbolic
// links to folders are listed but not entered (no cycles); folders that cannot be read
// are passed over.
//
// Threads: settings and Execute/Abort on one thread; with Threaded the events run on the
// search's thread, otherwise on the caller's inside Execute. The destructor aborts a
// search and waits for it.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace kelvara::platform {

enum TFileAttribute : uint8_t { ffArchive = 1, ffReadonly = 2, ffHidden = 4, ffSystem = 8, ffDirectory = 16 };

struct TFindFileInfo {
  std::string Name;        // without its folder
  uint64_t Size = 0;       // bytes; 0 for a folder
  uint8_t Attributes = 0;  // TFileAttribute bits
  double Modified = 0, Created = 0, Accessed = 0;  // date-time values
};

struct TFindCriteria {
  struct {
    std::string FileName = "*.*";
    std::string Location;
    bool Subfolders = true;
  } Files;
  struct {
    uint8_t Attributes = ffArchive | ffReadonly;
    bool ExactMatch = false;
  } Attribute;
  struct {
    uint64_t Min = 0, Max = 0;  // bytes; 0 is no limit
  } Size;
  struct {
    double CreatedBefore = 0, CreatedAfter = 0;
    double ModifiedBefore = 0, ModifiedAfter = 0;
    double AccessedBefore = 0, AccessedAfter = 0;
  } TimeStamp;
};

class TFindFile {
public:
  TFindFile() = default;
  ~TFindFile();
  TFindFile(const TFindFile&) = delete;
  TFindFile& operator=(const TFindFile&) = delete;

  TFindCriteria Criteria;
  bool Threaded = false;

  std::function<void()> OnSearchBegin;
  // Before a folder is listed; ignoreFolder skips it and what lies below it.
  std::function<void(const std::string& folder, bool& ignoreFolder)> OnFolderChange;
  std::function<void(const std::string& folder, const TFindFileInfo& info)> OnFileMatch;
  std::function<void()> OnSearchFinish;

  // Searches with the criteria as they are now; does nothing while a search runs.
  void Execute();
  // Ends the search after the entry at hand (any thread, also from an event).
  void Abort() { abort_ = true; }
  bool Busy() const { return busy_.load(); }
  // Whether the last search was ended by Abort.
  bool Aborted() const { return aborted_.load(); }

  static bool MatchesMasks(const std::string& name, const std::string& masks);
  // A date-time value of a system time, in local time.
  static double DateTimeOf(std::time_t seconds, long nanoseconds = 0);

private:
  void Run(TFindCriteria criteria);
  void Walk(const TFindCriteria& c, const std::string& folder);
  bool Matches(const TFindCriteria& c, const TFindFileInfo& info) const;

  std::thread worker_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> abort_{false};
  std::atomic<bool> aborted_{false};
};

}  // namespace kelvara::platform
