// The be* encoder stream over libmp3lame. See lame_enc.h for the contract.
//
// A handle is the address of a Stream; every call looks it up in the set of live
// streams first, so a stale or made-up handle is refused instead of followed. A
// stream whose info frame is still to be written survives beCloseStream in the
// pending list until a tag call releases it (at most kMaxPendingTags are kept; the
// oldest is dropped when a new one arrives).

#include "extlibs/lame_enc/BeStream.h"

#include <fcntl.h>
#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "files/MpegFrame.h"

static_assert(sizeof(BE_CONFIG) == BE_CONFIG_LAME_SIZE, "the LAME configuration record is 331 bytes");
static_assert(offsetof(BE_CONFIG, format.mp3.bOriginal) + 4 == BE_CONFIG_MP3_SIZE,
              "the MP3 configuration record is 27 bytes");
static_assert(offsetof(BE_CONFIG, format.lhv1.nQuality) == 92 && offsetof(BE_CONFIG, format.lhv1.nVbrMethod) == 80 &&
              offsetof(BE_CONFIG, format.lhv1.nPreset) == 32);

namespace kelvara::beenc {

namespace {

constexpr size_t kMaxPendingTags = 8;

struct Stream {
  lame_t gfp = nullptr;
  uint32_t chunkSamples = 0;  // over all channels
  uint32_t bufferSize = 0;
  int channels = 2;
  bool flushed = false;
  bool closed = false;
  bool wantsTag = false;
};

std::mutex registryLock;
std::unordered_set<Stream*> liveStreams;
std::deque<Stream*> pendingTags;  // closed streams whose info frame is still due, oldest first

void Destroy(Stream* s) {
  if (s->gfp) lame_close(s->gfp);
  delete s;
}

// When the library is unloaded (at the latest when the process ends) the streams
// still waiting for a tag that never came are released. Defined after the registry,
// so it is destroyed before it.
struct TPendingTagsRelease {
  ~TPendingTagsRelease() {
    std::lock_guard<std::mutex> g(registryLock);
    for (Stream* s : pendingTags) {
      liveStreams.erase(s);
      Destroy(s);
    }
    pendingTags.clear();
  }
} pendingTagsRelease;

// The live stream behind a handle, or null. With openOnly a closed stream (waiting for
// its tag) does not count.
Stream* Find(HBE_STREAM h, bool openOnly) {
  std::lock_guard<std::mutex> g(registryLock);
  auto* s = reinterpret_cast<Stream*>(h);
  if (!liveStreams.count(s)) return nullptr;
  return openOnly && s->closed ? nullptr : s;
}

// Takes a stream out of the registry (and the pending list); the caller destroys it.
void Forget(Stream* s, const std::lock_guard<std::mutex>&) {
  liveStreams.erase(s);
  pendingTags.erase(std::remove(pendingTags.begin(), pendingTags.end(), s), pendingTags.end());
}

bool Flag(int32_t v) { return v != 0; }

bool IsMpeg1Rate(uint32_t r) { return r == 32000 || r == 44100 || r == 48000; }
bool IsMpegRate(uint32_t r) {
  return IsMpeg1Rate(r) || r == 16000 || r == 22050 || r == 24000 || r == 8000 || r == 11025 || r == 12000;
}
bool IsMpeg1Bitrate(uint32_t kbps) {
  static constexpr uint32_t kRates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  return std::find(std::begin(kRates), std::end(kRates), kbps) != std::end(kRates);
}

MPEG_mode ModeOf(int32_t m) {
  switch (m) {
    case BE_MP3_MODE_JSTEREO: return JOINT_STEREO;
    case BE_MP3_MODE_DUALCHANNEL: return DUAL_CHANNEL;
    case BE_MP3_MODE_MONO: return MONO;
    default: return STEREO;
  }
}

void SetFlags(lame_t g, int32_t priv, int32_t crc, int32_t copyright, int32_t original) {
  lame_set_extension(g, Flag(priv));
  lame_set_error_protection(g, Flag(crc));
  lame_set_copyright(g, Flag(copyright));
  lame_set_original(g, Flag(original));
}

// The MP3 kind: MPEG-1 only, CBR at one of its bit rates.
BE_ERR ConfigureMp3(lame_t g, const BE_CONFIG& c, int& channels) {
  const auto& m = c.format.mp3;
  if (!IsMpeg1Rate(m.dwSampleRate) || !IsMpeg1Bitrate(m.wBitrate) || m.byMode > BE_MP3_MODE_MONO)
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  channels = m.byMode == BE_MP3_MODE_MONO ? 1 : 2;
  lame_set_in_samplerate(g, static_cast<int>(m.dwSampleRate));
  lame_set_out_samplerate(g, static_cast<int>(m.dwSampleRate));
  lame_set_num_channels(g, channels);
  lame_set_mode(g, ModeOf(m.byMode));
  lame_set_VBR(g, vbr_off);
  lame_set_brate(g, m.wBitrate);
  SetFlags(g, m.bPrivate, m.bCRC, m.bCopyright, m.bOriginal);
  lame_set_bWriteVbrTag(g, 0);
  return BE_ERR_SUCCESSFUL;
}

// The old named presets of the LAME record: a CBR rate, mono for the speech ones.
struct NamedPreset {
  int32_t id;
  int kbps;
  bool mono;
};
constexpr NamedPreset kNamedPresets[] = {
    {LQP_PHONE, 16, true}, {LQP_SW, 24, true},    {LQP_AM, 40, true},    {LQP_FM, 112, false}, {LQP_VOICE, 56, true},
    {LQP_RADIO, 112, false}, {LQP_TAPE, 112, false}, {LQP_HIFI, 160, false}, {LQP_CD, 192, false}, {LQP_STUDIO, 256, false},
};

uint32_t AbrKbps(const BE_CONFIG& c) {
  const auto& l = c.format.lhv1;
  uint32_t v = l.dwVbrAbr_bps ? l.dwVbrAbr_bps : l.dwBitrate;
  return v >= 8000 ? v / 1000 : v;
}

// Applies the preset after the other fields (a preset overrides them). False for an
// unknown preset value. resampleFree is set when the preset picks its own output rate.
bool ApplyPreset(lame_t g, const BE_CONFIG& c, bool& resampleFree) {
  const int32_t p = c.format.lhv1.nPreset;
  switch (p) {
    case LQP_NOPRESET: return true;
    case LQP_NORMAL_QUALITY: lame_set_quality(g, 5); return true;
    case LQP_LOW_QUALITY: lame_set_quality(g, 9); return true;
    case LQP_HIGH_QUALITY: lame_set_quality(g, 2); return true;
    case LQP_VERYHIGH_QUALITY: lame_set_quality(g, 0); return true;
    case LQP_VOICE_QUALITY:
      lame_set_mode(g, MONO);
      lame_set_VBR(g, vbr_off);
      lame_set_brate(g, 56);
      resampleFree = true;
      return true;
    case LQP_R3MIX: return lame_set_preset(g, R3MIX) == R3MIX;
    case LQP_STANDARD: return lame_set_preset(g, STANDARD) == STANDARD;
    case LQP_FAST_STANDARD: return lame_set_preset(g, STANDARD_FAST) == STANDARD_FAST;
    case LQP_EXTREME: return lame_set_preset(g, EXTREME) == EXTREME;
    case LQP_FAST_EXTREME: return lame_set_preset(g, EXTREME_FAST) == EXTREME_FAST;
    case LQP_INSANE: return lame_set_preset(g, INSANE) == INSANE;
    case LQP_ABR: {
      const int kbps = static_cast<int>(std::clamp<uint32_t>(AbrKbps(c), 8, 320));
      return lame_set_preset(g, kbps) == kbps;
    }
    case LQP_CBR:
      lame_set_VBR(g, vbr_off);
      lame_set_brate(g, static_cast<int>(c.format.lhv1.dwBitrate));
      return true;
    default:
      for (const auto& n : kNamedPresets) {
        if (n.id != p) continue;
        lame_set_VBR(g, vbr_off);
        lame_set_brate(g, n.kbps);
        if (n.mono) lame_set_mode(g, MONO);
        resampleFree = true;
        return true;
      }
      return false;
  }
}

BE_ERR ConfigureLame(lame_t g, const BE_CONFIG& c, bool tagsAllowed, int& channels) {
  const auto& l = c.format.lhv1;
  if (l.dwStructVersion < BE_LAME_STRUCT_VERSION || l.dwStructSize < BE_LAME_MIN_STRUCT_SIZE)
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  if (l.nMode < BE_MP3_MODE_STEREO || l.nMode > BE_MP3_MODE_MONO || l.dwSampleRate == 0)
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  if (l.dwReSampleRate != 0 && !IsMpegRate(l.dwReSampleRate)) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  channels = l.nMode == BE_MP3_MODE_MONO ? 1 : 2;
  lame_set_in_samplerate(g, static_cast<int>(l.dwSampleRate));
  lame_set_num_channels(g, channels);
  lame_set_mode(g, ModeOf(l.nMode));
  lame_set_brate(g, static_cast<int>(l.dwBitrate));
  SetFlags(g, l.bPrivate, l.bCRC, l.bCopyright, l.bOriginal);
  lame_set_emphasis(g, static_cast<int>(l.dwEmphasis & 3));
  lame_set_disable_reservoir(g, Flag(l.bNoRes));
  lame_set_strict_ISO(g, Flag(l.bStrictIso));
  lame_set_bWriteVbrTag(g, tagsAllowed && Flag(l.bWriteVBRHeader));

  // Quality: the low byte, 0 (best) to 9; a high byte that is neither 0 nor the low
  // byte's complement makes the value unusable, and LAME's own default stays.
  const unsigned lo = l.nQuality & 0xFF, hi = l.nQuality >> 8;
  if (hi == 0 || hi == (~lo & 0xFF)) lame_set_quality(g, static_cast<int>(std::min(lo, 9u)));

  lame_set_VBR(g, vbr_off);
  if (Flag(l.bEnableVBR) && l.nVbrMethod != VBR_METHOD_NONE) {
    if (l.nVbrMethod == VBR_METHOD_ABR) {
      lame_set_VBR(g, vbr_abr);
      lame_set_VBR_mean_bitrate_kbps(g, static_cast<int>(std::clamp<uint32_t>(AbrKbps(c), 8, 320)));
    } else {
      lame_set_VBR(g, l.nVbrMethod == VBR_METHOD_OLD ? vbr_rh : vbr_mtrh);
      lame_set_VBR_q(g, std::clamp<int32_t>(+l.nVBRQuality, 0, 9));
    }
    if (l.dwBitrate) lame_set_VBR_min_bitrate_kbps(g, static_cast<int>(l.dwBitrate));
    if (l.dwMaxBitrate) lame_set_VBR_max_bitrate_kbps(g, static_cast<int>(l.dwMaxBitrate));
  }

  bool resampleFree = false;
  if (!ApplyPreset(g, c, resampleFree)) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  // Resample rate 0 means no resampling: the output keeps the input's rate when MPEG
  // audio can carry it (LAME would otherwise lower the rate for low bit rates). Rates
  // MPEG cannot carry, and the presets made for low rates, leave the choice to LAME.
  if (l.dwReSampleRate != 0)
    lame_set_out_samplerate(g, static_cast<int>(l.dwReSampleRate));
  else if (!resampleFree && IsMpegRate(l.dwSampleRate))
    lame_set_out_samplerate(g, static_cast<int>(l.dwSampleRate));
  return BE_ERR_SUCCESSFUL;
}

BE_ERR Output(int produced, uint32_t* outputBytes) {
  if (produced < 0) return produced == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
  *outputBytes = static_cast<uint32_t>(produced);
  return BE_ERR_SUCCESSFUL;
}

// Reads exactly n bytes at an offset.
bool ReadAt(int fd, void* p, size_t n, off_t at) {
  auto* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    const ssize_t r = pread(fd, b, n, at);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
    at += r;
  }
  return true;
}

uint32_t LE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Where the stream's first frame is: the start of the "data" chunk of a RIFF/WAVE
// file, behind an ID3v2 tag, or the start of the file. -1 when a RIFF file has no
// data chunk. The last argument receives the bytes available from there.
off_t FirstFrameOffset(int fd, off_t fileSize, off_t& available) {
  uint8_t h[12];
  available = fileSize;
  if (fileSize < 12 || !ReadAt(fd, h, 12, 0)) return 0;
  if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) {
    off_t pos = 12;
    uint8_t ck[8];
    while (pos + 8 <= fileSize && ReadAt(fd, ck, 8, pos)) {
      const off_t size = LE32(ck + 4);
      if (std::memcmp(ck, "data", 4) == 0) {
        available = std::min<off_t>(size, fileSize - pos - 8);
        return pos + 8;
      }
      pos += 8 + size + (size & 1);
    }
    return -1;
  }
  if (std::memcmp(h, "ID3", 3) == 0) {
    const off_t size = ((h[6] & 0x7F) << 21) | ((h[7] & 0x7F) << 14) | ((h[8] & 0x7F) << 7) | (h[9] & 0x7F);
    const off_t at = 10 + size + ((h[5] & 0x10) ? 10 : 0);
    available = std::max<off_t>(fileSize - at, 0);
    return at;
  }
  return 0;
}

