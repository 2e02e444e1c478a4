// kelvara-cli: the offline chains of the engine on the command line.
//
//   kelvara-cli info FILE…                      what a file holds
//   kelvara-cli convert IN OUT.wav              any readable file to PCM WAVE
//   kelvara-cli encode IN.wav OUT.mp3           WAVE to MP3
//   kelvara-cli eq IN… OUT|-o DIR               equalize (and enhance) into WAVE or MP3
//   kelvara-cli analyze FILE…                   levels, bands, the auto-correct's suggestion
//   kelvara-cli presets                         the program's equalizer presets
//
// Exit codes: 0 success, 1 a processing error, 2 bad usage.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliAnalyze.h"
#include "cli/CliEncode.h"
#include "cli/CliRun.h"
#include "cli/CliWindowBands.h"
#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "dsp/TMMDSPPlugin.h"
#include "dsp/TMMEqualizer.h"
#include "dsp/TMMOfflineAlign.h"
#include "files/TID3v1Tag.h"
#include "files/TMMAudioFile.h"
#include "files/TMMMP3Encoder.h"
#include "files/TMMMPEGFile.h"
#include "files/TMMWaveFile.h"
#include "files/WaveIO.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"

using namespace kelvara;
using cli::CliError;
using cli::UsageError;

namespace {

#ifndef KELVARA_VERSION
// A build may define KELVARA_VERSION; without it, --version prints "0".
#define KELVARA_VERSION "0"
#endif

// The trigger pauses at least 1 ms between two buffers; buffers of about six seconds
// of CD audio keep that pause from bounding the speed of an offline run.
constexpr int kOfflineBufferSize = 1 << 20;

// Printed to stdout for -h/--help. When no command is given, it goes to stderr and the exit code
// is 2.
const char* kMainHelp =
    "usage: kelvara-cli COMMAND [OPTIONS] ARGS\n"
    "\n"
    "commands:\n"
    "  info FILE...            format, duration, MPEG properties and ID3v1 tag\n"
    "  convert IN OUT.wav      any WAVE, MP3 or MP2 file to PCM WAVE\n"
    "  encode IN.wav OUT.mp3   WAVE (or any readable file) to MP3\n"
    "  eq IN OUT               equalize IN into OUT (.wav or .mp3)\n"
    "  analyze FILE...         levels, clipping, band levels, AUTO CORRECT suggestion\n"
    "  presets                 the equalizer presets of the program\n"
    "\n"
    "common options: -h/--help, --version, -q/--quiet\n"
    "'kelvara-cli COMMAND --help' tells more.\n";

const char* kInfoHelp =
    "usage: kelvara-cli info [--json] FILE...\n"
    "  Prints one block per file: format (for WAVE files also the sample encoding and\n"
    "  the channel layout), duration, MPEG properties, ID3v1 fields.\n"
    "  --json   one JSON array of objects instead\n";

const char* kConvertHelp =
    "usage: kelvara-cli convert [-q] IN OUT.wav\n"
    "  Decodes IN (WAVE of any supported format, MP3, MP2) into a PCM WAVE file.\n";

const char* kEncodeHelp =
    "usage: kelvara-cli encode [-q] [--bitrate N] [--container raw|wav] IN.wav OUT.mp3\n"
    "  Encodes an audio file (WAVE of any supported format, MP3, MP2) to MP3. 32000,\n"
    "  44100 and 48000 Hz go to the BladeEnc encoder; 8000 to 24000 Hz (MPEG-2 and\n"
    "  MPEG-2.5) to the LAME encoder; other rates are resampled by the LAME encoder to\n"
    "  an MPEG rate (96000 to 48000, 88200 to 44100, ...). The command says which.\n"
    "  More than two channels are mixed to stereo, 24-bit and float to 16-bit.\n"
    "  --bitrate N          kbit/s (default 128): 32 40 48 56 64 80 96 112 128 160 192\n"
    "                       224 256 320 at 32000 Hz and up; 8 16 24 32 40 48 56 64 80\n"
    "                       96 112 128 144 160 below\n"
    "  --container raw|wav  a plain MPEG stream (default) or MPEG frames in a WAVE file\n";

// The ranges in this text (fft-length, bitrate, quality, resolution, format) are the ones CmdEq
// and Parse enforce. The numbers must change together with those checks.
const char* kEqHelp =
    "usage: kelvara-cli eq [OPTIONS] IN OUT\n"
    "       kelvara-cli eq [OPTIONS] IN... -o DIR\n"
    "  Runs IN through the equalizer (and the enhancer) into OUT; OUT's extension\n"
    "  (.wav or .mp3) chooses the writer. With -o, each input goes to DIR under its\n"
    "  own name with the extension of --format (default wav).\n"
    "  --band F1:F2:GAIN    a band from F1 to F2 Hz with GAIN dB (repeatable)\n"
    "  --curve G1,...,G31   gains in dB of the 31 third-octave bands, 20 Hz to 20 kHz\n"
    "  --preset NAME        the slider positions of a preset of the program (see\n"
    "                       'kelvara-cli presets'), on its 31 bands laid out as the main\n"
    "                       window lays them out: Q, start and end of the program's\n"
    "                       \"Default.prj\", unless --project or --layout says otherwise\n"
    "  --presets FILE       read --preset from this \"Equalizer.dat\" instead\n"
    "  --project FILE       the band layout (Q, start, end) of a project file (.prj)\n"
    "  --layout NAME        a factory layout of the window: default (20 Hz..20 kHz, Q 3),\n"
    "                       speech (80..4000 Hz), noise (10..13 kHz), subwoofer (20..125 Hz).\n"
    "                       With --curve, --project or --layout put its gains on the\n"
    "                       window's bands instead of the third-octave bands\n"
    "  --resolution high|standard\n"
    "                       high (default): a 65536-point filter that gives every band\n"
    "                       its gain at its centre, from 20 Hz up, and runs smoothly\n"
    "                       between neighbouring bands; it delays by N/4 = 16384 frames\n"
    "                       (0.37 s at 44.1 kHz), which is taken off again, so the output\n"
    "                       lines up with the input, and needs about 1.6 times the CPU\n"
    "                       time of standard.\n"
    "                       standard: at most 1024 points, bins 43 Hz apart at 44.1 kHz,\n"
    "                       so bands below about 500 Hz share bins and miss their gains;\n"
    "                       256 frames (5.8 ms) of delay, for live use.\n"
    "  --fft-length N       a power of two. high: the filter's length, 1024..262144\n"
    "                       (default 65536; delay N/4 frames). standard: the equalizer's\n"
    "                       FFT length, 64..16384 (default 2048), of which the filter\n"
    "                       uses at most 1024 points\n"
    "  --print-response     print the gain the filter gives each band at its centre\n"
    "                       (stdout, before processing; without IN and OUT: at 44100 Hz)\n"
    "  --window NAME        rectangular hamming hanning blackman gaussian welch parzen\n"
    "  --enhancer           run the Compressor/Limiter/Enhancer plug-in after the equalizer\n"
    "  --bitrate N          kbit/s of MP3 output (default 128)\n"
    "  --quality N          MP3 encoder quality, 0 (best) .. 9 (fastest), default 3\n"
    "  --format wav|mp3     output type with -o\n";

// Holds the options of info, convert, encode and eq together. Parse fills it in one pass and each
// command reads only the fields it uses, so an option that belongs to another command is accepted
// without error.
struct Options {
  bool quiet = false;
  bool help = false;
  bool json = false;
  bool enhancer = false;
  int bitrate = 128;
  int quality = 3;  // the lame command's own default
  int fftLength = 0;  // 0: the resolution's default
  std::string resolution = "high";
  bool printResponse = false;
  std::string container = "raw";
  std::string window = "hanning";
  std::string outDir;
  std::string format = "wav";
  std::vector<std::array<float, 3>> bands;
  std::vector<std::string> args;
  // The 31 gains of --curve, the main window's bands of --preset/--layout/--project,
  // and where among the --band bands they go.
  std::vector<float> curve;
  cli::WindowBandOptions windowBands;
  // The number of --band options seen before the last --preset or --curve. The 31 bands go in at
  // this index, so "--band A --curve ... --band B" puts them between A and B.
  size_t mainBandsAt = 0;
};

// The whole string must parse in base 10. strtol skips leading whitespace, but any trailing text
// is rejected.
int ParseInt(const std::string& what, const std::string& v) {
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end) throw UsageError(what + " takes a whole number, not '" + v + "'");
  return static_cast<int>(n);
}

