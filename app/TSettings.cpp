/*
 * Keeps the data folder and the preset store built on it; WriteAtClose runs the registry write,
 * then three writes each guarded so a std::exception adds its text to the result's Errors and the
 * next write still runs.
 */
#include "app/TSettings.h"

#include <filesystem>
#include <system_error>

#include "app/DataFolder.h"

namespace kelvara {

// folder_ is declared before presets_, so it is already set when the store is built from it.
TSettings::TSettings(std::string dataFolder) : folder_(std::move(dataFolder)), presets_(folder_) {}

std::string TSettings::ProjectFolder() const { return ProjectFolderOf(folder_); }

bool TSettings::PrepareProjectFolder() const {
  std::error_code ec;
  if (std::filesystem::is_directory(ProjectFolder(), ec)) return true;
  std::filesystem::create_directory(ProjectFolder(), ec);
  // Checked again, so the result says whether the folder exists now, whatever create_directory
  // did.
  return std::filesystem::is_directory(ProjectFolder(), ec);
}

TProjectFile TSettings::DefaultProject() const { return TProjectFile::Default(folder_); }

TCloseWriteResult TSettings::WriteAtClose(const TCloseState& state, const TFaderBank& faders) {
  TCloseWriteResult result;
  result.RegistryWritten = registry_.WriteAtClose(state.Registry);
  auto attempt = [&](auto&& write) {
    try {
      write();
    } catch (const std::exception& e) {
      result.Errors.emplace_back(e.what());
    }
  };
  attempt([&] { presets_.SaveFaders(TPresetStore::kDefaultPreset, faders); });
  attempt([&] {
    TDialogFolders f;
    f.OpenDlg = state.PlayListOpenDlgFolder.empty() ? state.OpenDlgFolder : state.PlayListOpenDlgFolder;
    f.SaveDlg = state.SaveDlgFolder;
    presets_.WriteDialogFolders(f);
  });
  attempt([&] {
    PrepareProjectFolder();
    DefaultProject().WriteAtClose(state.Project);
  });
  return result;
}

}  // namespace kelvara
