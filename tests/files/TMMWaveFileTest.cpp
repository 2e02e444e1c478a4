/*
 * Tests TMMWaveFile in three roles. As a source it is pulled with BufferLoad; as a sink it is
 * pushed with BufferReady or pulls from a memory input; and it ends an offline chain driven by
 * TMMTrigger. Small helpers build driver-style buffer blocks and pull a source dry, and WaveData
 * reads a written file back through the WaveIO functions. Stop cases and the offline disk-full
 * test steer failures through global platform hooks for free space and writes; each test clears
 * these hooks before its checks, so later tests see normal I/O. One test forks a child under a
 * file size limit and checks the file it leaves behind.
 */
#include "files/TMMWaveFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "dsp/FFTFilter.h"
#include "dsp/TMMEQFilter.h"
#include "dsp/TMMEqualizer.h"
#include "platform/Dispatcher.h"
#include "platform/MMIO.h"
#include "support/ChainFixtures.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::TempDir;

// One driver-style buffer block: header, then the samples.
struct Block {
  // The header sits at the front of mem and lpData points just after it, so h stays valid only
  // while mem is not reallocated.
  explicit Block(uint32_t size) : mem(kChainHeaderSize + size) {
    h = reinterpret_cast<ChainBufferHeader*>(mem.data());
    h->lpData = reinterpret_cast<char*>(mem.data() + kChainHeaderSize);
    h->dwBufferLength = size;
  }
  // Prepares a pull: capacity, nothing recorded.
  ChainBufferHeader* Pull(uint32_t size) {
    // Sets the capacity for a pull and clears the recorded count; loop fields are left as they
    // are.
    h->dwBufferLength = size;
    h->dwBytesRecorded = 0;
    return h;
  }
  ChainBufferHeader* Push(const Bytes& data) {
    // The caller must keep data within the block's capacity, because nothing here checks the size.
    std::memcpy(h->lpData, data.data(), data.size());
    h->dwBytesRecorded = static_cast<uint32_t>(data.size());
    return h;
  }
  Bytes Data() const { return Bytes(h->lpData, h->lpData + h->dwBytesRecorded); }
  std::vector<uint8_t> mem;
  ChainBufferHeader* h;
};

// Runs f and returns the text of any EMMError it raises, or "(no error)" when it returns normally.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const EMMError& e) {
    return e.what();
  }
  return "(no error)";
}

// Pulls the source dry; returns the bytes and the number of pulls.
Bytes PullAll(TMMWaveFile& src, uint32_t size, int* pulls = nullptr, std::vector<int32_t>* looped = nullptr) {
  Block b(size);
  Bytes out;
  // At most 10000 pulls, so a source that never ends cannot hang the test.
  for (int i = 0; i < 10000; ++i) {
    bool more = false;
    src.BufferLoad(b.Pull(size), more);
    Bytes d = b.Data();
    out.insert(out.end(), d.begin(), d.end());
    if (pulls) ++*pulls;
    if (looped) looped->push_back(b.h->loopedHere);
    // The wrap mark is cleared after each pull, so each entry in looped describes one buffer only.
    b.h->loopedHere = 0;
    if (!more) break;
  }
  return out;
}

// The samples of a WAVE file; {'?'} when it does not parse.
Bytes WaveData(const std::string& path) {
  PWaveIOInfo info = nullptr;
  // Any failure to open, to reach the data or to read it all yields the single byte '?', which no
  // real data comparison matches.
  if (WaveIOOpen(path, platform::mmioFOURCC('W', 'A', 'V', 'E'), WIOF_OPEN_FILE, &info) != 0) return {'?'};
  TWaveIOInfoPtr hold(info);
  Bytes out(info->dwDataBytes);
  if (!out.empty() && (WaveIOOpenData(info) != 0 || WaveIORead(info, out.data(), static_cast<int64_t>(out.size())) !=
                                                         static_cast<int64_t>(out.size())))
    return {'?'};
  return out;
}

