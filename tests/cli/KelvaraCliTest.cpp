// kelvara-cli run as a user runs it: a child process on generated files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ScratchFolder.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out, err;
};

// Runs kelvara-cli with args; returns its exit code and output. With signalAfterMs
// the child gets SIGINT after that long.
Result RunCli(const std::vector<std::string>& args, int signalAfterMs = -1) {
  test::ScratchFolder io;
  const std::string outFile = io.File("stdout"), errFile = io.File("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen(outFile.c_str(), "w", stdout);
    std::freopen(errFile.c_str(), "w", stderr);
    std::vector<char*> argv;
    std::string exe = std::string(KELVARA_BIN_DIR) + "/kelvara-cli";
    argv.push_back(exe.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  if (signalAfterMs >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(signalAfterMs));
    kill(pid, SIGINT);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto slurp = [](const std::string& p) {
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outFile), slurp(errFile)};
}

// The left channel of a written file, read after its data chunk header.
std::vector<int16_t> LeftChannel(const std::string& path) {
  const test::Bytes b = test::ReadFileBytes(path);
  std::vector<int16_t> left;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = test::GetLE32(b, at + 4);
    if (std::equal(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at) + 4, "data")) {
      for (size_t i = at + 8; i + 4 <= at + 8 + size && i + 4 <= b.size(); i += 4)
        left.push_back(int16_t(test::GetLE16(b, i)));
      break;
    }
    at += 8 + size + (size & 1);
  }
  return left;
}

// The 31 gains alternating +6 / -6 dB, as --curve takes them.
std::string AlternatingCurve() {
  std::string curve;
  for (int i = 0; i < 31; ++i) curve += (i ? "," : "") + std::string(i % 2 ? "-6" : "6");
  return curve;
}

class KelvaraCli : public ::testing::Test {
protected:
  std::string Tone(const std::string& name, double seconds, double hz = 1000) {
    const auto frames = static_cast<size_t>(44100 * seconds);
    const std::string path = dir.File(name);
    EXPECT_TRUE(test::WritePcmWaveFile(path, 16, 2, 44100,
                                       test::SamplesToBytes16(test::SineSamples(hz, 44100, frames, 2, 0.25))));
    return path;
  }
  // Only the files the user named: no temporary left behind.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  test::ScratchFolder dir;
};

TEST_F(KelvaraCli, EveryCommandRunsItsMainPath) {
  const std::string in = Tone("in.wav", 2);
  const std::string eqWav = dir.File("eq.wav"), eqMp3 = dir.File("eq.mp3"), enc = dir.File("enc.mp3"),
                    back = dir.File("back.wav");
  std::string curve;
  for (int i = 0; i < 31; ++i) curve += (i ? "," : "") + std::string(i % 2 ? "-6" : "6");
  struct Step {
    std::vector<std::string> args;
    std::string output;
  } steps[] = {
      {{"eq", "-q", "--curve", curve, "--enhancer", in, eqWav}, eqWav},
      {{"eq", "-q", "--band", "500:2000:-6", "--bitrate", "128", in, eqMp3}, eqMp3},
      {{"encode", "-q", "--bitrate", "128", in, enc}, enc},
      {{"convert", "-q", enc, back}, back},
  };
  for (const auto& s : steps) {
    const Result r = RunCli(s.args);
    EXPECT_EQ(r.code, 0) << s.args[0] << ": " << r.err;
    EXPECT_TRUE(fs::exists(s.output)) << s.output;
  }
  // The equalized WAVE keeps the input's length; the MP3 round trip lasts as long
  // within a frame and the decoder's padding.
  EXPECT_EQ(fs::file_size(eqWav), fs::file_size(in));
  const Result info = RunCli({"info", "--json", back, enc});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("\"type\": \"MPEG\""), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"mpeg_layer\": 3"), std::string::npos) << info.out;
  const auto at = info.out.find("\"duration_ms\": ");
  ASSERT_NE(at, std::string::npos);
  const int ms = std::stoi(info.out.substr(at + 15));
  EXPECT_NEAR(ms, 2000, 60);
  EXPECT_EQ(Files(), (std::vector<std::string>{"back.wav", "enc.mp3", "eq.mp3", "eq.wav", "in.wav"}));
}

