#pragma once
// The main window's bands on the command line: the presets of the program's
// "Equalizer.dat", the band layout from its "Default.prj" (or another project file, or
// a factory layout), and the 31 equalizer bands the window makes of them. The window's
// own classes do the work (TPresetStore, TProjectFile, TBandLayout and its equalizer
// adapters), so a preset renders offline exactly as the window sets it up.
//
// Also the command `kelvara-cli presets`.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::cli {

// --preset NAME, --presets FILE, --project FILE, --layout NAME.
struct WindowBandOptions {
  std::string preset;
  std::string presetsFile;
  std::string projectFile;
  std::string layout;
  // Whether the bands are to be laid out as the main window does.
  bool Used() const { return !preset.empty() || !presetsFile.empty() || !projectFile.empty() || !layout.empty(); }
};

// The program's data folder, as the program finds it: $KELVARA_DATA_FOLDER (seeded
// from the shipped files when it lacks them) or DataFolder().
std::string CliDataFolder();

// Start, end and Q setting of a band layout, and where they came from.
struct LayoutInputs {
  int32_t fStart = 0;
  int32_t fEnd = 0;
  int32_t q = 0;
  std::string source;  // "default layout", "/path/Default.prj", ...
};

// --layout default|speech|noise|subwoofer (the menu's factory layouts), else the "Setup"
// values of --project FILE or of the data folder's "Project/Default.prj", read as the
// program reads them at start. UsageError for an unknown layout name or both options;
// CliError for a project file that cannot be read.
LayoutInputs ResolveLayout(const WindowBandOptions& o);

// The 31 slider positions of preset o.preset, from --presets FILE or the data folder's
// "Equalizer.dat", as the window loads them (missing positions 0, limited to
// -12..12). CliError naming the file when it cannot be read or has no such preset.
std::vector<int> PresetPositions(const WindowBandOptions& o);

// F1, F2 (Hz) and gain (dB) of one equalizer band.
using Band = std::array<float, 3>;

// The 31 bands of an equalizer set up as the main window does it: the bands created,
// laid out by CalcLogFreq, then each slider's position applied. With sliders false the
// gains are put on the bands as they are (any dB value, no slider limits).
std::vector<Band> WindowBands(const LayoutInputs& layout, const std::vector<float>& gains, bool sliders);

// The bands for `eq`: laid out from o, with the positions of o.preset or the gains of
// --curve (curve; empty when not given). UsageError when both or neither give gains.
std::vector<Band> EqWindowBands(const WindowBandOptions& o, const std::vector<float>& curve);

// kelvara-cli presets [--presets FILE] [--positions] [--json]
int CmdPresets(int argc, char** argv, int first);

// Text for JSON output (quoted, escaped).
std::string JsonString(const std::string& s);

}  // namespace kelvara::cli