struct SourceFixture {
  TempDir dir;
  std::string path = dir.File("src.wav");
  Bytes data;
  TMMWaveFile src;
  // The default is 10000 bytes of 16-bit stereo at 8000 Hz, which is 2500 frames.
  explicit SourceFixture(int bits = 16, size_t bytes = 10000) : SourceFixture(bits, test::PatternBytes(bytes, 5)) {}
  SourceFixture(int bits, Bytes d) : data(std::move(d)) {
    test::WritePcmWaveFile(path, bits, 2, 8000, data);
    src.SetFileName(path);
  }
  void OpenAndStart() {
    src.NotifyOpened();
    src.NotifyStarted();
  }
};

TEST(TMMWaveFileTest, AsASourceItDeliversTheFileThenNoMoreBuffers) {
  SourceFixture s;
  std::vector<std::string> events;
  s.src.OnOpen = [&](TMMDSPComponent*) { events.push_back("open"); };
  s.src.OnClose = [&](TMMDSPComponent*) { events.push_back("close"); };
  s.OpenAndStart();
  EXPECT_TRUE(s.src.FileOpened());
  int pulls = 0;
  EXPECT_EQ(PullAll(s.src, 4096, &pulls), s.data);
  // 10000 bytes in 4096-byte pulls: 4096 + 4096 + 1808, so three pulls.
  EXPECT_EQ(pulls, 3);
  EXPECT_EQ(s.src.GetPosition(), 2500);
  s.src.NotifyStopped();
  s.src.NotifyClosed();
  EXPECT_EQ(events, (std::vector<std::string>{"open", "close"}));
  EXPECT_FALSE(s.src.Wave().IsOpen());
}

TEST(TMMWaveFileTest, ASourceStartsAtThePositionItHadWhenOpened) {
  SourceFixture s;
  // 250 ms at 8000 Hz is 2000 frames, which is 8000 bytes to skip.
  s.src.SetPositionMs(250);  // 2000 frames of 2500
  s.OpenAndStart();
  EXPECT_EQ(PullAll(s.src, 4096), Bytes(s.data.begin() + 8000, s.data.end()));
  s.src.NotifyStopped();
  s.src.NotifyStarted();
  // The restart reads again from the opening position, so only the last 2000 bytes come again.
  EXPECT_EQ(PullAll(s.src, 4096).size(), 2000u) << "a restart goes back to the opening position";
}

TEST(TMMWaveFileTest, ASourceAtTheEndOfAShortenedFileDeliversFourBytesOfSilenceAndNoMore) {
  SourceFixture s;
  // Leaves the 44-byte header and 4096 data bytes while the header still claims 10000, so the file
  // ends early.
  std::filesystem::resize_file(s.path, 44 + 4096);
  s.OpenAndStart();
  Block b(4096);
  bool more = false;
  s.src.BufferLoad(b.Pull(4096), more);
  EXPECT_EQ(b.h->dwBytesRecorded, 4096u);
  EXPECT_TRUE(more);
  s.src.BufferLoad(b.Pull(4096), more = false);
  // At the early end, the pull gives four zero bytes and reports no more buffers.
  EXPECT_EQ(b.Data(), Bytes(4, 0));
  EXPECT_FALSE(more);
}

TEST(TMMWaveFileTest, ADisabledOrStoppedSourceWithDataDeliversSilenceForEver) {
  for (int bits : {8, 16}) {
    SourceFixture s(bits);
    // Unsigned 8-bit samples are silent at 128, and signed 16-bit samples at 0.
    const uint8_t silence = bits == 8 ? 128 : 0;
    EXPECT_EQ(s.src.SilenceByte(), silence);
    s.src.NotifyOpened();  // opened, not started
    Block b(64);
    for (int i = 0; i < 3; ++i) {
      bool more = false;
      // The buffer is prefilled with a non-silent pattern, so each pull must write the silence
      // itself.
      std::memset(b.h->lpData, 0x5A, 64);
      s.src.BufferLoad(b.Pull(64), more);
      EXPECT_TRUE(more);
      EXPECT_EQ(b.Data(), Bytes(64, silence)) << bits;
    }
    s.src.NotifyStarted();
    s.src.SetEnabled(false);
    bool more = false;
    s.src.BufferLoad(b.Pull(64), more);
    EXPECT_TRUE(more);
    EXPECT_EQ(b.Data(), Bytes(64, silence));
    // While disabled, the file position does not move.
    EXPECT_EQ(s.src.GetPosition(), 0) << "nothing was read";
  }
}

