#pragma once
// The capture device over the platform's wave input services (ALSA and the virtual
// sound card). Everything else is TMMCustomWaveIn.

#include "core/TMMCustomWaveIn.h"

namespace kelvara {

// The platform's wave input functions.
const TWaveInFunctions& PlatformWaveInFunctions();

class TMMWaveIn : public TMMCustomWaveIn {
public:
  TMMWaveIn();
  ~TMMWaveIn() override;
};

}  // namespace kelvara
