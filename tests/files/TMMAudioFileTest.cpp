/*
 * Tests TMMAudioFile as the source at the head of a sound chain. It checks how a reader is chosen
 * by extension and content, the duration and format it reports, and the 16-bit PCM it delivers
 * from WAVE, MPEG, 4-bit, float, 24/32-bit, extensible and 5.1 files. Puller stands in for the
 * driver: it takes the file as input, is notified opened and started, then calls BufferLoad on one
 * reused block until the source reports no more, plus one pull for the closing silence.
 * SoxFileTest makes files with sox and uses sox's own 16-bit conversion as the reference.
 * TMMTrigger with a CollectingSink checks a whole run and the errors raised when the chain opens.
 */
#include "files/TMMAudioFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/MMUtils.h"
#include "core/TMMCustomSoundComponent.h"
#include "core/TMMTrigger.h"
#include "platform/Dispatcher.h"
#include "platform/DynLib.h"
#include "support/ChainFixtures.h"
#include "support/Mp3Fixtures.h"
#include "support/ScratchFolder.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using test::Bytes;

// A driver at the far end that opens and starts the chain and pulls by hand, so
// that the loop fields of the headers are ours to set.
class Puller : public TMMCustomSoundComponent {
public:
  // 64 KiB of payload after the header; callers pull at most 16384 bytes, well inside this room.
  Puller() { block_.resize(kChainHeaderSize + 65536); }
  ChainBufferHeader* Header(uint32_t length) {
    auto* h = reinterpret_cast<ChainBufferHeader*>(block_.data());
    // The loop fields survive the reset, so a loop request set once stays in force across pulls.
    // Every other field, dwBytesRecorded and loopedHere included, starts at zero.
    const int32_t loopEnabled = h->loopEnabled;
    const uint32_t loopCount = h->loopCount;
    const int32_t loopsLeft = h->loopsLeft;
    std::memset(h, 0, kChainHeaderSize);
    // The payload follows the header in the same block.
    h->lpData = reinterpret_cast<char*>(block_.data() + kChainHeaderSize);
    h->dwBufferLength = length;
    h->loopEnabled = loopEnabled;
    h->loopCount = loopCount;
    h->loopsLeft = loopsLeft;
    return h;
  }
  // Pulls until no more; returns all bytes and counts loops.
  Bytes PullAll(uint32_t length, int* looped = nullptr) {
    Bytes all;
    // The guard bounds the loop, so a source that never reports the end fails the size checks
    // instead of hanging.
    for (int guard = 0; guard < 100000; ++guard) {
      auto* h = Header(length);
      bool more = false;
      Input()->BufferLoad(h, more);
      // Only the dwBytesRecorded bytes are kept, which can be fewer than length.
      all.insert(all.end(), h->lpData, h->lpData + h->dwBytesRecorded);
      // Counts each pull in which the source wrapped back to the start.
      if (h->loopedHere && looped) ++*looped;
      if (!more) {
        // the end silence comes with the next pull
        auto* t = Header(length);
        bool m2 = false;
        Input()->BufferLoad(t, m2);
        all.insert(all.end(), t->lpData, t->lpData + t->dwBytesRecorded);
        break;
      }
    }
    return all;
  }
  std::vector<uint8_t> block_;
};

class AudioFileTest : public ::testing::Test {
protected:
  // Adds KELVARA_BIN_DIR to the folders searched for dynamic libraries before each test opens a
  // file.
  void SetUp() override { platform::AddLibrarySearchFolder(KELVARA_BIN_DIR); }
  std::string WriteWave(const std::string& name, int channels, const std::vector<int16_t>& samples) {
    const std::string path = dir.File(name);
    // 16-bit PCM at 44.1 kHz. EXPECT rather than ASSERT, so a failed write is reported while the
    // path is still returned.
    EXPECT_TRUE(test::WritePcmWaveFile(path, 16, channels, 44100, test::SamplesToBytes16(samples)));
    return path;
  }
  test::ScratchFolder dir;
};

