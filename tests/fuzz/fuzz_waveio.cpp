// Fuzz target: the WAVE parse and a full read of the samples, then a rewrite of what
// was read into a new file, which must parse back to the same format and bytes.
//
// Any crash, sanitizer report, hang or failed round trip is a finding.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <cerrno>
#include <string>
#include <vector>

#include "core/MMUtils.h"
#include "files/WaveIO.h"

namespace {

using namespace kelvara;

std::string ScratchDir() {
  static std::string dir = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return base + "/kelvara-fuzz-" + std::to_string(getpid());
  }();
  return dir;
}

bool WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "round trip failed: %s\n", what);
  std::abort();
}

// Reads every sample byte, with read sizes taken from the input so odd sizes and
// block boundaries are exercised.
std::vector<uint8_t> ReadAllSamples(PWaveIOInfo info, const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(65536);
  size_t k = 0;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    int64_t want = 1 + (size ? data[k++ % size] * 37 % 8191 : 4095);
    int64_t n = WaveIORead(info, buf.data(), want);
    if (n < 0) break;
    if (n == 0) {
      if (info->dwBytesLeft == 0) break;
      continue;
    }
    if (n > want) std::abort();
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool made = [] { return mkdir(ScratchDir().c_str(), 0700) == 0 || errno == EEXIST; }();
  if (!made) return 0;
  const std::string in = ScratchDir() + "/in.wav";
  const std::string out = ScratchDir() + "/out.wav";
  if (!WriteAll(in, data, size)) return 0;

  PWaveIOInfo info = nullptr;
  int rc = WaveIOOpen(in, platform::mmioFOURCC('W', 'A', 'V', 'E'), WIOF_OPEN_FILE, &info);
  if (rc != WAVEIO_ERR_NOERROR) {
    if (info) std::abort();  // a failed parse leaves nothing behind
    return 0;
  }
  const WAVEFORMATEX* f = info->wfx();
  if (f->nBlockAlign == 0 || f->nSamplesPerSec == 0 || f->nAvgBytesPerSec == 0) std::abort();
  if (info->dwDataOffset + static_cast<uint64_t>(info->dwDataBytes) > size) std::abort();
  (void)WaveFormatText(f);
  (void)WaveFormatTagName(f);
  (void)WaveFormatEncodingText(f);
  (void)WaveFormatLayoutText(f);
  for (const auto& id : WaveInfoIds()) (void)WaveIOGetInfoText(info, id.fcc);

  std::vector<uint8_t> samples;
  if (WaveIOOpenData(info) == WAVEIO_ERR_NOERROR) {
    samples = ReadAllSamples(info, data, size);
    if (samples.size() > info->dwDataBytes) std::abort();
    // Positioning anywhere, including past the end, stays inside the data.
    for (int64_t s : {int64_t{0}, int64_t{info->dwLastSample / 2}, int64_t{info->dwLastSample},
                      int64_t{info->dwLastSample} + 1000}) {
      if (WaveIOSeek(info, s) != WAVEIO_ERR_NOERROR) std::abort();
      uint8_t b[64];
      int64_t n = WaveIORead(info, b, sizeof b);
      if (n > static_cast<int64_t>(sizeof b)) std::abort();
    }
  }
  WaveIOFinish(info);

  // Rewrite what was read and parse it back.
  PWaveIOInfo copy = nullptr;
  if (!samples.empty() && WaveIOFromFormat(f, &copy) == WAVEIO_ERR_NOERROR) {
    WaveIOCopyLists(copy, info);
    if (WaveIOCreate(copy, out) == WAVEIO_ERR_NOERROR) {
      int64_t w = WaveIOWrite(copy, samples.data(), static_cast<int64_t>(samples.size()));
      if (w != static_cast<int64_t>(samples.size())) Fail("write");
      if (WaveIOFinish(copy) != WAVEIO_ERR_NOERROR) Fail("finish");
      PWaveIOInfo back = nullptr;
      if (WaveIOOpen(out, platform::mmioFOURCC('W', 'A', 'V', 'E'), WIOF_OPEN_FILE, &back) != WAVEIO_ERR_NOERROR)
        Fail("reparse");
      if (back->formatBytes != copy->formatBytes) Fail("format");
      if (WaveIOOpenData(back) != WAVEIO_ERR_NOERROR) Fail("reopen");
      std::vector<uint8_t> again = ReadAllSamples(back, data, size);
      if (f->wFormatTag == WAVE_FORMAT_PCM) {
        if (again != samples) Fail("samples");
      } else {
        // Compressed formats convert bytes and samples with rounding; the copy may
        // only lose a tail, never change a byte.
        if (again.size() > samples.size() || !std::equal(again.begin(), again.end(), samples.begin()))
          Fail("compressed samples");
      }
      for (const auto& id : WaveInfoIds())
        if (WaveIOGetInfoText(back, id.fcc) != WaveIOGetInfoText(info, id.fcc)) Fail("info text");
      WaveIOFree(back);
    }
    WaveIOFree(copy);
  }
  WaveIOFree(info);
  return 0;
}
