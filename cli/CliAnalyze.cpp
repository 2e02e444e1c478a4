/*
 * Runs the analyze command: options are parsed, and each file is decoded to PCM and pushed through
 * a trigger into AnalysisSink, which hands every buffer to an Analysis. Analysis sums level
 * statistics per channel and averages half-overlapping Hann-windowed FFT power. With --suggest it
 * also passes the audio in 2048-frame buffers to a peak detector and the auto-correct, scanning
 * every 0.75 s of audio. Finish must run after the chain and before the band powers or positions
 * are read. AnalyzeOne turns the sums into dB figures, and the file is then printed as text, JSON
 * or a curve line.
 */
#include "cli/CliAnalyze.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TAutoCorrect.h"
#include "app/TBandLayout.h"
#include "cli/CliRun.h"
#include "cli/CliWindowBands.h"
#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "dsp/FFT.h"
#include "dsp/TMMPeakDetect.h"
#include "files/TMMAudioFile.h"
#include "files/WaveIO.h"

namespace kelvara::cli {

namespace {

const char* kAnalyzeHelp =
    "usage: kelvara-cli analyze [OPTIONS] FILE...\n"
    "  Measures each file: per channel the peak and RMS level (dBFS), crest factor,\n"
    "  clipped samples (at either end of the sample range) and DC offset; the stereo\n"
    "  correlation; the level in each of the 31 analysis bands of the main window.\n"
    "  --json            one JSON array of objects instead\n"
    "  --suggest         print the 31 slider positions the main window's AUTO CORRECT\n"
    "                    reaches for the file, in the form 'eq --curve' takes (one line\n"
    "                    per file; with several files followed by a tab and the name).\n"
    "                    With --json they are added to each object as \"suggest\".\n"
    "  --layout NAME     the bands the auto-correct measures: default, speech, noise or\n"
    "  --project FILE    subwoofer, or those of a project file; without either, those of\n"
    "                    the program's \"Default.prj\". Render the suggestion with\n"
    "                    'eq --curve ...' and the same --layout or --project.\n";

// Full scale of a 16-bit sample; 8-bit samples are scaled into the same range by multiplying by
// 256.
constexpr double kFullScale = 32768.0;
constexpr int kBands = TBandLayout::kBandCount;
// The window's buffers are 8192 bytes of 16-bit stereo.
constexpr int kDetectFrames = 2048;
constexpr int kDetectFFTLength = 8192;
// Seconds of audio between two auto-correct scans, counted in frames passed to the detector.
constexpr double kScanSeconds = 0.75;

// quiet hides the progress display; --json hides it as well, so the JSON on stdout stays unbroken.
struct AnalyzeOptions {
  bool json = false;
  bool suggest = false;
  bool quiet = false;
  WindowBandOptions window;
  std::vector<std::string> files;
};

// sum gives the DC offset, sumSquares gives the RMS and the correlation, and clipped counts
// samples at either end of the sample range.
struct ChannelStats {
  int32_t peak = 0;  // largest magnitude, full scale 32768
  double sum = 0;
  double sumSquares = 0;
  uint64_t clipped = 0;
};

// Everything measured on one file. Add runs on the chain's thread, the rest after it.
class Analysis {
public:
  // The stats_ initializer depends on channels_ being declared before stats_. channels_ is at
  // least 1, so stats_[0] and pending_[0] always exist. The FFT order is raised until 2^order
  // reaches the rate, with a cap of 20. At 44100 Hz, 2^15 = 32768 is too small, so order 16 gives
  // n_ = 65536 and bins of about 0.673 Hz.
  Analysis(const WAVEFORMATEX& f, const TBandLayout& analysisBands, const TBandLayout* suggestBands)
      : format_(f),
        channels_(std::max<int>(1, f.nChannels)),
        wide_(f.wBitsPerSample == 16),
        stats_(size_t(channels_)),
        analysisBands_(analysisBands),
        suggestBands_(suggestBands) {
    // About one hertz per bin: a power of two of at least the sample rate.
    order_ = 1;
    while ((1u << order_) < f.nSamplesPerSec && order_ < 20) ++order_;
    n_ = 1 << order_;
    plan_ = CreateRealFFT(order_);
    pending_.resize(size_t(channels_));
    power_.assign(size_t(n_ / 2), 0.0);
    work_.resize(size_t(n_));
    window_ = Hann(n_);
    // The detector and the auto-correct are only set up when a suggestion is wanted; otherwise
    // positions_ stays all zeros.
    if (suggestBands_) {
      detector_ = std::make_unique<TMMPeakDetect>();
      detector_->SetFFTLength(kDetectFFTLength);
      detector_->SetWindow(fwRectangular);
      detector_->SetWaveFormat(&format_);
      detector_->StartDetect();
      detectBuffer_.reserve(size_t(kDetectFrames) * f.nBlockAlign);
    }
  }
  ~Analysis() { FreeRealFFT(plan_); }
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;