// Rejects an empty string, trailing text, inf and nan. A value too large for float becomes
// infinite in strtof and is rejected the same way.
float ParseFloat(const std::string& what, const std::string& v) {
  char* end = nullptr;
  float n = std::strtof(v.c_str(), &end);
  if (v.empty() || *end || !std::isfinite(n)) throw UsageError(what + " takes a number, not '" + v + "'");
  return n;
}

// The ISO third-octave centres from 20 Hz to 20 kHz.
const float kCentres[31] = {20,   25,   31.5, 40,   50,   63,   80,    100,   125,   160,   200,
                            250,  315,  400,  500,  630,  800,  1000,  1250,  1600,  2000,  2500,
                            3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

// Options may appear anywhere among the arguments. A lone "-" and every word not starting with "-"
// count as positional. When a single-valued option repeats, the last one wins. Unlike the rest of
// the file, this function also lays out the 31 window or curve bands.
Options Parse(int argc, char** argv, int first) {
  Options o;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i past the value, so the loop never reads it as an option, even when the value starts
    // with "-".
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") o.help = true;
    else if (a == "-q" || a == "--quiet") o.quiet = true;
    else if (a == "--json") o.json = true;
    else if (a == "--enhancer") o.enhancer = true;
    else if (a == "--bitrate") o.bitrate = ParseInt("--bitrate", value("--bitrate"));
    else if (a == "--quality") o.quality = ParseInt("--quality", value("--quality"));
    else if (a == "--fft-length") o.fftLength = ParseInt("--fft-length", value("--fft-length"));
    else if (a == "--container") o.container = value("--container");
    else if (a == "--resolution") o.resolution = value("--resolution");
    else if (a == "--print-response") o.printResponse = true;
    else if (a == "--window") o.window = value("--window");
    else if (a == "--format") o.format = value("--format");
    else if (a == "-o") o.outDir = value("-o");
    else if (a == "--preset") {
      o.windowBands.preset = value("--preset");
      // The last --preset or --curve decides where the 31 bands go among the --band bands.
      o.mainBandsAt = o.bands.size();
    } else if (a == "--presets") o.windowBands.presetsFile = value("--presets");
    else if (a == "--project") o.windowBands.projectFile = value("--project");
    else if (a == "--layout") o.windowBands.layout = value("--layout");
    else if (a == "--band") {
      const std::string v = value("--band");
      std::array<float, 3> b{};
      std::stringstream ss(v);
      std::string part;
      int n = 0;
      // Splits on ":". For example "100:200:-3" gives {100, 200, -3}. A fourth part throws here,
      // and fewer than three parts fail the check below.
      while (std::getline(ss, part, ':')) {
        if (n >= 3) throw UsageError("--band takes F1:F2:GAIN_DB, not '" + v + "'");
        b[n++] = ParseFloat("--band", part);
      }
      // F1 may be 0 but not negative, and F2 must be above F1.
      if (n != 3 || b[0] < 0 || b[1] <= b[0]) throw UsageError("--band takes F1:F2:GAIN_DB with F1 < F2, not '" + v + "'");
      o.bands.push_back(b);
    } else if (a == "--curve") {
      const std::string v = value("--curve");
      std::stringstream ss(v);
      std::string part;
      std::vector<float> g;
      while (std::getline(ss, part, ',')) g.push_back(ParseFloat("--curve", part));
      // Exactly 31 gains are needed. An empty field such as "1,,2" fails in ParseFloat.
      if (g.size() != 31) throw UsageError("--curve takes 31 gains separated by commas");
      o.curve = g;
      o.mainBandsAt = o.bands.size();
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      throw UsageError("unknown option '" + a + "'");
    } else {
      o.args.push_back(a);
    }
  }
  // The 31 bands: third-octave bands for --curve, or as the main window lays them out.
  std::vector<std::array<float, 3>> main31;
  // Window bands are built only when no help is asked for, so "--preset X --help" prints help
  // without reading any preset. Since this runs inside Parse, preset and project errors appear
  // before the command runs, whichever command it is.
  if (o.windowBands.Used() && !o.help) {
    main31 = cli::EqWindowBands(o.windowBands, o.curve);
  } else if (!o.curve.empty()) {
    // Without window options, --curve uses third-octave bands whose edges are the centre divided
    // and multiplied by 2^(1/6). For example 1000 Hz spans about 891 to 1122 Hz.
    for (int k = 0; k < 31; ++k)
      main31.push_back({kCentres[k] / std::pow(2.0f, 1.0f / 6), kCentres[k] * std::pow(2.0f, 1.0f / 6), o.curve[k]});
  }
  // With neither --curve nor a window option, main31 is empty and nothing is inserted. The min
  // keeps the insert position inside the vector.
  o.bands.insert(o.bands.begin() + std::ptrdiff_t(std::min(o.mainBandsAt, o.bands.size())), main31.begin(),
                 main31.end());
  return o;
}

