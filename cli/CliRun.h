#pragma once
// What every command of kelvara-cli shares: running an offline chain to its end with
// a progress bar and Ctrl-C handling, and writing an output through a temporary file
// in the target folder that is renamed at the end, so an interrupted or failed run
// leaves nothing under the final name.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/TMMTrigger.h"
#include "files/TMMAudioFile.h"
#include "files/TMMConversionStages.h"
#include "files/TMMCustomFile.h"

namespace kelvara::cli {

// A processing failure of one file: exit code 1, "kelvara-cli: FILE: reason". File()
// is the file the failure concerns when it is known (an output that cannot be
// created); empty: the input being processed.
struct CliError : std::runtime_error {
  explicit CliError(const std::string& text, std::string file = {})
      : std::runtime_error(text), file_(std::move(file)) {}
  const std::string& File() const { return file_; }

private:
  std::string file_;
};
// Bad usage: exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The trigger pauses at least 1 ms between two buffers; buffers of about six seconds
// of CD audio keep that pause from bounding the speed of an offline run.
inline constexpr int kOfflineBufferBytes = 1 << 20;

// Installs SIGINT/SIGTERM handlers that ask the running chain to stop.
void InstallSignalHandlers();
// The signal that interrupted the run, 0 when none.
int Interrupted();

// Checks that name can be read as an input file; otherwise throws CliError naming it
// with the reason: "cannot open: No such file or directory", "is a folder, not a
// file", "is a device, not a file", "is not a regular file".
void CheckInputFile(const std::string& name);

// Loads `name` into an audio file source (WAVE of any format it reads, MP3, MP2);
// CliError with the reason when it is not a file, cannot be read or holds no audio.
void OpenAudioSource(TMMAudioFile& source, const std::string& name);

// A file read as it is: the reader the audio file source would choose for it, behind
// the same two conversion stages (so what comes out is PCM of 8 or 16 bits, at most
// stereo), but without that source's gain envelope, whose 1 ms fade-in at the start
// of every run would change the first samples. The constructor checks the file and
// throws CliError with the reason.
class PlainAudioSource {
public:
  explicit PlainAudioSource(const std::string& name);
  ~PlainAudioSource();
  PlainAudioSource(const PlainAudioSource&) = delete;
  PlainAudioSource& operator=(const PlainAudioSource&) = delete;
  // The element to link a chain's input to.
  TMMDSPComponent& Output() { return acm_; }
  const WAVEFORMATEX* WaveFormat() const { return acm_.WaveFormat(); }
  // Length in ms.
  int64_t Duration() const;

private:
  std::unique_ptr<TMMCustomFile> reader_;
  TMMADPCMConverter adpcm_;
  TMMACMConverter acm_;
};

// A temporary output beside the final one; removed unless committed. The constructor
// tries to create it, so an output that cannot be written fails before any work with
// CliError(final name, "cannot create: <the system's reason>"); a folder or device
// under the final name is refused likewise.
class TempOutput {
public:
  explicit TempOutput(const std::string& finalName);
  ~TempOutput();
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  const std::string& Path() const { return temp_; }
  // Renames the temporary file to the final name.
  void Commit();

private:
  std::string final_, temp_;
  bool committed_ = false;
};

// Runs trigger (already wired) to its end on this thread's message loop. progress()
// gives 0..1 or a negative value when unknown; it is drawn on stderr when that is a
// terminal and quiet is off. Throws CliError with the chain's error, or when a signal
// interrupted the run.
void RunChain(TMMTrigger& trigger, const std::function<double()>& progress, bool quiet, const std::string& label);

// The error of an element (or anything else) as the user reads it: its text, and the
// detail of an element error in brackets. A temporary output the detail names is
// replaced by its final name, which becomes the file the error concerns.
CliError Failure(const std::exception& e);

// Same file (after resolving links and relative parts); false when one is missing.
bool SameFile(const std::string& a, const std::string& b);
std::string Extension(const std::string& name);  // lower case, with the dot
std::string BaseName(const std::string& name);   // without folder

}  // namespace kelvara::cli
