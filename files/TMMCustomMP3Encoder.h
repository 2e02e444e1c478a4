#pragma once
// The life cycle shared by the two MP3 encoder elements (the LAME and the BladeEnc
// variant of TMMMP3Encoder, files/TMMMP3Encoder.h): on open the input format is
// checked, the output file is created (a bare MPEG stream, or MPEG frames in a
// RIFF/WAVE container) and an encoder stream is opened; every pushed buffer is cut
// into the encoder's fixed PCM chunks; on stop the rest is flushed and the stream
// deinitialised; on close the file is finished and the stream released.
//
// The chunk buffer between pushes:
//
//   pushed buffer  |<- fills the held chunk ->|<- whole chunks, encoded in place ->|<- rest ->|
//   chunk buffer   [ held bytes | ............ ]  encoded once full              [ rest .... ]
//
// Writing: before every write the volume must have the bytes plus 10240 free (a failed
// query counts as too little). Too little space or a failed write closes the element
// at once; the file keeps what was written, cut back to whole MPEG frames (a WAVE
// container gets its sizes patched), and the element raises the reason
// (msg::Mp3DiskFull, msg::Mp3WriteFailed) from the buffer call, which travels back to
// the driver; LastError() keeps it for the window.
//
// Errors of the set-up and of the encoder calls are plain exceptions
// (std::runtime_error) with the texts of msg:: below.
//
// Encoding behind (the BladeEnc variant): a pushed buffer is copied into a short
// queue (at most kEncodeBehindBytes; a push waits while it is full) and encoded on the
// element's own encoder thread, so that encoding overlaps the driver's reading and
// its pause between buffers. Stop and close first wait until the queue is encoded. A
// failure on the encoder thread (a write, an encoder call) is raised from the next
// push, or from the stop.
//
// Thread contract: properties and the notifications on the main thread with the chain
// closed (the drivers' walks); BufferReady on the thread of the driver that pushes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/TMMDSPComponent.h"
#include "extlibs/lame_enc/lame_enc.h"
#include "files/MP3EncoderLibrary.h"
#include "platform/MMIO.h"

namespace kelvara {

class TMMWave;

enum TMMFileType { ftWAV = 0, ftRAW = 1 };

namespace msg {
inline constexpr const char* UnableToLoadLame = "Unable to load Lame Encoder DLL (Lame_Enc.dll)";
inline constexpr const char* UnableToLoadBlade =
    "Unable to load Blade Encoder DLL\n\rYou can download the BladeEncoder at:\n\rhttps://lame.sourceforge.io/";
inline constexpr const char* UnsupportedInputFormat = "Unsupported Input Format";
inline constexpr const char* UnableToCreateFile = "Unable to create file";
inline constexpr const char* UnableToInitStream = "Unable to initialize stream";
inline constexpr const char* UnableToEncode = "Unable to encode data";
inline constexpr const char* UnableToDeinitStream = "Unable to deinitialize stream";
// Why an encoder closed itself while writing.
inline constexpr const char* Mp3DiskFull = "Not enough disk space: the MP3 file was closed and keeps what was written";
inline constexpr const char* Mp3WriteFailed = "Error writing MP3 file: the file was closed and keeps what was written";
}  // namespace msg

// Free space an encoder keeps on the target volume beyond the bytes it writes.
constexpr uint64_t kMp3FreeSpaceReserve = 10240;
// PCM bytes an encoder that encodes behind may hold queued.
constexpr size_t kEncodeBehindBytes = 256 * 1024;

#pragma pack(push, 1)
// The 30-byte MPEG layer-3 wave format of the WAVE container.
struct MPEGLAYER3WAVEFORMAT {
  WAVEFORMATEX wfx;  // wFormatTag 0x0055, cbSize 12
  uint16_t wID;      // 1
  uint32_t fdwFlags;
  uint16_t nBlockSize;
  uint16_t nFramesPerBlock;
  uint16_t nCodecDelay;
};
#pragma pack(pop)
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30);

constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;

class TMMCustomMP3Encoder : public TMMDSPComponent {
public:
  TMMCustomMP3Encoder();
  ~TMMCustomMP3Encoder() override;

  // --- properties (main thread) ---
  const std::string& FileName() const { return fileName_; }
  // "Change to property while device was open" while open.
  void SetFileName(const std::string& v);
  TMMFileType FileType() const { return fileType_; }
  void SetFileType(TMMFileType v);
  bool Copyright() const { return copyright_; }
  void SetCopyright(bool v) { copyright_ = v; }
  bool Privat() const { return privat_; }
  void SetPrivat(bool v) { privat_ = v; }
  bool CRC() const { return crc_; }
  void SetCRC(bool v) { crc_ = v; }
  bool Original() const { return original_; }
  void SetOriginal(bool v) { original_ = v; }
  // The library the element loads ("LAME_ENC.DLL" / "BLADEENC.DLL"); another name lets
  // a test stand in a missing or broken one.
  const std::string& LibraryName() const { return libraryName_; }
  void SetLibraryName(const std::string& v) { libraryName_ = v; }