// One file's facts as ordered (key, value, is-text) fields.
struct Fact {
  std::string key, value;
  bool text;
};

// Opens the file through TMMAudioFile and turns any exception from SetFileName into cli::Failure.
// Facts come out in print order, with "file" first. CmdInfo's plain output skips that first fact
// because it prints the name as a header.
std::vector<Fact> Describe(const std::string& name) {
  TMMAudioFile f;
  cli::CheckInputFile(name);
  try {
    f.SetFileName(name);
  } catch (const std::exception& e) {
    throw cli::Failure(e);
  }
  if (!f.Reader()) throw CliError("no such file");
  std::vector<Fact> facts;
  // source_format, encoding and layout describe src, the file's own format. sample_rate, channels
  // and bits describe out, and are left out when out is null.
  const WAVEFORMATEX* out = f.WaveFormat();
  const WAVEFORMATEX* src = f.Reader()->WaveFormat();
  facts.push_back({"file", name, true});
  facts.push_back({"type", f.FileType() == ftMpeg ? "MPEG" : f.FileType() == ftWave ? "WAVE" : "other", true});
  facts.push_back({"source_format", WaveFormatText(src), true});
  if (f.FileType() == ftWave) {
    facts.push_back({"encoding", WaveFormatEncodingText(src), true});
    facts.push_back({"channel_layout", WaveFormatLayoutText(src), true});
  }
  if (out) {
    facts.push_back({"sample_rate", std::to_string(out->nSamplesPerSec), false});
    facts.push_back({"channels", std::to_string(out->nChannels), false});
    facts.push_back({"bits_per_sample", std::to_string(out->wBitsPerSample), false});
  }
  facts.push_back({"duration_ms", std::to_string(f.Duration()), false});
  facts.push_back({"duration", FormatTimeText(f.Duration(), true), true});
  if (auto* m = dynamic_cast<TMMMPEGFile*>(f.Reader())) {
    static const char* modes[] = {"stereo", "joint stereo", "dual channel", "mono"};
    // Any version other than v1 is reported as "2".
    facts.push_back({"mpeg_version", m->Version() == v1 ? "1" : "2", true});
    facts.push_back({"mpeg_layer", std::to_string(m->Layer()), false});
    facts.push_back({"mpeg_bitrate_kbps", std::to_string(m->BitRate()), false});
    // Masking with 3 keeps the index inside the four mode names.
    facts.push_back({"mpeg_mode", modes[m->Mode() & 3], true});
    facts.push_back({"mpeg_frames", std::to_string(m->Frames()), false});
  }
  TID3v1Tag tag;
  // A tag that cannot be read counts as absent; it does not fail the whole file.
  try {
    tag.Load(name);
  } catch (const std::exception&) {
  }
  if (tag.Exists()) {
    facts.push_back({"id3_title", tag.Title(), true});
    facts.push_back({"id3_artist", tag.Artist(), true});
    facts.push_back({"id3_album", tag.Album(), true});
    facts.push_back({"id3_year", tag.Year(), true});
    facts.push_back({"id3_comment", tag.Comment(), true});
    facts.push_back({"id3_track", std::to_string(tag.Track()), false});
    facts.push_back({"id3_genre", tag.GenreName(), true});
  }
  return facts;
}