std::vector<int16_t> AsS16(const Bytes& b) {
  std::vector<int16_t> v(b.size() / 2);
  // An odd trailing byte is dropped.
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

TEST_F(AudioFileTest, ReaderIsChosenByExtensionAndContent) {
  // 44100/4 frames at 44.1 kHz make 250 ms of stereo.
  auto pcm = test::SineSamples(440, 44100, 44100 / 4, 2);
  const std::string wav = WriteWave("tone.wav", 2, pcm);
  const auto mp3 = test::EncodeMp3(pcm, 2, 44100);
  const std::string mp3Name = dir.File("tone.mp3");
  test::WriteFileBytes(mp3Name, mp3);
  const std::string riffMp3 = dir.File("riff.mp3");
  // The same MPEG data inside a RIFF container under a .mp3 name, which must still be read as
  // MPEG.
  test::WriteFileBytes(riffMp3, test::WrapInRiff(mp3, 0x0055, 44100, 2));
  struct Case {
    std::string name;
    TMMAudioFileType type;
  } cases[] = {{mp3Name, ftMpeg}, {wav, ftWave}, {riffMp3, ftMpeg}};
  for (const auto& c : cases) {
    TMMAudioFile f;
    f.SetFileName(c.name);
    EXPECT_EQ(f.FileType(), c.type) << c.name;
    EXPECT_EQ(f.FileName(), c.name);
    // Within 30 ms of the 250 ms written, for every reader.
    EXPECT_NEAR(static_cast<double>(f.Duration()), 250, 30) << c.name;
    ASSERT_NE(f.WaveFormat(), nullptr);
    // Whatever the file type, the format the source reports is PCM.
    EXPECT_EQ(f.WaveFormat()->wFormatTag, WAVE_FORMAT_PCM);
  }
}

TEST_F(AudioFileTest, UnknownContentIsRefusedAndMissingFilesAreSilent) {
  dir.WriteBytes("notes.txt", "this is plain text, neither MPEG nor WAVE\n");
  TMMAudioFile f;
  try {
    // Content neither reader accepts throws here and leaves FileType at ftNone.
    f.SetFileName(dir.File("notes.txt"));
    FAIL() << "no error";
  } catch (const EMMAudioError& e) {
    EXPECT_STREQ(e.what(), "This is not a valid Audiofile");
  }
  EXPECT_EQ(f.FileType(), ftNone);
  // A missing file is not an error: there is no reader and the duration is zero.
  EXPECT_NO_THROW(f.SetFileName(dir.File("missing.wav")));
  EXPECT_EQ(f.Reader(), nullptr);
  EXPECT_EQ(f.Duration(), 0);
}

TEST_F(AudioFileTest, ARunFadesInOverOneMillisecondThenPassesUnchangedAndEndsWithSilence) {
  // 4410 frames are 100 ms at 0.8 of full scale.
  auto pcm = test::SineSamples(1000, 44100, 4410, 2, 0.8);
  TMMAudioFile f;
  f.SetFileName(WriteWave("a.wav", 2, pcm));
  Puller p;
  p.SetInput(&f);
  p.NotifyOpened();
  p.NotifyStarted();
  const auto out = AsS16(p.PullAll(4096));
  ASSERT_EQ(out.size(), pcm.size() + 2);  // the four bytes of end silence
  EXPECT_EQ(out[out.size() - 1], 0);
  EXPECT_EQ(out[out.size() - 2], 0);
  const size_t fadeFrames = MsToBytes(f.WaveFormat(), 1) / 4;  // 1 ms
  EXPECT_EQ(out[0], 0);  // from silence
  // Inside the fade, no left sample exceeds the file's sample in magnitude.
  for (size_t i = 0; i < fadeFrames; ++i) EXPECT_LE(std::abs(out[2 * i]), std::abs(pcm[2 * i])) << i;
  // From one frame past the fade, the output equals the file sample for sample; the closing
  // silence lies past pcm.size().
  for (size_t i = 2 * fadeFrames + 2; i < pcm.size(); ++i) ASSERT_EQ(out[i], pcm[i]) << i;
  p.NotifyStopped();
  p.NotifyClosed();
}

TEST_F(AudioFileTest, PanningSilencesTheOtherChannel) {
  auto pcm = test::SineSamples(500, 44100, 2000, 2, 0.5);
  const std::string name = WriteWave("p.wav", 2, pcm);
  for (int pan : {-32768, 32768}) {
    TMMAudioFile f;
    f.SetFileName(name);
    f.SetPanning(pan * 2);  // limited to ±32768
    EXPECT_EQ(f.Panning(), pan);
    Puller p;
    p.SetInput(&f);
    p.NotifyOpened();
    p.NotifyStarted();
    const auto out = AsS16(p.PullAll(2048));
    // A negative pan silences index 1, the right channel; a positive pan silences index 0.
    const size_t silent = pan < 0 ? 1 : 0, loud = 1 - silent;
    int loudPeak = 0;
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
      ASSERT_EQ(out[i + silent], 0) << "pan " << pan << " frame " << i / 2;
      loudPeak = std::max(loudPeak, std::abs(out[i + loud]));
    }
    // A 0.5-scale sine peaks near 16384, so a peak above 16000 shows the loud side barely lost
    // level.
    EXPECT_GT(loudPeak, 16000);
    p.NotifyClosed();
  }
}

