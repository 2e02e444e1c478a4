/*
 * Tests the INI file class on files in a scratch folder. Section and key names are found without
 * regard to ASCII case or surrounding blanks. A missing file, section or key gives the default.
 * Integers are read as decimal or hex. Damaged files are read as far as possible, and everything
 * in them, UTF-16 encoding included, is kept on the next write. Writes replace the whole file, so
 * a write that cannot complete leaves the old file, and batch writes give the same bytes as single
 * writes. Since a second object on the same file sees the first one's writes, reads follow what is
 * on disk.
 */
#include "platform/TIniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/FileSizeLimit.h"
#include "support/ScratchFolder.h"

namespace kelvara::platform {
namespace {

using test::ScratchFolder;

TEST(TIniFile, WrittenValuesReadBackWithoutRegardToCase) {
  ScratchFolder dir;
  TIniFile ini(dir.File("a.ini"));
  ini.WriteString("AnaSetup", "Name", "Rock");
  ini.WriteInteger("AnaSetup", "SpinLS", -60);
  ini.WriteBool("Setup", "Auto", true);
  ini.WriteBool("Setup", "Other", false);

  // A second object reads only what the first wrote to the file.
  TIniFile again(dir.File("a.ini"));
  EXPECT_EQ(again.ReadString("anasetup", "NAME", "x"), "Rock");
  EXPECT_EQ(again.ReadInteger("ANASETUP", "spinls", 0), -60);
  EXPECT_TRUE(again.ReadBool("setup", "auto", false));
  EXPECT_FALSE(again.ReadBool("SETUP", "OTHER", true));
  // The spelling first written is kept.
  EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"AnaSetup", "Setup"}));
}

TEST(TIniFile, NewFileIsWrittenWithCrLfAndBooleansAsOneOrZero) {
  ScratchFolder dir;
  TIniFile ini(dir.File("p.prj"));
  ini.WriteBool("Setup", "Auto", true);
  ini.WriteInteger("Setup", "Q", 6);
  ini.WriteBool("AnaSetup", "ckbDFS", false);
  // Sections appear in the order first written, separated by a blank line; booleans are stored as
  // 1 and 0.
  EXPECT_EQ(dir.ReadBytes("p.prj"), "[Setup]\r\nAuto=1\r\nQ=6\r\n\r\n[AnaSetup]\r\nckbDFS=0\r\n");
}

TEST(TIniFile, MissingFileSectionOrKeyGivesTheDefault) {
  ScratchFolder dir;
  TIniFile none(dir.File("missing.ini"));
  EXPECT_EQ(none.ReadString("S", "K", "def"), "def");
  EXPECT_EQ(none.ReadInteger("S", "K", 42), 42);
  EXPECT_TRUE(none.ReadBool("S", "K", true));
  EXPECT_TRUE(none.ReadSections().empty());

  TIniFile ini(dir.File("a.ini"));
  ini.WriteString("S", "K", "v");
  EXPECT_EQ(ini.ReadString("T", "K", "def"), "def");
  EXPECT_EQ(ini.ReadString("S", "J", "def"), "def");
  // Reading a missing file never creates it.
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.ini")));
}

TEST(TIniFile, BackslashesInTheFileNameAreFolderSeparators) {
  ScratchFolder dir;
  std::filesystem::create_directory(dir.File("Project"));
  // Each backslash is taken as '/', so the file lands in the Project folder.
  TIniFile ini(dir.Path() + "\\Project\\Default.prj");
  ini.WriteInteger("Setup", "fAn", 20);
  EXPECT_TRUE(std::filesystem::exists(dir.File("Project/Default.prj")));
}

struct IntCase {
  const char* text;
  int32_t expected;  // the default 777 when the text is not a number
};

class TIniFileIntegers : public ::testing::TestWithParam<IntCase> {};

TEST_P(TIniFileIntegers, IntegerTextIsReadOrFallsBackToTheDefault) {
  ScratchFolder dir;
  // The text goes verbatim behind "V=", blanks and all.
  dir.WriteBytes("i.ini", std::string("[S]\r\nV=") + GetParam().text + "\r\n");
  TIniFile ini(dir.File("i.ini"));
  EXPECT_EQ(ini.ReadInteger("S", "V", 777), GetParam().expected) << GetParam().text;
}