TEST(TMMWaveFileTest, ASourceWithoutSamplesStaysClosedAndDeliversNothing) {
  TempDir dir;
  ASSERT_TRUE(test::WritePcmWaveFile(dir.File("e.wav"), 16, 2, 8000, {}));
  TMMWaveFile src;
  src.SetFileName(dir.File("e.wav"));
  EXPECT_TRUE(src.IsEmpty());
  src.NotifyOpened();
  src.NotifyStarted();
  EXPECT_FALSE(src.FileOpened());
  Block b(64);
  bool more = false;
  src.BufferLoad(b.Pull(64), more);
  EXPECT_EQ(b.h->dwBytesRecorded, 0u);
  EXPECT_FALSE(more);
}

TEST(TMMWaveFileTest, ALoopingSourcePlaysLoopCountPlusOneTimesAndMarksTheWrap) {
  // A 4000-byte file with 4096-byte pulls: each pull stops at the end of the file instead of
  // wrapping inside a buffer.
  SourceFixture s(16, 4000);
  int loops = 0;
  s.src.OnLooping = [&](TMMDSPComponent*) { ++loops; };
  s.OpenAndStart();
  Block b(4096);
  b.h->loopEnabled = -1;
  b.h->loopCount = 2;
  b.h->loopsLeft = 2;
  Bytes out;
  std::vector<int32_t> marks;
  for (int i = 0; i < 20; ++i) {
    bool more = false;
    s.src.BufferLoad(b.Pull(4096), more);
    Bytes d = b.Data();
    out.insert(out.end(), d.begin(), d.end());
    marks.push_back(b.h->loopedHere);
    b.h->loopedHere = 0;
    if (!more) break;
  }
  EXPECT_EQ(loops, 2);
  EXPECT_EQ(out.size(), 3 * s.data.size());
  // Three pulls of 4000 bytes each; the first two mark a wrap, and the last one ends the run.
  EXPECT_EQ(marks, (std::vector<int32_t>{-1, -1, 0}));
}

// ---- as a sink -----------------------------------------------------------------

struct SinkFixture {
  TempDir dir;
  std::string path = dir.File("out.wav");
  test::MemorySource input;
  TMMWaveFile sink;
  // The sink's format is taken from the memory input, which defaults to 16-bit stereo at 8000 Hz.
  WAVEFORMATEX format = MakePcmFormat(16, 2, 8000);
  explicit SinkFixture(const WAVEFORMATEX* f = nullptr) {
    if (f) format = *f;
    input.SetWaveFormat(&format);
    // The file need not exist beforehand, so the sink may create it.
    sink.Wave().SetFileMustExist(false);
    sink.SetFileName(path);
    sink.SetInput(&input);
  }
  void OpenAndStart() {
    sink.NotifyOpened();
    sink.NotifyStarted();
  }
  Bytes FileData() const { return WaveData(path); }
};

TEST(TMMWaveFileTest, ASinkCreatesTheNamedFileAndAppendsEveryBuffer) {
  SinkFixture s;
  std::vector<std::string> events;
  s.sink.OnOpen = [&](TMMDSPComponent*) { events.push_back("open"); };
  s.sink.OnClose = [&](TMMDSPComponent*) { events.push_back("close"); };
  test::CollectingSink after;
  s.sink.SetOutput(&after);
  s.OpenAndStart();
  EXPECT_TRUE(std::filesystem::exists(s.path));
  Block b(1000);
  Bytes all;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    Bytes d = test::PatternBytes(1000, seed);
    s.sink.BufferReady(b.Push(d));
    all.insert(all.end(), d.begin(), d.end());
  }
  // The sink forwards each buffer unchanged to its output while writing it.
  EXPECT_EQ(after.Bytes(), all) << "buffers pass on unchanged";
  s.sink.NotifyStopped();
  s.sink.NotifyClosed();
  EXPECT_EQ(events, (std::vector<std::string>{"open", "close"}));
  EXPECT_EQ(s.FileData(), all);
}