// The equalized file lines up with its input frame for frame: the filter's delay (and
// the enhancer's) is taken off in front, and the frames still inside the filter at the
// end come out, also when the file ends inside a filter block and a buffer.
TEST_F(KelvaraCli, EqOutputLinesUpWithItsInputToTheLastFrame) {
  const size_t frames = 300000;  // more than one of the command's buffers, no whole block
  const size_t clicks[] = {5000, 150000, frames - 30};
  std::vector<int16_t> samples(frames * 2, 0);
  for (size_t c : clicks) samples[2 * c] = samples[2 * c + 1] = 12000;
  const std::string in = dir.File("clicks.wav");
  ASSERT_TRUE(test::WritePcmWaveFile(in, 16, 2, 44100, test::SamplesToBytes16(samples)));
  for (const char* resolution : {"high", "standard"})
  for (const bool enhancer : {false, true}) {
    SCOPED_TRACE(testing::Message() << resolution << (enhancer ? ", with the enhancer" : ", equalizer only"));
    const std::string out = dir.File(enhancer ? "enh.wav" : "eq.wav");
    std::vector<std::string> args = {"eq", "-q", "--resolution", resolution, "--band", "1000:2000:-3", in, out};
    if (enhancer) args.insert(args.begin() + 1, "--enhancer");
    const Result r = RunCli(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<int16_t> left = LeftChannel(out);
    ASSERT_EQ(left.size(), frames);
    std::vector<size_t> peaks;
    for (size_t i = 0; i < left.size(); ++i)
      if (std::abs(int(left[i])) > 6000) peaks.push_back(i);
    EXPECT_EQ(peaks, std::vector<size_t>(std::begin(clicks), std::end(clicks)));
  }
}

// High resolution (the default) gives the bands below 500 Hz the gains asked for;
// standard resolution, whose bins are 43 Hz apart, cannot.
TEST_F(KelvaraCli, EqByDefaultGivesLowBandsTheirGains) {
  struct Case {
    double hz, asked;
  } cases[] = {{50, 6}, {250, -6}};
  for (const Case& c : cases) {
    const std::string in = Tone("tone.wav", 3, c.hz);
    const std::vector<int16_t> input = LeftChannel(in);
    for (const char* resolution : {"", "standard"}) {
      SCOPED_TRACE(testing::Message() << c.hz << " Hz, " << (*resolution ? resolution : "default"));
      const std::string out = dir.File("out.wav");
      std::vector<std::string> args = {"eq", "-q", "--curve", AlternatingCurve(), in, out};
      if (*resolution) args.insert(args.begin() + 1, {"--resolution", resolution});
      const Result r = RunCli(args);
      ASSERT_EQ(r.code, 0) << r.err;
      const std::vector<int16_t> output = LeftChannel(out);
      ASSERT_EQ(output.size(), input.size());
      double in2 = 0, out2 = 0;
      for (size_t i = 44100; i < 2 * 44100; ++i) {  // the second second: whole cycles of both tones
        in2 += double(input[i]) * input[i];
        out2 += double(output[i]) * output[i];
      }
      const double db = 10 * std::log10(out2 / in2);
      if (*resolution) EXPECT_GT(std::fabs(db - c.asked), 2.0) << db;
      else EXPECT_NEAR(db, c.asked, 1.0);
    }
  }
}

// --print-response: one row per band with the gain asked and the gain the filter
// gives at the band's centre; without files at 44100 Hz, with files before each run.
TEST_F(KelvaraCli, EqPrintsTheResponseItAppliesAtTheBandCentres) {
  struct Row {
    double centre, set, got, error;
  };
  auto rows = [](const std::string& out) {
    std::vector<Row> r;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      Row row{};
      int band = 0;
      if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf", &band, &row.centre, &row.set, &row.got, &row.error) == 5)
        r.push_back(row);
    }
    return r;
  };
  const Result high = RunCli({"eq", "--curve", AlternatingCurve(), "--print-response"});
  ASSERT_EQ(high.code, 0) << high.err;
  EXPECT_NE(high.out.find("high resolution, 65536 points at 44100 Hz, delay 16384 frames"), std::string::npos)
      << high.out;
  const std::vector<Row> h = rows(high.out);
  ASSERT_EQ(h.size(), 31u) << high.out;
  EXPECT_NEAR(h[0].centre, 20, 0.01);
  EXPECT_NEAR(h[30].centre, 20000, 0.01);
  for (const Row& row : h) {
    EXPECT_NEAR(row.got, row.set, 1.0) << row.centre;
    EXPECT_NEAR(row.error, row.got - row.set, 0.011) << row.centre;
  }
  const Result standard = RunCli({"eq", "--resolution", "standard", "--curve", AlternatingCurve(), "--print-response"});
  ASSERT_EQ(standard.code, 0) << standard.err;
  EXPECT_NE(standard.out.find("standard resolution, 1024 points at 44100 Hz, delay 256 frames"), std::string::npos)
      << standard.out;
  const std::vector<Row> s = rows(standard.out);
  ASSERT_EQ(s.size(), 31u);
  EXPECT_GT(std::fabs(s[11].error), 3.0) << "250 Hz";  // bins 43 Hz apart

  const std::string in = Tone("in.wav", 0.5), out = dir.File("out.wav");
  const Result run = RunCli({"eq", "-q", "--print-response", "--band", "100:200:3", in, out});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("# " + in), std::string::npos) << run.out;
  const std::vector<Row> one = rows(run.out);
  ASSERT_EQ(one.size(), 1u) << run.out;
  EXPECT_NEAR(one[0].centre, std::sqrt(100.0 * 200), 0.01);
  EXPECT_NEAR(one[0].got, 3, 0.1);
  EXPECT_EQ(fs::file_size(out), fs::file_size(in));
}

