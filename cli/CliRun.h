#pragma once
// What every command of kelvara-cli shares: running an offline chain to its end with
// a progress bar and Ctrl-C handling, and writing an output through a temporary file
// in the target folder that is renamed at the end, so an interrupted or failed run
// leaves nothing under the final name.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/TMMTrigger.h"

namespace kelvara::cli {

// A processing failure of one file: exit code 1, "kelvara-cli: FILE: reason".
struct CliError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Bad usage: exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Installs SIGINT/SIGTERM handlers that ask the running chain to stop.
void InstallSignalHandlers();
// The signal that interrupted the run, 0 when none.
int Interrupted();

// A temporary output beside the final one; removed unless committed.
class TempOutput {
public:
  explicit TempOutput(const std::string& finalName);
  ~TempOutput();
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

// Same file (after resolving links and relative parts); false when one is missing.
bool SameFile(const std::string& a, const std::string& b);
std::string Extension(const std::string& name);  // lower case, with the dot
std::string BaseName(const std::string& name);   // without folder

}  // namespace kelvara::cli
