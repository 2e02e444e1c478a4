/*
 * Walks a folder tree and reports the entries that meet a TFindCriteria through the event
 * callbacks, either inline or on one worker thread. Execute copies the criteria into Run, which
 * calls Walk on the start folder. Walk builds a TFindFileInfo for each entry and filters it with
 * Matches, which applies the attribute, size, time-limit and mask checks. The atomic flags busy_,
 * abort_ and aborted_ are shared between the caller and the worker.
 */
#include "platform/TFindFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kelvara::platform {

namespace {

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Days from 1 Jan 1970 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so a leap day is the last day of
  // its counting year. 1 Jan 1970 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// 30 Dec 1899, the day 0 of date-time values, counted from 1 Jan 1970.
constexpr int64_t kDayZero = -25569;

// Whether t lies strictly before (or after) the limit, on the limit's terms.
bool Beyond(double t, double limit, bool before) {
  if (limit == 0) return true;
  double a = t, b = limit;
  // With limit 0.5 and t = 45000.75, only 0.75 is compared, so "before" fails. With limit 45000, t
  // becomes 45000, so the same day is neither before nor after it.
  if (limit < 1) {  // the time of day only
    a = t - std::floor(t);
  } else if (limit == std::floor(limit)) {  // the date only
    a = std::floor(t);
  }
  return before ? a < b : a > b;
}

uint8_t AttributesOf(const std::string& name, const struct stat& st) {
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode))
    a |= ffDirectory;
  else if (S_ISREG(st.st_mode))
    a |= ffArchive;
  else
    a |= ffSystem;
  if (!(st.st_mode & S_IWUSR)) a |= ffReadonly;
  if (!name.empty() && name[0] == '.') a |= ffHidden;
  return a;
}

}  // namespace

TFindFile::~TFindFile() {
  Abort();
  if (worker_.joinable()) worker_.join();
}

bool TFindFile::MatchesMasks(const std::string& name, const std::string& masks) {
  size_t from = 0;
  for (;;) {
    const size_t to = masks.find(';', from);
    std::string mask = Trim(masks.substr(from, to == std::string::npos ? std::string::npos : to - from));
    // As a glob, "*.*" would need a dot in the name; as "*" it also matches names such as
    // "README".
    if (mask == "*.*") mask = "*";
    // Empty masks between semicolons are skipped, so an empty mask string matches nothing.
    if (!mask.empty() && fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    if (to == std::string::npos) return false;
    from = to + 1;
  }
}

double TFindFile::DateTimeOf(std::time_t seconds, long nanoseconds) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  // Noon local time on 1 Jan 1970 gives days = 25569 and secondOfDay = 43200, so the result is
  // 25569.5.
  const int64_t days = DaysFromCivil(tm.tm_year + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday)) - kDayZero;
  const double secondOfDay = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + nanoseconds / 1e9;
  return double(days) + secondOfDay / 86400.0;
}

void TFindFile::Execute() {
  // The exchange both tests and claims busy_, so an Execute made while a search runs returns at
  // once.
  if (busy_.exchange(true)) return;
  // A finished worker must be joined before worker_ is reassigned, because assigning to a joinable
  // std::thread terminates the program.
  if (worker_.joinable()) worker_.join();
  abort_ = false;
  aborted_ = false;
  if (Threaded) {
    // The criteria are copied into the lambda, so changes made to Criteria during the search do
    // not reach it.
    worker_ = std::thread([this, c = Criteria] { Run(c); });
  } else {
    Run(Criteria);
  }
}

void TFindFile::Run(TFindCriteria criteria) {
  if (OnSearchBegin) OnSearchBegin();
  std::string start = criteria.Files.Location.empty() ? std::string(".") : criteria.Files.Location;
  if (start.back() != '/') start += '/';
  Walk(criteria, start);
  // aborted_ is stored before busy_ is cleared, so a caller that sees Busy() false reads the
  // outcome of this search.
  aborted_ = abort_.load();
  busy_ = false;
  if (OnSearchFinish) OnSearchFinish();
}

bool TFindFile::Matches(const TFindCriteria& c, const TFindFileInfo& info) const {
  constexpr uint8_t kAll = ffArchive | ffReadonly | ffHidden | ffSystem | ffDirectory;
  const uint8_t chosen = c.Attribute.Attributes & kAll;
  // Without ExactMatch, an entry may carry only chosen bits. With the default {ffArchive,
  // ffReadonly}, a hidden file or a folder is rejected, while a read-only plain file passes.
  if (c.Attribute.ExactMatch ? info.Attributes != chosen : (info.Attributes & ~chosen) != 0) return false;
  // Folders have size 0, so any minimum size also excludes them.
  if (c.Size.Min > 0 && info.Size < c.Size.Min) return false;
  if (c.Size.Max > 0 && info.Size > c.Size.Max) return false;
  const auto& t = c.TimeStamp;
  return Beyond(info.Created, t.CreatedBefore, true) && Beyond(info.Created, t.CreatedAfter, false) &&
         Beyond(info.Modified, t.ModifiedBefore, true) && Beyond(info.Modified, t.ModifiedAfter, false) &&
         Beyond(info.Accessed, t.AccessedBefore, true) && Beyond(info.Accessed, t.AccessedAfter, false) &&
         MatchesMasks(info.Name, c.Files.FileName);
}

void TFindFile::Walk(const TFindCriteria& c, const std::string& folder) {
  if (abort_) return;
  bool ignore = false;
  if (OnFolderChange) OnFolderChange(folder, ignore);
  if (ignore || abort_) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return;
  std::vector<std::string> subfolders;
  while (const dirent* e = readdir(dir.get())) {
    if (abort_) return;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + name;
    struct statx sx {};
    // AT_SYMLINK_NOFOLLOW makes sx describe a link itself, while stat below follows the link for
    // the attributes, size and times.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) continue;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) st.st_mode = sx.stx_mode;  // a dangling link is listed as itself
    TFindFileInfo info;
    info.Name = name;
    info.Attributes = AttributesOf(name, st);
    info.Size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    info.Modified = DateTimeOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    info.Accessed = DateTimeOf(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    // This uses the birth time when the file system reports it, and otherwise the status-change
    // time.
    info.Created = (sx.stx_mask & STATX_BTIME) ? DateTimeOf(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                               : DateTimeOf(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    if (Matches(c, info) && OnFileMatch) OnFileMatch(folder, info);
    // Folders are entered, links to folders are not: no cycles.
    if (c.Files.Subfolders && S_ISDIR(sx.stx_mode)) subfolders.push_back(path + "/");
  }
  // The listing is closed before recursing, so only one directory handle is open at a time,
  // however deep the tree.
  dir.reset();
  for (const std::string& sub : subfolders) {
    if (abort_) return;
    Walk(c, sub);
  }
}

}  // namespace kelvara::platform
