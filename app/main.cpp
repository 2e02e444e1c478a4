// kelvara: the 31-band graphic equalizer and spectrum analyzer.
#include "app/TKelvaraApp.h"
#include "app/TProgram.h"
#include "app/TTestSignal.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/DataFolder.h"
#include "platform/ProgramFolder.h"
#include "platform/WaveAudio.h"
#include "tools/ToolWindows.h"

int main(int argc, char** argv) {
  bool verbose = false;
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "-v") || !std::strcmp(argv[i], "--verbose")) verbose = true;
  kelvara::TKelvaraApp app(argc, argv);
  app.QuitOnTerminationSignals();
  // Verbose: the sound card services also log what ALSA itself reports.
  kelvara::platform::SetWaveAudioVerbose(verbose);
  kelvara::ApplyTestSignalFromEnvironment();
  // KELVARA_DATA_FOLDER puts the presets and project files elsewhere (a portable
  // set-up, or a test's scratch folder); it is seeded from the shipped files.
  std::string data;
  if (const char* env = std::getenv("KELVARA_DATA_FOLDER"); env && *env) {
    data = env;
    kelvara::SeedDataFolder(kelvara::platform::ProgramFolder(), data);
  }
  kelvara::TProgram program(data);
  kelvara::RegisterToolWindows(program);
  program.Start();
  if (verbose) kelvara::TKelvaraApp::Log("started");
  const int code = app.exec();
  if (verbose) kelvara::TKelvaraApp::Log("halted");
  return code;
}
