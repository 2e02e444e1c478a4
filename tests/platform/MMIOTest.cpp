/*
 * Tests the buffered RIFF file layer against real files in a temporary folder. Chunks created and
 * then ascended get their size fields patched and odd lengths padded, and descents read headers
 * and search only within a parent chunk. Random buffered reads, writes and seeks are checked
 * against an in-memory model for several buffer sizes. Further tests cover sticky write-back
 * errors (through the write-failure hook and /dev/full), in-place patching, the name-only open
 * modes, rename, FOURCC packing and free-space queries. Most tests open through Create and must
 * close the handle so that buffered bytes reach the file.
 */
#include "platform/MMIO.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "support/WaveFixtures.h"

namespace kelvara::platform {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::TempDir;

// Opens a new file for reading and writing with an allocated buffer. The buffer is resized only
// when a size other than the default is asked for. A failed open returns null, which every caller
// checks with ASSERT_NE before going on.
HMMIO Create(std::string name, int64_t buffer = MMIO_DEFAULTBUFFER) {
  HMMIO h = mmioOpen(name, MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
  if (h && buffer != MMIO_DEFAULTBUFFER) mmioSetBuffer(h, buffer);
  return h;
}

TEST(MMIOTest, AscendPatchesDirtySizesAndPadsOddChunks) {
  TempDir dir;
  HMMIO h = Create(dir.File("a.riff"));
  ASSERT_NE(h, nullptr);
  MMCKINFO riff;
  riff.fccType = mmioFOURCC('T', 'E', 'S', 'T');
  ASSERT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), MMSYSERR_NOERROR);
  MMCKINFO odd;
  odd.ckid = mmioFOURCC('o', 'd', 'd', ' ');
  ASSERT_EQ(mmioCreateChunk(h, &odd, 0), MMSYSERR_NOERROR);
  // The RIFF header takes 12 bytes (id, size, form type) and the child's own header 8 more, so its
  // data starts at 12 + 8 = 20.
  EXPECT_EQ(odd.dwDataOffset, 20u);
  ASSERT_EQ(mmioWrite(h, "xyz", 3), 3);
  // Ascending patches the size field from the bytes written (3) and clears the dirty flag that
  // creation set.
  ASSERT_EQ(mmioAscend(h, &odd), MMSYSERR_NOERROR);
  EXPECT_EQ(odd.cksize, 3u);
  EXPECT_EQ(odd.dwFlags & MMIO_DIRTY, 0u);
  MMCKINFO even;
  even.ckid = mmioFOURCC('e', 'v', 'e', 'n');
  ASSERT_EQ(mmioCreateChunk(h, &even, 0), MMSYSERR_NOERROR);
  // Trace: the odd chunk's data runs from 20 to 23, the pad byte fills 23, and the next 8-byte
  // header starts at 24, so its data begins at 32.
  EXPECT_EQ(even.dwDataOffset, 32u) << "the pad byte keeps the next chunk on an even offset";
  ASSERT_EQ(mmioWrite(h, "ab", 2), 2);
  ASSERT_EQ(mmioAscend(h, &even), MMSYSERR_NOERROR);
  // The RIFF is ascended last, so its size covers both children; "ab" is even and gets no pad.
  ASSERT_EQ(mmioAscend(h, &riff), MMSYSERR_NOERROR);
  ASSERT_EQ(mmioClose(h), MMSYSERR_NOERROR);

  // Sizes are little-endian: 26 is the 34-byte file minus the RIFF's own 8-byte id and size. The 0
  // after "xyz" is the pad byte.
  const Bytes expect = {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'T', 'E', 'S', 'T', 'o', 'd', 'd', ' ', 3, 0, 0, 0,
                        'x', 'y', 'z', 0,   'e', 'v', 'e', 'n', 2, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(ReadFileBytes(dir.File("a.riff")), expect);
}

TEST(MMIOTest, DescendReadsHeadersAndFindsChunksWithinTheParent) {
  TempDir dir;
  test::RiffBuilder b;
  b.Chunk("one ", Bytes{1, 2, 3}).List("INFO", test::InfoSubChunk("INAM", "n")).Chunk("two ", Bytes{9, 9});
  ASSERT_TRUE(test::WriteFileBytes(dir.File("b.wav"), b.Build()));
  std::string name = dir.File("b.wav");
  HMMIO h = mmioOpen(name, MMIO_READ | MMIO_ALLOCBUF);
  ASSERT_NE(h, nullptr);
  MMCKINFO riff;
  // With no parent and no flags, the header at the current position is read; for a RIFF chunk the
  // form type is read too.
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(riff.ckid, FOURCC_RIFF);
  EXPECT_EQ(riff.fccType, mmioFOURCC('W', 'A', 'V', 'E'));
  EXPECT_EQ(riff.dwDataOffset, 8u);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12) << "behind the form type";

