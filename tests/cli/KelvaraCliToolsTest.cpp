// kelvara-cli as a daily tool, run as a user runs it (a child process on generated
// files): errors that name the file and the reason, encoding what the encoders take,
// the program's presets and band layouts, analysis, and the bash completion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <linux/magic.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/TBandLayout.h"
#include "app/TPresetStore.h"
#include "app/TProjectFile.h"
#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "dsp/FFT.h"
#include "dsp/TMMEqualizer.h"
#include "dsp/TMMOfflineAlign.h"
#include "files/TMMAudioFile.h"
#include "platform/Dispatcher.h"
#include "support/ChainFixtures.h"
#include "support/ScratchFolder.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kCli = std::string(KELVARA_BIN_DIR) + "/kelvara-cli";

struct Result {
  int code;
  std::string out, err;
};

// Runs exe with args and the extra environment entries; returns its exit code and
// output.
Result RunProcess(const std::string& exe, const std::vector<std::string>& args,
           const std::vector<std::pair<std::string, std::string>>& env = {}) {
  test::ScratchFolder io;
  const std::string outFile = io.File("stdout"), errFile = io.File("stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(outFile.c_str(), "w", stdout) || !std::freopen(errFile.c_str(), "w", stderr)) _exit(126);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    std::string program = exe;
    argv.push_back(program.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, io.ReadBytes("stdout"), io.ReadBytes("stderr")};
}

Result RunCli(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return RunProcess(kCli, args, env);
}

// The numbers of the JSON array that follows "key": in text (null as NaN).
std::vector<double> JsonNumbers(const std::string& text, const std::string& key) {
  std::vector<double> v;
  size_t at = text.find("\"" + key + "\": [");
  if (at == std::string::npos) return v;
  at = text.find('[', at) + 1;
  const size_t end = text.find(']', at);
  std::stringstream items(text.substr(at, end - at));
  std::string item;
  while (std::getline(items, item, ','))
    v.push_back(item.find("null") != std::string::npos ? NAN : std::strtod(item.c_str(), nullptr));
  return v;
}

// The number after "key": in text (null or missing as NaN).
double JsonNumber(const std::string& text, const std::string& key) {
  const size_t at = text.find("\"" + key + "\": ");
  if (at == std::string::npos) return NAN;
  const std::string rest = text.substr(at + key.size() + 4);
  return rest.rfind("null", 0) == 0 ? NAN : std::strtod(rest.c_str(), nullptr);
}

// The level of each analysis band ("level_dbfs" of every object in "bands").
std::vector<double> BandLevels(const std::string& json) {
  std::vector<double> v;
  for (size_t at = json.find("\"level_dbfs\": "); at != std::string::npos; at = json.find("\"level_dbfs\": ", at + 1))
    v.push_back(std::strtod(json.c_str() + at + 14, nullptr));
  return v;
}

// The samples of the data chunk of a 16-bit WAVE file.
std::vector<int16_t> DataSamples(const std::string& path) {
  const test::Bytes b = test::ReadFileBytes(path);
  std::vector<int16_t> s;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = test::GetLE32(b, at + 4);
    if (std::equal(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at) + 4, "data")) {
      for (size_t i = at + 8; i + 2 <= at + 8 + size && i + 2 <= b.size(); i += 2) s.push_back(int16_t(test::GetLE16(b, i)));
      break;
    }
    at += 8 + size + (size & 1);
  }
  return s;
}

// Pink noise (power per hertz falling with 1/f) tilted by tiltDbPerOctave more, as
// identical 16-bit stereo channels peaking at -3 dBFS; made in the frequency domain
// with random phases, 2^18 frames at 44.1 kHz.
std::vector<int16_t> TiltedPinkNoise(double tiltDbPerOctave, uint32_t seed) {
  const int order = 18, n = 1 << order;
  std::vector<float> x(size_t(n), 0.0f);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  for (int k = 1; k < n / 2; ++k) {
    const double hz = 44100.0 * k / n;
    const double magnitude = std::pow(hz, -0.5) * std::pow(hz / 1000.0, tiltDbPerOctave / (20 * std::log10(2.0)));
    const double p = phase(random);
    x[size_t(2 * k)] = float(magnitude * std::cos(p));
    x[size_t(2 * k + 1)] = float(magnitude * std::sin(p));
  }
  TRealFFT* plan = CreateRealFFT(order);
  RealFFT(plan, x.data(), -1);
  FreeRealFFT(plan);
  float peak = 0;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  std::vector<int16_t> s;
  for (float v : x) {
    const auto q = int16_t(std::lround(v / peak * 0.7 * 32767));
    s.push_back(q);
    s.push_back(q);
  }
  return s;
}

