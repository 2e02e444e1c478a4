/*
 * Turns the options --preset, --presets, --project and --layout into the main window's 31
 * equalizer bands, and runs the `presets` command. ResolveLayout takes a start, end and Q either
 * from a named factory layout or from a project file's startup values. PresetPositions reads
 * slider positions either from a given INI-style file or from the data folder's preset store.
 * WindowBands builds an equalizer, lays its bands out, then puts those positions or raw gains on
 * them. EqWindowBands first checks which options may go together, then calls ResolveLayout before
 * PresetPositions, so a layout error shows before a preset error.
 */
#include "cli/CliWindowBands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/DataFolder.h"
#include "app/TBandLayout.h"
#include "app/TPresetStore.h"
#include "app/TProjectFile.h"
#include "cli/CliRun.h"
#include "dsp/TMMEQFilter.h"
#include "dsp/TMMEQFilterList.h"
#include "dsp/TMMEqualizer.h"
#include "platform/ProgramFolder.h"
#include "platform/TIniFile.h"
#include "platform/TextFileStore.h"

namespace kelvara::cli {

namespace {

// CmdPresets prints this to stdout on -h/--help. Besides -q/--quiet, the options listed here are
// the only ones CmdPresets accepts.
const char* kPresetsHelp =
    "usage: kelvara-cli presets [--presets FILE] [--positions] [--json]\n"
    "  Lists the equalizer presets of the program (its \"Equalizer.dat\" and preset list in\n"
    "  the data folder; KELVARA_DATA_FOLDER points elsewhere), one name per line.\n"
    "  --presets FILE  the presets of another \"Equalizer.dat\"-style file instead\n"
    "  --positions     each name followed by a tab and its 31 slider positions in dB,\n"
    "                  in the form 'eq --curve' takes\n"
    "  --json          one JSON array of {\"name\", \"positions\"} objects\n";

// Pairs a --layout word with a factory layout. ResolveLayout compares names exactly, so "Speech"
// does not match "speech".
struct NamedLayout {
  const char* name;
  TFactoryLayout layout;
};
// These four names are the only ones --layout accepts. The UsageError text in ResolveLayout lists
// them by hand, so it must change whenever this table does.
const NamedLayout kLayouts[] = {{"default", kDefaultLayout},
                                {"speech", kSpeechLevelLayout},
                                {"noise", kNoiseFieldLayout},
                                {"subwoofer", kSubwooferLayout}};

// Builds the key of fader k in a preset section, counting from 1: FaderKey(1) is "Fader1", and so
// on up to TFaderBank::kCount.
std::string FaderKey(int k) { return "Fader" + std::to_string(k); }

// The positions of a section of an "Equalizer.dat"-style file, by the window's rules.
std::vector<int> ReadPositions(const platform::TIniFile& ini, const std::string& name) {
  std::vector<int> p;
  // A missing key reads as 0, and each value goes through ClampSliderPosition. The result always
  // has TFaderBank::kCount entries, whatever the section holds.
  for (int k = 1; k <= TFaderBank::kCount; ++k) p.push_back(ClampSliderPosition(ini.ReadInteger(name, FaderKey(k), 0)));
  return p;
}

// The presets of a file given with --presets: its sections that hold slider positions.
std::vector<std::string> PresetSections(const platform::TIniFile& ini) {
  // A section counts as a preset when any of its keys starts with "Fader" in any ASCII case. Keys
  // shorter than five characters never match. The break adds a section once, not once per fader
  // key, and sections keep the order of ReadSections.
  std::vector<std::string> names;
  for (const auto& section : ini.ReadSections())
    for (const auto& key : ini.ReadSection(section))
      if (platform::SameTextAscii(key.substr(0, 5), "Fader")) {
        names.push_back(section);
        break;
      }
  return names;
}

// Joins positions with commas and no spaces, the form --curve parses. For example {0,-3,12} gives
// "0,-3,12", and an empty vector gives an empty string.
std::string PositionsText(const std::vector<int>& p) {
  std::string s;
  for (size_t i = 0; i < p.size(); ++i) s += (i ? "," : "") + std::to_string(p[i]);
  return s;
}

}  // namespace

std::string JsonString(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

std::string CliDataFolder() {
  // An empty KELVARA_DATA_FOLDER counts as unset. The named folder goes through SeedDataFolder
  // with the program folder before it is returned, so the preset store and the default project
  // read a seeded folder.
  if (const char* env = std::getenv("KELVARA_DATA_FOLDER"); env && *env) {
    SeedDataFolder(platform::ProgramFolder(), env);
    return env;
  }
  return DataFolder();
}

LayoutInputs ResolveLayout(const WindowBandOptions& o) {
  // The two options exclude each other. With neither given, the layout comes from the data
  // folder's default project.
  if (!o.layout.empty() && !o.projectFile.empty()) throw UsageError("give --layout or --project, not both");
  if (!o.layout.empty()) {
    for (const auto& l : kLayouts)
      if (o.layout == l.name) return {l.layout.fStart, l.layout.fEnd, l.layout.q, std::string(l.name) + " layout"};
    throw UsageError("--layout is default, speech, noise or subwoofer, not '" + o.layout + "'");
  }
  std::string file = o.projectFile;
  // Only a project file named by --project goes through CheckInputFile. The default project is
  // built from the data folder without that check.
  if (!file.empty()) CheckInputFile(file);
  const TProjectFile project = file.empty() ? TProjectFile::Default(CliDataFolder()) : TProjectFile(file);
  TProjectValues v;
  // Of all the values the project reads at startup, only Setup's fAn, fEnd and Q are used.
  project.ReadAtStartup(v);
  return {v.Setup.fAn, v.Setup.fEnd, v.Setup.Q, project.FileName()};
}

std::vector<int> PresetPositions(const WindowBandOptions& o) {
  // With --presets, the section must exist under exactly the given name. Its positions are then
  // read by ReadPositions' rules, not by the preset store.
  if (!o.presetsFile.empty()) {
    CheckInputFile(o.presetsFile);
    const platform::TIniFile ini(o.presetsFile);
    if (!ini.SectionExists(o.preset))
      throw CliError("no preset named '" + o.preset + "' ('kelvara-cli presets --presets FILE' lists them)",
                     o.presetsFile);
    return ReadPositions(ini, o.preset);
  }
  const TPresetStore store(CliDataFolder());
  // CheckInputFile runs only when the store's data file is missing, so that the error names that
  // file. An existing file goes straight on.
  if (!std::filesystem::exists(store.DataFile())) CheckInputFile(store.DataFile());
  // A listed name without positions loads as all 0, as in the window.
  if (store.IndexOf(o.preset) < 0 && !platform::TIniFile(store.DataFile()).SectionExists(o.preset))
    throw CliError("no preset named '" + o.preset + "' ('kelvara-cli presets' lists them)", store.DataFile());
  // The positions come from the store's own LoadFaders, not from ReadPositions, so a name gets the
  // same values the store gives the window.
  TFaderArray faders;
  store.LoadFaders(o.preset, faders);
  return faders.Positions();
}

// Steps run in order: the bands are created, CalcLogFreq lays them out through the equalizer sink,
// and only then are the gains applied. The result reads back F1, F2 and Gain of every filter the
// equalizer holds at the end.
std::vector<Band> WindowBands(const LayoutInputs& l, const std::vector<float>& gains, bool sliders) {
  TMMEqualizer eq;
  CreateEqualizerBands(eq);
  TBandLayout layout(EqualizerBandSink(eq));
  try {
    // A layout error is thrown again as a CliError, with the inputs appended and l.source as the
    // file. For example: "... (band layout 20..20000 Hz, Q 3)", attributed to the project file or
    // to "default layout".
    layout.CalcLogFreq(l.fStart, l.fEnd, l.q);
  } catch (const EBandLayoutError& e) {
    throw CliError(std::string(e.what()) + " (band layout " + std::to_string(l.fStart) + ".." +
                       std::to_string(l.fEnd) + " Hz, Q " + std::to_string(l.q) + ")",
                   l.source);
  }
  // Gains past kBandCount are ignored, and bands without a gain are left as they are. With
  // sliders, each gain is cut to an int position and applied as a slider would be. Otherwise the
  // float goes straight onto the filter as value 2, and a null filter is skipped.
  for (int k = 0; k < TBandLayout::kBandCount && k < int(gains.size()); ++k) {
    if (sliders) ApplySliderPosition(eq, k, static_cast<int>(gains[size_t(k)]));
    else if (TMMEQFilter* band = eq.Filters().Items(k)) band->SetValue(2, gains[size_t(k)]);
  }
  std::vector<Band> bands;
  // Reads back as many filters as the list holds, not a fixed kBandCount, so the count follows
  // what CreateEqualizerBands made.
  for (int k = 0; k < eq.Filters().Count(); ++k) {
    const TMMEQFilter* b = eq.Filters().Items(k);
    bands.push_back({b->F1(), b->F2(), b->Gain()});
  }
  return bands;
}

std::vector<Band> EqWindowBands(const WindowBandOptions& o, const std::vector<float>& curve) {
  // Exactly one of --preset and --curve must give gains, and --presets needs --preset. All these
  // checks run before any file is read.
  if (!o.preset.empty() && !curve.empty()) throw UsageError("--preset and --curve both set the 31 gains: give one");
  if (!o.presetsFile.empty() && o.preset.empty()) throw UsageError("--presets FILE goes with --preset NAME");
  if (o.preset.empty() && curve.empty())
    throw UsageError("--layout and --project lay out the bands of --preset or --curve");
  const LayoutInputs layout = ResolveLayout(o);
  if (curve.empty()) {
    const std::vector<int> p = PresetPositions(o);
    // Preset positions are whole slider steps. They become floats only to fit WindowBands'
    // signature, and sliders=true makes WindowBands apply them as slider positions again.
    return WindowBands(layout, std::vector<float>(p.begin(), p.end()), true);
  }
  return WindowBands(layout, curve, false);
}

// Parses its own arguments from argv[first] on. -h/--help prints help and returns at once, but an
// invalid argument before it throws first. -q is accepted and has no effect.
int CmdPresets(int argc, char** argv, int first) {
  std::string file;
  bool json = false, positions = false;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kPresetsHelp, stdout);
      return 0;
    }
    if (a == "--json") json = true;
    else if (a == "--positions") positions = true;
    else if (a == "-q" || a == "--quiet") continue;
    else if (a == "--presets") {
      if (i + 1 >= argc) throw UsageError("--presets needs a value");
      file = argv[++i];
    } else if (!a.empty() && a[0] == '-') throw UsageError("unknown option '" + a + "'");
    else throw UsageError("presets takes no arguments, only options");
  }
  std::vector<std::string> names;
  std::vector<std::vector<int>> values;
  // With a file, the presets are its sections with fader keys, read by ReadPositions. Without one,
  // they are the store's names, each loaded by the store. names and values stay aligned index by
  // index.
  if (!file.empty()) {
    CheckInputFile(file);
    const platform::TIniFile ini(file);
    names = PresetSections(ini);
    for (const auto& n : names) values.push_back(ReadPositions(ini, n));
  } else {
    const TPresetStore store(CliDataFolder());
    names = store.Names();
    for (const auto& n : names) {
      TFaderArray faders;
      store.LoadFaders(n, faders);
      values.push_back(faders.Positions());
    }
  }
  if (json) {
    // The JSON output is "[", then each object on its own line, with a comma before every object
    // but the first, then a newline and "]". An empty list prints "[]". JSON always carries
    // positions, so --positions makes no difference here.
    std::printf("[");
    for (size_t i = 0; i < names.size(); ++i)
      std::printf("%s\n  {\"name\": %s, \"positions\": [%s]}", i ? "," : "", JsonString(names[i]).c_str(),
                  PositionsText(values[i]).c_str());
    std::printf("%s]\n", names.empty() ? "" : "\n");
    return 0;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // Prints one name per line; with --positions, the name is followed by a tab and the
    // comma-joined positions.
    if (positions) std::printf("%s\t%s\n", names[i].c_str(), PositionsText(values[i]).c_str());
    else std::printf("%s\n", names[i].c_str());
  }
  return 0;
}

}  // namespace kelvara::cli
