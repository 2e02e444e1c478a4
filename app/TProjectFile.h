#pragma once
// A project file (".prj", Windows INI format): the analyzer settings of the window
// TAnaSetup in section "AnaSetup" and the auto-correct switch and band layout inputs
// in section "Setup". "Default.prj" in the data folder's "Project/" is read at every
// start.
//
// Every operation reads or writes only its own keys; the other keys of an existing
// file stay as they were:
//
//   operation       "AnaSetup" keys           "Setup" keys
//   ReadAtStartup   all thirteen              "Q", "fAn", "fEnd" (not "Auto")
//   WriteAtClose    all thirteen              none
//   WriteProject    all but the three colours all four   ("Save as default", "&Save Project File")
//   ReadProject     all but the three colours all four   ("&Load Project File")
//
// Reads never throw: a missing file, key or unreadable value reads as the documented
// default, and a value outside its control's range is brought into it. A write that
// fails raises ESettingsWriteError ("Unable to write to <file>"). Main thread.

#include <cstdint>
#include <string>

#include "app/ESettingsWriteError.h"

namespace kelvara {

// The controls of TAnaSetup, with the defaults on read.
struct TAnaSetupValues {
  bool ckbDFS = true;    // "Display Frequency Scale"
  bool ckbDAS = true;    // "Display Amplitude Scale"
  bool ckbSPI = true;    // "Show Peak Info"
  int32_t SliderDM = 3;  // display mode switch, 0..5
  int32_t Ol_Levl = 2;   // "OL Led Clipping", 0..50
  int32_t SpinLS = -60;  // "Level Scaler (db)", -99..-9
  int32_t SpinD = 7;     // "Decay (speed)", 0..16
  int32_t Level = 81;    // "Level && RMS OL Point", 1..99
  int32_t SpinSS = 1;    // "Vertical Spacing", 0..4
  int32_t SpinNP = 1;    // "Number of Peaks", 0..16
  int32_t cb_low = 3;    // bar colours, colour integers (low byte red)
  int32_t cb_mid = 5;
  int32_t cb_top = 7;
  bool operator==(const TAnaSetupValues&) const = default;
};

// cbAutoEQ and the zoom inputs spQf, EditfAn, editfend.
struct TSetupValues {
  bool Auto = true;
  int32_t Q = 6;        // 3..99
  int32_t fAn = 20;     // 0..22000 Hz
  int32_t fEnd = 20000; // 0..22000 Hz
  bool operator==(const TSetupValues&) const = default;
};

struct TProjectValues {
  TAnaSetupValues AnaSetup;
  TSetupValues Setup;
  bool operator==(const TProjectValues&) const = default;
};

class TProjectFile {
public:
  static constexpr const char* kDefaultName = "Default.prj";
  static constexpr const char* kFilter = "Equalizer Project File (*.prj)|*.prj";
  static constexpr const char* kDefaultExt = "prj";

  explicit TProjectFile(std::string fileName) : fileName_(std::move(fileName)) {}
  // "Default.prj" in the "Project" folder of a data folder.
  static TProjectFile Default(const std::string& dataFolder);

  const std::string& FileName() const { return fileName_; }

  // Each read sets only the fields of its keys and leaves the others of v alone. At
  // start-up a "Q", "fAn", "fEnd" triple that cannot be laid out (a start or end of 0,
  // start equal to end, or a Q term that is not positive) is replaced by the defaults
  // 6, 20, 20000, so a damaged file cannot stop the start.
  void ReadAtStartup(TProjectValues& v) const;
  void ReadProject(TProjectValues& v) const;
  void WriteAtClose(const TProjectValues& v) const;
  void WriteProject(const TProjectValues& v) const;

private:
  std::string fileName_;
};

}  // namespace kelvara