// Writes the stream's info frame over the placeholder frame of the file.
BE_ERR PutTag(Stream* s, const char* fileName) {
  if (!fileName || !*fileName) return BE_ERR_FILE;
  std::vector<uint8_t> tag(8192);
  const size_t n = lame_get_lametag_frame(s->gfp, tag.data(), tag.size());
  if (n == 0 || n > tag.size()) return BE_ERR_NO_TAG_FRAME;
  const int fd = open(fileName, O_RDWR | O_CLOEXEC);
  if (fd < 0) return BE_ERR_FILE;
  BE_ERR rc = BE_ERR_SUCCESSFUL;
  const off_t fileSize = lseek(fd, 0, SEEK_END);
  off_t available = 0;
  const off_t at = fileSize < 0 ? -1 : FirstFrameOffset(fd, fileSize, available);
  uint8_t head[4];
  if (at < 0 || available < static_cast<off_t>(n) || !ReadAt(fd, head, 4, at) ||
      mpegframe::LayerIIIFrameLength(head) != n) {
    rc = BE_ERR_NO_TAG_FRAME;
  } else if (pwrite(fd, tag.data(), n, at) != static_cast<ssize_t>(n)) {
    rc = BE_ERR_FILE;
  }
  if (close(fd) != 0 && rc == BE_ERR_SUCCESSFUL) rc = BE_ERR_FILE;
  return rc;
}