// Handles files one by one. A CliError for one file goes to stderr and sets the exit code to 1,
// while the remaining files still print. Other exceptions reach main. In JSON mode the brackets
// enclose the output even when some files fail.
int CmdInfo(const Options& o) {
  if (o.help) {
    std::fputs(kInfoHelp, stdout);
    return 0;
  }
  if (o.args.empty()) throw UsageError("info needs at least one FILE");
  int rc = 0;
  if (o.json) std::printf("[");
  bool firstJson = true;
  for (const auto& name : o.args) {
    try {
      const auto facts = Describe(name);
      if (o.json) {
        // A comma goes before every object except the first that succeeded.
        std::printf("%s\n  {", firstJson ? "" : ",");
        firstJson = false;
        for (size_t i = 0; i < facts.size(); ++i)
          std::printf("%s\"%s\": %s", i ? ", " : "", facts[i].key.c_str(),
                      facts[i].text ? cli::JsonString(facts[i].value).c_str() : facts[i].value.c_str());
        std::printf("}");
      } else {
        std::printf("%s\n", name.c_str());
        // Starts at 1 because the file fact is already the header line.
        for (size_t i = 1; i < facts.size(); ++i)
          std::printf("  %-18s %s\n", facts[i].key.c_str(), facts[i].value.c_str());
      }
    } catch (const CliError& e) {
      std::fprintf(stderr, "kelvara-cli: %s: %s\n", e.File().empty() ? name.c_str() : e.File().c_str(), e.what());
      rc = 1;
    }
  }
  if (o.json) std::printf("\n]\n");
  return rc;
}

