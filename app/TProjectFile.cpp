/*
 * Reads and writes the values of a project INI file in its "AnaSetup" and "Setup" sections. The
 * start-up read and the close write handle the analyzer keys together with the three colours. The
 * project read and write handle the analyzer keys together with "Auto" and the layout inputs. A
 * read fills each key from the file, with defaults taken from default-constructed values. Integer
 * keys are clamped into their range, except the colours. Writes go through Writing, which turns an
 * INI failure into ESettingsWriteError.
 */
#include "app/TProjectFile.h"

#include "app/DataFolder.h"
#include "app/TBandLayout.h"
#include "platform/TIniFile.h"

namespace kelvara {

namespace {

using platform::TIniFile;

constexpr const char* kAna = "AnaSetup";
constexpr const char* kSetup = "Setup";

// Out-of-range values are clamped, not replaced by the default. For example, SpinLS stored as -120
// gives -99, and stored as 0 gives -9.
int32_t ReadClamped(const TIniFile& ini, const char* section, const char* key, int32_t def, int32_t lo, int32_t hi) {
  int32_t v = ini.ReadInteger(section, key, def);
  return v < lo ? lo : (v > hi ? hi : v);
}

// The ten analyzer keys every project operation shares (all but the colours).
void ReadAnaCommon(const TIniFile& ini, TAnaSetupValues& a) {
  // Missing keys take the design defaults, not the values v held before the call.
  const TAnaSetupValues d;
  a.ckbDFS = ini.ReadBool(kAna, "ckbDFS", d.ckbDFS);
  a.ckbDAS = ini.ReadBool(kAna, "ckbDAS", d.ckbDAS);
  a.ckbSPI = ini.ReadBool(kAna, "ckbSPI", d.ckbSPI);
  a.SliderDM = ReadClamped(ini, kAna, "SliderDM", d.SliderDM, 0, 5);
  a.Ol_Levl = ReadClamped(ini, kAna, "Ol_Levl", d.Ol_Levl, 0, 50);
  a.SpinLS = ReadClamped(ini, kAna, "SpinLS", d.SpinLS, -99, -9);
  a.SpinD = ReadClamped(ini, kAna, "SpinD", d.SpinD, 0, 16);
  a.Level = ReadClamped(ini, kAna, "Level", d.Level, 1, 99);
  a.SpinSS = ReadClamped(ini, kAna, "SpinSS", d.SpinSS, 0, 4);
  a.SpinNP = ReadClamped(ini, kAna, "SpinNP", d.SpinNP, 0, 16);
}

void ReadColours(const TIniFile& ini, TAnaSetupValues& a) {
  const TAnaSetupValues d;
  // Colours are taken as stored, without any range check.
  a.cb_low = ini.ReadInteger(kAna, "cb_low", d.cb_low);
  a.cb_mid = ini.ReadInteger(kAna, "cb_mid", d.cb_mid);
  a.cb_top = ini.ReadInteger(kAna, "cb_top", d.cb_top);
}

void ReadLayoutInputs(const TIniFile& ini, TSetupValues& s) {
  const TSetupValues d;
  // Q must be 3..99, and both frequencies 0..22000 Hz.
  s.Q = ReadClamped(ini, kSetup, "Q", d.Q, 3, 99);
  s.fAn = ReadClamped(ini, kSetup, "fAn", d.fAn, 0, 22000);
  s.fEnd = ReadClamped(ini, kSetup, "fEnd", d.fEnd, 0, 22000);
}

void WriteAnaCommon(TIniFile& ini, const TAnaSetupValues& a) {
  ini.WriteBool(kAna, "ckbDFS", a.ckbDFS);
  ini.WriteBool(kAna, "ckbDAS", a.ckbDAS);
  ini.WriteBool(kAna, "ckbSPI", a.ckbSPI);
  ini.WriteInteger(kAna, "SliderDM", a.SliderDM);
  ini.WriteInteger(kAna, "Ol_Levl", a.Ol_Levl);
  ini.WriteInteger(kAna, "SpinLS", a.SpinLS);
  ini.WriteInteger(kAna, "SpinD", a.SpinD);
  ini.WriteInteger(kAna, "Level", a.Level);
  ini.WriteInteger(kAna, "SpinSS", a.SpinSS);
  ini.WriteInteger(kAna, "SpinNP", a.SpinNP);
}

// A failed INI write becomes the settings write error with the same file name.
template <class F>
void Writing(const std::string& fileName, F&& write) {
  // The file is opened inside the try, so an EIniFileException raised while opening is also
  // reported with this file name. Other exceptions pass through unchanged.
  try {
    TIniFile ini(fileName);
    write(ini);
  } catch (const platform::EIniFileException&) {
    throw ESettingsWriteError(fileName);
  }
}

}  // namespace

TProjectFile TProjectFile::Default(const std::string& dataFolder) {
  return TProjectFile(ProjectFolderOf(dataFolder) + "/" + kDefaultName);
}

void TProjectFile::ReadAtStartup(TProjectValues& v) const {
  const TIniFile ini(fileName_);
  ReadAnaCommon(ini, v.AnaSetup);
  ReadColours(ini, v.AnaSetup);
  // The layout triple is read into a copy so that a combination IsValidLayout rejects can be
  // replaced whole. For example, fAn 5000 with fEnd 1000 would reset Q, fAn and fEnd together, not
  // just the one that looks wrong. Other Setup fields stay as they were.
  TSetupValues s = v.Setup;
  ReadLayoutInputs(ini, s);
  if (!TBandLayout::IsValidLayout(s.fAn, s.fEnd, s.Q)) {
    const TSetupValues d;
    s.Q = d.Q;
    s.fAn = d.fAn;
    s.fEnd = d.fEnd;
  }
  v.Setup.Q = s.Q;
  v.Setup.fAn = s.fAn;
  v.Setup.fEnd = s.fEnd;
}

void TProjectFile::ReadProject(TProjectValues& v) const {
  const TIniFile ini(fileName_);
  ReadAnaCommon(ini, v.AnaSetup);
  // "Auto" is read only here; the start-up read leaves it unchanged.
  v.Setup.Auto = ini.ReadBool(kSetup, "Auto", TSetupValues{}.Auto);
  ReadLayoutInputs(ini, v.Setup);
}

void TProjectFile::WriteAtClose(const TProjectValues& v) const {
  Writing(fileName_, [&](TIniFile& ini) {
    WriteAnaCommon(ini, v.AnaSetup);
    // The colours are written only at close; WriteProject leaves them in the file as they were.
    ini.WriteInteger(kAna, "cb_low", v.AnaSetup.cb_low);
    ini.WriteInteger(kAna, "cb_mid", v.AnaSetup.cb_mid);
    ini.WriteInteger(kAna, "cb_top", v.AnaSetup.cb_top);
  });
}

void TProjectFile::WriteProject(const TProjectValues& v) const {
  Writing(fileName_, [&](TIniFile& ini) {
    WriteAnaCommon(ini, v.AnaSetup);
    ini.WriteBool(kSetup, "Auto", v.Setup.Auto);
    ini.WriteInteger(kSetup, "Q", v.Setup.Q);
    ini.WriteInteger(kSetup, "fAn", v.Setup.fAn);
    ini.WriteInteger(kSetup, "fEnd", v.Setup.fEnd);
  });
}

}  // namespace kelvara