// Writes the info frame of a stream already taken out of the registry (so no other
// call can reach it any more), then destroys it.
BE_ERR TagAndDestroy(Stream* s, const char* fileName) {
  const BE_ERR rc = s->wantsTag && s->flushed ? PutTag(s, fileName) : BE_ERR_NO_TAG_FRAME;
  Destroy(s);
  return rc;
}

}  // namespace

BE_ERR InitStream(const LibraryTraits& traits, const BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize,
                  HBE_STREAM* stream) {
  if (!config || !samples || !bufferSize || !stream) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  if (config->dwConfig != BE_CONFIG_MP3 && !(traits.acceptsLameConfig && config->dwConfig == BE_CONFIG_LAME))
    return BE_ERR_INVALID_FORMAT;
  auto* s = new (std::nothrow) Stream;
  if (!s) return BE_ERR_NO_MORE_HANDLES;
  s->gfp = lame_init();
  if (!s->gfp) {
    delete s;
    return BE_ERR_NO_MORE_HANDLES;
  }
  BE_ERR rc = config->dwConfig == BE_CONFIG_MP3 ? ConfigureMp3(s->gfp, *config, s->channels)
                                                : ConfigureLame(s->gfp, *config, traits.writesInfoTag, s->channels);
  if (rc == BE_ERR_SUCCESSFUL && lame_init_params(s->gfp) < 0) rc = BE_ERR_INVALID_FORMAT_PARAMETERS;
  if (rc != BE_ERR_SUCCESSFUL) {
    Destroy(s);
    return rc;
  }
  s->wantsTag = lame_get_bWriteVbrTag(s->gfp) != 0;
  const int frame = lame_get_framesize(s->gfp);
  s->chunkSamples = static_cast<uint32_t>(frame * s->channels);
  // LAME's bound for one call: 1.25 × output samples + 7200 bytes; a chunk of input
  // gives more output samples when the stream is resampled upwards.
  const double up = std::max(1.0, static_cast<double>(lame_get_out_samplerate(s->gfp)) / lame_get_in_samplerate(s->gfp));
  s->bufferSize = static_cast<uint32_t>(1.25 * frame * up) + 7200;
  {
    std::lock_guard<std::mutex> g(registryLock);
    liveStreams.insert(s);
  }
  *samples = s->chunkSamples;
  *bufferSize = s->bufferSize;
  *stream = reinterpret_cast<HBE_STREAM>(s);
  return BE_ERR_SUCCESSFUL;
}