// Hex via "$" or "0x" is taken as a 32-bit pattern, so "$FFFFFFFF" gives -1. Decimal text must fit
// int32, so 2147483648 gives the default. Trailing junk, a fraction, a lone sign or prefix, and
// empty text give the default too.
INSTANTIATE_TEST_SUITE_P(Texts, TIniFileIntegers,
                         ::testing::Values(IntCase{"12", 12}, IntCase{"-60", -60}, IntCase{"+5", 5},
                                           IntCase{" 7 ", 7}, IntCase{"$1F", 31}, IntCase{"0x10", 16},
                                           IntCase{"$FFFFFFFF", -1}, IntCase{"2147483647", 2147483647},
                                           IntCase{"-2147483648", INT32_MIN}, IntCase{"2147483648", 777},
                                           IntCase{"12abc", 777}, IntCase{"abc", 777}, IntCase{"", 777},
                                           IntCase{"1.5", 777}, IntCase{"-", 777}, IntCase{"$", 777},
                                           IntCase{"99999999999999999999", 777}));

struct MalformedCase {
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  std::string expected;
};

// Prefixes the FF FE byte order mark and follows each ASCII byte with a zero byte, giving
// little-endian UTF-16 for ASCII text only.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

class TIniFileMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Every case file holds [Keep] with Me=yes, so the last check proves the two writes kept content
// outside the keys they touched.
TEST_P(TIniFileMalformed, ReadsWhatItCanAndKeepsEverythingOnTheNextWrite) {
  const auto& c = GetParam();
  ScratchFolder dir;
  dir.WriteBytes("m.ini", c.content);
  {
    TIniFile ini(dir.File("m.ini"));
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected);
    ini.WriteInteger(c.section, "Added", 5);
    ini.WriteInteger("Other", "Added", 6);
  }
  TIniFile again(dir.File("m.ini"));
  EXPECT_EQ(again.ReadString(c.section, c.key, "<default>"), c.expected);
  EXPECT_EQ(again.ReadInteger(c.section, "Added", 0), 5);
  EXPECT_EQ(again.ReadInteger("Other", "Added", 0), 6);
  EXPECT_EQ(again.ReadString("Keep", "Me", "<lost>"), "yes");
}

// 100000 bytes in one value shows that line length is not limited.
const std::string kLong(100000, 'x');