TEST_F(KelvaraCli, HelpAndBadUsage) {
  for (const char* cmd : {"info", "convert", "encode", "eq"}) {
    const Result r = RunCli({cmd, "--help"});
    EXPECT_EQ(r.code, 0) << cmd;
    EXPECT_NE(r.out.find("usage: kelvara-cli"), std::string::npos) << cmd;
  }
  // What each resolution costs in delay.
  const std::string eqHelp = RunCli({"eq", "--help"}).out;
  for (const char* says : {"--resolution high|standard", "16384 frames", "256 frames", "--print-response"})
    EXPECT_NE(eqHelp.find(says), std::string::npos) << says;
  EXPECT_EQ(RunCli({"--version"}).code, 0);
  const std::string in = Tone("in.wav", 0.2);
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{}, "usage"},
      {{"frobnicate"}, "unknown command"},
      {{"eq", in}, "needs IN and OUT"},
      {{"eq", "--fft-length", "1000", in, dir.File("o.wav")}, "power of two"},
      {{"eq", "--fft-length", "512", in, dir.File("o.wav")}, "from 1024 to 262144 with --resolution high"},
      {{"eq", "--resolution", "standard", "--fft-length", "32768", in, dir.File("o.wav")}, "from 64 to 16384"},
      {{"eq", "--resolution", "ultra", in, dir.File("o.wav")}, "--resolution is high or standard"},
      {{"eq", "--band", "300:100:3", in, dir.File("o.wav")}, "F1 < F2"},
      {{"eq", "--window", "triangle", in, dir.File("o.wav")}, "unknown --window"},
      {{"eq", in, dir.File("o.flac")}, ".wav or .mp3"},
      {{"eq", in, in}, "must not be the input"},
      {{"encode", "--bitrate", "100", in, dir.File("o.mp3")}, "--bitrate"},
      {{"convert", "--bogus", in, dir.File("o.wav")}, "unknown option"},
  };
  for (const auto& b : bad) {
    const Result r = RunCli(b.args);
    EXPECT_EQ(r.code, 2) << (b.args.empty() ? "" : b.args[0]) << ": " << r.err;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"in.wav"});
}

