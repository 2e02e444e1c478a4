/*
 * Reads and writes little-endian values in a memory buffer. Each typed read goes through ReadLE
 * and then Read, so a read past the end throws before the position moves. Each typed write goes
 * through WriteLE and then Write, which grow the buffer whenever the position runs past its size.
 */
#include "dsp/TMMStream.h"

#include <cstring>

namespace kelvara {

void TMMStream::Read(void* dst, size_t n) {
  if (n > Remaining()) throw EMMStreamError(msg::StreamReadError);
  if (n) std::memcpy(dst, bytes_.data() + pos_, n);
  pos_ += n;
}

void TMMStream::Write(const void* src, size_t n) {
  // A write inside the data overwrites in place; only a write past the end grows the vector, which
  // is never shrunk here.
  if (pos_ + n > bytes_.size()) bytes_.resize(pos_ + n);
  if (n) std::memcpy(bytes_.data() + pos_, src, n);
  pos_ += n;
}

uint32_t TMMStream::ReadLE(int bytes) {
  uint8_t b[4] = {0, 0, 0, 0};
  Read(b, size_t(bytes));
  uint32_t v = 0;
  // Builds the value from the highest byte down into the low end: bytes 0x34, 0x12 with bytes = 2
  // give 0x1234.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

void TMMStream::WriteLE(uint32_t v, int bytes) {
  uint8_t b[4];
  for (int i = 0; i < bytes; ++i) b[i] = uint8_t(v >> (8 * i));
  Write(b, size_t(bytes));
}

uint8_t TMMStream::ReadU8() { return uint8_t(ReadLE(1)); }
// Going through uint16_t keeps the two's-complement sign, so 0xFFFF reads as -1.
int16_t TMMStream::ReadI16() { return int16_t(uint16_t(ReadLE(2))); }
int32_t TMMStream::ReadI32() { return int32_t(ReadLE(4)); }
float TMMStream::ReadFloat() {
  const uint32_t bits = ReadLE(4);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
std::string TMMStream::ReadChars(size_t n) {
  if (n > Remaining()) throw EMMStreamError(msg::StreamReadError);
  std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
  pos_ += n;
  return s;
}

void TMMStream::WriteU8(uint8_t v) { WriteLE(v, 1); }
void TMMStream::WriteI16(int16_t v) { WriteLE(uint16_t(v), 2); }
void TMMStream::WriteI32(int32_t v) { WriteLE(uint32_t(v), 4); }
void TMMStream::WriteFloat(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  WriteLE(bits, 4);
}
void TMMStream::WriteChars(const std::string& s) { Write(s.data(), s.size()); }

}  // namespace kelvara
