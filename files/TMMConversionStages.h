#pragma once
// The two conversion stages behind every reader of the audio file source:
//
//   reader -> TMMADPCMConverter -> TMMACMConverter -> (audio file source)
//
// The ADPCM stage decodes Microsoft ADPCM (0x0002) and the headerless 4-bit streams
// (0x0003 with 4 bits, 0x0033, 0x0206) into 16-bit PCM; every other format passes it
// unchanged. The ACM stage turns everything the chain cannot take as it is into the
// PCM format the conversion service suggests: compressed formats (A-law, µ-law, IMA
// ADPCM, and whatever decoders are registered there), IEEE float, WAVE_FORMAT_
// EXTENSIBLE, PCM of 24 or 32 bits, and more than two channels (downmixed to stereo),
// all as 16-bit PCM. PCM of up to 16 bits and two channels passes it unchanged.
//
// Data a stage cannot decode (a corrupt block) fails the pull with the stage's error,
// "Unable to convert to destination format", whose detail names the format, the
// source bytes (counted from the start or the last seek) and, where known, what is
// wrong with them: no garbage or silence passes on as if it were the file's audio.
//
// Thread contract: formats and notifications on the main thread; BufferLoad on the
// chain driver's thread. Buffers are sized when the chain opens.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/MMErrors.h"
#include "core/TMMAllocator.h"
#include "core/TMMDSPComponent.h"
#include "platform/AudioConverter.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMADPCMError)
KELVARA_ERROR_CLASS(EMMConverterError)

inline constexpr const char* kUnableToConvert = "Unable to convert to destination format";

// Shared pull mechanics: decoded bytes wait in a queue; a pull hands them out and
// refills the queue from upstream until the request is met or upstream runs dry.
class TMMConversionStage : public TMMDSPComponent {
public:
  ~TMMConversionStage() override;
  void SetWaveFormat(const WAVEFORMATEX* f) override;
  void NotifyOpened() override;
  void NotifyClosed() override;
  void NotifyStarted() override;
  void NotifyStopped() override;
  void NotifyReset() override;
  void BufferLoad(PWaveHdr h, bool& more) override;
  // Drops held bytes and decoder state (after a seek).
  virtual void ResetStage();
  // The format that arrives from upstream.
  const WAVEFORMATEX* InputFormat() const { return inFormat_.get(); }
  bool Converting() const { return converting_; }

protected:
  // From the input format: whether this stage converts, and into what.
  virtual bool ChooseOutput(const WAVEFORMATEX* in, WAVEFORMATEX& out) = 0;
  // Called at open when converting; raise the stage's error when it cannot run.
  virtual void Prepare() = 0;
  // Decodes src, appending to out. False: the data could not be decoded (what is
  // wrong may be said in failure_).
  virtual bool Decode(const uint8_t* src, size_t len, std::vector<uint8_t>& out) = 0;
  // Raises the stage's error for data that Decode refused. detail names the source.
  [[noreturn]] virtual void RaiseDecodeError(const std::string& detail) = 0;
  virtual void Finish(std::vector<uint8_t>& out) { (void)out; }
  virtual void ClearDecoder() = 0;
  virtual size_t SourceChunk() const = 0;
  // Upstream delivered data that decoded to nothing, `steps` times in a row: true
  // ends the stream here; a stage may raise instead.
  virtual bool EndOnEmpty(int steps) = 0;

  TWaveFormatPtr inFormat_;
  bool converting_ = false;
  std::string failure_;  // what Decode found wrong, for the detail

private:
  void DropQueue();
  [[noreturn]] void DecodeFailed(size_t len);
  TMMAllocator pool_;
  ChainBufferHeader* src_ = nullptr;
  std::vector<uint8_t> queue_;
  size_t queuePos_ = 0;
  bool upstreamDone_ = false;
  int emptySteps_ = 0;
  uint64_t sourceBytes_ = 0;  // handed to Decode since the start or the last seek
};

class TMMADPCMConverter : public TMMConversionStage {
public:
  // Whether the stage decodes this format.
  static bool Decodes(const WAVEFORMATEX* f);

protected:
  bool ChooseOutput(const WAVEFORMATEX* in, WAVEFORMATEX& out) override;
  void Prepare() override;
  bool Decode(const uint8_t* src, size_t len, std::vector<uint8_t>& out) override;
  [[noreturn]] void RaiseDecodeError(const std::string& detail) override;
  void ClearDecoder() override;
  size_t SourceChunk() const override;
  bool EndOnEmpty(int steps) override;

private:
  bool DecodeMsBlock(const uint8_t* p, size_t len, std::vector<uint8_t>& out);
  void DecodeNibbles(const uint8_t* p, size_t len, std::vector<uint8_t>& out);
  std::vector<int16_t> coef_;  // pairs
  int samplesPerBlock_ = 0;
  std::vector<uint8_t> carry_;
  uint64_t blocks_ = 0;  // decoded since the start or the last seek (seeks land on blocks)
  int predictor_[2] = {0, 0};
  int index_[2] = {0, 0};
};

class TMMACMConverter : public TMMConversionStage {
public:
  // An input the chain cannot take and nothing can convert fails here with
  // "Unable to convert to destination format".
  void NotifyOpened() override;
  // Output samples the conversion had to saturate since the chain opened (a float
  // input beyond ±1.0, a downmix louder than full scale). Any thread.
  uint64_t SaturatedSamples() const { return saturated_.load(std::memory_order_relaxed); }
  // Whether the chain takes this format without conversion: PCM of up to 16 bits and
  // at most two channels.
  static bool PassesUnchanged(const WAVEFORMATEX* f);

protected:
  bool ChooseOutput(const WAVEFORMATEX* in, WAVEFORMATEX& out) override;
  void Prepare() override;
  bool Decode(const uint8_t* src, size_t len, std::vector<uint8_t>& out) override;
  [[noreturn]] void RaiseDecodeError(const std::string& detail) override;
  void Finish(std::vector<uint8_t>& out) override;
  void ClearDecoder() override;
  size_t SourceChunk() const override { return 8192; }
  bool EndOnEmpty(int steps) override;

private:
  void CountSaturated();
  std::unique_ptr<platform::TAudioConverter> converter_;
  WAVEFORMATEX target_{};
  bool possible_ = false;
  std::atomic<uint64_t> saturated_{0};
};

}  // namespace kelvara
