#pragma once
// The result type of the multimedia services and their one shared code, success.
// The wave services and the RIFF file layer both return it, so a unit may use both.

#include <cstdint>

namespace kelvara::platform {

using MMRESULT = uint32_t;
constexpr MMRESULT MMSYSERR_NOERROR = 0;

}  // namespace kelvara::platform