TEST(TMMWaveFileTest, ASinkThatReceivesNothingLeavesAValidFileWithFourBytesOfSilence) {
  for (int bits : {16, 8}) {
    WAVEFORMATEX f = MakePcmFormat(bits, 1, 8000);
    SinkFixture s(&f);
    s.OpenAndStart();
    s.sink.NotifyStopped();
    s.sink.NotifyClosed();
    // A recording with no data still leaves four bytes of silence in the file: 128 for 8-bit
    // samples, 0 for 16-bit.
    EXPECT_EQ(s.FileData(), Bytes(4, bits == 8 ? 128 : 0)) << bits;
  }
}

TEST(TMMWaveFileTest, ASinkPulledThroughWritesWhatItsInputDelivers) {
  SinkFixture s;
  const Bytes data = test::PatternBytes(3000, 9);
  s.input.SetData(data);
  s.OpenAndStart();
  Block b(1024);
  bool more = true;
  // Pulls until the sink reports no more buffers; each pull reads from the input and writes what
  // it got.
  while (more) {
    more = false;
    s.sink.BufferLoad(b.Pull(1024), more);
  }
  s.sink.NotifyClosed();
  EXPECT_EQ(s.FileData(), data);
}

TEST(TMMWaveFileTest, WithoutOverwriteASinkContinuesInTheExistingFileAtItsPosition) {
  SinkFixture s;
  const Bytes first = test::PatternBytes(800, 1);
  ASSERT_TRUE(test::WritePcmWaveFile(s.path, 16, 2, 8000, first));
  s.sink.SetFileName(s.path);
  s.sink.SetOverwriteExisting(false);
  // Position 100 is in frames; at 4 bytes a frame, writing starts at byte 400, so the first 400
  // bytes are kept.
  s.sink.SetPosition(100);  // samples: the middle
  s.OpenAndStart();
  Block b(1000);
  const Bytes more = test::PatternBytes(1000, 2);
  s.sink.BufferReady(b.Push(more));
  s.sink.NotifyClosed();
  Bytes expect(first.begin(), first.begin() + 400);
  expect.insert(expect.end(), more.begin(), more.end());
  EXPECT_EQ(s.FileData(), expect);
}

TEST(TMMWaveFileTest, WithoutOverwriteAnExistingFileOfAnotherFormatIsRefused) {
  SinkFixture s;
  ASSERT_TRUE(test::WritePcmWaveFile(s.path, 8, 1, 8000, Bytes(100, 128)));
  s.sink.SetFileName(s.path);
  s.sink.SetOverwriteExisting(false);
  s.sink.SetInput(&s.input);
  // The existing 8-bit mono file does not match the 16-bit stereo input, so opening raises and
  // leaves the 144-byte file untouched.
  EXPECT_EQ(Message([&] { s.sink.NotifyOpened(); }), "Unable to open wave file");
  EXPECT_EQ(test::ReadFileBytes(s.path).size(), 44u + 100u) << "the file is untouched";
}

// The three reasons that end a recording: each finishes the file with what was
// written and raises a clear error.
struct StopCase {
  const char* name;
  std::function<void(SinkFixture&)> arm;
  const char* message;
};

class TMMWaveFileStopTest : public ::testing::TestWithParam<StopCase> {};