  // Only whole frames are read, so trailing bytes of a partial frame are ignored. Any width other
  // than 16 bits is read as unsigned 8-bit around 128. For example, byte 200 becomes (200 - 128) *
  // 256 = 18432, and bytes 0 and 255 count as clipped.
  void Add(const uint8_t* data, size_t bytes) {
    const size_t align = format_.nBlockAlign;
    const size_t count = bytes / align;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* fr = data + i * align;
      int32_t s[2] = {0, 0};
      for (int c = 0; c < channels_; ++c) {
        int32_t v;
        bool clip;
        if (wide_) {
          int16_t x;
          std::memcpy(&x, fr + 2 * c, 2);
          v = x;
          clip = x == 32767 || x == -32768;
        } else {
          v = (int32_t(fr[c]) - 128) * 256;
          clip = fr[c] == 0 || fr[c] == 255;
        }
        ChannelStats& st = stats_[size_t(c)];
        st.peak = std::max(st.peak, std::abs(v));
        st.sum += v;
        st.sumSquares += double(v) * v;
        st.clipped += clip ? 1 : 0;
        pending_[size_t(c)].push_back(float(v));
        // The correlation uses only the first two channels.
        if (c < 2) s[c] = v;
      }
      if (channels_ >= 2) cross_ += double(s[0]) * s[1];
    }
    frames_ += count;
    // Every frame adds one sample to each channel, so all pending_ vectors stay the same length
    // and checking channel 0 is enough. Each pass consumes n_ / 2 samples, so consecutive blocks
    // overlap by half.
    while (pending_[0].size() >= size_t(n_)) {
      for (int c = 0; c < channels_; ++c) {
        auto& p = pending_[size_t(c)];
        Spectrum(p.data(), n_, window_);
        p.erase(p.begin(), p.begin() + n_ / 2);  // half-overlapping blocks
      }
      ++blocks_;
    }
    // The detector gets the same bytes of complete frames; Detect cuts them into its own
    // fixed-size buffers.
    if (detector_) Detect(data, count * align);
  }

  // After the last buffer: a file shorter than one block is measured as it is; the
  // last buffer of the detector and the last scan.
  void Finish() {
    // Only a file with no complete block is measured from its remainder, using a Hann window of
    // that length zero-padded to n_. Once one block exists, a tail shorter than n_ is not
    // measured.
    if (blocks_ == 0 && frames_ > 0) {
      const int len = int(pending_[0].size());
      const std::vector<float> w = Hann(len);
      for (int c = 0; c < channels_; ++c) Spectrum(pending_[size_t(c)].data(), len, w);
      ++blocks_;
    }
    if (detector_) {
      if (!detectBuffer_.empty()) MeasureDetectBuffer();
      // A final scan gives the positions, even when the last scan interval is incomplete.
      positions_ = autoCorrect_.Scan().Positions;
    }
  }