BE_ERR EncodeChunk(HBE_STREAM stream, uint32_t samples, const int16_t* pcm, uint8_t* output, uint32_t* outputBytes) {
  Stream* s = Find(stream, true);
  if (!s || s->flushed) return BE_ERR_INVALID_HANDLE;
  if (!output || !outputBytes || (samples > 0 && !pcm)) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  if (samples > s->chunkSamples) return BE_ERR_BUFFER_TOO_SMALL;
  *outputBytes = 0;
  const int frames = static_cast<int>(samples) / s->channels;  // a lone half frame is dropped
  if (frames == 0) return BE_ERR_SUCCESSFUL;
  const int size = static_cast<int>(s->bufferSize);
  const int produced = s->channels == 2 ? lame_encode_buffer_interleaved(s->gfp, const_cast<short*>(pcm), frames, output, size)
                                        : lame_encode_buffer(s->gfp, pcm, pcm, frames, output, size);
  return Output(produced, outputBytes);
}

BE_ERR DeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputBytes) {
  Stream* s = Find(stream, true);
  if (!s) return BE_ERR_INVALID_HANDLE;
  if (!output || !outputBytes) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  *outputBytes = 0;
  if (s->flushed) return BE_ERR_SUCCESSFUL;
  s->flushed = true;
  return Output(lame_encode_flush(s->gfp, output, static_cast<int>(s->bufferSize)), outputBytes);
}

