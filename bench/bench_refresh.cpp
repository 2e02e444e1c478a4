// The player window's refresh, measured: a 5-minute song run through the main
// window's chain ("Save to mp3 file": file source, equalizer, compressor/limiter/
// enhancer, meters and detectors, LAME encoder writing MP3 frames in a WAVE file), in
// the program's windows offscreen on the virtual sound card. The reference, measured
// in the same run over the same file, is `kelvara-cli eq` to MP3 with the window's
// settings: the window's bands from the "Default" preset and project, the standard
// 2048-point equalizer with its Hanning window, the enhancer, 320 kbit/s from the
// LAME encoder at its quality 2 in line (--quality 2); a second line shows the cli's
// default encoder for MPEG-1 rates, which encodes on a thread of its own.
//
//   bench_refresh [seconds] [rounds]      (default 300 and 3)
//
// Goal: the refresh at least 0.9 times the speed of the cli (ratio >= 0.9).
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/DataFolder.h"
#include "app/TForm1.h"
#include "app/TKelvaraApp.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "tools/TFrmWavFile.h"
#include "widgets/Dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Music-like stereo: a few tones with a slow vibrato over soft noise, at about -12 dBFS.
bool WriteSong(const std::string& path, int seconds) {
  const int rate = 44100;
  const uint32_t frames = uint32_t(rate) * uint32_t(seconds);
  std::vector<int16_t> s(size_t(frames) * 2);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.02);
  const double tones[] = {110, 220, 330, 523, 784, 1318, 2637, 5274};
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    double l = 0, r = 0;
    for (size_t k = 0; k < std::size(tones); ++k) {
      const double f = tones[k] * (1 + 0.003 * std::sin(2 * M_PI * 5 * t + double(k)));
      const double a = 0.03 * (1 + 0.5 * std::sin(2 * M_PI * 0.1 * double(k + 1) * t));
      l += a * std::sin(2 * M_PI * f * t);
      r += a * std::sin(2 * M_PI * f * t + 0.3 * double(k));
    }
    s[2 * i] = int16_t(std::lround(32767 * (l + noise(rng))));
    s[2 * i + 1] = int16_t(std::lround(32767 * (r + noise(rng))));
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  auto le32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto le16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  const uint32_t data = frames * 4;
  std::fwrite("RIFF", 1, 4, f);
  le32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  le32(16);
  le16(1);
  le16(2);
  le32(uint32_t(rate));
  le32(uint32_t(rate) * 4);
  le16(4);
  le16(16);
  std::fwrite("data", 1, 4, f);
  le32(data);
  std::fwrite(s.data(), 2, s.size(), f);
  return std::fclose(f) == 0;
}

// Runs kelvara-cli with args; seconds it took, or -1 when it failed.
double RunCli(const std::string& cli, const std::vector<std::string>& args, const std::string& dataFolder) {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("KELVARA_DATA_FOLDER", dataFolder.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cli.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(cli.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("KELVARA_AUDIO", "virtual");
  QTemporaryDir scratch;
  qputenv("XDG_CONFIG_HOME", (scratch.path() + QStringLiteral("/config")).toLocal8Bit());
  kelvara::TKelvaraApp app(argc, argv);
  kelvara::platform::SetMessageBoxHandler([](const std::string& text, const std::string&, kelvara::platform::TMsgDlgType,
                                             kelvara::platform::TMsgDlgButtons) {
    std::fprintf(stderr, "message: %s\n", text.c_str());
    return kelvara::platform::mrOk;
  });
  kelvara::dialogs::RequireScriptedAnswers(true);
  const std::string program = kelvara::platform::ProgramFolder();
  const std::string data = (scratch.path() + QStringLiteral("/data")).toStdString();
  kelvara::SeedDataFolder(program, data);
  const std::string song = (scratch.path() + QStringLiteral("/song.wav")).toStdString();
  if (!WriteSong(song, seconds)) {
    std::fprintf(stderr, "cannot write %s\n", song.c_str());
    return 1;
  }

  // The windows as the program has them after its start (input-only mode, the
  // enhancer on, the "Default" preset's sliders), the auto-correct off so both runs
  // use the same bands throughout.
  kelvara::TForm1 main(data);
  kelvara::TFrmWavFile player(main);
  main.resize(1280, 800);
  main.show();
  if (!main.StartedUp()) {
    std::fprintf(stderr, "the main window did not start\n");
    return 1;
  }
  main.cbAutoEQ->setChecked(false);
  player.ShowPlayer();

  const std::string cli = program + "/kelvara-cli";
  const std::string out = (scratch.path() + QStringLiteral("/cli.mp3")).toStdString();
  const std::vector<std::string> common = {"eq", "-q", "--resolution", "standard", "--fft-length", "2048", "--window",
                                           "hanning", "--enhancer", "--preset", "Default", "--bitrate", "320"};
  std::vector<std::string> lame = common, blade = common;
  lame.insert(lame.end(), {"--quality", "2", song, out});
  blade.insert(blade.end(), {song, out});

  std::vector<double> window, cliLame, cliBlade;
  for (int r = 0; r < rounds; ++r) {
    kelvara::dialogs::SetNextFileName(QString::fromStdString(song));
    player.btn_ejectClick();
    QElapsedTimer t;
    t.start();
    player.btn_writeClick();
    while (player.Player().Refreshing()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    window.push_back(double(t.nsecsElapsed()) / 1e9);
    const double a = RunCli(cli, lame, data);
    const double b = RunCli(cli, blade, data);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "kelvara-cli failed\n");
      return 1;
    }
    cliLame.push_back(a);
    cliBlade.push_back(b);
    std::printf("round %d: window %.2f s, cli (LAME in line) %.2f s, cli (BladeEnc behind) %.2f s\n", r + 1,
                window.back(), a, b);
    std::fflush(stdout);
  }
  const double w = Median(window), l = Median(cliLame), b = Median(cliBlade);
  std::printf("refresh of %d s: window %.2f s (%.0fx real time), cli %.2f s (%.0fx)\n", seconds, w, seconds / w, l,
              seconds / l);
  std::printf("ratio window_vs_cli_same_encoder: %.2f (goal >= 0.9)\n", l / w);
  std::printf("ratio window_vs_cli_default_encoder: %.2f\n", b / w);
  player.btn_stopClick();
  main.close();
  return 0;
}