  uint64_t Frames() const { return frames_; }
  const std::vector<ChannelStats>& Stats() const { return stats_; }
  // Cross energy divided by the geometric mean of the channel energies, with no mean removed, so
  // the result lies in -1 .. 1. Silence on either channel gives none.
  std::optional<double> Correlation() const {
    if (channels_ < 2) return std::nullopt;
    const double e = stats_[0].sumSquares * stats_[1].sumSquares;
    if (e <= 0) return std::nullopt;
    return cross_ / std::sqrt(e);
  }
  // Mean square (full scale 1) of what lies in analysis band k; none above Nyquist.
  std::optional<double> BandPower(int k) const {
    if (blocks_ == 0) return std::nullopt;
    const double binHz = double(format_.nSamplesPerSec) / n_;
    const int lo = std::max(1, int(std::ceil(analysisBands_.AnalysisLower()[size_t(k)] / binHz)));
    const int hi = std::min(n_ / 2 - 1, int(std::floor(analysisBands_.AnalysisUpper()[size_t(k)] / binHz)));
    if (hi < lo) return std::nullopt;
    double sum = 0;
    for (int b = lo; b <= hi; ++b) sum += power_[size_t(b)];
    return sum / double(blocks_);
  }
  const std::array<int, kBands>& Positions() const { return positions_; }

private:
  // Periodic Hann window (divided by n, not n - 1), so the first sample is 0; n <= 0 gives an
  // empty window.
  static std::vector<float> Hann(int n) {
    std::vector<float> w(static_cast<size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) w[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    return w;
  }

  // Adds the one-sided power spectrum of len samples (windowed, zero-padded to the
  // block), scaled so that its bins add up to the mean square of the samples.
  void Spectrum(const float* x, int len, const std::vector<float>& w) {
    double w2 = 0;
    for (int i = 0; i < len; ++i) {
      work_[size_t(i)] = x[i] * w[size_t(i)];
      w2 += double(w[size_t(i)]) * w[size_t(i)];
    }
    std::fill(work_.begin() + len, work_.end(), 0.0f);
    if (w2 <= 0) return;
    RealFFT(plan_, work_.data(), 1);
    // Parseval: the bins 1 .. n/2 - 1 of both halves hold n times the windowed
    // energy, which is the mean square times the window's energy. The channels are
    // averaged.
    const double scale = 2.0 / (double(n_) * w2 * kFullScale * kFullScale * channels_);
    for (int k = 1; k < n_ / 2; ++k) {
      const double re = work_[size_t(2 * k)], im = work_[size_t(2 * k + 1)];
      power_[size_t(k)] += (re * re + im * im) * scale;
    }
  }

  // The window's detector gets buffers of 2048 frames; the detection follows each.
  void Detect(const uint8_t* data, size_t bytes) {
    const size_t full = size_t(kDetectFrames) * format_.nBlockAlign;
    while (bytes > 0) {
      const size_t take = std::min(bytes, full - detectBuffer_.size());
      detectBuffer_.insert(detectBuffer_.end(), data, data + take);
      data += take;
      bytes -= take;
      if (detectBuffer_.size() == full) MeasureDetectBuffer();
    }
  }

  // Each buffer is wrapped in a chain header, given to the detector, and its peak is passed to the
  // auto-correct. At 44100 Hz a scan interval is 33075 frames: the 17th buffer brings the count to
  // 34816, so a scan runs and 1741 frames carry over. Subtracting rather than resetting keeps the
  // scans from drifting.
  void MeasureDetectBuffer() {
    ChainBufferHeader h{};
    h.lpData = reinterpret_cast<char*>(detectBuffer_.data());
    h.dwBufferLength = h.dwBytesRecorded = uint32_t(detectBuffer_.size());
    detector_->BufferReady(&h);
    autoCorrect_.Detect(*suggestBands_, TAutoCorrect::PeakAt(*detector_));
    sinceScan_ += detectBuffer_.size() / format_.nBlockAlign;
    detectBuffer_.clear();
    const uint64_t scanFrames = uint64_t(kScanSeconds * format_.nSamplesPerSec);
    if (sinceScan_ >= scanFrames) {
      autoCorrect_.Scan();
      sinceScan_ -= scanFrames;
    }
  }

  WAVEFORMATEX format_;
  int channels_;
  bool wide_;
  std::vector<ChannelStats> stats_;
  double cross_ = 0;
  uint64_t frames_ = 0;
  const TBandLayout& analysisBands_;
  const TBandLayout* suggestBands_;

  int order_ = 0;
  int n_ = 0;
  TRealFFT* plan_ = nullptr;
  std::vector<std::vector<float>> pending_;
  std::vector<double> power_;
  std::vector<float> work_;
  std::vector<float> window_;
  uint64_t blocks_ = 0;

  std::unique_ptr<TMMPeakDetect> detector_;
  std::vector<uint8_t> detectBuffer_;
  uint64_t sinceScan_ = 0;
  TAutoCorrect autoCorrect_;
  std::array<int, kBands> positions_{};
};

// The end of the chain: every buffer goes into the analysis.
class AnalysisSink : public TMMDSPComponent {
public:
  // The analysis must outlive the sink, because only a reference is kept.
  explicit AnalysisSink(Analysis& a) : analysis_(a) {}
  ~AnalysisSink() override { Destroy(); }
  // Empty buffers are skipped, and every buffer is still passed on to the base class.
  void BufferReady(PWaveHdr h) override {
    if (h && h->dwBytesRecorded > 0) analysis_.Add(reinterpret_cast<const uint8_t*>(h->lpData), h->dwBytesRecorded);
    TMMDSPComponent::BufferReady(h);
  }

protected:
  // As the chain's last component, the sink publishes no output.
  bool PublishesOutput() const override { return false; }

private:
  Analysis& analysis_;
};

// Zero, negative or NaN ratios give none, which prints as -inf or null. Use factor 20 for
// amplitude ratios and 10 for power ratios.
std::optional<double> Db(double ratio, double factor) {
  if (!(ratio > 0)) return std::nullopt;
  return factor * std::log10(ratio);
}

// Formats into a 32-byte buffer, which is enough for the %.Nf formats used here with values in dB
// or fractions.
std::string Num(const std::optional<double>& v, const char* format, const char* none) {
  if (!v) return none;
  char buf[32];
  std::snprintf(buf, sizeof buf, format, *v);
  return buf;
}

// Joins the positions with commas and no spaces, in the form 'eq --curve' takes.
std::string CurveText(const std::array<int, kBands>& p) {
  std::string s;
  for (size_t i = 0; i < p.size(); ++i) s += (i ? "," : "") + std::to_string(p[i]);
  return s;
}

struct FileResult {
  std::string name;
  WAVEFORMATEX format{};
  uint64_t frames = 0;
  std::vector<std::optional<double>> peak, rms, crest, dc;
  std::vector<uint64_t> clipped;
  std::optional<double> correlation;
  std::array<std::optional<double>, kBands> bands{};
  std::array<int, kBands> suggestion{};
};

// A source that does not decode to PCM throws CliError before any analysis starts. The progress
// callback returns -1 when the duration is unknown, and done counts the bytes that have passed the
// trigger.
FileResult AnalyzeOne(const std::string& name, const AnalyzeOptions& o, const TBandLayout& analysisBands,
                      const TBandLayout* suggestBands) {
  PlainAudioSource src(name);
  const WAVEFORMATEX* f = src.WaveFormat();
  if (!IsValidPcmFormat(f)) throw CliError("not PCM audio after decoding: " + WaveFormatText(f));
  Analysis analysis(*f, analysisBands, suggestBands);
  TMMTrigger trigger;
  AnalysisSink sink(analysis);
  trigger.SetInput(&src.Output());
  trigger.SetOutput(&sink);
  trigger.SetBufferSize(kOfflineBufferBytes);
  std::atomic<int64_t> done{0};
  const int64_t total = MsToBytes(f, src.Duration());
  trigger.OnBufferReady = [&done](TMMDSPComponent*, PWaveHdr h) { done += h->dwBytesRecorded; };
  RunChain(trigger, [&] { return total > 0 ? double(done.load()) / double(total) : -1.0; }, o.quiet || o.json,
           BaseName(name));
  analysis.Finish();

  FileResult r;
  r.name = name;
  r.format = *f;
  r.frames = analysis.Frames();
  // Clamping the frame count to at least 1 avoids a division by zero. An empty file therefore gets
  // an RMS of -inf, while its DC offset is set to none below.
  const double n = double(std::max<uint64_t>(1, r.frames));
  for (const ChannelStats& st : analysis.Stats()) {
    const double ms = st.sumSquares / n / (kFullScale * kFullScale);
    r.peak.push_back(Db(st.peak / kFullScale, 20));
    r.rms.push_back(Db(ms, 10));
    // The crest factor is peak dB minus RMS dB. A full-scale sine has a peak of 0 dB and an RMS of
    // -3.01 dB, so its crest is 3.01 dB; if either value is missing, the crest is none.
    r.crest.push_back(r.peak.back() && r.rms.back() ? std::optional<double>(*r.peak.back() - *r.rms.back())
                                                    : std::nullopt);
    // DC offset is the mean sample as a fraction of full scale; the text output multiplies it by
    // 100.
    r.dc.push_back(r.frames ? std::optional<double>(st.sum / n / kFullScale) : std::nullopt);
    r.clipped.push_back(st.clipped);
  }
  r.correlation = analysis.Correlation();
  for (int k = 0; k < kBands; ++k) {
    const auto p = analysis.BandPower(k);
    r.bands[size_t(k)] = p ? Db(*p, 10) : std::nullopt;
  }
  r.suggestion = analysis.Positions();
  return r;
}

std::string List(const std::vector<std::optional<double>>& v, const char* format, const char* none,
                 const char* separator) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? separator : "") + Num(v[i], format, none);
  return s;
}

