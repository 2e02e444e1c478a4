#pragma once
// A byte stream over memory, little-endian, for the binary properties that elements
// store in their form data (the equalizer's band list). A read past the end raises
// EMMStreamError "Stream read error" and leaves the position where it was.
// Not thread-safe; one owner.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/MMErrors.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMStreamError)

namespace msg {
inline constexpr const char* StreamReadError = "Stream read error";
}

class TMMStream {
public:
  TMMStream() = default;
  explicit TMMStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }
  size_t Position() const { return pos_; }
  void SetPosition(size_t p) { pos_ = p < bytes_.size() ? p : bytes_.size(); }
  size_t Remaining() const { return bytes_.size() - pos_; }

  void Read(void* dst, size_t n);
  void Write(const void* src, size_t n);

  uint8_t ReadU8();
  int16_t ReadI16();
  int32_t ReadI32();
  float ReadFloat();
  std::string ReadChars(size_t n);

  void WriteU8(uint8_t v);
  void WriteI16(int16_t v);
  void WriteI32(int32_t v);
  void WriteFloat(float v);
  void WriteChars(const std::string& s);

private:
  uint32_t ReadLE(int bytes);
  void WriteLE(uint32_t v, int bytes);

  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace kelvara