TEST_F(KelvaraCli, ACorruptInputFailsWithItsNameAndLeavesNoOutput) {
  dir.WriteBytes("broken.wav", "RIFF\x10\x00\x00\x00WAVEfmt \x02\x00\x00\x00zz");
  dir.WriteBytes("noise.mp3", std::string(5000, '\0'));
  for (const char* name : {"broken.wav", "noise.mp3"}) {
    const Result r = RunCli({"convert", dir.File(name), dir.File("out.wav")});
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.File("out.wav")));
  }
  const Result info = RunCli({"info", dir.File("broken.wav")});
  EXPECT_EQ(info.code, 1);
  EXPECT_EQ(Files(), (std::vector<std::string>{"broken.wav", "noise.mp3"}));
}

TEST_F(KelvaraCli, CtrlCInTheMiddleLeavesNothingUnderTheFinalName) {
  // Long enough that the MP3 encoder is still busy when the signal comes.
  const std::string in = Tone("long.wav", 120);
  const std::string out = dir.File("long.mp3");
  const Result r = RunCli({"eq", "-q", in, out}, 400);
  EXPECT_EQ(r.code, 128 + SIGINT) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(Files(), std::vector<std::string>{"long.wav"});
}

// ---- WAVE files as common tools write them ------------------------------------------

// Runs sox quietly. sox is part of the test set-up (scripts/setup installs it): without
// it the test fails, it is not skipped.
void Sox(const std::vector<std::string>& args) {
  std::string line = "sox";
  for (const auto& a : args) line += " " + a;
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>("sox"), const_cast<char*>("-V1")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("sox", argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0) << "fork failed";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << line;
  ASSERT_NE(WEXITSTATUS(status), 127) << "sox is missing: scripts/setup installs it";
  ASSERT_EQ(WEXITSTATUS(status), 0) << line;
}

// The 16-bit samples of a WAVE file's "data" chunk.
std::vector<int16_t> Samples16(const std::string& path) {
  const test::Bytes b = test::ReadFileBytes(path);
  std::vector<int16_t> out;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = test::GetLE32(b, at + 4);
    if (std::equal(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at) + 4, "data")) {
      for (size_t i = at + 8; i + 2 <= at + 8 + size && i + 2 <= b.size(); i += 2) out.push_back(int16_t(test::GetLE16(b, i)));
      return out;
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in " << path;
  return out;
}

// A 0.25 s full-scale tone at 48 kHz as sox writes it, one frequency per channel,
// behind 5 ms of exact silence (past the 1 ms fade-in every run begins with).
std::string SoxTone(const test::ScratchFolder& dir, const std::string& name, std::vector<std::string> format,
                    int channels) {
  const std::string path = dir.File(name + ".wav");
  std::vector<std::string> args = {"-R", "-D", "-n"};
  args.insert(args.end(), format.begin(), format.end());
  args.insert(args.end(), {"-c", std::to_string(channels), "-r", "48000", path, "synth", "0.25"});
  for (int c = 0; c < channels; ++c) args.insert(args.end(), {"sine", std::to_string(313.7 + 117.3 * c)});
  args.insert(args.end(), {"pad", "0.005", "0"});
  Sox(args);
  return path;
}