// The duration is rounded to whole milliseconds before formatting. The correlation line appears
// only for two or more channels.
void PrintText(const FileResult& r, const TBandLayout& bands) {
  const double seconds = double(r.frames) / r.format.nSamplesPerSec;
  std::printf("%s\n", r.name.c_str());
  std::printf("  %-20s %u Hz, %u channel%s, %u bits\n", "format", r.format.nSamplesPerSec, r.format.nChannels,
              r.format.nChannels == 1 ? "" : "s", r.format.wBitsPerSample);
  std::printf("  %-20s %s (%llu frames)\n", "duration", FormatTimeText(int64_t(seconds * 1000 + 0.5), true).c_str(),
              static_cast<unsigned long long>(r.frames));
  std::printf("  %-20s %s\n", "peak_dbfs", List(r.peak, "%.2f", "-inf", "  ").c_str());
  std::printf("  %-20s %s\n", "rms_dbfs", List(r.rms, "%.2f", "-inf", "  ").c_str());
  std::printf("  %-20s %s\n", "crest_factor_db", List(r.crest, "%.2f", "n/a", "  ").c_str());
  std::string clipped;
  for (size_t i = 0; i < r.clipped.size(); ++i) clipped += (i ? "  " : "") + std::to_string(r.clipped[i]);
  std::printf("  %-20s %s\n", "clipped_samples", clipped.c_str());
  std::vector<std::optional<double>> dcPercent;
  for (const auto& d : r.dc) dcPercent.push_back(d ? std::optional<double>(*d * 100) : std::nullopt);
  std::printf("  %-20s %s\n", "dc_offset_percent", List(dcPercent, "%.3f", "n/a", "  ").c_str());
  if (r.format.nChannels >= 2) std::printf("  %-20s %s\n", "correlation", Num(r.correlation, "%.3f", "n/a").c_str());
  std::printf("  band levels (dBFS), the analyzer's bands of the main window:\n");
  for (int k = 0; k < kBands; ++k)
    std::printf("    %2d  %5d Hz  (%5d .. %5d Hz)  %s\n", k + 1, bands.AnalysisCentre()[size_t(k)],
                bands.AnalysisLower()[size_t(k)], bands.AnalysisUpper()[size_t(k)],
                Num(r.bands[size_t(k)], "%7.2f", "    n/a").c_str());
}