// One good buffer is written, then the case arms its failure. Pushing is then repeated until a
// push raises, at most 50 times.
TEST_P(TMMWaveFileStopTest, ASinkThatCannotGoOnFinishesTheFileAndReportsWhy) {
  SinkFixture s;
  test::CollectingSink after;
  s.sink.SetOutput(&after);
  int closes = 0;
  s.sink.OnClose = [&](TMMDSPComponent*) { ++closes; };
  s.OpenAndStart();
  Block b(4000);
  const Bytes good = test::PatternBytes(4000, 1);
  s.sink.BufferReady(b.Push(good));
  GetParam().arm(s);
  const Bytes next = test::PatternBytes(4000, 2);
  std::string error;
  try {
    for (int i = 0; i < 50 && error.empty(); ++i) s.sink.BufferReady(b.Push(next));
  } catch (const EMMWaveError& e) {
    error = e.what();
  }
  // Hooks are cleared before any assertion, so a failing check cannot leave them set for later
  // tests.
  platform::SetFreeSpaceHook(nullptr);
  platform::SetWriteFailureHook(nullptr);
  EXPECT_EQ(error, GetParam().message);
  EXPECT_EQ(s.sink.LastError(), GetParam().message);
  // The stop closes the sink once; the later NotifyClosed does not fire OnClose again.
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(s.sink.FileOpened());
  EXPECT_FALSE(s.sink.Wave().IsOpen());
  s.sink.BufferReady(b.Push(next));  // later buffers only pass on
  // After the stop, buffers are only passed on, with the full 4000 bytes.
  EXPECT_EQ(after.Pushes().back(), 4000u);
  s.sink.NotifyClosed();
  EXPECT_EQ(closes, 1);
  // A valid file that starts with what was written (the size-limit case is a sparse
  // 4 GiB file, so only its head is read).
  PWaveIOInfo info = nullptr;
  ASSERT_EQ(WaveIOOpen(s.path, platform::mmioFOURCC('W', 'A', 'V', 'E'), WIOF_OPEN_FILE, &info), 0);
  TWaveIOInfoPtr hold(info);
  EXPECT_GE(info->dwDataBytes, 4000u);
  // The kept data length stays a whole number of 4-byte frames.
  EXPECT_EQ(info->dwDataBytes % 4, 0u);
  EXPECT_EQ(static_cast<int64_t>(info->dwFileSize), static_cast<int64_t>(std::filesystem::file_size(s.path)));
  ASSERT_EQ(WaveIOOpenData(info), 0);
  Bytes head(4000);
  ASSERT_EQ(WaveIORead(info, head.data(), 4000), 4000);
  EXPECT_EQ(head, good) << "what was written is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, TMMWaveFileStopTest,
    ::testing::Values(
        StopCase{"TooLittleFreeSpace",
                 [](SinkFixture&) {
                   // IOBufferSize + buffer + 10240, less one byte.
                   platform::SetFreeSpaceHook([](const std::string&, uint64_t& b) {
                     // With every free-space query reporting this value, the very next 4000-byte
                     // buffer is refused.
                     b = 32768 + 4000 + 10240 - 1;
                     return true;
                   });
                 },
                 msg::WaveDiskFull},
        StopCase{"FreeSpaceQueryFails",
                 [](SinkFixture&) { platform::SetFreeSpaceHook([](const std::string&, uint64_t&) { return false; }); },
                 msg::WaveDiskFull},
        StopCase{"DiskFullOnWrite",
                 [](SinkFixture& s) {
                   // What was handed to the system before the disk filled up.
                   platform::mmioFlush(s.sink.Wave().Descriptor()->hmmio);
                   const std::string p = s.path;
                   platform::SetWriteFailureHook(
                       [p](const std::string& n, int64_t, int64_t) { return n == p ? ENOSPC : 0; });
                 },
                 msg::WaveDiskFull},
        StopCase{"IOErrorOnWrite",
                 [](SinkFixture& s) {
                   // What was handed to the system before the disk filled up.
                   platform::mmioFlush(s.sink.Wave().Descriptor()->hmmio);
                   const std::string p = s.path;
                   platform::SetWriteFailureHook([p](const std::string& n, int64_t, int64_t) { return n == p ? EIO : 0; });
                 },
                 msg::WaveWriteFailed},
        StopCase{"FourGigabyteLimit",
                 [](SinkFixture& s) {
                   // Fake the position: a sparse jump to just below the limit, in
                   // whole buffers from the data start.
                   PWaveIOInfo d = s.sink.Wave().Descriptor();
                   // Places the position a whole number of 4000-byte buffers after the 44-byte
                   // header. It leaves between 10000 and 13999 bytes below the 32-bit size limit,
                   // so a few more buffers reach that limit.
                   const int64_t pos = 44 + (0xFFFFFFFFLL - 44 - 10000) / 4000 * 4000;
                   platform::mmioSeek(d->hmmio, pos, SEEK_SET);
                 },
                 msg::WaveSizeLimit}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TMMWaveFileTest, ARecordingChildOverItsFileSizeLimitEndsWithAValidFile) {
  TempDir dir;
  const std::string path = dir.File("limited.wav");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child records into a file under a 100000-byte file size limit.
    struct rlimit rl {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &rl);
    test::MemorySource input;
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 8000);
    input.SetWaveFormat(&f);
    TMMWaveFile sink;
    sink.Wave().SetFileMustExist(false);
    sink.SetFileName(path);
    sink.SetInput(&input);
    sink.NotifyOpened();
    sink.NotifyStarted();
    Block b(4000);
    const Bytes data = test::PatternBytes(4000, 3);
    try {
      for (int i = 0; i < 100; ++i) sink.BufferReady(b.Push(data));
    } catch (const EMMWaveError& e) {
      // Exits with 0 only for the write-failed message with "File too large" in its detail. Any
      // other error exits with 6, and no error exits with 7. _exit skips the parent's test
      // teardown in the child.
      _exit(std::string(e.what()) == msg::WaveWriteFailed && e.Detail().find("File too large") != std::string::npos ? 0 : 6);
    }
    _exit(7);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A normal exit shows that exceeding the limit came back as a write error and did not kill the
  // child with SIGXFSZ.
  ASSERT_TRUE(WIFEXITED(status)) << "not killed by SIGXFSZ";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  PWaveIOInfo info = nullptr;
  ASSERT_EQ(WaveIOOpen(path, platform::mmioFOURCC('W', 'A', 'V', 'E'), WIOF_OPEN_FILE, &info), 0);
  TWaveIOInfoPtr hold(info);
  EXPECT_GT(info->dwDataBytes, 80000u);
  EXPECT_LE(info->dwFileSize, 100000u);
  const Bytes file = test::ReadFileBytes(path);
  // The RIFF size at offset 4 must equal the file size less 8, and the data size at offset 40 must
  // match the parsed header.
  EXPECT_EQ(test::GetLE32(file, 4), file.size() - 8);
  EXPECT_EQ(test::GetLE32(file, 40), info->dwDataBytes);
}