TEST_F(AudioFileTest, ALoopRequestRestartsAtTheBeginning) {
  auto pcm = test::SineSamples(300, 44100, 1000, 2, 0.5);
  TMMAudioFile f;
  f.SetFileName(WriteWave("l.wav", 2, pcm));
  Puller p;
  p.SetInput(&f);
  p.NotifyOpened();
  p.NotifyStarted();
  // Header keeps the loop fields across pulls, so setting them once here makes the request last
  // the whole run.
  auto* h = p.Header(1024);
  h->loopEnabled = -1;
  // Two loops mean three rounds of the file.
  h->loopCount = 2;
  h->loopsLeft = 2;
  int looped = 0;
  const auto out = p.PullAll(1024, &looped);
  EXPECT_EQ(looped, 2);
  EXPECT_EQ(out.size(), 3 * pcm.size() * 2 + 4);  // three rounds and the end silence
  p.NotifyClosed();
}

TEST_F(AudioFileTest, PositionIsLimitedToTheEnd) {
  auto pcm = test::SineSamples(300, 44100, 44100, 1, 0.5);
  TMMAudioFile f;
  f.SetFileName(WriteWave("pos.wav", 1, pcm));
  // 44100 mono frames at 44.1 kHz give 1000 ms.
  EXPECT_EQ(f.Duration(), 1000);
  // A position beyond the end is clamped to the duration, not rejected.
  f.SetPosition(5000);
  EXPECT_EQ(f.Position(), 1000);
  f.SetPosition(250);
  EXPECT_EQ(f.Position(), 250);
}

TEST_F(AudioFileTest, FourBitStreamsDecodeWithTheirNibbleOrders) {
  struct Case {
    uint16_t tag;
    int channels;
    std::string data;
    std::vector<int16_t> expected;
  } cases[] = {
      // mono, high nibble first: code 7 twice.
      {0x0003, 1, std::string("\x77", 1), {13, 43}},
      {0x0033, 1, std::string("\x77", 1), {13, 43}},
      // 0x0033 stereo: bytes in swapped pairs, high nibble left.
      {0x0033, 2, std::string("\x10\x70", 2), {13, 0, 19, 0}},
      // 0x0003 stereo: low nibble left, high nibble right.
      {0x0003, 2, std::string("\x07\x00", 2), {13, 0, 15, 0}},
  };
  for (const auto& c : cases) {
    WAVEFORMATEX fmt{};
    fmt.wFormatTag = c.tag;
    fmt.nChannels = static_cast<uint16_t>(c.channels);
    fmt.nSamplesPerSec = 8000;
    fmt.wBitsPerSample = 4;
    // 4000 bytes/s at 8 kHz: each byte carries two 4-bit codes.
    fmt.nBlockAlign = 1;
    fmt.nAvgBytesPerSec = 4000;
    // Zero codes first keep the decoder at rest while the 1 ms fade-in passes.
    const size_t lead = 64;
    // lead zero bytes, then the case's bytes.
    Bytes data(lead + c.data.size(), 0);
    for (size_t i = 0; i < c.data.size(); ++i) data[lead + i] = static_cast<uint8_t>(c.data[i]);
    const Bytes file =
        test::RiffBuilder().Chunk("fmt ", test::FormatChunkBody(fmt)).Chunk("data", data).Build();
    const std::string name = dir.File("adpcm.wav");
    test::WriteFileBytes(name, file);
    TMMAudioFile f;
    f.SetFileName(name);
    ASSERT_NE(f.WaveFormat(), nullptr);
    // The source turns the 4-bit data into 16-bit PCM before anything leaves it.
    EXPECT_EQ(f.WaveFormat()->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.WaveFormat()->wBitsPerSample, 16);
    // The expected values in the cases are taken at this volume.
    f.SetVolume(16384);
    Puller p;
    p.SetInput(&f);
    p.NotifyOpened();
    p.NotifyStarted();
    // Compare past the envelope's first frame, which always starts from silence.
    const auto all = AsS16(p.PullAll(4096));
    const size_t skip = 2 * lead;  // two samples per byte
    ASSERT_GE(all.size(), skip + c.expected.size());
    // The lead must decode to exact silence, or the decoder did not start from rest.
    for (size_t i = 0; i < skip; ++i) ASSERT_EQ(all[i], 0) << i;
    std::vector<int16_t> got;
    for (size_t i = 0; i < c.expected.size(); ++i) got.push_back(all[skip + i]);
    EXPECT_EQ(got, c.expected) << "tag " << c.tag << " channels " << c.channels;
    p.NotifyClosed();
  }
}