// first leaves out the leading comma. The objects go between the "[" and "\n]" that CmdAnalyze
// prints, and missing values become JSON null.
void PrintJson(const FileResult& r, const TBandLayout& bands, bool suggest, bool first) {
  auto arr = [](const std::vector<std::optional<double>>& v) { return "[" + List(v, "%.4f", "null", ", ") + "]"; };
  std::printf("%s\n  {\"file\": %s, \"sample_rate\": %u, \"channels\": %u, \"bits_per_sample\": %u, \"frames\": %llu",
              first ? "" : ",", JsonString(r.name).c_str(), r.format.nSamplesPerSec, r.format.nChannels,
              r.format.wBitsPerSample, static_cast<unsigned long long>(r.frames));
  std::printf(",\n   \"peak_dbfs\": %s, \"rms_dbfs\": %s, \"crest_factor_db\": %s", arr(r.peak).c_str(),
              arr(r.rms).c_str(), arr(r.crest).c_str());
  std::string clipped;
  for (size_t i = 0; i < r.clipped.size(); ++i) clipped += (i ? ", " : "") + std::to_string(r.clipped[i]);
  std::printf(",\n   \"clipped_samples\": [%s], \"dc_offset\": [%s], \"correlation\": %s", clipped.c_str(),
              List(r.dc, "%.6f", "null", ", ").c_str(), Num(r.correlation, "%.4f", "null").c_str());
  std::printf(",\n   \"bands\": [");
  for (int k = 0; k < kBands; ++k)
    std::printf("%s{\"centre_hz\": %d, \"lower_hz\": %d, \"upper_hz\": %d, \"level_dbfs\": %s}", k ? ", " : "",
                bands.AnalysisCentre()[size_t(k)], bands.AnalysisLower()[size_t(k)], bands.AnalysisUpper()[size_t(k)],
                Num(r.bands[size_t(k)], "%.2f", "null").c_str());
  std::printf("]");
  if (suggest) std::printf(",\n   \"suggest\": [%s]", CurveText(r.suggestion).c_str());
  std::printf("}");
}

