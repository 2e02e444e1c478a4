// "BLADEENC.DLL": the BladeEnc-style encoder library. Accepts only the MP3
// configuration kind (MPEG-1, CBR) and writes no info frame, so it offers no tag
// calls.

#include "extlibs/lame_enc/BeStream.h"

namespace {
constexpr kelvara::beenc::LibraryTraits kBlade{false, false, 1, 0, "https://lame.sourceforge.io/"};
}

KELVARA_BE_ENTRY_POINTS(kBlade)