// ---- changes and the file-class interface -----------------------------------------

TEST(TMMWaveFileTest, NamingAFileFiresChangeEventsAndPassesTheFormatDownstream) {
  SourceFixture s;
  TMMDSPComponent out;
  s.src.SetOutput(&out);
  std::vector<std::string> events;
  s.src.OnChange = [&](TMMDSPComponent*) { events.push_back("change:" + std::to_string(out.WaveFormat() != nullptr)); };
  s.src.OnChanged = [&](TMMDSPComponent*) { events.push_back("changed:" + std::to_string(out.WaveFormat() != nullptr)); };
  // Clearing the name first gives the downstream component no format. The events then show a
  // change with the format present and a changed with it gone.
  s.src.SetFileName("");
  EXPECT_EQ(out.WaveFormat(), nullptr);
  s.src.SetFileName(s.path);
  // The second SetFileName fires change before the format reaches out and changed after it.
  EXPECT_EQ(events, (std::vector<std::string>{"change:1", "changed:0", "change:0", "changed:1"}));
  ASSERT_NE(out.WaveFormat(), nullptr);
  EXPECT_EQ(out.WaveFormat()->nSamplesPerSec, 8000u);
  EXPECT_EQ(s.src.BlockAlign(), 4);
  EXPECT_EQ(s.src.GetSampleRate(), 8000);
  EXPECT_EQ(s.src.GetChannels(), 2);
  EXPECT_EQ(s.src.GetBitRate(), 0);
  // 2500 frames at 8000 Hz are 312.5 ms, which rounds to 313.
  EXPECT_EQ(s.src.TimeLength(), 313) << "2500 frames at 8000 Hz";
}