// What kelvara-cli convert makes of a file sox wrote equals sox's own conversion to 16
// bits without dither, sample for sample or one step apart; one step apart only
// rarely (sox rounds halves up, kelvara away from zero), which a converter that
// truncates would not manage.
TEST_F(KelvaraCli, ConvertMakesWhatSoxWritesIntoTheSamplesOfSoxOwn16BitConversion) {
  struct Case {
    const char* name;
    std::vector<std::string> format;
    int channels;
  } cases[] = {
      {"pcm24_stereo", {"-b", "24"}, 2},
      {"pcm24_tag1_mono", {"-t", "wavpcm", "-b", "24"}, 1},
      {"pcm32_mono", {"-b", "32", "-e", "signed-integer"}, 1},
      {"float32_mono", {"-b", "32", "-e", "floating-point"}, 1},
      {"float64_stereo", {"-b", "64", "-e", "floating-point"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = SoxTone(dir, c.name, c.format, c.channels);
    const std::string ref = dir.File(std::string(c.name) + "_sox16.wav"), out = dir.File(std::string(c.name) + "_16.wav");
    Sox({"-D", in, "-b", "16", ref});
    const Result r = RunCli({"convert", "-q", in, out});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto expected = Samples16(ref), got = Samples16(out);
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_FALSE(got.empty());
    size_t apart = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_LE(std::abs(int(got[i]) - int(expected[i])), 1) << "sample " << i;
      apart += got[i] != expected[i];
    }
    EXPECT_LE(apart, got.size() / 100) << apart << " of " << got.size() << " samples differ";
  }
}

// Float samples beyond full scale are limited on the way to 16 bits, and the user is
// told how many were (not with -q); eq says the same of its source.
TEST_F(KelvaraCli, ConvertAndEqSayHowManySamplesWereBeyondFullScale) {
  WAVEFORMATEX f{};
  f.wFormatTag = 3;  // IEEE float
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.wBitsPerSample = 32;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 32000;
  test::Bytes data;
  for (int i = 0; i < 800; ++i)
    for (float v : {1.5f, -2.0f, 0.25f, -0.5f, 0.0f}) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      test::PutLE32(data, bits);
    }
  const std::string in = dir.File("loud.wav");
  ASSERT_TRUE(test::WriteFileBytes(in, test::RiffBuilder().Chunk("fmt ", test::FormatChunkBody(f)).Chunk("data", data).Build()));

  const Result r = RunCli({"convert", in, dir.File("out.wav")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("loud.wav: 1600 samples beyond full scale limited to it"), std::string::npos) << r.err;
  const auto got = Samples16(dir.File("out.wav"));
  ASSERT_EQ(got.size(), 4000u);
  // (past the source's fade-in at the start)
  EXPECT_EQ(std::vector<int16_t>(got.begin() + 100, got.begin() + 105), (std::vector<int16_t>{32767, -32768, 8192, -16384, 0}));

  const Result quiet = RunCli({"convert", "-q", in, dir.File("quiet.wav")});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  const Result eq = RunCli({"eq", "--resolution", "standard", in, dir.File("eq.wav")});
  ASSERT_EQ(eq.code, 0) << eq.err;
  EXPECT_NE(eq.err.find("loud.wav: 1600 samples beyond full scale"), std::string::npos) << eq.err;

  // A file within full scale says nothing of it.
  const std::string soft = dir.File("soft.wav");
  ASSERT_TRUE(test::WritePcmWaveFile(soft, 16, 1, 8000, test::SamplesToBytes16(test::SineSamples(440, 8000, 800, 1))));
  const Result ok = RunCli({"convert", soft, dir.File("soft_out.wav")});
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.err.find("beyond full scale"), std::string::npos) << ok.err;
}

