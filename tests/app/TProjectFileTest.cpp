/*
 * Tests TProjectFile, the ini file holding a project's analyzer settings ([AnaSetup], 13 keys) and
 * band layout settings ([Setup], 4 keys). The parameterised tests fill a file with a marker or
 * with the defaults and then find out exactly which keys each write operation touches and which
 * fields each read operation sets. Other tests cover a missing file, saving as the default,
 * damaged files whose values are brought into range or replaced by defaults, the layout check made
 * on the start-up read only, and the error raised when a file cannot be written. Unusual()
 * supplies values that differ from every default, which is what lets Rewritten and Changed detect
 * each key or field that was touched.
 */
#include "app/TProjectFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "app/TBandLayout.h"
#include "platform/TIniFile.h"
#include "support/ScratchFolder.h"

namespace kelvara {
namespace {

using platform::TIniFile;
using test::ScratchFolder;

// The same 13 analyzer keys also appear as kAllAna below; Rewritten loops over these arrays, while
// Keys is given the lists.
const char* const kAnaKeys[] = {"ckbDFS", "ckbDAS", "ckbSPI", "SliderDM", "Ol_Levl", "SpinLS", "SpinD",
                                "Level",  "SpinSS", "SpinNP", "cb_low",   "cb_mid",  "cb_top"};
const char* const kSetupKeys[] = {"Auto", "Q", "fAn", "fEnd"};

// Values that differ from every default and lie inside every range.
TProjectValues Unusual() {
  TProjectValues v;
  v.AnaSetup = {false, false, false, 0, 10, -30, 12, 50, 3, 4, 0x0000FF, 0x00FF00, 0xFF0000};
  // The Setup order is Auto, Q, fAn, fEnd, as the save-as-default test below confirms by reading
  // Q=4 and laying out 80 to 4000.
  v.Setup = {false, 12, 80, 4000};
  return v;
}

// A value no operation writes, in every key of both sections, plus a foreign key.
void FillWithMarker(const std::string& file) {
  TIniFile ini(file);
  for (const char* k : kAnaKeys) ini.WriteString("AnaSetup", k, "777");
  for (const char* k : kSetupKeys) ini.WriteString("Setup", k, "777");
  // Rewritten checks that this foreign section survives each write.
  ini.WriteString("Other", "Keep", "yes");
}

// "Section/Key" of every key whose text is no longer the marker.
std::set<std::string> Rewritten(const std::string& file) {
  TIniFile ini(file);
  std::set<std::string> out;
  for (const char* k : kAnaKeys)
    if (ini.ReadString("AnaSetup", k, "") != "777") out.insert(std::string("AnaSetup/") + k);
  for (const char* k : kSetupKeys)
    if (ini.ReadString("Setup", k, "") != "777") out.insert(std::string("Setup/") + k);
  EXPECT_EQ(ini.ReadString("Other", "Keep", ""), "yes");
  return out;
}

std::set<std::string> Keys(std::initializer_list<const char*> ana, std::initializer_list<const char*> setup) {
  std::set<std::string> out;
  for (const char* k : ana) out.insert(std::string("AnaSetup/") + k);
  for (const char* k : setup) out.insert(std::string("Setup/") + k);
  return out;
}

const std::initializer_list<const char*> kAllAna = {"ckbDFS", "ckbDAS", "ckbSPI", "SliderDM", "Ol_Levl",
                                                    "SpinLS", "SpinD",  "Level",  "SpinSS",   "SpinNP",
                                                    "cb_low", "cb_mid", "cb_top"};
// Every analyzer key except the three bar colours cb_low, cb_mid and cb_top.
const std::initializer_list<const char*> kAnaButColours = {"ckbDFS", "ckbDAS", "ckbSPI", "SliderDM", "Ol_Levl",
                                                           "SpinLS", "SpinD",  "Level",  "SpinSS",   "SpinNP"};

struct WriteCase {
  const char* name;
  std::function<void(const TProjectFile&, const TProjectValues&)> write;
  std::set<std::string> keys;
};

class TProjectFileWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(TProjectFileWrites, EachWriteTouchesOnlyItsKeys) {
  ScratchFolder dir;
  const std::string file = dir.File("p.prj");
  FillWithMarker(file);
  // The file is filled with "777" first, so any key whose text changed was written by this
  // operation.
  GetParam().write(TProjectFile(file), Unusual());
  EXPECT_EQ(Rewritten(file), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, TProjectFileWrites,
    ::testing::Values(
        WriteCase{"Close", [](const TProjectFile& p, const TProjectValues& v) { p.WriteAtClose(v); }, Keys(kAllAna, {})},
        WriteCase{"SaveProject", [](const TProjectFile& p, const TProjectValues& v) { p.WriteProject(v); },
                  Keys(kAnaButColours, {"Auto", "Q", "fAn", "fEnd"})}),
    [](const auto& info) { return std::string(info.param.name); });

// Which fields a read changed, as "Section/Key".
std::set<std::string> Changed(const TProjectValues& a, const TProjectValues& b) {
  std::set<std::string> out;
  // Adds the key to the set only when its field differs between the two sets of values.
  auto check = [&](bool differs, const char* key) {
    if (differs) out.insert(key);
  };
  const auto &x = a.AnaSetup, &y = b.AnaSetup;
  check(x.ckbDFS != y.ckbDFS, "AnaSetup/ckbDFS");
  check(x.ckbDAS != y.ckbDAS, "AnaSetup/ckbDAS");
  check(x.ckbSPI != y.ckbSPI, "AnaSetup/ckbSPI");
  check(x.SliderDM != y.SliderDM, "AnaSetup/SliderDM");
  check(x.Ol_Levl != y.Ol_Levl, "AnaSetup/Ol_Levl");
  check(x.SpinLS != y.SpinLS, "AnaSetup/SpinLS");
  check(x.SpinD != y.SpinD, "AnaSetup/SpinD");
  check(x.Level != y.Level, "AnaSetup/Level");
  check(x.SpinSS != y.SpinSS, "AnaSetup/SpinSS");
  check(x.SpinNP != y.SpinNP, "AnaSetup/SpinNP");
  check(x.cb_low != y.cb_low, "AnaSetup/cb_low");
  check(x.cb_mid != y.cb_mid, "AnaSetup/cb_mid");
  check(x.cb_top != y.cb_top, "AnaSetup/cb_top");
  check(a.Setup.Auto != b.Setup.Auto, "Setup/Auto");
  check(a.Setup.Q != b.Setup.Q, "Setup/Q");
  check(a.Setup.fAn != b.Setup.fAn, "Setup/fAn");
  check(a.Setup.fEnd != b.Setup.fEnd, "Setup/fEnd");
  return out;
}

struct ReadCase {
  const char* name;
  std::function<void(const TProjectFile&, TProjectValues&)> read;
  std::set<std::string> keys;
};

class TProjectFileReads : public ::testing::TestWithParam<ReadCase> {};

// A file holding the defaults read into unusual values: exactly the keys of the
// operation come back as defaults.
TEST_P(TProjectFileReads, EachReadSetsOnlyItsKeys) {
  ScratchFolder dir;
  const std::string file = dir.File("p.prj");
  // Running both writes leaves all 17 keys holding their defaults, because each write covers the
  // keys the other one skips.
  TProjectFile(file).WriteAtClose(TProjectValues{});
  TProjectFile(file).WriteProject(TProjectValues{});
  TProjectValues v = Unusual();
  GetParam().read(TProjectFile(file), v);
  // Because Unusual() differs from the defaults in every field, every field the read sets shows up
  // as changed.
  EXPECT_EQ(Changed(Unusual(), v), GetParam().keys);
  // Unusual() differs from the defaults in every field: the others kept it.
  std::set<std::string> others;
  for (const auto& k : Keys(kAllAna, {"Auto", "Q", "fAn", "fEnd"}))
    if (!GetParam().keys.count(k)) others.insert(k);
  // The second check turns the first around: each field outside the operation's keys still holds
  // its Unusual value.
  EXPECT_EQ(Changed(TProjectValues{}, v), others);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, TProjectFileReads,
    ::testing::Values(ReadCase{"StartUp", [](const TProjectFile& p, TProjectValues& v) { p.ReadAtStartup(v); },
                               Keys(kAllAna, {"Q", "fAn", "fEnd"})},
                      ReadCase{"LoadProject", [](const TProjectFile& p, TProjectValues& v) { p.ReadProject(v); },
                               Keys(kAnaButColours, {"Auto", "Q", "fAn", "fEnd"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TProjectFile, AMissingFileReadsAsTheDocumentedDefaults) {
  ScratchFolder dir;
  TProjectValues v = Unusual();
  // The start-up read leaves Auto as it is, so it is set to its default value true here to make
  // the whole struct equal TProjectValues{}.
  v.Setup.Auto = true;
  TProjectFile(dir.File("none.prj")).ReadAtStartup(v);
  EXPECT_EQ(v, TProjectValues{});
  v = Unusual();
  TProjectFile(dir.File("none.prj")).ReadProject(v);
  EXPECT_EQ(v.Setup, TSetupValues{});
  // Neither read creates the file it could not find.
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.prj")));
}

TEST(TProjectFile, SaveAsDefaultBecomesTheNextStartUpLayoutButNotTheAutoCorrectSwitch) {
  ScratchFolder dir;
  std::filesystem::create_directory(dir.File("Project"));
  TProjectValues saved;
  saved.Setup = {false, 4, 80, 4000};
  // Default(dir) names dir/Project/Default.prj; the folder is created first because a write does
  // not create it.
  TProjectFile::Default(dir.Path()).WriteProject(saved);
  EXPECT_TRUE(std::filesystem::exists(dir.File("Project/Default.prj")));

  TProjectValues start;  // cbAutoEQ as the registry left it: on
  TProjectFile::Default(dir.Path()).ReadAtStartup(start);
  // The saved Auto=false does not reach the start-up read: the caller's true stays.
  EXPECT_TRUE(start.Setup.Auto);
  EXPECT_EQ(start.Setup.Q, 4);
  TBandLayout layout;
  layout.CalcLogFreq(start.Setup.fAn, start.Setup.fEnd, start.Setup.Q);
  // Labels 0 and 30 are the first and last of 31 bands, showing the saved fAn 80 and fEnd 4000
  // right-aligned in five characters.
  EXPECT_EQ(layout.LabelText(0), "   80");
  EXPECT_EQ(layout.LabelText(30), " 4000");
  EXPECT_EQ(layout.Label3Text(), "1/5");
}

struct DamagedCase {
  const char* name;
  std::string content;
  std::function<void(const TProjectValues&)> check;
};

class TProjectFileDamaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(TProjectFileDamaged, ReadsWhatItCanAndDefaultsTheRest) {
  ScratchFolder dir;
  dir.WriteBytes("d.prj", GetParam().content);
  TProjectValues v = Unusual();
  TProjectFile(dir.File("d.prj")).ReadAtStartup(v);
  GetParam().check(v);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TProjectFileDamaged,
    ::testing::Values(
        DamagedCase{"OutOfRangeValuesAreBroughtIntoTheControlRanges",
                    "[AnaSetup]\r\nSliderDM=9\r\nSpinLS=0\r\nSpinD=-4\r\nLevel=500\r\nSpinNP=17\r\n[Setup]\r\nQ=1\r\n",
                    [](const TProjectValues& v) {
                      // Each out-of-range value becomes the nearest bound of its control: SliderDM
                      // 9 becomes 5, SpinLS 0 becomes -9, SpinD -4 becomes 0, Level 500 becomes
                      // 99, SpinNP 17 becomes 16, and Q 1 becomes 3.
                      EXPECT_EQ(v.AnaSetup.SliderDM, 5);
                      EXPECT_EQ(v.AnaSetup.SpinLS, -9);
                      EXPECT_EQ(v.AnaSetup.SpinD, 0);
                      EXPECT_EQ(v.AnaSetup.Level, 99);
                      EXPECT_EQ(v.AnaSetup.SpinNP, 16);
                      EXPECT_EQ(v.Setup.Q, 3);
                    }},
        DamagedCase{"TextThatIsNoNumberReadsAsTheDefault",
                    "[AnaSetup]\r\nckbDFS=yes\r\nSpinD=fast\r\ncb_top=$FF\r\n[Setup]\r\nfEnd=12k\r\nfAn=40\r\n",
                    [](const TProjectValues& v) {
                      // "yes" is not a number, so ckbDFS keeps its default of true.
                      EXPECT_TRUE(v.AnaSetup.ckbDFS);
                      EXPECT_EQ(v.AnaSetup.SpinD, 7);
                      // "$FF" is read as hexadecimal and gives 255, not the default.
                      EXPECT_EQ(v.AnaSetup.cb_top, 255);
                      // "12k" gives the default fEnd, while the valid fAn=40 on the next line is
                      // still read.
                      EXPECT_EQ(v.Setup.fEnd, 20000);
                      EXPECT_EQ(v.Setup.fAn, 40);
                    }},
        DamagedCase{"BrokenLinesAndHeaders",
                    "garbage\r\n[AnaSetup\r\nLevel=70\r\nno equals sign\r\n[Setup]\r\r\nQ=8\rfAn=100\n",
                    [](const TProjectValues& v) {
                      // Level is read even though its header lacks the closing bracket, and the
                      // garbage line and the line without "=" are skipped.
                      EXPECT_EQ(v.AnaSetup.Level, 70);
                      EXPECT_EQ(v.AnaSetup.SpinD, 7);
                      // Q and fAn come from lines ended by a lone CR, so "\r\r\n" and "\r" each
                      // count as line ends.
                      EXPECT_EQ(v.Setup.Q, 8);
                      EXPECT_EQ(v.Setup.fAn, 100);
                      EXPECT_EQ(v.Setup.fEnd, 20000);
                    }},
        DamagedCase{"BinaryJunk", std::string("\x01\x02\xff\xfe\x00[[[==\r\n\x7f", 13),
                    [](const TProjectValues& v) {
                      EXPECT_EQ(v.AnaSetup, TAnaSetupValues{});
                      EXPECT_EQ(v.Setup.Q, 6);
                    }},
        // Layout inputs that cannot be laid out would stop the start: the defaults.
        DamagedCase{"StartZero", "[Setup]\r\nQ=9\r\nfAn=0\r\nfEnd=4000\r\n",
                    [](const TProjectValues& v) {
                      // A start of 0 cannot be laid out, so all three layout inputs are replaced
                      // by defaults, including Q=9, which would have been valid on its own.
                      EXPECT_EQ(v.Setup.Q, 6);
                      EXPECT_EQ(v.Setup.fAn, 20);
                      EXPECT_EQ(v.Setup.fEnd, 20000);
                    }},
        DamagedCase{"StartEqualsEnd", "[Setup]\r\nfAn=500\r\nfEnd=500\r\n",
                    [](const TProjectValues& v) {
                      EXPECT_EQ(v.Setup.fAn, 20);
                      EXPECT_EQ(v.Setup.fEnd, 20000);
                    }},
        DamagedCase{"DownwardWithoutAPositiveQTerm", "[Setup]\r\nQ=3\r\nfAn=20000\r\nfEnd=20\r\n",
                    [](const TProjectValues& v) {
                      // A downward range from 20000 to 20 cannot be laid out with Q=3, so Q, fAn
                      // and fEnd all fall back together.
                      EXPECT_EQ(v.Setup.Q, 6);
                      EXPECT_EQ(v.Setup.fAn, 20);
                    }},
        DamagedCase{"DownwardThatCanBeLaidOutIsKept", "[Setup]\r\nQ=6\r\nfAn=4000\r\nfEnd=80\r\n",
                    [](const TProjectValues& v) {
                      // A downward range that can be laid out, 4000 to 80 with Q=6, is kept as
                      // stored.
                      EXPECT_EQ(v.Setup.fAn, 4000);
                      EXPECT_EQ(v.Setup.fEnd, 80);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TProjectFile, LoadingAProjectKeepsInputsTheLayoutWouldRefuse) {
  // The edits take what the file says; the error comes with the next "EQ flat".
  ScratchFolder dir;
  dir.WriteBytes("z.prj", "[Setup]\r\nfAn=0\r\nfEnd=4000\r\nAuto=0\r\n");
  TProjectValues v;
  TProjectFile(dir.File("z.prj")).ReadProject(v);
  // ReadProject makes no layout check, so fAn=0 is kept as it is, unlike in the start-up read.
  EXPECT_EQ(v.Setup.fAn, 0);
  EXPECT_EQ(v.Setup.fEnd, 4000);
  EXPECT_FALSE(v.Setup.Auto);
}

TEST(TProjectFile, AFileThatCannotBeWrittenRaisesWithItsName) {
  ScratchFolder dir;
  // The "Project" folder is never created, so Default.prj cannot be opened for writing.
  const TProjectFile p = TProjectFile::Default(dir.Path());  // no "Project" folder
  // Pointers to member functions let one loop check both write operations on the same const file.
  for (auto write : {&TProjectFile::WriteAtClose, &TProjectFile::WriteProject}) {
    try {
      (p.*write)(TProjectValues{});
      FAIL() << "no error";
    } catch (const ESettingsWriteError& e) {
      // The message carries the full path of the file, and FileName() returns the same path as the
      // file object.
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir.Path() + "/Project/Default.prj");
      EXPECT_EQ(e.FileName(), p.FileName());
    }
  }
  // A failed write does not create the missing folder.
  EXPECT_FALSE(std::filesystem::exists(dir.File("Project")));
}

}  // namespace
}  // namespace kelvara