// The cases cover: an unclosed bracket still opens the section; a line without "=" is skipped; the
// first of two duplicate keys wins; CR-only and mixed line ends; UTF-8 and UTF-16 marks; embedded
// NULs (the explicit length keeps them); quotes and blanks stripped; keys before any section
// belong to none; duplicate sections merge; and an empty key name is ignored.
INSTANTIATE_TEST_SUITE_P(
    Files, TIniFileMalformed,
    ::testing::Values(
        MalformedCase{"MissingBracket", "[Keep]\r\nMe=yes\r\n[Setup\r\nQ=7\r\n", "Setup", "Q", "7"},
        MalformedCase{"LineWithoutEquals", "[Keep]\r\nMe=yes\r\n[S]\r\njust text\r\nQ=7\r\n", "S", "Q", "7"},
        MalformedCase{"DuplicateKeysFirstWins", "[Keep]\r\nMe=yes\r\n[S]\r\nQ=1\r\nq=2\r\n", "S", "Q", "1"},
        MalformedCase{"CrOnlyLineEnds", "[Keep]\rMe=yes\r[S]\rA=1\rB=2\r", "S", "B", "2"},
        MalformedCase{"MixedLineEnds", "[Keep]\nMe=yes\r\n[S]\rA=1\nC=3", "S", "C", "3"},
        MalformedCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF[S]\r\nA=5\r\n[Keep]\r\nMe=yes\r\n", "S", "A", "5"},
        MalformedCase{"Utf16File", Utf16Le("[S]\r\nA=5\r\n[Keep]\r\nMe=yes\r\n"), "S", "A", "5"},
        MalformedCase{"NulBytes", std::string("[Keep]\r\nMe=y\0es\r\n[S]\r\nA=1\0\0\r\nB=3\r\n", 33), "S", "B", "3"},
        MalformedCase{"VeryLongLine", "[Keep]\r\nMe=yes\r\n[S]\r\nLong=" + kLong + "\r\nB=4\r\n", "S", "Long", kLong},
        MalformedCase{"DuplicateSectionsMerge", "[S]\r\nA=1\r\n[Keep]\r\nMe=yes\r\n[s]\r\nB=2\r\n", "S", "B", "2"},
        MalformedCase{"QuotedValue", "[Keep]\r\nMe=\"yes\"\r\n[S]\r\nA='hello world'\r\n", "S", "A", "hello world"},
        MalformedCase{"SpacesAroundKeyAndValue", "[Keep]\r\n  Me  =  yes  \r\n[ S ]\r\n  A = v w \r\n", "S", "A", "v w"},
        MalformedCase{"KeysBeforeAnySection", "A=1\r\nstray\r\n[Keep]\r\nMe=yes\r\n", "S", "A", "<default>"},
        MalformedCase{"EmptyKeyName", "[Keep]\r\nMe=yes\r\n[S]\r\n=orphan\r\nA=1\r\n", "S", "A", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TIniFile, CommentsAndUnknownLinesSurviveARewrite) {
  ScratchFolder dir;
  dir.WriteBytes("c.ini", "; top comment\r\n[S]\r\n; a comment\r\nnot a key\r\nA=1\r\n");
  TIniFile ini(dir.File("c.ini"));
  ini.WriteInteger("S", "A", 2);
  // Lines the write does not touch come back byte for byte; only the value of A changes.
  EXPECT_EQ(dir.ReadBytes("c.ini"), "; top comment\r\n[S]\r\n; a comment\r\nnot a key\r\nA=2\r\n");
}

TEST(TIniFile, Utf16FilesStayUtf16) {
  ScratchFolder dir;
  dir.WriteBytes("u.ini", Utf16Le("[S]\r\nA=5\r\n"));
  TIniFile ini(dir.File("u.ini"));
  ini.WriteString("S", "B", "6");
  // The new key is appended inside its section and encoded as UTF-16, like the rest of the file.
  EXPECT_EQ(dir.ReadBytes("u.ini"), Utf16Le("[S]\r\nA=5\r\nB=6\r\n"));
}

TEST(TIniFile, SectionListingErasingAndKeyDeletion) {
  ScratchFolder dir;
  // [A] holds x twice. Listing gives each name once, in its first spelling, and the values give x
  // its first value, 1.
  dir.WriteBytes("s.ini", "[A]\r\nx=1\r\nY=2\r\nx=3\r\n[B]\r\nz=1\r\n[C]\r\n");
  TIniFile ini(dir.File("s.ini"));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(ini.ReadSection("a"), (std::vector<std::string>{"x", "Y"}));
  auto values = ini.ReadSectionValues("A");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], (std::pair<std::string, std::string>{"x", "1"}));
  EXPECT_TRUE(ini.SectionExists("c"));
  EXPECT_TRUE(ini.ValueExists("b", "Z"));

  // Both copies of the duplicated key go; otherwise the second would reappear.
  ini.DeleteKey("A", "X");
  EXPECT_FALSE(ini.ValueExists("A", "x"));
  EXPECT_EQ(ini.ReadInteger("A", "y", 0), 2);
  ini.EraseSection("b");
  EXPECT_FALSE(ini.SectionExists("B"));
  // A fresh object confirms the erase reached the file.
  EXPECT_EQ(TIniFile(dir.File("s.ini")).ReadSections(), (std::vector<std::string>{"A", "C"}));
}

TEST(TIniFile, TwoObjectsOnOneFileSeeEachOthersWrites) {
  ScratchFolder dir;
  TIniFile a(dir.File("shared.ini"));
  TIniFile b(dir.File("shared.ini"));
  a.WriteInteger("S", "One", 1);
  b.WriteInteger("S", "Two", 2);  // must not drop One
  EXPECT_EQ(a.ReadInteger("S", "Two", 0), 2);
  EXPECT_EQ(b.ReadInteger("S", "One", 0), 1);
  // Keys are listed in the order they were written, across both objects.
  EXPECT_EQ(a.ReadSection("S"), (std::vector<std::string>{"One", "Two"}));
}