void CheckOutput(const std::string& in, const std::string& out) {
  // Refuses to write over the input, caught either by equal path strings or by SameFile for two
  // spellings of one file.
  if (in == out || cli::SameFile(in, out)) throw UsageError("the output must not be the input: " + out);
}

// Progress of a run from the bytes pushed against the expected length.
struct Progress {
  std::atomic<int64_t> bytes{0};
  int64_t total = 0;
  double operator()() const { return total > 0 ? double(bytes.load()) / double(total) : -1; }
};

void WireProgress(TMMTrigger& t, Progress& p) {
  // Captures p by reference, so p must outlive the run. ConvertOne and EqOne keep p on the stack
  // across RunChain.
  t.OnBufferReady = [&p](TMMDSPComponent*, PWaveHdr h) { p.bytes += h->dwBytesRecorded; };
}

// The audio file source for IN, with its reader loaded; errors name the reason.
void LoadSource(TMMAudioFile& src, const std::string& in) { cli::OpenAudioSource(src, in); }

// Samples beyond full scale (a float file above 1.0, a downmix of loud channels) are
// limited on their way to 16 bits; the user hears of it.
void ReportSaturation(const TMMAudioFile& src, const std::string& in, bool quiet) {
  const uint64_t n = src.SaturatedSamples();
  // Nothing is printed with --quiet or when no sample was limited. "sample" becomes "samples" for
  // any count but 1.
  if (quiet || n == 0) return;
  std::fprintf(stderr, "kelvara-cli: %s: %llu sample%s beyond full scale limited to it in the conversion to 16 bits\n",
               cli::BaseName(in).c_str(), static_cast<unsigned long long>(n), n == 1 ? "" : "s");
}

// Writes through a TempOutput. Commit is called only after RunChain returns without throwing, and
// the saturation report comes after the commit.
void ConvertOne(const std::string& in, const std::string& out, const Options& o) {
  TMMAudioFile src;
  LoadSource(src, in);
  cli::TempOutput temp(out);
  TMMTrigger trigger;
  TMMWaveFile sink;
  // The sink is set up to create its file instead of requiring that it already exist.
  sink.Wave().SetFileMustExist(false);
  sink.SetFileName(temp.Path());
  trigger.SetInput(&src);
  trigger.SetOutput(&sink);
  trigger.SetBufferSize(kOfflineBufferSize);
  Progress p;
  // The expected byte count comes from the source's duration in ms, and it feeds the progress
  // fraction.
  p.total = MsToBytes(src.WaveFormat(), src.Duration());
  WireProgress(trigger, p);
  cli::RunChain(trigger, [&] { return p(); }, o.quiet, cli::BaseName(in));
  temp.Commit();
  ReportSaturation(src, in, o.quiet);
}

int CmdConvert(const Options& o) {
  if (o.help) {
    std::fputs(kConvertHelp, stdout);
    return 0;
  }
  if (o.args.size() != 2) throw UsageError("convert needs IN and OUT.wav");
  const std::string& in = o.args[0];
  const std::string& out = o.args[1];
  if (cli::Extension(out) != ".wav") throw UsageError("convert writes WAVE files: OUT must end in .wav");
  CheckOutput(in, out);
  try {
    ConvertOne(in, out, o);
  } catch (const CliError& e) {
    // An error that names no file is attributed to IN.
    throw CliError(e.what(), e.File().empty() ? in : e.File());
  }
  if (!o.quiet) std::fprintf(stderr, "kelvara-cli: wrote %s\n", out.c_str());
  return 0;
}

bool IsBladeRate(int kbps) {
  for (int r : {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320})
    if (r == kbps) return true;
  return false;
}

// Returns the rate's position in this list, cast to TMMBitrates; for example 128 gives 8. Any
// other rate throws UsageError.
blade::TMMBitrates BladeRate(int kbps) {
  static const int rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  for (int i = 0; i < 14; ++i)
    if (rates[i] == kbps) return static_cast<blade::TMMBitrates>(i);
  throw UsageError("--bitrate must be one of 32 40 48 56 64 80 96 112 128 160 192 224 256 320");
}