BE_ERR CloseStream(HBE_STREAM stream) {
  Stream* s = Find(stream, true);
  if (!s) return BE_ERR_INVALID_HANDLE;
  Stream* dropped = nullptr;
  {
    std::lock_guard<std::mutex> g(registryLock);
    s->closed = true;
    if (s->wantsTag && s->flushed) {
      pendingTags.push_back(s);
      if (pendingTags.size() > kMaxPendingTags) {
        dropped = pendingTags.front();
        Forget(dropped, g);
      }
    } else {
      Forget(s, g);
      dropped = s;
    }
  }
  if (dropped) Destroy(dropped);
  return BE_ERR_SUCCESSFUL;
}

void Version(const LibraryTraits& traits, BE_VERSION* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->byDLLMajorVersion = traits.dllMajor;
  v->byDLLMinorVersion = traits.dllMinor;
  lame_version_t lv;
  get_lame_version_numerical(&lv);
  v->byMajorVersion = static_cast<uint8_t>(lv.major);
  v->byMinorVersion = static_cast<uint8_t>(lv.minor);
  v->byAlphaLevel = static_cast<uint8_t>(lv.alpha);
  v->byBetaLevel = static_cast<uint8_t>(lv.beta);
  v->byDay = 11;
  v->byMonth = 12;
  v->wYear = 2026;
  std::strncpy(v->zHomepage, traits.homepage, sizeof v->zHomepage - 1);
}

// The totals are final only after the flush: a stream that was not flushed is
// released without a tag.
BE_ERR WriteInfoTag(HBE_STREAM stream, const char* fileName) {
  auto* s = reinterpret_cast<Stream*>(stream);
  {
    std::lock_guard<std::mutex> g(registryLock);
    if (!liveStreams.count(s)) return BE_ERR_INVALID_HANDLE;
    Forget(s, g);
  }
  return TagAndDestroy(s, fileName);
}

BE_ERR WriteVBRHeader(const char* fileName) {
  Stream* s = nullptr;
  {
    std::lock_guard<std::mutex> g(registryLock);
    if (pendingTags.empty()) return BE_ERR_INVALID_HANDLE;
    s = pendingTags.back();
    Forget(s, g);
  }
  return TagAndDestroy(s, fileName);
}

}  // namespace kelvara::beenc
