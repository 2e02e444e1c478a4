#pragma once
// Where the program keeps the files it writes: the preset data "Equalizer.dat", the
// preset list "Equalizer.cob" and the project files in "Project/".
//
// That is the program folder while it can be written (a build tree, a portable copy).
// An installed program's folder cannot be, so the files then live in
// $XDG_DATA_HOME/kelvara/ (~/.local/share/kelvara/), which is seeded from the shipped
// files beside the program: a file missing there is copied, one already there is never
// replaced. The program and kelvara-cli both call DataFolder() so they share presets.
//
// Depends on nothing but the standard library and platform/. Any thread, but seeding
// is meant to happen once, at start.

#include <string>

namespace kelvara {

// The data folder of the running program (resolved from platform::ProgramFolder()).
std::string DataFolder();

// The data folder for a program living in programFolder: programFolder itself when it
// is writable, else the user data folder, seeded from programFolder. When the user data
// folder cannot be created either, programFolder is returned (writes then fail and are
// reported by their callers).
std::string ResolveDataFolder(const std::string& programFolder);

// $XDG_DATA_HOME/kelvara (an absolute XDG_DATA_HOME only), else ~/.local/share/kelvara.
std::string UserDataFolder();

// Whether files can be created and replaced in folder (and in its "Project" subfolder
// when that exists).
bool IsWritableFolder(const std::string& folder);

// Creates target when needed and copies the shipped data files of shippedFolder that
// target lacks ("Equalizer.dat", "Equalizer.cob", every file of "Project/"). Returns
// false when target cannot be created.
bool SeedDataFolder(const std::string& shippedFolder, const std::string& target);

// The folder of the project files below a data folder.
std::string ProjectFolderOf(const std::string& dataFolder);

// The user's home folder: what a stored Windows default such as "c:\" means here.
std::string HomeFolder();

}  // namespace kelvara
