// "LAME_ENC.DLL": the LAME-style encoder library. Accepts both configuration kinds
// and writes the LAME/Xing info frame when the LAME record asks for it.

#include "extlibs/lame_enc/BeStream.h"

namespace {
constexpr kelvara::beenc::LibraryTraits kLame{true, true, 1, 32, "https://lame.sourceforge.io/"};
}

KELVARA_BE_ENTRY_POINTS(kLame)

KELVARA_BE_EXPORT BE_ERR beWriteVBRHeader(const char* fileName) { return kelvara::beenc::WriteVBRHeader(fileName); }
KELVARA_BE_EXPORT BE_ERR beWriteInfoTag(HBE_STREAM stream, const char* fileName) {
  return kelvara::beenc::WriteInfoTag(stream, fileName);
}
