#pragma once
// The MP3 encoder element, in its two variants. Both have the class name
// TMMMP3Encoder and are kept apart by namespace:
//
//   lame::TMMMP3Encoder   bound to "LAME_ENC.DLL"; a terminal sink: its OnBufferReady
//                         and Output receive the encoded MP3 bytes (also without a
//                         FileName, when nothing is written). Writes the LAME/Xing
//                         info frame into the finished file.
//   blade::TMMMP3Encoder  bound to "BLADEENC.DLL"; needs a FileName and MPEG-1 rates
//                         (32000, 44100, 48000); passes the PCM buffers on unchanged
//                         and encodes them behind, on its own encoder thread.
//
// The life cycle, the chunking, writing and the failure rules are those of
// TMMCustomMP3Encoder. Properties are set on the main thread while the element is
// closed; FileName and FileType refuse a change while it is open.

#include <cstdint>

#include "files/TMMCustomMP3Encoder.h"

namespace kelvara {

namespace lame {

enum TMMChannelMode { cmAuto, cmStereo, cmJointStereo, cmDualChannel, cmMono };
enum TMMMpegVersion { v1, v2, v25 };
enum TMMPreset : int32_t {
  prNoPreset = -1,
  prNormalQuality = 0,
  prLowQuality = 1,
  prHighQuality = 2,
  prVoiceQuality = 3,
  prR3Mix = 4,
  prVeryHighQuality = 5,
  prStandard = 6,
  prFastStandard = 7,
  prExtreme = 8,
  prFastExtreme = 9,
  prInsane = 10,
  prABR = 11,
  prCBR = 12,
  prPhone = 1000,
  prSW = 2000,
  prAM = 3000,
  prFM = 4000,
  prVoice = 5000,
  prRadio = 6000,
  prTape = 7000,
  prHifi = 8000,
  prCD = 9000,
  prStudio = 10000,
};
enum TMMVBRMethod : int32_t { vbrNone = -1, vbrDefault = 0, vbrOld = 1, vbrNew = 2, vbrMTRH = 3, vbrABR = 4 };
// 0 (best) … 9.
using TMMQuality = int;

class TMMMP3Encoder : public TMMCustomMP3Encoder {
public:
  TMMMP3Encoder();
  ~TMMMP3Encoder() override;

  int Bitrate() const { return bitrate_; }
  void SetBitrate(int v) { bitrate_ = v; }
  int BitrateMax() const { return bitrateMax_; }
  void SetBitrateMax(int v) { bitrateMax_ = v; }
  TMMChannelMode ChannelMode() const { return channelMode_; }
  void SetChannelMode(TMMChannelMode v) { channelMode_ = v; }
  TMMMpegVersion MpegVersion() const { return mpegVersion_; }
  void SetMpegVersion(TMMMpegVersion v) { mpegVersion_ = v; }
  // Output rate; 0: the input's (no resampling).
  uint32_t SampleRate() const { return sampleRate_; }
  void SetSampleRate(uint32_t v) { sampleRate_ = v; }
  TMMQuality Quality() const { return quality_; }
  void SetQuality(TMMQuality v);
  TMMQuality VBRQuality() const { return vbrQuality_; }
  void SetVBRQuality(TMMQuality v);
  TMMPreset Preset() const { return preset_; }
  void SetPreset(TMMPreset v) { preset_ = v; }
  bool VBREnabled() const { return vbrEnabled_; }
  void SetVBREnabled(bool v) { vbrEnabled_ = v; }
  bool WriteVBRHeader() const { return writeVBRHeader_; }
  void SetWriteVBRHeader(bool v) { writeVBRHeader_ = v; }
  TMMVBRMethod VBRMethod() const { return vbrMethod_; }
  void SetVBRMethod(TMMVBRMethod v) { vbrMethod_ = v; }
  bool StrictISO() const { return strictISO_; }
  void SetStrictISO(bool v) { strictISO_ = v; }
  bool NoBitRes() const { return noBitRes_; }
  void SetNoBitRes(bool v) { noBitRes_ = v; }

  // The records as the element fills them for an input format.
  void FillConfig(const WAVEFORMATEX& in, BE_CONFIG& c) const override;
  void FillContainer(const WAVEFORMATEX& in, MPEGLAYER3WAVEFORMAT& f) const override;

protected:
  bool NeedsFileName() const override { return false; }
  const char* LoadErrorText() const override { return msg::UnableToLoadLame; }
  void HandOn(uint8_t* data, uint32_t capacity, uint32_t bytes) override;
  void AfterClose(const TBeEncoderLibrary& lib, HBE_STREAM stream) override;

private:
  int bitrate_ = 160;
  int bitrateMax_ = 320;
  TMMChannelMode channelMode_ = cmAuto;
  TMMMpegVersion mpegVersion_ = v1;
  uint32_t sampleRate_ = 0;
  TMMQuality quality_ = 2;
  TMMQuality vbrQuality_ = 5;
  TMMPreset preset_ = prNoPreset;
  bool vbrEnabled_ = false;
  bool writeVBRHeader_ = true;
  TMMVBRMethod vbrMethod_ = vbrDefault;
  bool strictISO_ = false;
  bool noBitRes_ = false;
  ChainBufferHeader mp3Header_{};
};

}  // namespace lame

namespace blade {

enum TMMChannelMode { cmStereo, cmDualChannel, cmMono };
enum TMMBitrates { br32, br40, br48, br56, br64, br80, br96, br112, br128, br160, br192, br224, br256, br320 };
// The bit rate in kbit/s.
int BitrateKbps(TMMBitrates b);

class TMMMP3Encoder : public TMMCustomMP3Encoder {
public:
  TMMMP3Encoder();
  ~TMMMP3Encoder() override;

  TMMBitrates Bitrate() const { return bitrate_; }
  void SetBitrate(TMMBitrates v) { bitrate_ = v; }
  TMMChannelMode ChannelMode() const { return channelMode_; }
  void SetChannelMode(TMMChannelMode v) { channelMode_ = v; }

  void FillConfig(const WAVEFORMATEX& in, BE_CONFIG& c) const override;
  void FillContainer(const WAVEFORMATEX& in, MPEGLAYER3WAVEFORMAT& f) const override;

protected:
  bool NeedsFileName() const override { return true; }
  const char* LoadErrorText() const override { return msg::UnableToLoadBlade; }
  // Also refuses rates other than 48000, 44100 and 32000.
  void CheckInputFormat(const WAVEFORMATEX& in) const override;
  void PassOn(PWaveHdr h) override { TMMDSPComponent::BufferReady(h); }
  // The tools' chains run it behind a trigger: encoding overlaps reading.
  bool EncodesBehind() const override { return true; }

private:
  TMMBitrates bitrate_ = br128;
  TMMChannelMode channelMode_ = cmStereo;
};

}  // namespace blade

}  // namespace kelvara