TEST(TMMWaveFileTest, TheClassRecordDescribesWaveFiles) {
  const TMMFileClass& c = TMMWaveFile::Class();
  EXPECT_STREQ(c.ClassName, "TMMWaveFile");
  EXPECT_EQ(c.FileTypeOf(), ftWave);
  EXPECT_EQ(c.FileExtensions(), "*.wav");
  EXPECT_EQ(c.FileFilter(), "Wave Files(*.wav)|*.wav");
  auto e = c.Create();
  ASSERT_NE(dynamic_cast<TMMWaveFile*>(e.get()), nullptr);
  EXPECT_TRUE(e->GetEnabled());

  TempDir dir;
  const Bytes wave = test::MakePcmWave(16, 2, 44100, Bytes(400, 0));
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.wav", true}, {"A.WAV", true}, {"noext", true}, {"a.mp3", false}, {"text.wav", false}, {"missing.wav", false}};
  for (const auto& [leaf, accept] : cases) {
    // text.wav holds only two bytes, and missing.wav is never written, so both are refused.
    if (leaf == "text.wav") test::WriteFileBytes(dir.File(leaf), Bytes{'h', 'i'});
    else if (leaf != "missing.wav") test::WriteFileBytes(dir.File(leaf), wave);
    EXPECT_EQ(c.CanLoad(dir.File(leaf)), accept) << leaf;
  }
  TMMFileInfo info;
  ASSERT_TRUE(c.GetFileInfo(dir.File("a.wav"), info));
  EXPECT_EQ(info.fileType, ftWave);
  EXPECT_EQ(info.sampleRate, 44100u);
  EXPECT_EQ(info.channels, 2);
  // 400 bytes of 16-bit stereo are 100 frames, which at 44100 Hz are about 2.27 ms and report as
  // 2.
  EXPECT_EQ(info.lengthMs, 2) << "100 frames at 44100 Hz";
  EXPECT_FALSE(c.GetFileInfo(dir.File("text.wav"), info));
}

// ---- offline through the trigger -----------------------------------------------------

// source file -> trigger [-> middle] -> sink file, 16-bit stereo at 8000 Hz.
struct OfflineChain {
  SourceFixture s;
  TMMTrigger trigger;
  TMMWaveFile sink;
  std::string out;
  // Atomic because OnStop sets it and the test reads it.
  std::atomic<bool> stopped{false};
  OfflineChain(size_t bytes, const char* leaf, TMMDSPComponent* middle = nullptr)
      : OfflineChain(test::PatternBytes(bytes, 5), leaf, middle) {}
  OfflineChain(Bytes data, const char* leaf, TMMDSPComponent* middle = nullptr)
      : s(16, std::move(data)), out(s.dir.File(leaf)) {
    sink.Wave().SetFileMustExist(false);
    sink.SetFileName(out);
    trigger.SetInput(&s.src);
    // With a middle component, the chain runs source → trigger → middle → sink; otherwise the
    // trigger feeds the sink directly.
    trigger.SetOutput(middle ? middle : &sink);
    if (middle) middle->SetOutput(&sink);
    trigger.OnStop = [this](TMMDSPComponent*) {
      stopped = true;
      trigger.Close();  // as the tools do: close on stop, which closes the sink
    };
  }
  bool RunToClose() {
    trigger.Start();
    // Starts the trigger and runs the main loop until it closes, giving up after 20 seconds;
    // returns whether it closed in time.
    return platform::RunLoopUntil([&] { return !trigger.IsOpen(); }, 20s);
  }
};


TEST(TMMWaveFileTest, AFileCopiedOfflineThroughATriggerArrivesByteForByteWithOpenAndCloseOnTheMainThread) {
  // Three seconds of 16-bit stereo at 8000 Hz plus 12 bytes, so the data does not end on a whole
  // second.
  OfflineChain c(4 * 8000 * 3 + 12, "copy.wav");
  std::vector<bool> onMain;
  c.sink.OnOpen = [&](TMMDSPComponent*) { onMain.push_back(platform::IsMainThread()); };
  c.sink.OnClose = [&](TMMDSPComponent*) { onMain.push_back(platform::IsMainThread()); };
  ASSERT_TRUE(c.RunToClose());
  EXPECT_TRUE(c.stopped);
  // The sink's open and close events both run on the main thread.
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
  EXPECT_EQ(WaveData(c.out), c.s.data);
}