TEST(TIniFile, WritingIntoAMissingFolderFailsWithTheFileNameAndCreatesNothing) {
  ScratchFolder dir;
  std::string file = dir.File("Project/Default.prj");
  TIniFile ini(file);
  try {
    // The folder is not created; the write throws, and the read below shows no value was kept in
    // memory either.
    ini.WriteInteger("AnaSetup", "Level", 81);
    FAIL() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + file);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("Project")));
  EXPECT_EQ(ini.ReadInteger("AnaSetup", "Level", 3), 3);
}

// A write that cannot complete (here: over the process's file-size limit, which binds
// root too) raises and leaves the old file whole, and the reads keep to it.
TEST(TIniFile, AFailedWriteLeavesTheOldFileAndTheReadsConsistent) {
  ScratchFolder dir;
  TIniFile ini(dir.File("x.ini"));
  ini.WriteInteger("S", "A", 1);
  {
    const test::FileSizeLimit limit(12);  // the file now holds 10 bytes; the next one will not fit
    ASSERT_TRUE(limit.Set());
    // The write throws before the file is replaced.
    EXPECT_THROW(ini.WriteString("S", "A", "a value too long for the limit"), EIniFileException);
  }
  EXPECT_EQ(ini.ReadInteger("S", "A", 0), 1);
  // The old file is byte-identical.
  EXPECT_EQ(dir.ReadBytes("x.ini"), "[S]\r\nA=1\r\n");
  for (auto& e : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_EQ(e.path().filename(), "x.ini");  // the cut temporary file is gone
}

// Several keys written at once leave the file as the same writes one by one would, in
// one replace; a replace that cannot complete writes none of them.
struct WriteStringsCase {
  const char* name;
  std::string before;  // "" = no file
  const char* section;
};

class TIniFileWriteStrings : public ::testing::TestWithParam<WriteStringsCase> {};

TEST_P(TIniFileWriteStrings, GiveTheFileTheSameWritesOneByOneWould) {
  // Fader2 is written twice (7 must win), fader1 differs in case from a key the file may hold, "
  // New " has blanks, one value is quoted and one holds CRLF.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Fader2", "5"}, {"fader1", "-3"}, {" New ", "\"quoted\""}, {"Fader2", "7"}, {"Line", "a\r\nb"}};
  ScratchFolder dir;
  // An empty text means that neither file exists beforehand.
  if (!GetParam().before.empty()) {
    dir.WriteBytes("one.ini", GetParam().before);
    dir.WriteBytes("all.ini", GetParam().before);
  }
  TIniFile one(dir.File("one.ini")), all(dir.File("all.ini"));
  for (const auto& [k, v] : values) one.WriteString(GetParam().section, k, v);
  all.WriteStrings(GetParam().section, values);
  EXPECT_EQ(dir.ReadBytes("all.ini"), dir.ReadBytes("one.ini"));
  EXPECT_EQ(all.ReadInteger(GetParam().section, "FADER2", 0), 7);
  // " New " is stored trimmed, and the quotes are stripped on reading.
  EXPECT_EQ(all.ReadString(GetParam().section, "new", ""), "quoted");
}

TEST_P(TIniFileWriteStrings, GiveTheFileTheSameWritesOneByOneWouldAcrossSections) {
  const std::string section = GetParam().section;
  const std::vector<TIniFile::TEntry> entries = {
      {section, "Fader2", "5"}, {"Pop", "A", "3"}, {section, " New ", "x"}, {"pop", "a", "4"}, {"Third", "B", ""}};
  ScratchFolder dir;
  if (!GetParam().before.empty()) {
    dir.WriteBytes("one.ini", GetParam().before);
    dir.WriteBytes("all.ini", GetParam().before);
  }
  TIniFile one(dir.File("one.ini")), all(dir.File("all.ini"));
  for (const auto& e : entries) one.WriteString(e.section, e.ident, e.value);
  all.WriteEntries(entries);
  EXPECT_EQ(dir.ReadBytes("all.ini"), dir.ReadBytes("one.ini"));
  EXPECT_EQ(all.ReadInteger("POP", "a", 0), 4);
  EXPECT_TRUE(all.ValueExists("Third", "B"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, TIniFileWriteStrings,
    ::testing::Values(WriteStringsCase{"NoFile", "", "Rock"},
                      WriteStringsCase{"OtherSections", "; presets\r\n[Pop]\r\nFader1=2\r\n\r\n", "Rock"},
                      WriteStringsCase{"SectionThereInOtherCase", "[rock]\r\nFADER1=9\r\nx\r\n\r\n[Pop]\r\nA=1\r\n", " Rock "},
                      WriteStringsCase{"Utf16", std::string("\xFF\xFE[\0R\0]\0\r\0\n\0", 12), "R"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TIniFile, WriteStringsThatCannotBeWrittenWriteNone) {
  ScratchFolder dir;
  TIniFile ini(dir.File("x.ini"));
  ini.WriteStrings("S", {{"A", "1"}, {"B", "2"}});
  const std::string before = dir.ReadBytes("x.ini");
  {
    // A=10 and B=20 add 2 bytes and C=30 adds 6 more, so 8 bytes are needed against 4 allowed, and
    // the replacement fails as a whole.
    const test::FileSizeLimit limit(before.size() + 4);  // room for part of the change only
    ASSERT_TRUE(limit.Set());
    EXPECT_THROW(ini.WriteStrings("S", {{"A", "10"}, {"B", "20"}, {"C", "30"}}), EIniFileException);
    EXPECT_THROW(ini.WriteEntries({{"S", "A", "10"}, {"T", "C", "30"}}), EIniFileException);
  }
  EXPECT_EQ(dir.ReadBytes("x.ini"), before);
  EXPECT_FALSE(ini.SectionExists("T"));
  EXPECT_EQ(ini.ReadInteger("S", "A", 0), 1);
  EXPECT_FALSE(ini.ValueExists("S", "C"));
  // An empty set of values rewrites nothing.
  ini.WriteStrings("S", {});  // nothing to write: the file is left alone
  EXPECT_EQ(dir.ReadBytes("x.ini"), before);
}

TEST(TIniFile, WritesLeaveNoTemporaryFilesBehind) {
  ScratchFolder dir;
  TIniFile ini(dir.File("t.ini"));
  // Each of the 20 writes replaces the file; afterwards t.ini must be the only entry.
  for (int i = 0; i < 20; ++i) ini.WriteInteger("S", "K" + std::to_string(i), i);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) {
    ++files;
    EXPECT_EQ(e.path().filename(), "t.ini");
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(ini.ReadInteger("S", "K19", 0), 19);
}

TEST(TIniFile, LineBreaksInAWrittenValueCannotSplitTheFile) {
  ScratchFolder dir;
  TIniFile ini(dir.File("n.ini"));
  // The CRLF inside the value must not start a new line that would parse as [Evil].
  ini.WriteString("S", "A", "one\r\n[Evil]\r\nB=2");
  EXPECT_FALSE(ini.SectionExists("Evil"));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"S"}));
}

// Names as a user types them (preset names become section names): brackets and blanks
// around them must not lose what was written under the name.
TEST(TIniFile, SectionNamesWithBracketsOrBlanksReadBackWhatWasWrittenUnderThem) {
  // The names include brackets, a lone ']', blanks at both ends and a ';'. Each must survive
  // writing, reading, key deletion and erasing.
  for (const std::string name : {"Rock [live]", "[Bracket]", "a]b", "  Spaced name ", "x] ; not a comment"}) {
    ScratchFolder dir;
    TIniFile ini(dir.File("p.dat"));
    ini.WriteInteger(name, "Fader1", 7);
    ini.WriteString(name, " Key ", "v");
    TIniFile again(dir.File("p.dat"));
    EXPECT_EQ(again.ReadInteger(name, "Fader1", 0), 7) << name;
    EXPECT_EQ(again.ReadString(name, "Key", "none"), "v") << name;
    EXPECT_TRUE(again.SectionExists(name)) << name;
    EXPECT_TRUE(again.ValueExists(name, " fader1 ")) << name;
    EXPECT_EQ(again.ReadSections().size(), 1u) << name;
    again.DeleteKey(name, "Fader1");
    EXPECT_FALSE(again.ValueExists(name, "Fader1")) << name;
    again.EraseSection(name);
    EXPECT_TRUE(again.ReadSections().empty()) << name;
  }
}

// Names handed to the erasing calls are found as every lookup finds them, without
// regard to case and to blanks around them: in a file written by hand (and for the
// section with the empty name, "[]") as in one this class wrote.
TEST(TIniFile, EraseSectionAndDeleteKeyIgnoreBlanksAroundTheNamesTheyAreGiven) {
  struct Case {
    const char* what;
    std::function<void(TIniFile&)> erase;
    std::vector<std::string> sections;
    std::vector<std::pair<std::string, std::string>> sValues;
  };
  const std::vector<std::pair<std::string, std::string>> all{{"k", "1"}, {"j", "2"}};
  const Case cases[] = {
      {"EraseSection", [](TIniFile& i) { i.EraseSection(" s "); }, {""}, {}},
      {"EraseEmptyName", [](TIniFile& i) { i.EraseSection(" "); }, {"S"}, all},
      {"DeleteKey", [](TIniFile& i) { i.DeleteKey(" S ", " K "); }, {"S", ""}, {{"j", "2"}}},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    dir.WriteBytes("h.ini", "[S]\r\nk=1\r\nj=2\r\n[]\r\nx=1\r\n");
    TIniFile ini(dir.File("h.ini"));
    c.erase(ini);
    const TIniFile again(dir.File("h.ini"));
    EXPECT_EQ(again.ReadSections(), c.sections) << c.what;
    EXPECT_EQ(again.ReadSectionValues("S"), c.sValues) << c.what;
  }
}

// A file whose first bytes only look like a byte order mark once the NUL bytes between
// them are dropped: every reading, before and after a rewrite, sees the same sections.
TEST(TIniFile, TextThatBeginsLikeAByteOrderMarkParsesTheSameAfterARewrite) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> sections;
  };
  // In the first case the first reading finds S, and after the writes S and N. In the second it
  // finds no section at first, and only N after.
  const Case cases[] = {
      {"MarkSplitByNul", std::string("\xEF\xBB") + '\0' + "\xBF[S]\r\nA=1\r\n", {"S", "N"}},
      {"Utf16MarkBehindNul", std::string(1, '\0') + "\xFF\xFE[S]\r\nA=1\r\n", {"N"}},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    dir.WriteBytes("b.ini", c.bytes);
    TIniFile ini(dir.File("b.ini"));
    const auto before = ini.ReadSections();
    ini.WriteInteger("N", "K", 1);
    EXPECT_EQ(TIniFile(dir.File("b.ini")).ReadSections(), c.sections) << c.name;
    auto expected = before;
    expected.push_back("N");
    // The first write adds N without changing how the existing text is read.
    EXPECT_EQ(c.sections, expected) << c.name;
    // And again: the rewritten file is stable.
    TIniFile(dir.File("b.ini")).WriteInteger("N", "K", 2);
    EXPECT_EQ(TIniFile(dir.File("b.ini")).ReadSections(), c.sections) << c.name;
  }
}

// Names compare without regard to case, in ASCII only: every other byte, those of UTF-8
// text among them, is its own lower case.
TEST(TextFileStore, LowerAsciiLowersTheLettersAToZAndNoOtherByte) {
  std::string all;
  // Every byte value 0 to 255 is tested.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string lower = LowerAscii(all);
  ASSERT_EQ(lower.size(), all.size());
  for (int i = 0; i < 256; ++i) {
    const bool letter = i >= 'A' && i <= 'Z';
    // Only 'A' to 'Z' move up by 32, e.g. 65 ('A') becomes 97 ('a'); all other bytes stay.
    EXPECT_EQ(static_cast<unsigned char>(lower[i]), letter ? i + 32 : i) << "byte " << i;
    EXPECT_TRUE(SameTextAscii(std::string(1, all[i]), std::string(1, lower[i]))) << "byte " << i;
  }
  // The multi-byte UTF-8 letter is left as it is, while the ASCII letters around it are lowered.
  EXPECT_EQ(LowerAscii("Software\\Kelvara\\ÄQUALIZER"), "software\\kelvara\\Äqualizer");
}

}  // namespace
}  // namespace kelvara::platform