int CmdEncode(const Options& o) {
  if (o.help) {
    std::fputs(kEncodeHelp, stdout);
    return 0;
  }
  if (o.args.size() != 2) throw UsageError("encode needs IN.wav and OUT.mp3");
  // encode checks the exact set of layer-3 rates, while eq only checks a range. The --container
  // word must be raw or wav.
  if (o.container != "raw" && o.container != "wav") throw UsageError("--container is raw or wav");
  if (!cli::IsLayer3Bitrate(o.bitrate))
    throw UsageError("--bitrate must be one of 8 16 24 32 40 48 56 64 80 96 112 128 144 160 192 224 256 320");
  const std::string& in = o.args[0];
  const std::string& out = o.args[1];
  CheckOutput(in, out);
  try {
    cli::EncodeOne(in, out, o.bitrate, o.container == "wav", o.quiet);
  } catch (const CliError& e) {
    // An error that names no file is attributed to IN.
    throw CliError(e.what(), e.File().empty() ? in : e.File());
  }
  if (!o.quiet) std::fprintf(stderr, "kelvara-cli: wrote %s\n", out.c_str());
  return 0;
}

// Names match exactly, in lower case. Any other word throws UsageError.
TMMFFTWindow WindowOf(const std::string& name) {
  static const std::map<std::string, TMMFFTWindow> names = {
      {"rectangular", fwRectangular}, {"hamming", fwHamming}, {"hanning", fwHanning}, {"blackman", fwBlackman},
      {"gaussian", fwGaussian},       {"welch", fwWelch},     {"parzen", fwParzen}};
  auto it = names.find(name);
  if (it == names.end()) throw UsageError("unknown --window '" + name + "'");
  return it->second;
}

// The equalizer's resolution and length from the options.
void SetUpEqualizer(TMMEqualizer& eq, const Options& o) {
  // Any word other than "high" means standard; CmdEq has already rejected anything but the two.
  const bool high = o.resolution == "high";
  eq.SetHighResolution(high);
  // An fftLength of 0 picks 65536 for high or 2048 for standard.
  if (high) eq.SetHighResolutionLength(o.fftLength ? o.fftLength : 65536);
  else eq.SetFFTLength(o.fftLength ? o.fftLength : 2048);
  eq.SetWindow(WindowOf(o.window));
  // Bands are added in o.bands order, so PrintResponse numbers them in that same order.
  for (const auto& b : o.bands) eq.Filters().Add(std::make_unique<TMMEQFilter>(b[0], b[1], b[2]));
}

// The gain the equalizer gives each band at its centre (the geometric mean of its
// edges) at a sample rate.
void PrintResponse(TMMEqualizer& eq, int rate, const Options& o) {
  eq.SetSampleRate(rate);
  std::vector<double> centres;
  // Each centre is the geometric mean of the edges; for example 100 and 400 Hz give 200 Hz. A band
  // starting at 0 Hz gets centre 0.
  for (const auto& b : o.bands) centres.push_back(std::sqrt(double(b[0]) * double(b[1])));
  const std::vector<double> db = eq.Response(centres);
  std::printf("# %s resolution, %d points at %d Hz, delay %d frames\n", eq.HighResolution() ? "high" : "standard",
              eq.BlockFrames(), eq.SampleRate(), eq.DelayFrames());
  std::printf("%-5s %10s %8s %8s %10s\n", "band", "centre_hz", "set_db", "got_db", "error_db");
  for (size_t i = 0; i < centres.size(); ++i)
    std::printf("%-5zu %10.2f %8.2f %8.2f %10.2f\n", i + 1, centres[i], double(o.bands[i][2]), db[i],
                db[i] - double(o.bands[i][2]));
  std::fflush(stdout);
}

