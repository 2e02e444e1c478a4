#include "app/TPresetStore.h"

#include "app/DataFolder.h"
#include "app/TBandLayout.h"

namespace kelvara {

namespace {

std::string FaderKey(int k) { return "Fader" + std::to_string(k); }

}  // namespace

TPresetStore::TPresetStore(std::string folder) : folder_(std::move(folder)), data_(DataFile()) {}

void TPresetStore::Load() const {
  platform::TTextFile file = platform::ReadTextLines(ListFile());
  names_.clear();
  encoding_ = file.encoding;
  loaded_ = true;
  if (!file.exists) {
    // A fresh machine has no list yet: start with an empty one rather than stopping.
    platform::WriteTextLinesAtomically(ListFile(), {}, "\r\n", platform::TTextEncoding::Utf8);
    return;
  }
  for (auto& line : file.lines)
    if (!platform::TrimSpaces(line).empty()) names_.push_back(std::move(line));
}

const std::vector<std::string>& TPresetStore::LoadList() {
  Load();
  return names_;
}

const std::vector<std::string>& TPresetStore::Names() const {
  EnsureLoaded();
  return names_;
}

int TPresetStore::IndexOf(const std::string& name) const {
  EnsureLoaded();
  for (size_t i = 0; i < names_.size(); ++i)
    if (platform::SameTextAscii(names_[i], name)) return static_cast<int>(i);
  return -1;
}

void TPresetStore::SaveList() {
  EnsureLoaded();
  if (!platform::WriteTextLinesAtomically(ListFile(), names_, "\r\n", encoding_)) throw ESettingsWriteError(ListFile());
}

void TPresetStore::Delete(int index) {
  EnsureLoaded();
  if (index >= 0 && index < static_cast<int>(names_.size())) names_.erase(names_.begin() + index);
  SaveList();
}

void TPresetStore::LoadFaders(const std::string& name, TFaderBank& faders) const {
  // The section is read once: a read per fader would look at the file on disk again
  // for every one of them. The first of duplicate keys counts, as ReadInteger's does.
  const auto values = data_.ReadSectionValues(name);
  for (int k = 1; k <= TFaderBank::kCount; ++k) {
    const std::string key = FaderKey(k);
    int32_t v = 0;
    for (const auto& [ident, text] : values) {
      if (!platform::SameTextAscii(ident, key)) continue;
      if (!platform::ParseInt32(text, v)) v = 0;
      break;
    }
    faders.SetFaderPosition(k - 1, ClampSliderPosition(v));
  }
}

bool TPresetStore::SaveFaders(const std::string& name, const TFaderBank& faders) {
  if (platform::TrimSpaces(name).empty()) return false;
  bool added = false;
  // A name already listed is not listed again: the list would otherwise gain a line on
  // every exit, and both lines would load the same section anyway.
  if (IndexOf(name) < 0) {
    names_.push_back(name);
    try {
      SaveList();
    } catch (...) {
      names_.pop_back();
      throw;
    }
    added = true;
  }
  std::vector<std::pair<std::string, std::string>> values;
  for (int k = 1; k <= TFaderBank::kCount; ++k) values.emplace_back(FaderKey(k), std::to_string(faders.FaderPosition(k - 1)));
  try {
    data_.WriteStrings(name, values);
  } catch (const platform::EIniFileException&) {
    throw ESettingsWriteError(DataFile());
  }
  return added;
}

TDialogFolders TPresetStore::ReadDialogFolders() const {
  const std::string home = HomeFolder();
  TDialogFolders f;
  f.OpenDlg = data_.ReadString("OpenDlg", "InitialDir", home);
  f.SaveDlg = data_.ReadString("SaveDlg", "InitialDir", home);
  if (f.OpenDlg.empty()) f.OpenDlg = home;
  if (f.SaveDlg.empty()) f.SaveDlg = home;
  return f;
}

void TPresetStore::WriteDialogFolders(const TDialogFolders& folders) const {
  try {
    data_.WriteEntries({{"OpenDlg", "InitialDir", folders.OpenDlg}, {"SaveDlg", "InitialDir", folders.SaveDlg}});
  } catch (const platform::EIniFileException&) {
    throw ESettingsWriteError(DataFile());
  }
}

}  // namespace kelvara
