/*
 * Decides where the program reads and writes its data. ResolveDataFolder keeps the program folder
 * when it, and its Project subfolder if that exists, accept writes. Otherwise it uses the user
 * data folder after seeding it from the program folder. Seeding creates target/Project, then
 * copies each shipped file and each entry of the shipped Project folder only where the target
 * lacks it, so files the user already changed survive. The checks and copies pass a
 * std::error_code, so a failure there shows as a false test or a skipped copy rather than an
 * exception.
 */
#include "app/DataFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/ProgramFolder.h"

namespace kelvara {

namespace fs = std::filesystem;

namespace {

const char* const kShippedFiles[] = {"Equalizer.dat", "Equalizer.cob"};

void CopyIfMissing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Only regular files are copied, so subfolders of Project are skipped. An existing target is
  // left alone, and skip_existing repeats that guard at copy time. A failed copy is ignored.
  if (!fs::is_regular_file(from, ec) || fs::exists(to, ec)) return;
  fs::copy_file(from, to, fs::copy_options::skip_existing, ec);
}

}  // namespace

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0]) return home;
  // When HOME is unset or empty, the password entry of the real user is used. "/" is the last
  // resort, so callers always get a prefix.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0]) return pw->pw_dir;
  return "/";
}

std::string UserDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts; a relative value such as "data" falls through to
  // ~/.local/share/kelvara.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/kelvara";
  return HomeFolder() + "/.local/share/kelvara";
}

std::string ProjectFolderOf(const std::string& dataFolder) { return dataFolder + "/Project"; }

bool IsWritableFolder(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec) || ::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  const std::string project = ProjectFolderOf(folder);
  // A missing Project subfolder does not make the folder unwritable, since it can still be created
  // inside it.
  if (fs::exists(project, ec) && ::access(project.c_str(), W_OK | X_OK) != 0) return false;
  return true;
}

bool SeedDataFolder(const std::string& shippedFolder, const std::string& target) {
  std::error_code ec;
  fs::create_directories(fs::path(target) / "Project", ec);
  // create_directories also creates target itself. Success is judged by is_directory afterwards,
  // so a folder that already existed counts as created.
  if (!fs::is_directory(fs::path(target) / "Project", ec)) return false;
  for (const char* name : kShippedFiles) CopyIfMissing(fs::path(shippedFolder) / name, fs::path(target) / name);
  const fs::path project = ProjectFolderOf(shippedFolder);
  if (fs::is_directory(project, ec))
    for (const auto& entry : fs::directory_iterator(project, ec))
      CopyIfMissing(entry.path(), fs::path(ProjectFolderOf(target)) / entry.path().filename());
  return true;
}

std::string ResolveDataFolder(const std::string& programFolder) {
  if (IsWritableFolder(programFolder)) return programFolder;
  const std::string user = UserDataFolder();
  // When the user folder cannot be created, the program folder is returned anyway.
  return SeedDataFolder(programFolder, user) ? user : programFolder;
}

std::string DataFolder() { return ResolveDataFolder(platform::ProgramFolder()); }

}  // namespace kelvara