TEST(TMMWaveFileTest, ADiskFullDuringAnOfflineRunStopsTheTriggerWithTheReason) {
  OfflineChain c(4 * 8000 * 3, "full.wav");
  c.trigger.SetBufferSize(4096);
  const std::string out = c.out;
  // Every write to the output file that would end past byte 50000 fails as a full disk.
  platform::SetWriteFailureHook([out](const std::string& n, int64_t off, int64_t cnt) {
    return n == out && off + cnt > 50000 ? ENOSPC : 0;
  });
  std::atomic<int> errors{0};
  c.trigger.OnError = [&](TMMDSPComponent*) { ++errors; };
  test::MessageBoxCapture boxes;
  const bool closed = c.RunToClose();
  platform::SetWriteFailureHook(nullptr);
  ASSERT_TRUE(closed);
  EXPECT_EQ(errors.load(), 1);
  EXPECT_EQ(c.sink.LastError(), msg::WaveDiskFull);
  const auto texts = boxes.Texts();
  ASSERT_FALSE(texts.empty());
  // The first message box shown carries the disk-full text.
  EXPECT_NE(texts.front().find(msg::WaveDiskFull), std::string::npos) << texts.front();
  const Bytes got = WaveData(out);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LE(std::filesystem::file_size(out), 50000u);
  // The file holds a prefix of the source: the samples written before the failure.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), c.s.data.begin())) << "the samples that reached the disk";
}

TEST(TMMWaveFileTest, AFileRunOfflineThroughTheEqualizerMatchesADirectFFTFilterOfTheSameData) {
  // Two tones, one in a cut band and one in a boosted band, 2.5 s of 16-bit stereo.
  std::vector<int16_t> a = test::SineSamples(300, 8000, 20000, 2, 0.3);
  // At 8000 Hz, the 300 Hz tone lies in the cut band and the 2000 Hz tone in the boosted band.
  const std::vector<int16_t> b = test::SineSamples(2000, 8000, 20000, 2, 0.2);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int16_t>(a[i] + b[i]);
  const Bytes data = test::SamplesToBytes16(a);
  TMMEqualizer eq;
  eq.Filters().Add(std::make_unique<TMMEQFilter>(200.0f, 800.0f, -12.0f));
  eq.Filters().Add(std::make_unique<TMMEQFilter>(1500.0f, 3000.0f, 6.0f));
  OfflineChain c(data, "eq.wav", &eq);
  ASSERT_TRUE(c.RunToClose());
  EXPECT_TRUE(c.stopped);

  // The same data through an engine of the same design, in the trigger's buffers.
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 8000);
  TFFTFilter* ref = CreateFFTFilter(&f, eq.FFTLength(), eq.QueueSize());
  ASSERT_NE(ref, nullptr);
  SetFFTFilterWindow(ref, eq.Window());
  // The full band from 0 to 4000 Hz at 0 dB is set first, then the equalizer's two bands, in the
  // same order as eq.
  SetFFTFilterBand(ref, 0.0f, 4000.0f, 0.0f);
  SetFFTFilterBand(ref, 200.0f, 800.0f, -12.0f);
  SetFFTFilterBand(ref, 1500.0f, 3000.0f, 6.0f);
  Bytes expect = data;
  const size_t chunk = static_cast<size_t>(c.trigger.BufferSize());
  for (size_t off = 0; off < expect.size(); off += chunk)
    DoFFTFilter(ref, chBoth, expect.data() + off, static_cast<int32_t>(std::min(chunk, expect.size() - off)));
  FreeFFTFilter(ref);
  ASSERT_NE(expect, data) << "the bands change the sound";

  const Bytes got = WaveData(c.out);
  EXPECT_EQ(got.size(), data.size()) << "output length equals input length";
  // The file written offline must equal the direct filter's output byte for byte.
  EXPECT_TRUE(got == expect) << "samples match the direct filter";
}

}  // namespace
}  // namespace kelvara