TEST_F(KelvaraCli, ConvertDownmixesFiveOneToStereoWithTheUsualCoefficients) {
  const std::string in = SoxTone(dir, "five_one", {"-b", "16"}, 6);
  const std::string ref = dir.File("five_one_sox16.wav"), out = dir.File("stereo.wav");
  Sox({"-D", in, "-b", "16", ref});
  const Result r = RunCli({"convert", "-q", in, out});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto six = Samples16(ref), got = Samples16(out);
  ASSERT_EQ(got.size(), six.size() / 3);
  // Centre and surrounds at -3 dB, the LFE (fourth channel) left out, saturated.
  const double h = 0.7071;
  for (size_t f = 0; f < got.size() / 2; ++f) {
    const int16_t* s = &six[6 * f];
    const long left = std::clamp(std::lround(s[0] + h * s[2] + h * s[4]), -32768l, 32767l);
    const long right = std::clamp(std::lround(s[1] + h * s[2] + h * s[5]), -32768l, 32767l);
    ASSERT_LE(std::abs(got[2 * f] - left), 1) << "frame " << f;
    ASSERT_LE(std::abs(got[2 * f + 1] - right), 1) << "frame " << f;
  }
}

TEST_F(KelvaraCli, InfoNamesTheEncodingAndTheChannelLayout) {
  const std::string a = SoxTone(dir, "a", {"-b", "24"}, 2), b = SoxTone(dir, "b", {"-b", "32", "-e", "floating-point"}, 1),
                    c = SoxTone(dir, "c", {"-b", "16"}, 6);
  const Result r = RunCli({"info", "--json", a, b, c});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* expected :
       {"\"encoding\": \"PCM 24-bit, extensible\", \"channel_layout\": \"stereo (FL FR)\"",
        "\"encoding\": \"IEEE float 32-bit\", \"channel_layout\": \"mono\"",
        "\"encoding\": \"PCM 16-bit, extensible\", \"channel_layout\": \"5.1 (FL FR FC LFE BL BR)\""})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  // The chain gets 16-bit stereo of the 5.1 file.
  EXPECT_NE(r.out.find("\"source_format\": \"48.000 kHz, 16 Bit, 6 Channels\", \"encoding\""), std::string::npos)
      << r.out;
  const Result text = RunCli({"info", a});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("  encoding           PCM 24-bit, extensible\n"), std::string::npos) << text.out;
}

TEST_F(KelvaraCli, AMalformedExtensibleHeaderIsRefusedAsAnUnusableFormat) {
  // Tag 0xFFFE, 24-bit stereo, whose subformat GUID is not one of the known family.
  const test::Bytes fmt = {0xFE, 0xFF, 2,    0,    0x80, 0xBB, 0,    0,    0x00, 0x65, 0x04, 0,    6,    0,
                           24,   0,    22,   0,    24,   0,    3,    0,    0,    0,    1,    0,    0,    0,
                           0,    0,    0x10, 0,    0x80, 0,    0,    0xAA, 0,    0x38, 0x9B, 0x72};
  const std::string in = dir.File("odd.wav");
  ASSERT_TRUE(test::WriteFileBytes(in, test::RiffBuilder().Chunk("fmt ", fmt).Chunk("data", test::Bytes(6000, 0)).Build()));
  const Result r = RunCli({"convert", "-q", in, dir.File("out.wav")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("odd.wav: Unable to convert to destination format"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.File("out.wav")));
  const Result info = RunCli({"info", in});
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("extensible, unknown subformat"), std::string::npos) << info.out;
}

TEST_F(KelvaraCli, SeveralInputsGoToTheOutputFolderUnderTheirOwnNames) {
  const std::string a = Tone("a.wav", 0.3), b = Tone("b.wav", 0.3, 300);
  fs::create_directory(dir.File("out"));
  const Result r = RunCli({"eq", "-q", "--band", "200:400:-12", a, b, "-o", dir.File("out")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir.File("out/a.wav")), fs::file_size(a));
  EXPECT_EQ(fs::file_size(dir.File("out/b.wav")), fs::file_size(b));
}

}  // namespace
}  // namespace kelvara