TEST_F(AudioFileTest, FloatWaveIsConvertedAsPcmNotAsAdpcm) {
  const size_t frames = 4410;
  std::vector<float> samples(frames * 2);
  std::vector<int16_t> expected(frames * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    // Scaling by 32768 with rounding to nearest is the rule the output is held to, within one
    // step.
    expected[i] = static_cast<int16_t>(std::lround(samples[i] * 32768.0f));
  }
  Bytes data(samples.size() * 4);
  std::memcpy(data.data(), samples.data(), data.size());
  WAVEFORMATEX fmt{};
  // Tag 3 with 32 bits is float. The 4-bit cases above share tag 3, so the bit depth decides how
  // the data is read.
  fmt.wFormatTag = 0x0003;
  fmt.nChannels = 2;
  fmt.nSamplesPerSec = 44100;
  fmt.wBitsPerSample = 32;
  fmt.nBlockAlign = 8;
  fmt.nAvgBytesPerSec = 8 * 44100;
  const std::string name = dir.File("float.wav");
  test::WriteFileBytes(name, test::RiffBuilder().Chunk("fmt ", test::FormatChunkBody(fmt)).Chunk("data", data).Build());
  TMMAudioFile f;
  f.SetFileName(name);
  ASSERT_NE(f.WaveFormat(), nullptr);
  EXPECT_EQ(f.WaveFormat()->wBitsPerSample, 16);
  Puller p;
  p.SetInput(&f);
  p.NotifyOpened();
  p.NotifyStarted();
  const auto out = AsS16(p.PullAll(4096));
  // Plus the two samples of closing silence.
  ASSERT_EQ(out.size(), expected.size() + 2);
  // 200 samples are 100 stereo frames, past the 1 ms fade-in of about 44 frames at 44.1 kHz.
  for (size_t i = 200; i < expected.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1) << i;
  p.NotifyClosed();
}

TEST_F(AudioFileTest, AFormatNothingConvertsFailsWhenTheChainOpens) {
  WAVEFORMATEX fmt{};
  // A tag that no converter accepts.
  fmt.wFormatTag = 0x1234;
  fmt.nChannels = 2;
  fmt.nSamplesPerSec = 44100;
  fmt.wBitsPerSample = 16;
  fmt.nBlockAlign = 4;
  fmt.nAvgBytesPerSec = 4 * 44100;
  const std::string name = dir.File("odd.wav");
  test::WriteFileBytes(name, test::RiffBuilder().Chunk("fmt ", test::FormatChunkBody(fmt)).Chunk("data", Bytes(4000, 1)).Build());
  TMMAudioFile f;
  // SetFileName accepts the file; the failure only comes at Start.
  f.SetFileName(name);
  TMMTrigger trigger;
  test::CollectingSink sink;
  trigger.SetInput(&f);
  trigger.SetOutput(&sink);
  try {
    trigger.Start();
    FAIL() << "no error";
  } catch (const EMMConverterError& e) {
    EXPECT_STREQ(e.what(), "Unable to convert to destination format");
  }
  // A failed open leaves the trigger closed.
  EXPECT_FALSE(trigger.IsOpen());
}