void EqOne(const std::string& in, const std::string& out, const Options& o) {
  TMMAudioFile src;
  LoadSource(src, in);
  const WAVEFORMATEX* f = src.WaveFormat();
  // The 16-bit check runs before any output or chain is set up.
  if (f->wBitsPerSample != 16) throw CliError("the equalizer takes 16-bit audio");
  cli::TempOutput temp(out);
  TMMTrigger trigger;
  TMMEqualizer eq;
  TMMDSPPlugin enhancer;
  TMMWaveFile waveSink;
  lame::TMMMP3Encoder mp3Sink;
  blade::TMMMP3Encoder mp3Behind;
  const bool mp3 = cli::Extension(out) == ".mp3";
  // The BladeEnc-style encoder encodes on its own thread, behind the chain, so decoding
  // and equalizing overlap the encoding; it takes MPEG-1 rates and its fixed bit rates
  // at the encoder's default quality. Anything else goes to the LAME encoder in line.
  const uint32_t rate = f->nSamplesPerSec;
  // For example, 44100 Hz at 128 kbit/s with the default quality 3 goes to the Blade encoder.
  // Passing --quality 2, 22050 Hz or 144 kbit/s sends the run to LAME instead.
  const bool behind = mp3 && o.quality == 3 && IsBladeRate(o.bitrate) &&
                      (rate == 32000 || rate == 44100 || rate == 48000);
  SetUpEqualizer(eq, o);
  // The response is printed at the input's own sample rate, before processing begins.
  if (o.printResponse) {
    std::printf("# %s\n", in.c_str());
    PrintResponse(eq, int(rate), o);
  }
  TMMDSPComponent* sink;
  if (behind) {
    mp3Behind.SetBitrate(BladeRate(o.bitrate));
    mp3Behind.SetFileType(ftRAW);
    mp3Behind.SetFileName(temp.Path());
    sink = &mp3Behind;
  } else if (mp3) {
    mp3Sink.SetBitrate(o.bitrate);
    mp3Sink.SetQuality(o.quality);
    mp3Sink.SetFileType(ftRAW);
    mp3Sink.SetFileName(temp.Path());
    sink = &mp3Sink;
  } else {
    waveSink.Wave().SetFileMustExist(false);
    waveSink.SetFileName(temp.Path());
    sink = &waveSink;
  }
  // The output is made frame for frame like the input: whole filter blocks in, the
  // delay of the processing (the equalizer's, the enhancer's limiter's) dropped in
  // front, and enough silence behind the input to bring its last frames out.
  TMMBlockPad pad;
  TMMDelayTrim trim;
  // The chain runs src → pad → trigger → eq → (enhancer) → trim → sink.
  pad.SetInput(&src);
  trigger.SetInput(&pad);
  trigger.SetOutput(&eq);
  if (o.enhancer) {
    if (!enhancer.LoadPlugIn("dsp_enh.dll")) throw CliError("cannot load the enhancer plug-in dsp_enh");
    enhancer.OpenPlugIn();
    enhancer.SelectModule(0);
    enhancer.InitPlugIn();
    enhancer.SetEnabled(true);
    eq.SetOutput(&enhancer);
    enhancer.SetOutput(&trim);
  } else {
    eq.SetOutput(&trim);
  }
  trim.SetOutput(sink);
  // The pad needs the block length that SetUpEqualizer has fixed. AlignOfflineRun is called only
  // after every link is set.
  pad.SetBlockFrames(eq.BlockFrames());
  AlignOfflineRun(pad, trim);
  const int unit = eq.BlockFrames() * f->nBlockAlign;  // buffers of whole blocks
  // Uses the largest whole number of blocks that fits in kOfflineBufferSize, but never less than
  // one block. For example, 3000-frame blocks of 4 bytes give unit 12000, and 1048576 / 12000 ×
  // 12000 = 1044000 bytes.
  trigger.SetBufferSize(std::max(unit, kOfflineBufferSize / unit * unit));
  Progress p;
  p.total = MsToBytes(f, src.Duration());
  WireProgress(trigger, p);
  try {
    cli::RunChain(trigger, [&] { return p(); }, o.quiet, cli::BaseName(in));
  } catch (...) {
    if (o.enhancer) enhancer.QuitPlugIn();
    throw;
  }
  if (o.enhancer) enhancer.QuitPlugIn();
  temp.Commit();
  ReportSaturation(src, in, o.quiet);
}

