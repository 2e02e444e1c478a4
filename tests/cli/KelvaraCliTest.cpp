// kelvara-cli run as a user runs it: a child process on generated files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
  // The left channel of a written file, read after its data chunk header.
  auto leftChannel = [](const std::string& path) {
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
  };
  for (const bool enhancer : {false, true}) {
    SCOPED_TRACE(enhancer ? "with the enhancer" : "equalizer only");
    const std::string out = dir.File(enhancer ? "enh.wav" : "eq.wav");
    std::vector<std::string> args = {"eq", "-q", "--band", "1000:2000:-3", in, out};
    if (enhancer) args.insert(args.begin() + 1, "--enhancer");
    const Result r = RunCli(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<int16_t> left = leftChannel(out);
    ASSERT_EQ(left.size(), frames);
    std::vector<size_t> peaks;
    for (size_t i = 0; i < left.size(); ++i)
      if (std::abs(int(left[i])) > 6000) peaks.push_back(i);
    EXPECT_EQ(peaks, std::vector<size_t>(std::begin(clicks), std::end(clicks)));
  }
}

TEST_F(KelvaraCli, HelpAndBadUsage) {
  for (const char* cmd : {"info", "convert", "encode", "eq"}) {
    const Result r = RunCli({cmd, "--help"});
    EXPECT_EQ(r.code, 0) << cmd;
    EXPECT_NE(r.out.find("usage: kelvara-cli"), std::string::npos) << cmd;
  }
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