TEST_F(AudioFileTest, ATriggerRunDeliversTheWholeFile) {
  auto pcm = test::SineSamples(440, 44100, 44100, 2, 0.5);
  TMMAudioFile f;
  f.SetFileName(WriteWave("run.wav", 2, pcm));
  TMMTrigger trigger;
  test::CollectingSink sink;
  trigger.SetInput(&f);
  trigger.SetOutput(&sink);
  trigger.SetBufferSize(8192);
  bool stopped = false;
  trigger.OnStop = [&](TMMDSPComponent*) {
    stopped = true;
    // Closing from OnStop ends the run inside the dispatcher loop, and stopped ends the wait
    // below.
    trigger.Close();
  };
  trigger.Start();
  // Runs the dispatcher until stopped is set or 10 seconds pass.
  ASSERT_TRUE(platform::RunLoopUntil([&] { return stopped; }, std::chrono::seconds(10)));
  // The trigger pushes the last buffer as it arrives, so no end silence follows.
  const auto got = AsS16(sink.Bytes());
  ASSERT_EQ(got.size(), pcm.size());
  for (size_t i = 200; i < pcm.size(); ++i) ASSERT_EQ(got[i], pcm[i]) << i;
}

// ---- WAVE files as common tools write them: WAVE_FORMAT_EXTENSIBLE, 24/32-bit,
// float, more than two channels -------------------------------------------------

// Runs sox quietly and waits for it. sox is part of the test set-up (scripts/setup
// installs it): without it the test fails, it is not skipped.
void Sox(const std::vector<std::string>& args) {
  // Only used in the failure messages.
  std::string line = "sox";
  for (const auto& a : args) line += " " + a;
  // No shell is involved, so each argument reaches sox as one word.
  const pid_t pid = fork();
  if (pid == 0) {
    // -V1 limits sox's messages to failures.
    std::vector<char*> argv = {const_cast<char*>("sox"), const_cast<char*>("-V1")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("sox", argv.data());
    // _exit keeps the child from running the test process's exit handlers or flushing its copied
    // stdio buffers; 127 marks a failed exec, checked below.
    _exit(127);
  }
  ASSERT_GT(pid, 0) << "fork failed";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A sox ended by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status)) << line;
  ASSERT_NE(WEXITSTATUS(status), 127) << "sox is missing: scripts/setup installs it";
  ASSERT_EQ(WEXITSTATUS(status), 0) << line;
}

// The bytes of a WAVE file's "data" chunk, found by walking its chunks.
Bytes DataChunk(const std::string& path) {
  const Bytes b = test::ReadFileBytes(path);
  // Starts after the 12-byte RIFF header; each chunk is a 4-byte id and a 4-byte size, then its
  // body.
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = test::GetLE32(b, at + 4);
    if (std::memcmp(b.data() + at, "data", 4) == 0)
      return Bytes(b.begin() + static_cast<long>(at + 8), b.begin() + static_cast<long>(std::min<size_t>(at + 8 + size, b.size())));
    // An odd-sized chunk is followed by one pad byte.
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in " << path;
  return {};
}

// The 22 bytes of a WAVE_FORMAT_EXTENSIBLE extension; guidTail changes the last byte of
// the subformat GUID.
Bytes ExtensionBytes(uint16_t subTag, int validBits, uint32_t mask, uint8_t guidTail = 0x71) {
  Bytes x;
  // 2 bytes of valid bits, 4 of channel mask, then the 16-byte GUID that starts with subTag: 22
  // bytes in all.
  test::PutLE16(x, static_cast<uint16_t>(validBits));
  test::PutLE32(x, mask);
  test::PutLE16(x, subTag);
  for (uint8_t v : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B}) x.push_back(v);
  // Any tail other than the default gives a GUID the reader does not recognise, as the
  // malformed-header test uses.
  x.push_back(guidTail);
  return x;
}

// A "fmt " body with tag 0xFFFE and the given extra bytes.
Bytes ExtensibleFmt(int bits, int channels, uint32_t rate, const Bytes& extra) {
  WAVEFORMATEX f{};
  f.wFormatTag = 0xFFFE;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  // Block align and byte rate follow from bits and channels. For example, 24 bits in stereo give 6
  // bytes per frame and 264600 bytes/s at 44.1 kHz.
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return test::FormatChunkBody(f, extra);
}