  // --- state (any thread) ---
  bool IsEncoderOpen() const { return encOpened_; }
  bool IsEncoderStarted() const { return encStarted_; }
  // Samples per chunk the stream asked for (16-bit samples over all channels).
  uint32_t ChunkSamples() const { return chunkSamples_; }
  // Bytes waiting in the chunk buffer.
  uint32_t HeldBytes() const { return held_; }
  // Why the element last closed itself ("" when it did not).
  const std::string& LastError() const { return lastError_; }

  // --- chain (main thread; BufferReady on the driver's thread) ---
  void NotifyOpened() override;
  void NotifyStarted() override;
  void NotifyStopped() override;
  void NotifyClosed() override;
  // Encodes the buffer (when started and the variant's conditions hold), then PassOn.
  void BufferReady(PWaveHdr h) override;

protected:
  // The variant's parts.
  virtual bool NeedsFileName() const = 0;
  virtual const char* LoadErrorText() const = 0;
  // Raises "Unsupported Input Format"; the base accepts 16-bit PCM of 1 or 2 channels.
  virtual void CheckInputFormat(const WAVEFORMATEX& in) const;
  virtual void FillConfig(const WAVEFORMATEX& in, BE_CONFIG& c) const = 0;
  virtual void FillContainer(const WAVEFORMATEX& in, MPEGLAYER3WAVEFORMAT& f) const = 0;
  // Encoded bytes of one call, unless a free-space check failed; the LAME variant hands
  // them on as a buffer. Driver thread.
  virtual void HandOn(uint8_t* /*data*/, uint32_t /*capacity*/, uint32_t /*bytes*/) {}
  // The pushed PCM buffer after encoding; the BladeEnc variant passes it on.
  virtual void PassOn(PWaveHdr /*h*/) {}
  // After the file was finished and the stream closed; the LAME variant writes its tag.
  virtual void AfterClose(const TBeEncoderLibrary& /*lib*/, HBE_STREAM /*stream*/) {}

  // True: pushed buffers are encoded on the element's encoder thread.
  virtual bool EncodesBehind() const { return false; }

  // A flag of the configuration records: every bit set for true.
  static int32_t Flag(bool v) { return v ? -1 : 0; }

  // Variants call this first in their destructors, so that the close (and the LAME
  // tag) runs while the whole element still exists.
  void CloseOnDestroy();

private:
  void OpenEncoder();
  void CreateOutput(const WAVEFORMATEX& in);
  // False when finishing the file failed (the file was cut back to what reached it).
  bool CloseOutput();
  // Flush and deinitialise; raises the encoder's errors and a write failure's reason.
  void FlushEncoder();
  // Closes output and stream; after a failed write the file is cut back to whole
  // frames.
  void CloseEncoder();
  // Both false when the element had to close itself; LastError() then tells why.
  bool Encode(const uint8_t* pcm, uint32_t bytes);
  bool EncodeChunk(const uint8_t* pcm, uint32_t samples);
  bool WriteOutput(uint32_t bytes);
  // The encoder thread (encoding behind).
  void StartEncoderThread();
  // Waits until the queue is encoded, then ends the thread; returns a failure of the
  // thread not raised yet. Main thread.
  std::string StopEncoderThread();
  void EncoderThreadLoop();
  // Queues a pushed buffer; returns the failure to raise, if one is due.
  std::string QueueBuffer(const uint8_t* pcm, uint32_t bytes);
  // A failure of the encoder thread not raised yet ("" when none); marks it raised.
  std::string TakeBehindFailure();

  std::string fileName_;
  TMMFileType fileType_ = ftRAW;
  bool copyright_ = false, privat_ = false, crc_ = false, original_ = false;
  std::string libraryName_;

  const TBeEncoderLibrary* lib_ = nullptr;
  HBE_STREAM stream_ = 0;
  bool streamOpen_ = false;
  platform::HMMIO raw_ = nullptr;
  std::unique_ptr<TMMWave> wave_;
  uint32_t chunkSamples_ = 0;
  uint32_t chunkBytes_ = 0;
  std::vector<uint8_t> chunk_;
  uint32_t held_ = 0;
  std::vector<uint8_t> out_;
  std::atomic<bool> encOpened_{false};
  std::atomic<bool> encStarted_{false};
  bool writeFailed_ = false;

  // Encoding behind: all below under queueLock_.
  std::thread encoderThread_;
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::deque<std::vector<uint8_t>> queued_;
  std::vector<std::vector<uint8_t>> spare_;  // used blocks, kept for the next pushes
  size_t queuedBytes_ = 0;
  bool encoding_ = false;
  bool exitThread_ = false;
  bool behindFailed_ = false;  // the encoder thread failed; the rest of the run is dropped
  bool behindReported_ = false;
  std::string behindFailure_;
  std::string lastError_;
};

// Cuts an MP3 file back to the whole MPEG frames at its start: a plain stream from
// its first byte, a WAVE container inside its "data" chunk (when that chunk ends the
// file), patching the chunk and RIFF sizes. False when the file cannot be opened or
// parsed. Used after a failed write; needs no free space.
bool CutMp3ToWholeFrames(const std::string& fileName, TMMFileType type);

}  // namespace kelvara