// value() takes the next argument, or throws if none is left. A lone "-" is kept as a file name.
// Parsing continues after -h, so an unknown option later on still throws.
AnalyzeOptions ParseAnalyze(int argc, char** argv, int first, bool& help) {
  AnalyzeOptions o;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") help = true;
    else if (a == "-q" || a == "--quiet") o.quiet = true;
    else if (a == "--json") o.json = true;
    else if (a == "--suggest") o.suggest = true;
    else if (a == "--layout") o.window.layout = value("--layout");
    else if (a == "--project") o.window.projectFile = value("--project");
    else if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option '" + a + "'");
    else o.files.push_back(a);
  }
  return o;
}

}  // namespace

// --layout and --project only choose the suggestion's bands, so they are rejected without
// --suggest. The bands for the level report are always computed from 20 to 20000 Hz.
int CmdAnalyze(int argc, char** argv, int first) {
  bool help = false;
  const AnalyzeOptions o = ParseAnalyze(argc, argv, first, help);
  if (help) {
    std::fputs(kAnalyzeHelp, stdout);
    return 0;
  }
  if (o.files.empty()) throw UsageError("analyze needs at least one FILE");
  if ((!o.window.layout.empty() || !o.window.projectFile.empty()) && !o.suggest)
    throw UsageError("--layout and --project choose the bands of --suggest");
  TBandLayout analysisBands;
  analysisBands.CalcAnalysisFreq(20, 20000, 50);
  std::optional<TBandLayout> suggestBands;
  if (o.suggest) {
    const LayoutInputs l = ResolveLayout(o.window);
    suggestBands.emplace();
    try {
      // A band-layout error is rethrown as CliError naming the layout's source, so the message
      // points at that file rather than the audio file.
      suggestBands->CalcLogFreq(l.fStart, l.fEnd, l.q);
    } catch (const EBandLayoutError& e) {
      throw CliError(e.what(), l.source);
    }
  }
  int rc = 0;
  bool firstJson = true;
  if (o.json) std::printf("[");
  // A failing file is reported and sets the exit code to 1, and the loop goes on to the next file
  // unless an interrupt was seen. The JSON array is still closed afterwards.
  for (const auto& name : o.files) {
    try {
      const FileResult r = AnalyzeOne(name, o, analysisBands, suggestBands ? &*suggestBands : nullptr);
      if (o.json) {
        PrintJson(r, analysisBands, o.suggest, firstJson);
        firstJson = false;
      } else if (o.suggest) {
        // With several files, each curve line is followed by a tab and the file name, so the lines
        // can be matched to their files.
        if (o.files.size() > 1) std::printf("%s\t%s\n", CurveText(r.suggestion).c_str(), name.c_str());
        else std::printf("%s\n", CurveText(r.suggestion).c_str());
      } else {
        PrintText(r, analysisBands);
      }
      std::fflush(stdout);
    } catch (const CliError& e) {
      std::fprintf(stderr, "kelvara-cli: %s: %s\n", e.File().empty() ? name.c_str() : e.File().c_str(), e.what());
      rc = 1;
      if (Interrupted()) break;
    }
  }
  if (o.json) std::printf("\n]\n");
  return rc;
}

}  // namespace kelvara::cli
