#pragma once
// A test signal on the virtual sound card's input, so the program can be shown
// working on a machine without a sound card (and tests can feed it a known signal).
//
// Descriptions, as the environment value KELVARA_TEST_SIGNAL or a test gives them:
//   "sine:FREQ[:DB]"   a sine of FREQ Hz at DB dBFS (default −12) on both channels
//   "pink[:DB]"        pink noise at DB dBFS RMS (default −20), left and right alike
//   "file:PATH"        a 16-bit PCM WAVE file, looped (mono is doubled to stereo)
// The generator produces 16-bit stereo, which is what the program captures.
//
// Main thread.

#include <string>

namespace kelvara {

// Installs the described generator on the virtual card; an empty description
// removes it. Throws std::invalid_argument with a readable text for a description it
// cannot use (unknown kind, bad number, unreadable or unsuitable file).
void SetVirtualTestSignal(const std::string& description);

// Reads KELVARA_TEST_SIGNAL; a bad value is reported on stderr and ignored.
void ApplyTestSignalFromEnvironment();

}  // namespace kelvara
