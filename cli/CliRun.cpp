#include "cli/CliRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/MMErrors.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"

namespace kelvara::cli {
namespace {

volatile std::sig_atomic_t gSignal = 0;

void OnSignal(int sig) { gSignal = sig; }

// The temporary outputs alive now (temporary name, final name), so that an element
// error naming a temporary file is reported under the name the user gave.
std::mutex gOutputsLock;
std::vector<std::pair<std::string, std::string>> gOutputs;

std::string Reason(int err) { return std::strerror(err ? err : EIO); }

// What a name that exists but is not a regular file is, for the user.
const char* NotAFile(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
  if (!S_ISREG(mode)) return "is not a regular file";
  return nullptr;
}

// Removes `name` from text together with the ": " that joined it to the rest.
bool CutName(std::string& text, const std::string& name) {
  if (name.empty()) return false;
  const size_t at = text.find(name);
  if (at == std::string::npos) return false;
  text.erase(at, name.size());
  auto trimmed = [](char c) { return c == ':' || c == ' '; };
  while (!text.empty() && trimmed(text.back())) text.pop_back();
  size_t lead = 0;
  while (lead < text.size() && trimmed(text[lead])) ++lead;
  text.erase(0, lead);
  return true;
}

}  // namespace

void CheckInputFile(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) throw CliError("cannot open: " + Reason(errno), name);
  if (const char* what = NotAFile(st.st_mode)) throw CliError(what, name);
  if (::access(name.c_str(), R_OK) != 0) throw CliError("cannot open: " + Reason(errno), name);
}

void OpenAudioSource(TMMAudioFile& source, const std::string& name) {
  CheckInputFile(name);
  try {
    source.SetFileName(name);
  } catch (const std::exception& e) {
    throw Failure(e);
  }
  if (!source.Reader()) throw CliError("no such file");
  if (!source.WaveFormat()) throw CliError("no audio format");
}

PlainAudioSource::PlainAudioSource(const std::string& name) {
  CheckInputFile(name);
  try {
    for (const auto& r : RegisteredFileClasses()) {
      if (!r.fileClass->CanLoad(name)) continue;
      reader_ = r.fileClass->Create();
      reader_->SetFileName(name);
      break;
    }
  } catch (const std::exception& e) {
    throw Failure(e);
  }
  if (!reader_) throw CliError("This is not a valid Audiofile");
  adpcm_.SetInput(reader_.get());
  acm_.SetInput(&adpcm_);
  if (!acm_.WaveFormat()) throw CliError("no audio format");
}

PlainAudioSource::~PlainAudioSource() {
  acm_.SetInput(nullptr);
  adpcm_.SetInput(nullptr);
}

int64_t PlainAudioSource::Duration() const { return reader_->TimeLength(); }

CliError Failure(const std::exception& e) {
  if (const auto* c = dynamic_cast<const CliError*>(&e)) return *c;
  std::string detail;
  if (const auto* m = dynamic_cast<const EMMError*>(&e)) detail = m->Detail();
  std::string file;
  {
    std::lock_guard<std::mutex> g(gOutputsLock);
    // Elements name files by their absolute path; the longest form is cut first.
    auto absolute = [](const std::string& name) {
      std::error_code ec;
      return std::filesystem::absolute(name, ec).lexically_normal().string();
    };
    for (const auto& [temp, final] : gOutputs)
      if (CutName(detail, absolute(temp)) || CutName(detail, temp) || CutName(detail, absolute(final)) ||
          CutName(detail, final)) {
        file = final;
        break;
      }
  }
  std::string text = e.what();
  if (!detail.empty()) text += " (" + detail + ")";
  return CliError(text, file);
}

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
  struct stat st {};
  if (::stat(final_.c_str(), &st) == 0)
    if (const char* what = NotAFile(st.st_mode)) throw CliError(what, final_);
  std::remove(temp_.c_str());
  // Tried here, so that a folder that is missing or read-only is reported before any
  // work, with the system's reason. The writers create the file themselves (and take
  // a file already there for one to continue).
  const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw CliError("cannot create: " + Reason(errno), final_);
  ::close(fd);
  std::remove(temp_.c_str());
  std::lock_guard<std::mutex> g(gOutputsLock);
  gOutputs.emplace_back(temp_, final_);
}

TempOutput::~TempOutput() {
  if (!committed_) std::remove(temp_.c_str());
  std::lock_guard<std::mutex> g(gOutputsLock);
  for (auto it = gOutputs.begin(); it != gOutputs.end(); ++it)
    if (it->first == temp_) {
      gOutputs.erase(it);
      break;
    }
}

void TempOutput::Commit() {
  if (std::rename(temp_.c_str(), final_.c_str()) != 0)
    throw CliError("cannot rename " + temp_ + " to it: " + Reason(errno), final_);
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
  // The first error of the run. Shared with the handler: a worker that took the handler
  // just before it is put back may still call it after this function has returned.
  struct FirstFailure {
    std::mutex m;
    std::optional<CliError> failure;
    void Note(const CliError& error) {
      std::lock_guard<std::mutex> g(m);
      if (!failure) failure = error;
    }
    std::optional<CliError> Get() {
      std::lock_guard<std::mutex> g(m);
      return failure;
    }
  };
  const auto first = std::make_shared<FirstFailure>();
  auto oldHandler = platform::SetExceptionHandler([first](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      first->Note(Failure(ex));
    } catch (...) {
      first->Note(CliError("unknown error"));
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
    throw Failure(e);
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
  if (const std::optional<CliError> failure = first->Get()) {
    if (bar) std::fprintf(stderr, "\n");
    throw *failure;
  }
  draw(true);
}

}  // namespace kelvara::cli
