// The program as a user starts it, measured: the time from starting `kelvara` to its
// main window shown and running (input-only mode on the virtual sound card, pink noise
// on the input, offscreen), and the CPU it takes over 20 s of running with its meters
// and analyzer moving. The reference, measured in the same run, is a bare Qt program
// that opens one empty main window (this program started with --bare).
//
//   bench_program [seconds]      (default 20)
//
// Goals: start under 1 s, CPU under 5 % of one core.
#include <QApplication>
#include <QMainWindow>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int err = -1;
};

Child Launch(const std::string& exe, const char* arg, const std::string& scratch) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("KELVARA_AUDIO", "virtual", 1);
    ::setenv("KELVARA_TEST_SIGNAL", "pink:-20", 1);
    ::setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
    ::setenv("KELVARA_DATA_FOLDER", (scratch + "/data").c_str(), 1);
    ::execl(exe.c_str(), exe.c_str(), arg, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  c.err = fds[0];
  return c;
}

// Reads the child's stderr until it says it has started; false when it ended first.
bool WaitStarted(const Child& c) {
  std::string log;
  char buf[256];
  while (log.find("started") == std::string::npos) {
    const ssize_t n = ::read(c.err, buf, sizeof buf);
    if (n <= 0) return false;
    log.append(buf, size_t(n));
  }
  return true;
}

double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  const size_t close = s.rfind(')');
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

struct Run {
  double startMs;
  double cpuPercent;
};

Run Measure(const std::string& exe, const char* arg, int seconds) {
  char tmpl[] = "/tmp/kelvara-bench-XXXXXX";
  const std::string scratch = ::mkdtemp(tmpl);
  const auto t0 = Clock::now();
  Child c = Launch(exe, arg, scratch);
  if (!WaitStarted(c)) {
    std::fprintf(stderr, "%s did not start\n", exe.c_str());
    std::exit(1);
  }
  const double startMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // settled
  const double cpu0 = CpuSeconds(c.pid);
  const auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu1 = CpuSeconds(c.pid);
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  ::kill(c.pid, SIGTERM);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  ::close(c.err);
  std::system(("rm -rf " + scratch).c_str());
  return {startMs, 100.0 * (cpu1 - cpu0) / wall};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && !std::strcmp(argv[1], "--bare")) {
    QApplication app(argc, argv);
    QMainWindow w;
    w.resize(1280, 800);
    w.show();
    QApplication::processEvents();
    std::fprintf(stderr, "started\n");
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    return app.exec();
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  std::string folder(self);
  folder = folder.substr(0, folder.rfind('/'));

  const Run bare = Measure(self, "--bare", seconds);
  const Run kelvara = Measure(folder + "/kelvara", "--verbose", seconds);
  std::printf("start to main window shown: kelvara %.0f ms, bare Qt window %.0f ms (goal: under 1000 ms)\n",
              kelvara.startMs, bare.startMs);
  std::printf("CPU over %d s in input-only mode with meters and analyzer: kelvara %.2f %% of one core, "
              "bare Qt window %.2f %% (goal: under 5 %%)\n",
              seconds, kelvara.cpuPercent, bare.cpuPercent);
  std::printf("ratio start_vs_bare_qt: %.2f\n", kelvara.startMs / bare.startMs);
  std::printf("ratio cpu_vs_goal: %.2f\n", kelvara.cpuPercent / 5.0);
  return 0;
}
