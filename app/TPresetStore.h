#pragma once
// The equalizer presets: the list of names "Equalizer.cob" (plain text, one name per
// line, CR LF, in list order; the item list of the presets window's combo box) and
// the data file "Equalizer.dat" (Windows INI), where section <name> holds the slider
// positions Fader1 .. Fader31 and the sections "OpenDlg" and "SaveDlg" hold the start
// folders of the main window's file dialogs ("InitialDir").
//
// A preset is a name in the list plus a section of 31 integers; deleting a name leaves
// its section, and saving under the name again overwrites it.
//
// Reads never throw: a missing list reads as empty (and an empty list file is created,
// so a first start works), missing keys read as their defaults, slider values are
// limited to -12..12. Writes that fail raise ESettingsWriteError ("Unable to write to
// <file>") and leave the file as it was. Main thread.

#include <string>
#include <vector>

#include "app/ESettingsWriteError.h"
#include "platform/TIniFile.h"
#include "platform/TextFileStore.h"

namespace kelvara {

// The 31 slider positions s1 .. s31 (index 0..30 = the slider's Tag). The main window
// implements it over its sliders, so each position change runs the slider's change
// handler.
class TFaderBank {
public:
  static constexpr int kCount = 31;
  virtual ~TFaderBank() = default;
  virtual int FaderPosition(int index) const = 0;
  virtual void SetFaderPosition(int index, int position) = 0;
};

// A plain bank of 31 positions, for the command line and tests.
class TFaderArray : public TFaderBank {
public:
  int FaderPosition(int index) const override { return positions_.at(static_cast<size_t>(index)); }
  void SetFaderPosition(int index, int position) override { positions_.at(static_cast<size_t>(index)) = position; }
  const std::vector<int>& Positions() const { return positions_; }

private:
  std::vector<int> positions_ = std::vector<int>(kCount, 0);
};

// The start folders of the main window's dialogs (the play list's open dialog shares
// "OpenDlg"). The original default "c:\" means the home folder here.
struct TDialogFolders {
  std::string OpenDlg;
  std::string SaveDlg;
};

class TPresetStore {
public:
  static constexpr const char* kDataName = "Equalizer.dat";
  static constexpr const char* kListName = "Equalizer.cob";
  static constexpr const char* kDefaultPreset = "Default";

  // folder: the data folder (see DataFolder.h).
  explicit TPresetStore(std::string folder);

  std::string DataFile() const { return folder_ + "/" + kDataName; }
  std::string ListFile() const { return folder_ + "/" + kListName; }

  // Reads the list whole (empty lines are skipped). A missing list reads as empty and
  // an empty list file is created; when that fails the next write reports it. The
  // other list operations read it first when it has not been read yet, so a write
  // never replaces a list it has not seen.
  const std::vector<std::string>& LoadList();
  const std::vector<std::string>& Names() const;
  // Position of name in the list, compared without regard to case; -1 when absent.
  int IndexOf(const std::string& name) const;
  // Writes the list whole.
  void SaveList();
  // Removes entry index (nothing when it is out of range, e.g. -1 for no selection),
  // then writes the list in any case. The preset's section in the data file stays.
  void Delete(int index);

  // For k = 1..31 reads "Fader"k of section name (default 0), limits it to -12..12 and
  // sets it as the position of slider k.
  void LoadFaders(const std::string& name, TFaderBank& faders) const;
  // Adds name to the list and writes the list, unless the name is already listed
  // (without regard to case) or empty; then writes the 31 positions into section name.
  // Returns whether the name was added to the list.
  bool SaveFaders(const std::string& name, const TFaderBank& faders);

  TDialogFolders ReadDialogFolders() const;
  // Writes "OpenDlg" and "SaveDlg" "InitialDir".
  void WriteDialogFolders(const TDialogFolders& folders) const;

private:
  void Load() const;
  void EnsureLoaded() const {
    if (!loaded_) Load();
  }

  std::string folder_;
  // The data file, parsed once and read again only when it changes on disk.
  mutable platform::TIniFile data_;
  mutable bool loaded_ = false;
  mutable std::vector<std::string> names_;
  mutable platform::TTextEncoding encoding_ = platform::TTextEncoding::Utf8;  // kept on rewrite
};

}  // namespace kelvara
