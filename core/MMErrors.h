#pragma once
// The error classes of the audio elements and the shared message table.

#include <stdexcept>
#include <string>

namespace kelvara {

// Every element error: the user's text (what()) and a detail for the log (the failing
// call, errno, an ALSA code), kept apart.
class EMMError : public std::runtime_error {
public:
  explicit EMMError(const std::string& msg, std::string detail = {})
      : std::runtime_error(msg), detail_(std::move(detail)) {}
  const std::string& Detail() const { return detail_; }

private:
  std::string detail_;
};

#define KELVARA_ERROR_CLASS(Name)            \
  class Name : public EMMError {             \
  public:                                    \
    using EMMError::EMMError;                \
  };

KELVARA_ERROR_CLASS(EMMDSPError)
KELVARA_ERROR_CLASS(EMMTriggerError)

// "line feed + carriage return" between a failing call's name and the message.
inline constexpr const char* kLFCR = "\n\r";

namespace msg {
inline constexpr const char* InvalidWaveFormat = "Invalid WaveFormat";
inline constexpr const char* ChangeWhileOpen = "Change to property while device was open";
inline constexpr const char* NoHeaderMemory = "Unable to allocate memory for wave header";
inline constexpr const char* CouldNotCreateThread = "Could not create thread";
inline constexpr const char* ErrorFillingBuffer = "Error filling wave buffer";
inline constexpr const char* InvalidDeviceID = "Invalid DeviceID";
inline constexpr const char* InvalidDriverFormat = "Invalid wave format";
inline constexpr const char* UnableToOpen = "Unable to open device";
inline constexpr const char* UnableToClose = "Unable to close device";
inline constexpr const char* UnableToStart = "Unable to start device";
inline constexpr const char* UnknownErrorNumber = "Specified error number is out of range (unknown error)";
}  // namespace msg

// "Prefix:" + line feed + carriage return + text.
inline std::string PrefixedMessage(const std::string& prefix, const std::string& text) {
  return prefix + kLFCR + text;
}

}  // namespace kelvara
