#include "cli/CliRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"

namespace kelvara::cli {
namespace {

volatile std::sig_atomic_t gSignal = 0;

void OnSignal(int sig) { gSignal = sig; }

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int Interrupted() { return gSignal; }

TempOutput::TempOutput(const std::string& finalName) : final_(finalName) {
  namespace fs = std::filesystem;
  fs::path p(finalName);
  fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  // Keep the extension: the writers choose their container by it.
  temp_ = (dir / ("." + p.stem().string() + ".kelvara-" + std::to_string(getpid()) + ".part" +
                  p.extension().string()))
              .string();
  std::remove(temp_.c_str());
}

TempOutput::~TempOutput() {
  if (!committed_) std::remove(temp_.c_str());
}

void TempOutput::Commit() {
  if (std::rename(temp_.c_str(), final_.c_str()) != 0)
    throw CliError("cannot rename " + temp_ + " to " + final_ + ": " + std::strerror(errno));
  committed_ = true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string Extension(const std::string& name) {
  std::string e = std::filesystem::path(name).extension().string();
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

std::string BaseName(const std::string& name) { return std::filesystem::path(name).filename().string(); }

void RunChain(TMMTrigger& trigger, const std::function<double()>& progress, bool quiet, const std::string& label) {
  std::mutex m;
  std::string failure;
  auto note = [&](const std::string& text) {
    std::lock_guard<std::mutex> g(m);
    if (failure.empty()) failure = text;
  };
  auto oldHandler = platform::SetExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      note(ex.what());
    } catch (...) {
      note("unknown error");
    }
  });
  std::atomic<bool> stopped{false};
  trigger.OnStop = [&](TMMDSPComponent*) {
    stopped = true;
    trigger.Close();  // closes the sink: the file is finished
  };
  const bool bar = !quiet && isatty(STDERR_FILENO);
  auto draw = [&](bool last) {
    if (!bar) return;
    const double p = progress ? progress() : -1;
    if (p < 0) {
      std::fprintf(stderr, "\r%s ...%s", label.c_str(), last ? "\n" : "");
    } else {
      const int width = 30, filled = static_cast<int>(std::min(p, 1.0) * width + 0.5);
      std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%%s", label.c_str(), filled, "##############################",
                   width - filled, "", static_cast<int>(std::min(p, 1.0) * 100 + 0.5), last ? "\n" : "");
    }
    std::fflush(stderr);
  };
  try {
    trigger.Start();
  } catch (const std::exception& e) {
    platform::SetExceptionHandler(oldHandler);
    throw CliError(e.what());
  }
  bool interrupted = false;
  auto lastDraw = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  while (trigger.IsOpen()) {
    platform::RunLoopUntil([&] { return !trigger.IsOpen() || Interrupted() != 0; }, std::chrono::milliseconds(100));
    if (Interrupted() && !interrupted) {
      interrupted = true;
      trigger.Stop();  // deferred until the running buffer is through
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw >= std::chrono::milliseconds(100)) {
      draw(false);
      lastDraw = now;
    }
  }
  platform::ProcessMessages();
  platform::SetExceptionHandler(oldHandler);
  trigger.OnStop = nullptr;
  if (interrupted) {
    if (bar) std::fprintf(stderr, "\n");
    throw CliError("interrupted");
  }
  if (!failure.empty()) {
    if (bar) std::fprintf(stderr, "\n");
    throw CliError(failure);
  }
  draw(true);
}

}  // namespace kelvara::cli
