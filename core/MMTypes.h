#pragma once
// Enumerations and event signatures published by the chain elements.

#include <cstdint>
#include <functional>
#include <string>

#include "core/MMSystem.h"
#include "platform/TMMThreadEx.h"

namespace kelvara {

class TMMDSPComponent;

enum TMMTimeFormats { tfMillisecond, tfByte, tfSample };
enum TMMCBMode { cmWindow, cmCallback, cmThread };
enum TMMBits { b8Bit, b16Bit };
enum TMMMode { mMono, mStereo, mMultiChannel };
enum TMMChannel { chBoth, chLeft, chRight };

using TMMDeviceId = int32_t;
constexpr TMMDeviceId MapperId = -1;
constexpr TMMDeviceId InvalidId = -2;

// "MapperId", "InvalidId" or the number as text.
std::string DeviceIdToString(TMMDeviceId id);
// Accepts the two names without regard to case, or a decimal number; anything else
// gives InvalidId.
TMMDeviceId StringToDeviceId(const std::string& text);

using platform::TThreadPriority;
using platform::tpIdle;
using platform::tpLowest;
using platform::tpLower;
using platform::tpNormal;
using platform::tpHigher;
using platform::tpHighest;
using platform::tpTimeCritical;

using TNotifyEvent = std::function<void(TMMDSPComponent* Sender)>;
using TMMBufferEvent = std::function<void(TMMDSPComponent* Sender, PWaveHdr lpWaveHdr)>;
using TMMBufferLoadEvent = std::function<void(TMMDSPComponent* Sender, PWaveHdr lpWaveHdr, bool& MoreBuffers)>;
using TMMErrorEvent = std::function<void(TMMDSPComponent* Sender, bool& Handled)>;

}  // namespace kelvara