  MMCKINFO two;
  two.ckid = mmioFOURCC('t', 'w', 'o', ' ');
  // The search starts at 12 and steps over the sibling chunks by their sizes until the id matches,
  // without leaving the RIFF's extent.
  ASSERT_EQ(mmioDescend(h, &two, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  EXPECT_EQ(two.cksize, 2u);
  uint8_t buf[2];
  ASSERT_EQ(mmioRead(h, buf, 2), 2);
  EXPECT_EQ(buf[0], 9);

  // Rewinding to just behind the form type lets the next search start from the first child again.
  mmioSeek(h, 12, SEEK_SET);
  MMCKINFO list;
  list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
  ASSERT_EQ(mmioDescend(h, &list, &riff, MMIO_FINDLIST), MMSYSERR_NOERROR);
  // "one " takes 8 + 3 + 1 pad = 12 bytes after the form type, and the LIST header 8 more, so the
  // data (its list type) starts at 32.
  EXPECT_EQ(list.dwDataOffset, 12u + 12u + 8u);

  mmioSeek(h, 12, SEEK_SET);
  MMCKINFO none;
  none.ckid = mmioFOURCC('n', 'o', 'n', 'e');
  EXPECT_EQ(mmioDescend(h, &none, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12) << "a failed search leaves the position";
  mmioClose(h);
}

TEST(MMIOTest, DescendRefusesAHeaderThatNoThirtyTwoBitOffsetCanDescribe) {
  TempDir dir;
  HMMIO h = Create(dir.File("sparse"));
  ASSERT_NE(h, nullptr);
  // A sparse file just over 4 GiB: the chunk header there cannot be recorded.
  ASSERT_EQ(mmioSeek(h, 0x100000000LL, SEEK_SET), 0x100000000LL);
  ASSERT_EQ(mmioWrite(h, "dataXXXX", 8), 8);
  // Back at the written header, so the descent reads "data" at an offset beyond 32 bits.
  ASSERT_EQ(mmioSeek(h, 0x100000000LL, SEEK_SET), 0x100000000LL);
  MMCKINFO ck;
  EXPECT_EQ(mmioDescend(h, &ck, nullptr, 0), MMIOERR_CHUNKNOTFOUND);
  mmioClose(h);
}

// Random reads, writes and seeks through the buffer agree with a plain model of the
// file, for buffers smaller than, equal to and larger than the operations.
class MMIOBufferTest : public ::testing::TestWithParam<int64_t> {};

// model holds the expected file bytes and pos the expected position. Each of 3000 steps writes,
// reads or seeks, with 1 to 300 bytes. The fixed seed makes every run take the same steps.
TEST_P(MMIOBufferTest, BufferedReadsAndWritesMatchAPlainModelOfTheFile) {
  TempDir dir;
  const std::string path = dir.File("model");
  HMMIO h = Create(path, GetParam());
  ASSERT_NE(h, nullptr);
  Bytes model;
  int64_t pos = 0;
  std::mt19937 rng(42);
  for (int step = 0; step < 3000; ++step) {
    const int op = static_cast<int>(rng() % 3);
    const int64_t n = 1 + static_cast<int64_t>(rng() % 300);
    if (op == 0) {
      Bytes data = test::PatternBytes(static_cast<size_t>(n), static_cast<uint32_t>(step + 1));
      ASSERT_EQ(mmioWrite(h, data.data(), n), n);
      // Seeks keep pos within the data, so a write only extends the end. For example, size 10, pos
      // 8, n 5 grows the model to 13.
      if (model.size() < static_cast<size_t>(pos + n)) model.resize(static_cast<size_t>(pos + n));
      std::copy(data.begin(), data.end(), model.begin() + pos);
      pos += n;
    } else if (op == 1) {
      Bytes got(static_cast<size_t>(n));
      int64_t r = mmioRead(h, got.data(), n);
      // A read returns what lies between pos and the end, at most n. For example, size 100, pos
      // 90, n 50 gives 10; at the end it gives 0.
      int64_t expect = std::max<int64_t>(0, std::min<int64_t>(n, static_cast<int64_t>(model.size()) - pos));
      ASSERT_EQ(r, expect) << "step " << step;
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + r, model.begin() + pos)) << "step " << step;
      pos += r;
    } else {
      pos = model.empty() ? 0 : static_cast<int64_t>(rng() % model.size());
      ASSERT_EQ(mmioSeek(h, pos, SEEK_SET), pos);
    }
  }
  // The length must include bytes still held in the buffer.
  EXPECT_EQ(mmioSeek(h, 0, SEEK_END), static_cast<int64_t>(model.size()));
  ASSERT_EQ(mmioClose(h), MMSYSERR_NOERROR);
  // Closing writes the buffer back; the file on disk must equal the model.
  EXPECT_EQ(ReadFileBytes(path), model);
}

// The sizes are 0, one smaller than most operations, one near the largest operation (300) and one
// larger than any.
INSTANTIATE_TEST_SUITE_P(BufferSizes, MMIOBufferTest, ::testing::Values(0, 7, 256, 8192));

TEST(MMIOTest, AFailedWriteBackIsStickyAndReportedByFlushInfoAndClose) {
  TempDir dir;
  const std::string path = dir.File("fail");
  HMMIO h = Create(path, 64);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(mmioWrite(h, test::PatternBytes(64).data(), 64), 64) << "a whole-buffer write goes straight through";
  // Only writes to this path fail, with ENOSPC; other files the process writes get 0 and go on.
  SetWriteFailureHook([&](const std::string& name, int64_t, int64_t) { return name == path ? ENOSPC : 0; });
  EXPECT_EQ(mmioWrite(h, "abc", 3), 3) << "accepted into the buffer";
  // The three buffered bytes now fail to go out, and the errno is kept in wErrorRet.
  EXPECT_EQ(mmioFlush(h), MMIOERR_CANNOTWRITE);
  MMIOINFO info;
  ASSERT_EQ(mmioGetInfo(h, &info), MMSYSERR_NOERROR);
  EXPECT_EQ(info.wErrorRet, ENOSPC);
  SetWriteFailureHook(nullptr);
  EXPECT_EQ(mmioWrite(h, "def", 3), -1) << "the error stays with the handle";
  // The length counts only the 64 bytes that reached the file.
  EXPECT_EQ(mmioFileLength(h), 64);
  // Close reports the same kept error, and the file keeps only the first 64 bytes.
  EXPECT_EQ(mmioClose(h), MMIOERR_CANNOTWRITE);
  EXPECT_EQ(ReadFileBytes(path).size(), 64u);
}

TEST(MMIOTest, WritingToAFullDeviceFailsWithNoSpace) {
  std::string name = "/dev/full";
  // On Linux /dev/full opens normally, but every write to it fails with ENOSPC.
  HMMIO h = mmioOpen(name, MMIO_READWRITE | MMIO_ALLOCBUF);
  if (!h) GTEST_SKIP() << "/dev/full is not available";
  // The byte only enters the buffer, so the failure appears at the flush.
  EXPECT_EQ(mmioWrite(h, "x", 1), 1);
  EXPECT_EQ(mmioFlush(h), MMIOERR_CANNOTWRITE);
  MMIOINFO info;
  mmioGetInfo(h, &info);
  EXPECT_EQ(info.wErrorRet, ENOSPC);
  EXPECT_EQ(mmioClose(h), MMIOERR_CANNOTWRITE);
}

TEST(MMIOTest, PatchWritesInPlaceAndKeepsTheBufferInStep) {
  TempDir dir;
  const std::string path = dir.File("patch");
  HMMIO h = Create(path);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(mmioWrite(h, "0123456789", 10), 10);
  // Flushing first puts the ten bytes on disk before the patch writes over two of them.
  ASSERT_EQ(mmioFlush(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(mmioPatch(h, 2, "AB", 2));
  // The patch does not move the position, so "xy" lands at 10, behind the old data.
  ASSERT_EQ(mmioWrite(h, "xy", 2), 2);
  mmioSeek(h, 0, SEEK_SET);
  char buf[12] = {};
  ASSERT_EQ(mmioRead(h, buf, 12), 12);
  EXPECT_EQ(std::string(buf, 12), "01AB456789xy");
  ASSERT_EQ(mmioClose(h), MMSYSERR_NOERROR);
  Bytes f = ReadFileBytes(path);
  EXPECT_EQ(std::string(f.begin(), f.end()), "01AB456789xy");
}

TEST(MMIOTest, NameModesQualifyTestAndDelete) {
  TempDir dir;
  std::string rel = "some/../name.wav";
  // Parse mode opens nothing and returns the MMIONameOk() sentinel. It rewrites the name in place
  // as an absolute path with ".." resolved.
  ASSERT_EQ(mmioOpen(rel, MMIO_PARSE), MMIONameOk());
  EXPECT_EQ(rel.front(), '/');
  EXPECT_EQ(rel.find(".."), std::string::npos);
  EXPECT_EQ(rel.substr(rel.size() - 9), "/name.wav");

  std::string path = dir.File("x");
  // Exist mode gives the sentinel only for a file that is there, and null otherwise.
  EXPECT_EQ(mmioOpen(path, MMIO_EXIST), nullptr);
  ASSERT_TRUE(test::WriteFileBytes(path, Bytes{1}));
  EXPECT_EQ(mmioOpen(path, MMIO_EXIST), MMIONameOk());
  std::string folder = dir.Path();
  EXPECT_EQ(mmioOpen(folder, MMIO_EXIST), nullptr) << "a folder is not a file";
  EXPECT_EQ(mmioOpen(folder, MMIO_READ), nullptr);
  // Only files are deleted: a device or pipe named as a target stays (a fifo stands
  // in for /dev/full here).
  std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Delete refuses the fifo, and the lstat below proves it still exists.
  EXPECT_EQ(mmioOpen(fifo, MMIO_DELETE), nullptr);
  EXPECT_EQ(mmioOpen(fifo, MMIO_READ), nullptr) << "opening a pipe neither blocks nor succeeds";
  struct stat st {};
  EXPECT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_EQ(mmioOpen(path, MMIO_DELETE), MMIONameOk());
  EXPECT_EQ(mmioOpen(path, MMIO_EXIST), nullptr);
  uint32_t err = 0;
  // The optional error output tells a missing file apart from other failures.
  EXPECT_EQ(mmioOpen(path, MMIO_READ, &err), nullptr);
  EXPECT_EQ(err, MMIOERR_FILENOTFOUND);
}

TEST(MMIOTest, RenameMovesTheFile) {
  TempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.File("a"), Bytes{7}));
  EXPECT_EQ(mmioRename(dir.File("a"), dir.File("b")), MMSYSERR_NOERROR);
  EXPECT_EQ(ReadFileBytes(dir.File("b")), Bytes{7});
  // The source was already moved away, so renaming it again fails.
  EXPECT_NE(mmioRename(dir.File("a"), dir.File("c")), MMSYSERR_NOERROR);
}

TEST(MMIOTest, StringToFourccPadsWithSpacesAndCanUpperCase) {
  // Short strings are padded with spaces to four characters.
  EXPECT_EQ(mmioStringToFOURCC("fmt", 0), mmioFOURCC('f', 'm', 't', ' '));
  EXPECT_EQ(mmioStringToFOURCC("wave", MMIO_TOUPPER), mmioFOURCC('W', 'A', 'V', 'E'));
  EXPECT_EQ(mmioFOURCC('R', 'I', 'F', 'F'), 0x46464952u) << "the first character is the low byte";
}

TEST(MMIOTest, FreeSpaceComesFromTheVolumeOrTheTestHook) {
  TempDir dir;
  uint64_t bytes = 0;
  ASSERT_TRUE(GetDiskFreeSpace(dir.Path(), bytes));
  EXPECT_GT(bytes, 0u);
  uint64_t viaFile = 0;
  ASSERT_TRUE(GetDiskFreeSpace(dir.File("not-there.wav"), viaFile)) << "a file name asks for its folder's volume";
  EXPECT_GT(viaFile, 0u);
  std::string asked;
  // The hook replaces the volume query and receives the path exactly as given.
  SetFreeSpaceHook([&](const std::string& p, uint64_t& b) {
    asked = p;
    b = 1234;
    return true;
  });
  ASSERT_TRUE(GetDiskFreeSpace("/some/where", bytes));
  EXPECT_EQ(bytes, 1234u);
  EXPECT_EQ(asked, "/some/where");
  // A hook that answers false makes the query fail.
  SetFreeSpaceHook([](const std::string&, uint64_t&) { return false; });
  EXPECT_FALSE(GetDiskFreeSpace(dir.Path(), bytes));
  // Removing the hook restores the real query, which fails for a folder that does not exist.
  SetFreeSpaceHook(nullptr);
  EXPECT_FALSE(GetDiskFreeSpace("/no/such/folder/at/all", bytes));
}

}  // namespace
}  // namespace kelvara::platform