class KelvaraCliTools : public ::testing::Test {
protected:
  std::string Wave(const std::string& name, int channels, uint32_t rate, const std::vector<int16_t>& samples) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(test::WritePcmWaveFile(path, 16, channels, rate, test::SamplesToBytes16(samples)));
    return path;
  }
  // The program's data folder as shipped, in a scratch folder.
  std::string DataFolder() {
    const std::string data = dir.File("data");
    fs::create_directories(data + "/Project");
    const fs::path shipped = fs::path(KELVARA_SOURCE_DIR) / "data";
    for (const char* f : {"Equalizer.dat", "Equalizer.cob", "Project/Default.prj"})
      fs::copy_file(shipped / f, fs::path(data) / f, fs::copy_options::overwrite_existing);
    return data;
  }
  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  test::ScratchFolder dir;
};

// Why the system refuses to create `path`, as strerror words it; empty when it does
// not refuse (the file is then removed again).
std::string CreateRefusal(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    ::close(fd);
    std::remove(path.c_str());
    return {};
  }
  return std::strerror(errno);
}

TEST_F(KelvaraCliTools, ErrorsNameTheFileTheyConcernAndTheSystemsReason) {
  const std::string in = Wave("in.wav", 2, 44100, test::SineSamples(440, 44100, 4410, 2));
  fs::create_directory(dir.File("folder.wav"));
  const std::string missingFolderOut = dir.File("no/such/o.wav");
  struct Case {
    std::vector<std::string> args;
    std::string file, says;
  };
  std::vector<Case> cases = {
      {{"eq", in, missingFolderOut}, missingFolderOut, "cannot create: No such file or directory"},
      {{"convert", in, dir.File("folder.wav")}, dir.File("folder.wav"), "is a folder, not a file"},
      {{"convert", dir.Path(), dir.File("o.wav")}, dir.Path(), "is a folder, not a file"},
      {{"convert", "/dev/zero", dir.File("o.wav")}, "/dev/zero", "is a device, not a file"},
      {{"encode", dir.File("none.wav"), dir.File("o.mp3")}, dir.File("none.wav"), "cannot open: No such file or directory"},
      {{"info", dir.Path()}, dir.Path(), "is a folder, not a file"},
      {{"analyze", "/dev/null"}, "/dev/null", "is a device, not a file"},
  };
  // Folders the system refuses files in, with its own words (also for root).
  for (const std::string& out : {std::string("/proc/o.wav"), std::string("/sys/o.mp3")})
    if (const std::string refusal = CreateRefusal(out); !refusal.empty())
      cases.push_back({{out.back() == '3' ? "encode" : "eq", in, out}, out, "cannot create: " + refusal});
  if (geteuid() != 0) {
    fs::create_directory(dir.File("locked"));
    fs::permissions(dir.File("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({{"convert", in, dir.File("locked/o.wav")}, dir.File("locked/o.wav"), "cannot create: Permission denied"});
  }
  for (const Case& c : cases) {
    const Result r = RunCli(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.file << ": " << r.err;
    EXPECT_NE(r.err.find("kelvara-cli: " + c.file + ": " + c.says + "\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Files(dir.Path()), (std::vector<std::string>{"folder.wav", "in.wav"}));
}

// A full disk: a small file system of its own (needs the right to mount one; skipped
// without it). The element's text stays as it is, the output is named, nothing is left.
TEST_F(KelvaraCliTools, AFullDiskIsReportedUnderTheOutputsName) {
  const std::string small = dir.File("small");
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  // A sandbox may answer the mount without giving the folder the small file system.
  struct statfs fsInfo {};
  if (::statfs(small.c_str(), &fsInfo) != 0 || fsInfo.f_type != TMPFS_MAGIC || fsInfo.f_blocks * fsInfo.f_bsize > (1u << 20))
    GTEST_SKIP() << "the small file system did not take the folder's place here";
  // Four times what the small file system holds, whatever it counts for its own pages.
  const std::string in = Wave("in.wav", 2, 44100, test::SineSamples(440, 44100, 262144, 2));
  struct Case {
    std::string command, out, says;
  } cases[] = {
      {"convert", small + "/o.wav", "Not enough disk space: the wave file was closed"},
      {"eq", small + "/o.wav", "Not enough disk space: the wave file was closed"},
  };
  for (const Case& c : cases) {
    const Result r = RunCli({c.command, "-q", in, c.out});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("kelvara-cli: " + c.out + ": " + c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".part"), std::string::npos) << r.err;
    EXPECT_TRUE(Files(small).empty());
  }
}

TEST_F(KelvaraCliTools, EncodeTakesTheRatesTheEncodersTakeAndSaysWhichEncodes) {
  struct Case {
    uint32_t rate;
    int channels;
    const char* says;  // on stderr; empty: the BladeEnc encoder, nothing said
    uint32_t mp3Rate;
    const char* version;
  } cases[] = {
      {22050, 1, "encoding with the LAME encoder", 22050, "2"},
      {44100, 2, "", 44100, "1"},
      {96000, 2, "the LAME encoder resamples it to 48000 Hz", 48000, "1"},
      {11025, 2, "encoding with the LAME encoder", 11025, "2"},  // MPEG-2.5: the decoder calls it 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    const size_t frames = c.rate * 3 / 2;
    const std::string in = Wave("in.wav", c.channels, c.rate, test::SineSamples(440, c.rate, frames, c.channels, 0.3));
    const std::string out = dir.File("out.mp3");
    const Result r = RunCli({"encode", in, out});
    ASSERT_EQ(r.code, 0) << r.err;
    if (*c.says) EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    else EXPECT_EQ(r.err.find("LAME"), std::string::npos) << r.err;
    const Result info = RunCli({"info", "--json", out});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(JsonNumber(info.out, "sample_rate"), c.mp3Rate) << info.out;
    EXPECT_EQ(JsonNumber(info.out, "channels"), c.channels) << info.out;
    EXPECT_NE(info.out.find(std::string("\"mpeg_version\": \"") + c.version + "\""), std::string::npos) << info.out;
    EXPECT_NEAR(JsonNumber(info.out, "duration_ms"), 1500, 80) << info.out;
  }
  // A bit rate the MPEG version of the rate has not is bad usage, and says which it has.
  const std::string in = Wave("in.wav", 1, 22050, test::SineSamples(440, 22050, 22050, 1));
  const Result r = RunCli({"encode", "--bitrate", "192", in, dir.File("o.mp3")});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("22050 Hz is MPEG-2 audio: --bitrate must be one of 8 16 24"), std::string::npos) << r.err;
}

// The window's equalizer: the design settings of its chain, its bands created and laid
// out by the layout, each slider's position applied; run offline over a file as the
// command runs its equalizer (the audio file source, whole blocks in, the delay taken
// off in front).
std::vector<uint8_t> WindowEqualizer(const std::string& file, const TSetupValues& layoutInputs,
                                     const std::vector<int>& sliders) {
  TMMEqualizer eq;
  eq.SetSampleRate(44100);
  eq.SetFFTLength(2048);
  eq.SetWindow(fwHanning);
  CreateEqualizerBands(eq);
  TBandLayout layout(EqualizerBandSink(eq));
  layout.CalcLogFreq(layoutInputs.fAn, layoutInputs.fEnd, layoutInputs.Q);
  for (int k = 0; k < TBandLayout::kBandCount; ++k) ApplySliderPosition(eq, k, sliders[size_t(k)]);

  TMMAudioFile source;
  source.SetFileName(file);
  EXPECT_NE(source.WaveFormat(), nullptr);
  TMMBlockPad pad;
  TMMTrigger trigger;
  TMMDelayTrim trim;
  test::CollectingSink sink;
  pad.SetInput(&source);
  trigger.SetInput(&pad);
  trigger.SetOutput(&eq);
  eq.SetOutput(&trim);
  trim.SetOutput(&sink);
  pad.SetBlockFrames(eq.BlockFrames());
  pad.SetPadFrames(eq.DelayFrames());
  trim.SetSkipFrames(eq.DelayFrames());
  trim.SetPad(&pad);
  const int unit = eq.BlockFrames() * 4;
  trigger.SetBufferSize((1 << 20) / unit * unit);
  std::atomic<bool> stopped{false};
  trigger.OnStop = [&](TMMDSPComponent*) {
    stopped = true;
    trigger.Close();
  };
  trigger.Start();
  EXPECT_TRUE(platform::RunLoopUntil([&] { return stopped.load(); }, 60s));
  return sink.Bytes();
}

TEST_F(KelvaraCliTools, EqPresetRendersAsTheMainWindowsEqualizerWithThatPreset) {
  const std::string data = DataFolder();
  // Pink-ish noise over the whole range, so every band's gain shows.
  const std::vector<int16_t> noise = TiltedPinkNoise(0, 7);
  const std::vector<int16_t> samples(noise.begin(), noise.begin() + 2 * 100000);
  const std::string in = Wave("in.wav", 2, 44100, samples);

  // A preset file and a project file of the user's own.
  dir.WriteBytes("mine.dat", "[Mine]\r\nFader1=12\r\nFader5=-7\r\nFader16=9\r\nFader31=-12\r\nFader30=40\r\n");
  dir.WriteBytes("mine.prj", "[Setup]\r\nQ=12\r\nfAn=40\r\nfEnd=16000\r\n");

  TProjectValues shipped;
  TProjectFile::Default(data).ReadAtStartup(shipped);
  TFaderArray rock;
  TPresetStore(data).LoadFaders("Rock", rock);
  ASSERT_NE(rock.Positions(), std::vector<int>(31, 0));
  std::vector<int> mine(31, 0);
  mine[0] = 12, mine[4] = -7, mine[15] = 9, mine[29] = 12, mine[30] = -12;  // 40 is limited to 12
  const TSetupValues speech{true, kSpeechLevelLayout.q, kSpeechLevelLayout.fStart, kSpeechLevelLayout.fEnd};
  const TSetupValues subwoofer{true, kSubwooferLayout.q, kSubwooferLayout.fStart, kSubwooferLayout.fEnd};

  struct Case {
    std::vector<std::string> options;
    TSetupValues layout;
    std::vector<int> sliders;
  } cases[] = {
      {{"--preset", "Rock"}, shipped.Setup, rock.Positions()},
      {{"--preset", "rock", "--layout", "speech"}, speech, rock.Positions()},
      {{"--layout", "subwoofer", "--preset", "Rock"}, subwoofer, rock.Positions()},
      {{"--presets", dir.File("mine.dat"), "--preset", "Mine", "--project", dir.File("mine.prj")}, {true, 12, 40, 16000}, mine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options[1] << " " << (c.options.size() > 2 ? c.options[2] : ""));
    std::vector<std::string> args = {"eq", "-q", "--resolution", "standard"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {in, dir.File("out.wav")});
    const Result r = RunCli(args, {{"KELVARA_DATA_FOLDER", data}});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<int16_t> got = DataSamples(dir.File("out.wav"));
    const test::Bytes expectedBytes = WindowEqualizer(in, c.layout, c.sliders);
    ASSERT_EQ(got.size() * 2, expectedBytes.size());
    std::vector<int16_t> expected(got.size());
    std::memcpy(expected.data(), expectedBytes.data(), expectedBytes.size());
    size_t differ = 0, first = 0, last = 0;
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != expected[i]) {
        if (!differ++) first = i;
        last = i;
        worst = std::max(worst, std::abs(got[i] - expected[i]));
      }
    EXPECT_EQ(differ, 0u) << "of " << got.size() << " samples, " << first << ".." << last << " worst " << worst;
    EXPECT_NE(got, samples);  // the preset did something
  }
}

TEST_F(KelvaraCliTools, PresetsListsTheProgramsPresetsAndAMissingOneIsNamed) {
  const std::string data = DataFolder();
  const std::vector<std::pair<std::string, std::string>> env = {{"KELVARA_DATA_FOLDER", data}};
  std::vector<std::string> listed;
  {
    std::ifstream list(data + "/Equalizer.cob");
    for (std::string line; std::getline(list, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) listed.push_back(line);
    }
  }
  ASSERT_GE(listed.size(), 3u);
  const Result names = RunCli({"presets"}, env);
  ASSERT_EQ(names.code, 0) << names.err;
  std::string expected;
  for (const auto& n : listed) expected += n + "\n";
  EXPECT_EQ(names.out, expected);

  TFaderArray rock;
  TPresetStore(data).LoadFaders("Rock", rock);
  std::string rockCurve;
  for (int p : rock.Positions()) rockCurve += (rockCurve.empty() ? "" : ",") + std::to_string(p);
  const Result positions = RunCli({"presets", "--positions"}, env);
  EXPECT_NE(positions.out.find("\nRock\t" + rockCurve + "\n"), std::string::npos) << positions.out;
  const Result json = RunCli({"presets", "--json"}, env);
  EXPECT_NE(json.out.find("{\"name\": \"Rock\", \"positions\": [" + rockCurve + "]}"), std::string::npos) << json.out;

  dir.WriteBytes("mine.dat", "[OpenDlg]\r\nInitialDir=/home\r\n[Warm]\r\nFader1=3\r\n[Cold]\r\nFader31=-3\r\n");
  const Result mine = RunCli({"presets", "--presets", dir.File("mine.dat"), "--positions"});
  std::string thirtyZeros;
  for (int k = 0; k < 30; ++k) thirtyZeros += ",0";
  EXPECT_EQ(mine.out, "Warm\t3" + thirtyZeros + "\nCold\t" + thirtyZeros.substr(1) + ",-3\n");

  const std::string in = Wave("in.wav", 2, 44100, test::SineSamples(440, 44100, 4410, 2));
  struct Bad {
    std::vector<std::string> args;
    int code;
    std::string says;
  } bad[] = {
      {{"eq", "--preset", "Rokc", in, dir.File("o.wav")}, 1, data + "/Equalizer.dat: no preset named 'Rokc'"},
      {{"eq", "--presets", dir.File("none.dat"), "--preset", "Rock", in, dir.File("o.wav")}, 1,
       dir.File("none.dat") + ": cannot open: No such file or directory"},
      {{"eq", "--project", dir.Path(), "--preset", "Rock", in, dir.File("o.wav")}, 1, dir.Path() + ": is a folder"},
      {{"eq", "--preset", "Rock", "--layout", "tiny", in, dir.File("o.wav")}, 2, "--layout is default, speech, noise or subwoofer"},
      {{"eq", "--preset", "Rock", "--curve", "0" + thirtyZeros, in, dir.File("o.wav")}, 2,
       "--preset and --curve both set the 31 gains"},
      {{"eq", "--layout", "speech", in, dir.File("o.wav")}, 2, "lay out the bands of --preset or --curve"},
  };
  for (const Bad& b : bad) {
    const Result r = RunCli(b.args, env);
    EXPECT_EQ(r.code, b.code) << r.err;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.File("o.wav")));
  }
}

TEST_F(KelvaraCliTools, AnalyzeReadsKnownLevels) {
  const size_t frames = 88200;
  // 1 kHz at -6 dBFS (half of full scale), the same on both channels.
  std::vector<int16_t> sine, clipped, offset, opposed;
  size_t clippedCount = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double s = std::sin(2 * M_PI * 1000.0 * double(i) / 44100.0);
    const auto half = int16_t(std::lround(16384 * s));
    sine.insert(sine.end(), {half, half});
    const long loud = std::lround(2 * 32768.0 * s);
    const auto c = int16_t(std::clamp(loud, -32768L, 32767L));
    clippedCount += c == 32767 || c == -32768;
    clipped.insert(clipped.end(), {c, c});
    const auto o = int16_t(std::lround(3276.8 + 8000 * s));  // a tenth of full scale above zero
    offset.insert(offset.end(), {o, o});
    opposed.insert(opposed.end(), {half, int16_t(-half)});
  }
  ASSERT_GT(clippedCount, frames / 2);
  std::vector<int16_t> mono(sine.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = sine[2 * i];
  const std::string files[] = {Wave("sine.wav", 2, 44100, sine), Wave("clipped.wav", 2, 44100, clipped),
                               Wave("offset.wav", 2, 44100, offset), Wave("opposed.wav", 2, 44100, opposed),
                               Wave("mono.wav", 1, 44100, mono)};

  auto analyze = [&](const std::string& file) {
    const Result r = RunCli({"analyze", "--json", file});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  };
  const std::string s = analyze(files[0]);
  for (double v : JsonNumbers(s, "peak_dbfs")) EXPECT_NEAR(v, -6.02, 0.005);
  for (double v : JsonNumbers(s, "rms_dbfs")) EXPECT_NEAR(v, -9.03, 0.005);
  for (double v : JsonNumbers(s, "crest_factor_db")) EXPECT_NEAR(v, 3.01, 0.01);
  EXPECT_EQ(JsonNumbers(s, "clipped_samples"), (std::vector<double>{0, 0}));
  for (double v : JsonNumbers(s, "dc_offset")) EXPECT_NEAR(v, 0, 1e-4);
  EXPECT_NEAR(JsonNumber(s, "correlation"), 1.0, 1e-6);
  EXPECT_EQ(JsonNumber(s, "frames"), frames);
  // The sine's level is that of the analysis band holding 1 kHz; the others hold
  // nothing but the rounding of the samples.
  TBandLayout layout;
  layout.CalcAnalysisFreq(20, 20000, 50);
  const std::vector<double> bands = BandLevels(s);
  ASSERT_EQ(bands.size(), 31u);
  for (int k = 0; k < 31; ++k) {
    const bool holds = layout.AnalysisLower()[size_t(k)] <= 1000 && 1000 <= layout.AnalysisUpper()[size_t(k)];
    if (holds) EXPECT_NEAR(bands[size_t(k)], -9.03, 0.1) << layout.AnalysisCentre()[size_t(k)];
    else EXPECT_LT(bands[size_t(k)], -80) << layout.AnalysisCentre()[size_t(k)];
  }

  const std::string c = analyze(files[1]);
  EXPECT_EQ(JsonNumbers(c, "clipped_samples"), (std::vector<double>{double(clippedCount), double(clippedCount)}));
  for (double v : JsonNumbers(c, "peak_dbfs")) EXPECT_NEAR(v, 0, 0.001);
  const std::string o = analyze(files[2]);
  for (double v : JsonNumbers(o, "dc_offset")) EXPECT_NEAR(v, 0.1, 1e-4);
  EXPECT_NEAR(JsonNumber(analyze(files[3]), "correlation"), -1.0, 1e-6);
  const std::string m = analyze(files[4]);
  EXPECT_EQ(JsonNumbers(m, "peak_dbfs").size(), 1u);
  EXPECT_TRUE(std::isnan(JsonNumber(m, "correlation")));

  // The text form, several files at once; one that fails does not stop the others.
  const Result text = RunCli({"analyze", files[0], dir.File("gone.wav"), files[4]});
  EXPECT_EQ(text.code, 1);
  EXPECT_NE(text.err.find("kelvara-cli: " + dir.File("gone.wav") + ": cannot open: No such file or directory"),
            std::string::npos) << text.err;
  EXPECT_NE(text.out.find("  peak_dbfs            -6.02  -6.02\n  rms_dbfs             -9.03  -9.03\n"),
            std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  correlation          1.000\n"), std::string::npos);
  EXPECT_NE(text.out.find(files[4] + "\n"), std::string::npos);
}

// The auto-correct cuts what is louder than the average and boosts what is quieter, so
// its suggestion for a tilted noise tilts the other way; rendered on the same bands,
// it flattens the noise.
TEST_F(KelvaraCliTools, SuggestLeansAgainstTheTiltOfPinkNoise) {
  const std::string data = DataFolder();
  const std::vector<std::pair<std::string, std::string>> env = {{"KELVARA_DATA_FOLDER", data}};
  auto mean = [](const std::vector<double>& v, size_t from, size_t to) {
    return std::accumulate(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(to), 0.0) / double(to - from);
  };
  for (const double tilt : {6.0, -6.0}) {
    SCOPED_TRACE(testing::Message() << tilt << " dB per octave");
    const std::string in = Wave("tilted.wav", 2, 44100, TiltedPinkNoise(tilt, 11));
    const Result r = RunCli({"analyze", "--suggest", in}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<double> positions;
    std::stringstream curve(r.out);
    for (std::string item; std::getline(curve, item, ',');) positions.push_back(std::stod(item));
    ASSERT_EQ(positions.size(), 31u) << r.out;
    for (double p : positions) EXPECT_LE(std::fabs(p), 12);
    // Bands 10..31 (the nine lowest are boosted by the rule's offset whatever comes):
    // the top against the middle.
    const double lean = mean(positions, 24, 31) - mean(positions, 9, 16);
    if (tilt > 0) EXPECT_LT(lean, -1) << r.out;
    else EXPECT_GT(lean, 1) << r.out;

    // Rendered with `eq --curve` on the window's bands of the same project, the
    // suggestion lessens the tilt the analysis bands show from 200 Hz to 16 kHz.
    std::string gains = r.out;
    gains.erase(gains.find_last_not_of('\n') + 1);
    const std::string out = dir.File("corrected.wav");
    const Result eq = RunCli({"eq", "-q", "--project", data + "/Project/Default.prj", "--curve", gains, in, out}, env);
    ASSERT_EQ(eq.code, 0) << eq.err;
    auto slope = [&](const std::string& file) {
      const Result a = RunCli({"analyze", "--json", file});
      const std::vector<double> levels = BandLevels(a.out);
      EXPECT_EQ(levels.size(), 31u);
      return levels.size() == 31 ? levels[29] - levels[10] : 0.0;
    };
    const double before = slope(in), after = slope(out);
    EXPECT_LT(std::fabs(after), std::fabs(before) - 1) << before << " dB before, " << after << " dB after";
  }
}

TEST_F(KelvaraCliTools, BashCompletionCompletesCommandsOptionsValuesAndPresets) {
  const std::string script = std::string(KELVARA_BIN_DIR) + "/kelvara-cli.bash-completion";
  ASSERT_TRUE(fs::exists(script));
  const std::string data = DataFolder();
  struct Case {
    std::vector<std::string> words;  // the last one is being completed
    std::string offers;              // COMPREPLY, one per line
  } cases[] = {
      {{"an"}, "analyze\n"},
      {{"p"}, "presets\n"},
      {{"eq", "--lay"}, "--layout\n"},
      {{"eq", "--layout", "s"}, "speech\nsubwoofer\n"},
      {{"analyze", "--s"}, "--suggest\n"},
      {{"eq", "--resolution", ""}, "high\nstandard\n"},
      {{"eq", "--preset", "Ro"}, "Rock\n"},
      {{"eq", "--preset", "Bass"}, "Bass\\ boost\n"},
      {{"encode", "--container", "w"}, "wav\n"},
  };
  for (const Case& c : cases) {
    std::string words = "COMP_WORDS=(" + kCli;
    for (const auto& w : c.words) words += " '" + w + "'";
    words += "); COMP_CWORD=" + std::to_string(c.words.size()) + "; ";
    const Result r = RunProcess("/bin/bash", {"-c", "source '" + script + "'; " + words +
                                                 "_kelvara_cli; printf '%s\\n' \"${COMPREPLY[@]}\""},
                         {{"KELVARA_DATA_FOLDER", data}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.offers) << c.words.back();
  }
}

}  // namespace
}  // namespace kelvara
