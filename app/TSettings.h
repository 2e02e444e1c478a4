#pragma once
// The main window's stored state in one place: the registry values
// (TProgramSettings), the presets (TPresetStore) and the project files (TProjectFile)
// in one data folder, plus the writes done when the main window closes.
//
// The close-time writes do not stop at the first failure: each write that fails is
// reported in the result and the others still run, so the caller can show the errors
// and go on closing the devices. Registry writes that fail are skipped silently.
// Main thread.

#include <string>
#include <vector>

#include "app/TPresetStore.h"
#include "app/TProgramSettings.h"
#include "app/TProjectFile.h"

namespace kelvara {

namespace msg {
inline constexpr const char* CantCreateDirectory = "Can't create directory";
inline constexpr const char* SavedAsDefault = "All settings are saved as default!";
}  // namespace msg

// What the main window hands over when it closes.
struct TCloseState {
  TRegistrySettings Registry;          // the eight values ("Presets" is not written here)
  std::string OpenDlgFolder;           // the main window's audio open dialog
  std::string PlayListOpenDlgFolder;   // the play list's open dialog: written last, so kept
  std::string SaveDlgFolder;           // the wave save dialog
  TProjectValues Project;              // its thirteen "AnaSetup" values go to Default.prj
};

struct TCloseWriteResult {
  bool RegistryWritten = true;
  std::vector<std::string> Errors;  // "Unable to write to <file>" texts, in write order
  bool Ok() const { return Errors.empty(); }
};

class TSettings {
public:
  // dataFolder: usually DataFolder().
  explicit TSettings(std::string dataFolder);

  const std::string& Folder() const { return folder_; }
  // "Project" below the data folder: start folder of the project dialogs.
  std::string ProjectFolder() const;
  // Creates the project folder when missing; false when that fails (the caller shows
  // "Can't create directory" and goes on: the write that follows reports its error).
  bool PrepareProjectFolder() const;

  TProgramSettings& Registry() { return registry_; }
  const TProgramSettings& Registry() const { return registry_; }
  TPresetStore& Presets() { return presets_; }
  const TPresetStore& Presets() const { return presets_; }
  // "Default.prj" in the project folder.
  TProjectFile DefaultProject() const;

  // FormClose, in this order: the eight registry values; SaveFaders("Default");
  // "OpenDlg" and "SaveDlg" of the data file; the thirteen "AnaSetup" values of
  // Default.prj (creating the project folder when missing).
  TCloseWriteResult WriteAtClose(const TCloseState& state, const TFaderBank& faders);

private:
  std::string folder_;
  TProgramSettings registry_;
  TPresetStore presets_;
};

}  // namespace kelvara