class SoxFileTest : public AudioFileTest {
protected:
  // A tone of 0.25 s at 48 kHz as sox writes it, full scale, one frequency per channel
  // (none a divisor of the rate, so no short cycle of the same values repeats), behind
  // 5 ms of exact silence (longer than the 1 ms fade-in of every run, so that every
  // sample the source delivers can be compared).
  std::string SoxTone(const std::string& name, const std::vector<std::string>& format, int channels) {
    const std::string path = dir.File(name + ".wav");
    // -R for repeatable output, -D for no dither, -n as the null input that synth fills.
    std::vector<std::string> args = {"-R", "-D", "-n"};
    args.insert(args.end(), format.begin(), format.end());
    args.insert(args.end(), {"-c", std::to_string(channels), "-r", "48000", path, "synth", "0.25"});
    for (int c = 0; c < channels; ++c) {
      args.push_back("sine");
      // 313.7, 431.0, 548.3 Hz and on, 117.3 Hz apart.
      args.push_back(std::to_string(313.7 + 117.3 * c));
    }
    // 5 ms of silence before the tone, none after.
    args.insert(args.end(), {"pad", "0.005", "0"});
    Sox(args);
    return path;
  }
  // sox's own conversion of a file to 16 bits, without dither.
  std::vector<int16_t> Sox16(const std::string& in) {
    const std::string out = in + ".sox16.wav";
    // Without dither, the reference has no added noise to differ by.
    Sox({"-D", in, "-b", "16", out});
    return AsS16(DataChunk(out));
  }
  // Every sample the source delivers for a file, without the closing silence; the
  // format that leaves it is checked to be 16-bit PCM of the given channels.
  std::vector<int16_t> Pull(TMMAudioFile& f, int channels) {
    EXPECT_NE(f.WaveFormat(), nullptr);
    // Returns early so that no pulls run with a null format.
    if (!f.WaveFormat()) return {};
    EXPECT_EQ(f.WaveFormat()->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.WaveFormat()->wBitsPerSample, 16);
    EXPECT_EQ(f.WaveFormat()->nChannels, channels);
    Puller p;
    p.SetInput(&f);
    p.NotifyOpened();
    p.NotifyStarted();
    Bytes all = p.PullAll(16384);
    p.NotifyStopped();
    p.NotifyClosed();
    EXPECT_GE(all.size(), 4u);
    // The closing silence is 4 bytes, two 16-bit samples.
    if (all.size() >= 4) all.resize(all.size() - 4);
    return AsS16(all);
  }
};

// Identical or one step apart, and rarely apart: sox rounds halves up where the source
// rounds them away from zero, so only exact halves below zero may differ. A source that
// truncates would differ in about every other sample.
void ExpectSameWithinOneStep(const std::vector<int16_t>& got, const std::vector<int16_t>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  size_t apart = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_LE(std::abs(int(got[i]) - int(expected[i])), 1) << "sample " << i;
    apart += got[i] != expected[i];
  }
  // 1 in 100 samples at most may differ.
  EXPECT_LE(apart, got.size() / 100) << apart << " of " << got.size() << " samples differ";
}

