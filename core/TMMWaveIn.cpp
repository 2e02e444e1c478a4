/*
 * Gives the capture device the platform's wave input functions by handing one shared function
 * table to the TMMCustomWaveIn constructor.
 */
#include "core/TMMWaveIn.h"

namespace kelvara {

const TWaveInFunctions& PlatformWaveInFunctions() {
  using namespace platform;
  // Built once on first call; aggregate initialisation is positional, so these entries must keep
  // the field order of TWaveInFunctions.
  static const TWaveInFunctions table{
      waveInGetNumDevs,      waveInGetDevCaps,        waveInGetErrorText, waveInOpen,  waveInClose,
      waveInPrepareHeader,   waveInUnprepareHeader,   waveInAddBuffer,    waveInStart, waveInStop,
      waveInReset,           waveInGetPosition,       waveInGetID,
  };
  return table;
}

TMMWaveIn::TMMWaveIn() : TMMCustomWaveIn(PlatformWaveInFunctions()) {}

TMMWaveIn::~TMMWaveIn() = default;

}  // namespace kelvara