int CmdEq(const Options& o) {
  if (o.help) {
    std::fputs(kEqHelp, stdout);
    return 0;
  }
  if (o.resolution != "high" && o.resolution != "standard") throw UsageError("--resolution is high or standard");
  const bool high = o.resolution == "high";
  const int lowest = high ? 1024 : 64, highest = high ? kFFTFilterLongestLength : 16384;
  // n & (n-1) is zero only for powers of two: 4096 & 4095 = 0, but 3000 & 2999 ≠ 0.
  if (o.fftLength && (o.fftLength < lowest || o.fftLength > highest || (o.fftLength & (o.fftLength - 1))))
    throw UsageError("--fft-length must be a power of two from " + std::to_string(lowest) + " to " +
                     std::to_string(highest) + " with --resolution " + o.resolution);
  // Called only so that an unknown window name is rejected before any file is opened.
  WindowOf(o.window);
  // eq checks only this range; the exact rate is checked later, in EqOne's encoder choice and in
  // the encoder itself.
  if (o.bitrate < 8 || o.bitrate > 320) throw UsageError("--bitrate must be 8..320 kbit/s");
  if (o.quality < 0 || o.quality > 9) throw UsageError("--quality must be 0 (best) .. 9 (fastest)");
  // --print-response with no files prints at 44100 Hz and returns without processing anything.
  if (o.printResponse && o.args.empty() && o.outDir.empty()) {
    TMMEqualizer eq;
    SetUpEqualizer(eq, o);
    PrintResponse(eq, 44100, o);
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> jobs;
  if (!o.outDir.empty()) {
    if (o.args.empty()) throw UsageError("eq -o DIR needs at least one IN");
    if (o.format != "wav" && o.format != "mp3") throw UsageError("--format is wav or mp3");
    if (!std::filesystem::is_directory(o.outDir)) throw UsageError("no such folder: " + o.outDir);
    for (const auto& in : o.args)
      jobs.push_back({in, (std::filesystem::path(o.outDir) / std::filesystem::path(in).stem()).string() + "." + o.format});
  } else {
    if (o.args.size() != 2) throw UsageError("eq needs IN and OUT (or IN... -o DIR)");
    jobs.push_back({o.args[0], o.args[1]});
  }
  // All outputs are checked before any is written, so one bad job stops the batch before it
  // starts.
  for (const auto& [in, out] : jobs) {
    const std::string ext = cli::Extension(out);
    if (ext != ".wav" && ext != ".mp3") throw UsageError("OUT must end in .wav or .mp3: " + out);
    CheckOutput(in, out);
  }
  int rc = 0;
  for (const auto& [in, out] : jobs) {
    try {
      EqOne(in, out, o);
      if (!o.quiet) std::fprintf(stderr, "kelvara-cli: wrote %s\n", out.c_str());
    } catch (const CliError& e) {
      std::fprintf(stderr, "kelvara-cli: %s: %s\n", e.File().empty() ? in.c_str() : e.File().c_str(), e.what());
      rc = 1;
      // An interrupt ends the batch; any other failure moves on to the next input.
      if (cli::Interrupted()) break;
    }
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // Engine messages (a library that cannot be loaded) go to stderr.
  platform::SetMessageBoxHandler([](const std::string& text, const std::string&, platform::TMsgDlgType,
                                    platform::TMsgDlgButtons b) {
    std::fprintf(stderr, "kelvara-cli: %s\n", text.c_str());
    // Yes/no questions are answered No and all others OK, so no prompt ever waits for input.
    return b == platform::mbYesNo ? platform::mrNo : platform::mrOk;
  });
  cli::InstallSignalHandlers();
  // With no command at all, help goes to stderr and the exit code is 2, as for bad usage.
  if (argc < 2) {
    std::fputs(kMainHelp, stderr);
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help") {
    std::fputs(kMainHelp, stdout);
    return 0;
  }
  if (cmd == "--version") {
    std::printf("kelvara-cli %s\n", KELVARA_VERSION);
    return 0;
  }
  try {
    // The commands in files of their own parse their own options.
    if (cmd == "analyze" || cmd == "presets") {
      // These two commands parse argv themselves, so Parse's options and checks do not apply to
      // them.
      const int own = cmd == "analyze" ? cli::CmdAnalyze(argc, argv, 2) : cli::CmdPresets(argc, argv, 2);
      // An interrupt outranks the command's own result: the exit code becomes 128 plus the value
      // Interrupted() returns.
      return cli::Interrupted() ? 128 + cli::Interrupted() : own;
    }
    // Parse runs before the command is looked up, so an option error is reported even for an
    // unknown command.
    const Options o = Parse(argc, argv, 2);
    int rc;
    if (cmd == "info") rc = CmdInfo(o);
    else if (cmd == "convert") rc = CmdConvert(o);
    else if (cmd == "encode") rc = CmdEncode(o);
    else if (cmd == "eq") rc = CmdEq(o);
    else throw UsageError("unknown command '" + cmd + "'");
    if (cli::Interrupted()) return 128 + cli::Interrupted();
    return rc;
  } catch (const UsageError& e) {
    // The hint names the command only for known ones, for example "(see kelvara-cli eq --help)";
    // otherwise it reads "(see kelvara-cli --help)".
    std::fprintf(stderr, "kelvara-cli: %s\n(see kelvara-cli %s--help)\n", e.what(),
                 cmd == "info" || cmd == "convert" || cmd == "encode" || cmd == "eq" || cmd == "analyze" ||
                         cmd == "presets"
                     ? (cmd + " ").c_str()
                     : "");
    return 2;
  } catch (const CliError& e) {
    if (e.File().empty()) std::fprintf(stderr, "kelvara-cli: %s\n", e.what());
    else std::fprintf(stderr, "kelvara-cli: %s: %s\n", e.File().c_str(), e.what());
    // A CliError that reaches main exits with 1, unless an interrupt makes the code 128 plus
    // Interrupted().
    return cli::Interrupted() ? 128 + cli::Interrupted() : 1;
  } catch (const std::exception& e) {
    // Any other exception exits with 1, without the interrupt code.
    std::fprintf(stderr, "kelvara-cli: %s\n", e.what());
    return 1;
  }
}
