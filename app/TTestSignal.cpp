/*
 * Parses a test signal description into a generator and installs it on the virtual sound card's
 * input. Each generator fills interleaved 16-bit stereo frames, writing left and right sample by
 * sample. The sine and file generators take their position from the index of the first requested
 * frame, while pink noise keeps its filter state between calls.
 */
#include "app/TTestSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "files/WaveIO.h"
#include "platform/VirtualSoundCard.h"

namespace kelvara {

namespace {

using platform::TVirtualSoundCard;

// Accepts only a whole, finite number: "1e3" reads as 1000, while "", "1000Hz", "inf" and "nan"
// throw with the field's name.
double ParseNumber(const std::string& s, const char* what) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !std::isfinite(v)) throw std::invalid_argument(std::string("bad ") + what + ": " + s);
  return v;
}

// Splits at colons into at most maxParts pieces, with the last piece keeping any further colons.
// For example, "file:/a:b" with 2 gives "file" and "/a:b", and a text without colons gives one
// piece.
std::vector<std::string> Split(const std::string& s, size_t maxParts) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < maxParts) {
    const size_t colon = s.find(':', start);
    if (colon == std::string::npos) break;
    parts.push_back(s.substr(start, colon - start));
    start = colon + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

// Clamps before rounding, so an amplitude above full scale saturates instead of wrapping.
int16_t Clip16(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

constexpr double kRate = 44100.0;

TVirtualSoundCard::TGenerator Sine(double freq, double db) {
  if (freq <= 0 || freq >= kRate / 2) throw std::invalid_argument("sine frequency out of range");
  // dBFS to peak amplitude: -12 dB gives about 32767 * 0.251 = 8231.
  const double amp = 32767.0 * std::pow(10.0, db / 20.0);
  return [freq, amp](void* dst, size_t frames, uint64_t first, int64_t) {
    auto* s = static_cast<int16_t*>(dst);
    for (size_t i = 0; i < frames; ++i) {
      // Phase comes from the absolute frame index, so consecutive calls join without a jump; fmod
      // keeps the argument of sin small.
      const double phase = std::fmod(double(first + i) * freq / kRate, 1.0);
      s[2 * i] = s[2 * i + 1] = Clip16(amp * std::sin(2 * M_PI * phase));
    }
  };
}

// Pink noise by Paul Kellett's economy filter over white noise.
TVirtualSoundCard::TGenerator Pink(double db) {
  struct State {
    // A fixed seed makes the noise the same on every run.
    std::mt19937 rng{12345};
    std::normal_distribution<double> white{0.0, 1.0};
    double b0 = 0, b1 = 0, b2 = 0;
  };
  // Shared, so copies of the generator advance one filter state.
  auto st = std::make_shared<State>();
  // The filter's output RMS for unit white noise is about 3.2.
  const double scale = 32767.0 * std::pow(10.0, db / 20.0) / 3.2;
  return [st, scale](void* dst, size_t frames, uint64_t, int64_t) {
    auto* s = static_cast<int16_t*>(dst);
    for (size_t i = 0; i < frames; ++i) {
      const double w = st->white(st->rng);
      st->b0 = 0.99765 * st->b0 + w * 0.0990460;
      st->b1 = 0.96300 * st->b1 + w * 0.2965164;
      st->b2 = 0.57000 * st->b2 + w * 1.0526913;
      const double p = st->b0 + st->b1 + st->b2 + w * 0.1848;
      s[2 * i] = s[2 * i + 1] = Clip16(p * scale);
    }
  };
}

TVirtualSoundCard::TGenerator File(const std::string& path) {
  PWaveIOInfo raw = nullptr;
  if (WaveIOOpen(path, 0, WIOF_OPEN_FILE, &raw) != 0 || !raw)
    throw std::invalid_argument("cannot read the WAVE file " + path);
  TWaveIOInfoPtr info(raw);
  const WAVEFORMATEX* f = info->wfx();
  if (f->wFormatTag != 1 || f->wBitsPerSample != 16 || f->nChannels < 1 || f->nChannels > 2)
    throw std::invalid_argument("the test signal file must be 16-bit PCM, mono or stereo: " + path);
  const int channels = f->nChannels;
  if (WaveIOOpenData(info.get()) != 0) throw std::invalid_argument("cannot read the WAVE file " + path);
  // Sized for dwDataBytes / 2 16-bit samples; the vector is cut below to what the read returned.
  std::vector<int16_t> data(size_t(info->dwDataBytes) / 2);
  const int64_t got = WaveIORead(info.get(), data.data(), int64_t(data.size() * 2));
  if (got <= 0) throw std::invalid_argument("the WAVE file holds no audio: " + path);
  data.resize(size_t(got) / 2);
  std::vector<int16_t> stereo;
  if (channels == 1) {
    stereo.reserve(data.size() * 2);
    // Mono: each sample becomes a left and right pair.
    for (int16_t v : data) stereo.insert(stereo.end(), {v, v});
  } else {
    stereo = std::move(data);
    // An odd sample count drops the last sample, so only whole frames remain.
    stereo.resize(stereo.size() / 2 * 2);
  }
  auto frames = std::make_shared<std::vector<int16_t>>(std::move(stereo));
  return [frames](void* dst, size_t n, uint64_t first, int64_t) {
    auto* s = static_cast<int16_t*>(dst);
    const size_t total = frames->size() / 2;
    for (size_t i = 0; i < n; ++i) {
      // Wraps at the end of the data, so the signal loops.
      const size_t k = size_t((first + i) % total);
      s[2 * i] = (*frames)[2 * k];
      s[2 * i + 1] = (*frames)[2 * k + 1];
    }
  };
}

}  // namespace

void SetVirtualTestSignal(const std::string& description) {
  TVirtualSoundCard& card = TVirtualSoundCard::Instance();
  if (description.empty()) {
    card.SetInputGenerator(nullptr);
    return;
  }
  // A "file:" description splits in two so the path may contain colons; the others split into up
  // to three pieces.
  const std::vector<std::string> p = Split(description, description.rfind("file:", 0) == 0 ? 2 : 3);
  TVirtualSoundCard::TGenerator g;
  if (p[0] == "sine" && p.size() >= 2) {
    g = Sine(ParseNumber(p[1], "frequency"), p.size() > 2 ? ParseNumber(p[2], "level") : -12.0);
  } else if (p[0] == "pink") {
    g = Pink(p.size() > 1 ? ParseNumber(p[1], "level") : -20.0);
  } else if (p[0] == "file" && p.size() == 2) {
    g = File(p[1]);
  } else {
    throw std::invalid_argument("unknown test signal \"" + description + "\" (sine:FREQ[:DB], pink[:DB], file:PATH)");
  }
  card.SetInputGenerator(std::move(g));
}

void ApplyTestSignalFromEnvironment() {
  const char* env = std::getenv("KELVARA_TEST_SIGNAL");
  // Unset or empty leaves the card as it is.
  if (!env || !*env) return;
  try {
    SetVirtualTestSignal(env);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvara: KELVARA_TEST_SIGNAL ignored: %s\n", e.what());
  }
}

}  // namespace kelvara