TEST_F(SoxFileTest, WhatSoxWritesBecomesTheSamplesOfSoxOwn16BitConversion) {
  struct Case {
    const char* name;
    std::vector<std::string> format;
    int channels;
  } cases[] = {
      {"pcm24_stereo", {"-b", "24"}, 2},
      {"pcm24_mono", {"-b", "24"}, 1},
      {"pcm24_tag1_stereo", {"-t", "wavpcm", "-b", "24"}, 2},
      {"pcm32_stereo", {"-b", "32", "-e", "signed-integer"}, 2},
      {"pcm32_mono", {"-b", "32", "-e", "signed-integer"}, 1},
      {"float32_stereo", {"-b", "32", "-e", "floating-point"}, 2},
      {"float32_mono", {"-b", "32", "-e", "floating-point"}, 1},
      {"float64_stereo", {"-b", "64", "-e", "floating-point"}, 2},
      {"float64_mono", {"-b", "64", "-e", "floating-point"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = SoxTone(c.name, c.format, c.channels);
    const std::vector<int16_t> expected = Sox16(in);
    // The 5 ms pad plus 0.25 s of tone is 0.255 s, and 0.255 × 48000 = 12240 frames per channel.
    ASSERT_EQ(expected.size(), 12240u * c.channels);  // 0.255 s at 48 kHz
    TMMAudioFile f;
    f.SetFileName(in);
    ExpectSameWithinOneStep(Pull(f, c.channels), expected);
  }
}

// sox writes float as tag 3 with at most two channels; the same samples behind an
// extensible header with the IEEE float subformat read the same.
TEST_F(SoxFileTest, ExtensibleFloatReadsLikeItsPlainTwin) {
  const std::string plain = SoxTone("float32", {"-b", "32", "-e", "floating-point"}, 2);
  const std::string ext = dir.File("float32_ext.wav");
  // The plain file's samples behind an extensible header with subformat tag 3 and speaker mask
  // 0x3.
  test::WriteFileBytes(ext, test::RiffBuilder()
                                .Chunk("fmt ", ExtensibleFmt(32, 2, 48000, ExtensionBytes(3, 32, 0x3)))
                                .Chunk("data", DataChunk(plain))
                                .Build());
  TMMAudioFile f;
  f.SetFileName(ext);
  // Judged against sox's conversion of the plain file.
  ExpectSameWithinOneStep(Pull(f, 2), Sox16(plain));
}

TEST_F(SoxFileTest, FiveOneIsDownmixedToStereoWithCentreAndSurroundsAtMinus3dBWithoutTheLfe) {
  const std::string in = SoxTone("pcm16_5.1", {"-b", "16"}, 6);
  const std::vector<int16_t> six = Sox16(in);
  ASSERT_EQ(six.size() % 6, 0u);
  // Full-scale tones: the sums go beyond full scale and saturate.
  const double h = 0.7071;
  std::vector<int16_t> expected;
  for (size_t i = 0; i < six.size(); i += 6) {
    // Index 3, the LFE, takes no part in the sums.
    const double fl = six[i], fr = six[i + 1], fc = six[i + 2], bl = six[i + 4], br = six[i + 5];
    for (double v : {fl + h * fc + h * bl, fr + h * fc + h * br})
      expected.push_back(static_cast<int16_t>(std::clamp(std::lround(v), -32768l, 32767l)));
  }
  TMMAudioFile f;
  f.SetFileName(in);
  int overflows = 0;
  f.OnPcmOverflow = [&](TMMDSPComponent* sender) {
    // The event names the file itself as sender.
    EXPECT_EQ(sender, &f);
    ++overflows;
  };
  const std::vector<int16_t> got = Pull(f, 2);
  ASSERT_EQ(got.size(), expected.size());
  size_t saturated = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_LE(std::abs(int(got[i]) - int(expected[i])), 1) << "sample " << i;
    saturated += expected[i] == 32767 || expected[i] == -32768;
  }
  ASSERT_GT(saturated, 0u) << "the fixture is meant to saturate";
  EXPECT_GT(f.SaturatedSamples(), 0u);
  EXPECT_GT(overflows, 0);
}

TEST_F(AudioFileTest, FloatBeyondFullScaleSaturatesAndIsReportedInsteadOfWrapping) {
  const size_t lead = 200;  // silence past the 1 ms fade-in
  const std::vector<double> loud = {0.5, -0.25, 1.5, -3.0, std::numeric_limits<double>::infinity(), -1e30};
  // Worked values: 0.5 × 32768 = 16384 and -0.25 × 32768 = -8192; 1.5, -3.0, +inf and -1e30 clamp
  // to the limits.
  const std::vector<int16_t> expected = {16384, -8192, 32767, -32768, 32767, -32768};
  // 2*lead samples, that is lead stereo frames of silence.
  std::vector<float> asFloat(2 * lead, 0.0f);
  std::vector<double> asDouble(2 * lead, 0.0);
  for (double v : loud) {
    asFloat.push_back(static_cast<float>(v));
    asDouble.push_back(v);
  }
  Bytes f32(asFloat.size() * 4), f64(asDouble.size() * 8);
  std::memcpy(f32.data(), asFloat.data(), f32.size());
  std::memcpy(f64.data(), asDouble.data(), f64.size());
  WAVEFORMATEX plain{};
  plain.wFormatTag = 0x0003;
  plain.nChannels = 2;
  plain.nSamplesPerSec = 44100;
  plain.wBitsPerSample = 32;
  plain.nBlockAlign = 8;
  plain.nAvgBytesPerSec = 8 * 44100;
  struct Case {
    const char* name;
    Bytes fmt, data;
    uint64_t saturated;
  } cases[] = {
      {"32-bit float, tag 3", test::FormatChunkBody(plain), f32, 4},
      {"64-bit float, extensible", ExtensibleFmt(64, 2, 44100, ExtensionBytes(3, 64, 0x3)), f64, 4},
      {"within full scale", test::FormatChunkBody(plain), Bytes(f32.begin(), f32.begin() + 8 * lead + 8), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.File("loud.wav");
    test::WriteFileBytes(name, test::RiffBuilder().Chunk("fmt ", c.fmt).Chunk("data", c.data).Build());
    TMMAudioFile f;
    f.SetFileName(name);
    int overflows = 0;
    f.OnPcmOverflow = [&](TMMDSPComponent*) { ++overflows; };
    Puller p;
    p.SetInput(&f);
    p.NotifyOpened();
    p.NotifyStarted();
    const auto out = AsS16(p.PullAll(4096));
    // Only the extensible body is longer than 18 bytes, and it selects 8-byte samples. After the
    // lead, the full cases hold 6 values and the third holds 2.
    const size_t values = c.data.size() / (c.fmt.size() > 18 ? 8 : 4) - 2 * lead;
    ASSERT_EQ(out.size(), 2 * lead + values + 2);  // and the end silence
    const std::vector<int16_t> got(out.begin() + 2 * lead, out.begin() + static_cast<long>(2 * lead + values));
    EXPECT_EQ(got, std::vector<int16_t>(expected.begin(), expected.begin() + static_cast<long>(values)));
    // Each clamped value counts once: 4 of the 6 in the full cases.
    EXPECT_EQ(f.SaturatedSamples(), c.saturated);
    // The overflow event fires exactly when something saturated.
    EXPECT_EQ(overflows > 0, c.saturated > 0);
    p.NotifyClosed();
  }
}

// A malformed extensible header parses as a WAVE file but is an unusable format: the
// chain fails to open with the error every unusable format gives.
TEST_F(AudioFileTest, MalformedExtensibleHeadersFailWithTheErrorOfAnUnusableFormat) {
  // A valid 24-bit PCM extension that each case cuts or alters.
  const Bytes good = ExtensionBytes(1, 24, 0x3);
  struct Case {
    const char* name;
    Bytes fmt;
  } cases[] = {
      {"cbSize too small for the extension", ExtensibleFmt(24, 2, 44100, Bytes(good.begin(), good.begin() + 10))},
      {"extension cut short by the chunk", [&] {
         Bytes b = ExtensibleFmt(24, 2, 44100, good);
         b.resize(18 + 12);  // cbSize still says 22
         return b;
       }()},
      {"unknown subformat GUID", ExtensibleFmt(24, 2, 44100, ExtensionBytes(1, 24, 0x3, 0x72))},
      {"A-law subformat", ExtensibleFmt(8, 2, 44100, ExtensionBytes(6, 8, 0x3))},
      {"valid bits above the container", ExtensibleFmt(24, 2, 44100, ExtensionBytes(1, 32, 0x3))},
      {"mask of two speakers for six channels", ExtensibleFmt(16, 6, 44100, ExtensionBytes(1, 16, 0x3))},
      {"container of 20 bits", ExtensibleFmt(20, 2, 44100, ExtensionBytes(1, 20, 0x3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.File("bad.wav");
    test::WriteFileBytes(name, test::RiffBuilder().Chunk("fmt ", c.fmt).Chunk("data", test::PatternBytes(6000, 3)).Build());
    TMMAudioFile f;
    // Parsing succeeds and the type is still WAVE; only opening the chain fails.
    ASSERT_NO_THROW(f.SetFileName(name));
    ASSERT_EQ(f.FileType(), ftWave);
    TMMTrigger trigger;
    test::CollectingSink sink;
    trigger.SetInput(&f);
    trigger.SetOutput(&sink);
    try {
      trigger.Start();
      ADD_FAILURE() << "no error";
    } catch (const EMMConverterError& e) {
      EXPECT_STREQ(e.what(), "Unable to convert to destination format");
    }
    EXPECT_FALSE(trigger.IsOpen());
  }
}

TEST(AudioFileRegistry, ProbesMpegBeforeWaveAndJoinsTheFilters) {
  const auto classes = RegisteredFileClasses();
  ASSERT_GE(classes.size(), 2u);
  // MPEG is probed first, so a RIFF-wrapped MPEG file is claimed before the WAVE reader sees it.
  EXPECT_EQ(classes.front().fileClass->FileTypeOf(), ftMpeg);
  EXPECT_EQ(classes.back().fileClass->FileTypeOf(), ftWave);
  const std::string all = AudioFileFilter(true);
  // rfind at position 0 checks the prefix.
  EXPECT_EQ(all.rfind("All Audio Files (*.mp2;*.mp3;*.atx;", 0), 0u) << all;
  EXPECT_NE(all.find("|Wave Files(*.wav)|*.wav"), std::string::npos);
  // false leaves out the combined "All Audio Files" entry.
  EXPECT_EQ(AudioFileFilter(false).find("All Audio Files"), std::string::npos);
}

}  // namespace
}  // namespace kelvara
