/*
 * Tests TRegistry, which keeps registry-style keys and values in one text file per root, named
 * after the root, under $XDG_CONFIG_HOME/kelvara. The fixture points XDG_CONFIG_HOME at a fresh
 * scratch folder, so each test starts with no store file, and its helpers read or plant the raw
 * file text. Most tests drive the class only through its API. Some also check the file itself: the
 * format of what is written, damaged files that must still be read and written back, writes that
 * cannot complete, and writers in several threads or processes.
 */
#include "platform/TRegistry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/FileSizeLimit.h"
#include "support/ScratchFolder.h"

namespace kelvara::platform {
namespace {

using test::ScopedEnv;
using test::ScratchFolder;

class TRegistryTest : public ::testing::Test {
protected:
  // home_ must be declared before env_: members are built in declaration order, and env_ reads
  // home_.Path() when it is made.
  ScratchFolder home_;
  ScopedEnv env_{"XDG_CONFIG_HOME", home_.Path()};
  // Reads a root's whole store file. For example, "HKEY_CURRENT_USER" reads
  // kelvara/HKEY_CURRENT_USER.reg in the scratch folder.
  std::string StoreText(const char* root) const { return home_.ReadBytes(std::string("kelvara/") + root + ".reg"); }
  // Plants hand-made or damaged store contents. The kelvara folder is created first because a
  // fresh scratch folder does not have it.
  void WriteStore(const char* root, const std::string& text) const {
    std::filesystem::create_directories(home_.File("kelvara"));
    home_.WriteBytes(std::string("kelvara/") + root + ".reg", text);
  }
};

TEST_F(TRegistryTest, EnhancerSettingsWrittenAtStartUpReadBackFromTheLocalMachineStore) {
  const std::vector<std::pair<std::string, int>> values = {
      {"Ambience", 0},       {"Ambience Range", 0},  {"Boosted", 0},   {"Drum Bass", 33},
      {"Drum Bass range", 20}, {"Dry Signal", 100},  {"Harm Bass", 33}, {"Harm Bass range", 18},
      {"Harm Treble", 29},   {"Harm Treble Range", 38}, {"Volume", 60}, {"Window State", 0}};
  {
    // The writer lives in an inner scope, so it is destroyed before a second object reads the
    // values back from the store.
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Ioscasoft\\Enhancer\\Version 017", true));
    for (auto& [name, v] : values) reg.WriteInteger(name, v);
  }
  EXPECT_EQ(TRegistry::StoreFile(HKEY_LOCAL_MACHINE), home_.File("kelvara/HKEY_LOCAL_MACHINE.reg"));
  EXPECT_FALSE(std::filesystem::exists(TRegistry::StoreFile(HKEY_CURRENT_USER)));

  TRegistry reg(HKEY_LOCAL_MACHINE);
  // Lookups ignore case, and a leading separator starts from the root. CurrentPath still reports
  // the spelling the key was created with.
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\ioscasoft\\ENHANCER\\version 017"));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Ioscasoft\\Enhancer\\Version 017");
  for (auto& [name, v] : values) EXPECT_EQ(reg.ReadInteger(name), v) << name;
  std::vector<std::string> names;
  for (auto& nv : values) names.push_back(nv.first);
  EXPECT_EQ(reg.GetValueNames(), names);
  // Integers are stored as "dword:" followed by eight hex digits: 33 is 0x21, which gives
  // 00000021.
  EXPECT_NE(StoreText("HKEY_LOCAL_MACHINE").find("\"Drum Bass\"=dword:00000021"), std::string::npos);
}

TEST_F(TRegistryTest, OpeningAMissingKeyWithoutCreatingFailsAndWritesNothing) {
  // A default-built TRegistry uses the HKEY_CURRENT_USER store, which is the file checked below.
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("Durnlow\\Kelvara 2010", false));
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_FALSE(reg.OpenKeyReadOnly("Durnlow\\Kelvara 2010"));
  EXPECT_FALSE(std::filesystem::exists(TRegistry::StoreFile(HKEY_CURRENT_USER)));
  // With no key open, reads with a default return that default, while writes throw.
  EXPECT_EQ(reg.ReadIntegerDef("Samplerate", 44100), 44100);
  EXPECT_THROW(reg.WriteInteger("Samplerate", 1), ERegistryException);
}

TEST_F(TRegistryTest, ValuesOfEachTypeRoundTripAndReportTheirType) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Durnlow\\Kelvara 2010", true));
  reg.WriteInteger("DeviceID out", -1);
  // INT32_MIN checks that the most negative value keeps its sign through the text store.
  reg.WriteInteger("Big", INT32_MIN);
  reg.WriteBool("AutoEq", true);
  reg.WriteBool("Comp", false);
  // This string holds a backslash, quotes, CR, LF, tab, control bytes and non-ASCII bytes, all of
  // which must survive the store's quoting.
  const std::string odd = "skins\\mx\"skin\"\r\n\t\x01\x7f end \xC3\xA9";
  reg.WriteString("skin", odd);
  reg.WriteString("empty", "");
  // Both name and data are built with explicit lengths so that std::string keeps the embedded NUL.
  reg.WriteString(std::string("nul\0name", 8), std::string("a\0b", 3));

  TRegistry again;
  // The second object reads back with different letter case, so key and value names must match
  // regardless of case.
  ASSERT_TRUE(again.OpenKey("durnlow\\kelvara 2010", false));
  EXPECT_EQ(again.ReadInteger("deviceid OUT"), -1);
  EXPECT_EQ(again.ReadInteger("Big"), INT32_MIN);
  EXPECT_TRUE(again.ReadBool("AutoEq"));
  EXPECT_FALSE(again.ReadBool("Comp"));
  EXPECT_EQ(again.ReadString("SKIN"), odd);
  EXPECT_EQ(again.ReadString("empty"), "");
  EXPECT_EQ(again.ReadString(std::string("nul\0name", 8)), std::string("a\0b", 3));
  EXPECT_EQ(again.GetDataType("skin"), rdString);
  // A bool is stored as an integer, so its type reports as rdInteger.
  EXPECT_EQ(again.GetDataType("Comp"), rdInteger);
  EXPECT_EQ(again.GetDataType("nothing"), rdUnknown);
}

TEST_F(TRegistryTest, MissingOrMistypedValuesThrowOrGiveTheDefault) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", true));
  reg.WriteString("text", "12");
  reg.WriteInteger("number", 12);
  // Reads without a default throw on a missing or mistyped value. The one exception is ReadString
  // on a missing value, which returns "".
  EXPECT_THROW(reg.ReadInteger("missing"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("text"), ERegistryException);
  EXPECT_THROW(reg.ReadString("number"), ERegistryException);
  EXPECT_THROW(reg.ReadBool("missing"), ERegistryException);
  EXPECT_EQ(reg.ReadString("missing"), "");
  // The Def variants give their default both for a missing value and for a value of the wrong
  // type.
  EXPECT_EQ(reg.ReadIntegerDef("text", 7), 7);
  EXPECT_EQ(reg.ReadStringDef("number", "d"), "d");
  EXPECT_EQ(reg.ReadStringDef("missing", "c:\\"), "c:\\");
  EXPECT_TRUE(reg.ReadBoolDef("missing", true));
}

TEST_F(TRegistryTest, KeysAreListedCreatedAndDeletedWithTheirSubkeys) {
  TRegistry reg;
  ASSERT_TRUE(reg.CreateKey("A\\B\\C"));
  ASSERT_TRUE(reg.CreateKey("\\A\\D"));
  // Creating an existing path succeeds and keeps the original spelling, "A\B", not "a\b".
  EXPECT_TRUE(reg.CreateKey("a\\b"));  // exists already: nothing changes
  ASSERT_TRUE(reg.OpenKey("A", false));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"B", "D"}));
  // A path without a leading separator is resolved from the open key. One with a leading separator
  // is resolved from the root.
  EXPECT_TRUE(reg.KeyExists("B\\C"));        // relative to the open key
  EXPECT_TRUE(reg.KeyExists("\\A\\B\\C"));    // from the root
  ASSERT_TRUE(reg.OpenKey("B", false));       // relative: A\B
  EXPECT_EQ(reg.CurrentPath(), "A\\B");
  reg.WriteInteger("v", 1);

  // CloseKey returns to the root, so GetKeyNames lists the top-level keys.
  reg.CloseKey();
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"A"}));
  // Deleting takes a path in any case and removes the whole subtree, including C and the value v.
  // Deleting it again returns false.
  EXPECT_TRUE(reg.DeleteKey("a\\B"));
  EXPECT_FALSE(reg.KeyExists("A\\B"));
  EXPECT_FALSE(reg.KeyExists("A\\B\\C"));
  EXPECT_TRUE(reg.KeyExists("A\\D"));
  EXPECT_FALSE(reg.DeleteKey("A\\B"));
}

// Separators at either end and doubled ones are empty parts: every spelling of a path
// names the one key, and the key keeps the spelling it was made with.
TEST_F(TRegistryTest, EmptyPartsOfAPathAreDropped) {
  TRegistry reg;
  // The leading, doubled and trailing separators are dropped, creating Soft, Ware and X.
  ASSERT_TRUE(reg.CreateKey("\\\\Soft\\\\Ware\\X\\"));
  const struct {
    const char* path;
    bool opens;
    const char* opened;  // the path of the key opened
  } cases[] = {
      {"Soft\\Ware\\X", true, "Soft\\Ware\\X"},
      {"\\soft\\ware\\x", true, "Soft\\Ware\\X"},
      {"\\\\\\SOFT\\\\\\Ware\\\\x\\\\", true, "Soft\\Ware\\X"},
      {"Soft\\\\Ware", true, "Soft\\Ware"},
      {"Soft\\", true, "Soft"},
      {"SoftWare", false, ""},
      {"Soft\\W\\are", false, ""},
      {"\\\\", true, ""},  // the root, which has no path of its own
  };
  for (const auto& c : cases) {
    // Closing before each case makes every relative path resolve from the root.
    reg.CloseKey();
    ASSERT_EQ(reg.OpenKey(c.path, false), c.opens) << c.path;
    EXPECT_EQ(reg.CurrentPath(), c.opened) << c.path;
  }
  reg.CloseKey();
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Soft"});
}

// Only a key's own children are listed, whatever sorts next to them: names that share
// its beginning ("A B", "A]", "AB") are its siblings, grandchildren are not listed.
TEST_F(TRegistryTest, TheSubkeysListedAreTheKeysOwnChildrenOnly) {
  TRegistry reg;
  // Every name here begins with "A" followed by a byte that sorts near the separator. Space and
  // "!" sort before "\", while "]" and "b" sort after it, so a listing that used a prefix would
  // catch the wrong keys.
  for (const char* k : {"AB\\C", "A]\\Q", "A\\Y\\Z", "A B", "a\\x", "A!", "A\\X!\\K", "a\\x\\k"})
    ASSERT_TRUE(reg.CreateKey(k)) << k;
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"A", "A B", "A!", "A]", "AB"}));  // in lower-case order
  ASSERT_TRUE(reg.OpenKey("a", false));
  // Child x was created through "a\x", so it keeps lower case. The list runs x, X!, Y in
  // lower-case order.
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"x", "X!", "Y"}));
  ASSERT_TRUE(reg.OpenKey("\\A]", false));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Q"}));
  ASSERT_TRUE(reg.OpenKey("\\A B", false));
  EXPECT_TRUE(reg.GetKeyNames().empty());
}

TEST_F(TRegistryTest, DeletingAValueRemovesOnlyThatValue) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", true));
  reg.WriteInteger("a", 1);
  reg.WriteInteger("b", 2);
  EXPECT_TRUE(reg.DeleteValue("A"));
  EXPECT_FALSE(reg.DeleteValue("a"));
  EXPECT_FALSE(reg.ValueExists("a"));
  EXPECT_TRUE(reg.ValueExists("B"));
  // A fresh object has no key open, so K's values are not seen from the root and the default 0
  // comes back.
  EXPECT_EQ(TRegistry().ReadIntegerDef("b", 0), 0);  // no key open there
}

// Several integers written at once leave the store as the same writes one by one would,
// in one write; a write the disk cannot take leaves every old value.
TEST_F(TRegistryTest, IntegersWrittenTogetherAreTheWritesOneByOneOrNone) {
  // "deviceid OUT" matches "DeviceID out" in another case, so it overwrites the value 3 with 4 and
  // keeps the first spelling. "Comp" overwrites the 0 written before.
  const std::vector<std::pair<std::string, int32_t>> values = {
      {"DeviceID out", 3}, {"new", -1}, {"deviceid OUT", 4}, {"Comp", 1}};
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("One", true));
    reg.WriteInteger("Comp", 0);
    for (const auto& [name, v] : values) reg.WriteInteger(name, v);
  }
  const std::string oneByOne = StoreText("HKEY_CURRENT_USER");
  // The file written one value at a time is removed, so the batch starts from the same empty store
  // and must produce byte-identical text.
  std::filesystem::remove(TRegistry::StoreFile(HKEY_CURRENT_USER));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("One", true));
  reg.WriteInteger("Comp", 0);
  reg.WriteIntegers(values);
  EXPECT_EQ(StoreText("HKEY_CURRENT_USER"), oneByOne);
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Comp", "DeviceID out", "new"}));
  EXPECT_EQ(reg.ReadInteger("DeviceID out"), 4);

  const std::string before = StoreText("HKEY_CURRENT_USER");
  {
    // Each new line, such as "a"=dword:00000001, is 19 bytes. Three of them need 57 bytes, more
    // than the 20 allowed, so the batch write fails partway.
    const test::FileSizeLimit limit(before.size() + 20);  // room for part of the change only
    ASSERT_TRUE(limit.Set());
    EXPECT_THROW(reg.WriteIntegers({{"a", 1}, {"b", 2}, {"c", 3}}), ERegistryException);
  }
  // After the failed batch, both the file and the values the object reports are as before, with no
  // partial change.
  EXPECT_EQ(StoreText("HKEY_CURRENT_USER"), before);
  EXPECT_FALSE(reg.ValueExists("a"));
  TRegistry reader;
  ASSERT_TRUE(reader.OpenKeyReadOnly("One"));
  // A key opened read-only refuses a non-empty batch, but an empty batch returns without an error.
  EXPECT_THROW(reader.WriteIntegers({{"a", 1}}), ERegistryException);
  reader.WriteIntegers({});  // nothing to write: no error, the store is left alone
  EXPECT_EQ(StoreText("HKEY_CURRENT_USER"), before);
}

// A store holds a key's parents without a section of their own when a deeper section
// names them: a deep path read from a damaged file is written back at about its own
// size, not with one header a level, and every key keeps its spelling.
TEST_F(TRegistryTest, ParentsNamedByADeeperSectionAreWrittenOnlyThere) {
  std::string deep = "Deep";
  // This builds a path 2000 levels deep. One section header per level would grow the file by far
  // more than the 100 bytes allowed below.
  for (int i = 0; i < 2000; ++i) deep += "\\L";
  // [Other] is named by [Other\Empty] in the same spelling, so it gets no section of its own.
  // [Durnlow] is spelled differently from its child's "DURNLOW", so it keeps its section.
  WriteStore("HKEY_CURRENT_USER", "[Durnlow]\n[DURNLOW\\Kelvara 2010]\n\"Presets\"=dword:00000001\n"
                                  "[Other]\n[Other\\Empty]\n[" + deep + "]\n\"v\"=\"x\"\n");
  const std::string before = StoreText("HKEY_CURRENT_USER");
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Added", true));
    reg.WriteInteger("n", 1);
  }
  const std::string after = StoreText("HKEY_CURRENT_USER");
  EXPECT_LT(after.size(), before.size() + 100);
  EXPECT_EQ(after.find("[Other]"), std::string::npos) << "its child names it";
  EXPECT_NE(after.find("[Durnlow]"), std::string::npos) << "its child spells it otherwise";

  TRegistry reg;
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Added", "Deep", "Durnlow", "Other"}));
  ASSERT_TRUE(reg.OpenKeyReadOnly("durnlow\\kelvara 2010"));
  EXPECT_EQ(reg.CurrentPath(), "DURNLOW\\Kelvara 2010");
  EXPECT_EQ(reg.ReadInteger("Presets"), 1);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Other"));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Empty"}));
  // The first 40 characters are "Deep" plus 18 "\L" pairs, which ends on a whole level whose only
  // child is L.
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\" + deep.substr(0, 40)));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"L"}));
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\" + deep));
  EXPECT_EQ(reg.ReadString("v"), "x");
}

TEST_F(TRegistryTest, AKeyOpenedReadOnlyRefusesWrites) {
  TRegistry writer;
  ASSERT_TRUE(writer.OpenKey("K", true));
  writer.WriteInteger("a", 1);
  TRegistry reader;
  ASSERT_TRUE(reader.OpenKeyReadOnly("K"));
  EXPECT_THROW(reader.WriteInteger("a", 2), ERegistryException);
  // On a read-only key, DeleteValue returns false instead of throwing, and the value stays.
  EXPECT_FALSE(reader.DeleteValue("a"));
  EXPECT_EQ(reader.ReadInteger("a"), 1);
}

TEST_F(TRegistryTest, AStoreThatCannotBeWrittenFailsWritesAndReadsDefaults) {
  // A plain file where the store folder belongs means the store cannot be created. Opening with
  // create fails, CreateKey fails, and reads fall back to their defaults.
  home_.WriteBytes("kelvara", "a file where the folder should be");
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("Durnlow\\Kelvara 2010", true));
  EXPECT_FALSE(reg.CreateKey("X"));
  EXPECT_EQ(reg.ReadIntegerDef("Samplerate", 44100), 44100);
}

TEST_F(TRegistryTest, ChangesMadeToTheStoreFileByOthersAreSeen) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", true));
  reg.WriteInteger("a", 1);
  // The file is replaced behind reg's back, and the next reads see the new contents.
  WriteStore("HKEY_CURRENT_USER", "[K]\n\"a\"=dword:00000002\n\"new\"=\"x\"\n");
  EXPECT_EQ(reg.ReadInteger("a"), 2);
  EXPECT_EQ(reg.ReadString("new"), "x");
}

struct StoreCase {
  const char* name;
  std::string content;
  const char* key;
  const char* value;
  int expected;  // -999 when the value must not read as an integer
};

class TRegistryMalformed : public TRegistryTest, public ::testing::WithParamInterface<StoreCase> {};

// Each case plants a damaged store and opens S, creating it if parsing lost it, then checks one
// value and writes "added". A fresh object then checks that the value, "added" and Keep's "me" all
// survived the rewrite.
TEST_P(TRegistryMalformed, ReadsWhatItCanAndKeepsTheOtherValuesOnTheNextWrite) {
  const auto& c = GetParam();
  WriteStore("HKEY_CURRENT_USER", c.content);
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(c.key, true));
    EXPECT_EQ(reg.ReadIntegerDef(c.value, -999), c.expected);
    reg.WriteInteger("added", 5);
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(c.key, false));
  EXPECT_EQ(reg.ReadIntegerDef(c.value, -999), c.expected);
  EXPECT_EQ(reg.ReadInteger("added"), 5);
  ASSERT_TRUE(reg.OpenKey("\\Keep", false));
  EXPECT_EQ(reg.ReadString("me"), "yes");
}

// Dword digits are hex, so 0000000a reads 10. The -999 cases hold no readable integer: "12zz" is
// not hex, the quote before =dword is never closed, or the value comes before any section. "v" and
// "V" are one name, and the first one wins. [s] merges into [S]. The NulBytes text is built with
// its length, 43, so the NUL is kept.
INSTANTIATE_TEST_SUITE_P(
    Stores, TRegistryMalformed,
    ::testing::Values(
        StoreCase{"MissingBracket", "[Keep]\n\"me\"=\"yes\"\n[S\n\"v\"=dword:00000007\n", "S", "v", 7},
        StoreCase{"GarbageLines", "[Keep]\nnonsense\n\"me\"=\"yes\"\n[S]\n\"v\" dword:1\n\"w\"=dword:00000003\n", "S", "w", 3},
        StoreCase{"DuplicateValuesFirstWins", "[Keep]\n\"me\"=\"yes\"\n[S]\n\"v\"=dword:00000001\n\"V\"=dword:00000002\n", "S", "v", 1},
        StoreCase{"DuplicateKeysMerge", "[S]\n\"a\"=dword:00000001\n[Keep]\n\"me\"=\"yes\"\n[s]\n\"v\"=dword:00000004\n", "S", "v", 4},
        StoreCase{"CrOnlyLineEnds", "[Keep]\r\"me\"=\"yes\"\r[S]\r\"v\"=dword:00000008\r", "S", "v", 8},
        StoreCase{"MixedLineEnds", "[Keep]\r\n\"me\"=\"yes\"\n[S]\r\"v\"=dword:00000009", "S", "v", 9},
        StoreCase{"ByteOrderMark", "\xEF\xBB\xBF[Keep]\n\"me\"=\"yes\"\n[S]\n\"v\"=dword:0000000a\n", "S", "v", 10},
        StoreCase{"NulBytes", std::string("[Keep]\n\"me\"=\"y\0es\"\n[S]\n\"v\"=dword:0000000b\n", 43), "S", "v", 11},
        StoreCase{"VeryLongLine", "[Keep]\n\"me\"=\"yes\"\n[S]\n\"long\"=\"" + std::string(200000, 'z') + "\"\n\"v\"=dword:0000000c\n", "S", "v", 12},
        StoreCase{"NonNumericDword", "[Keep]\n\"me\"=\"yes\"\n[S]\n\"v\"=dword:12zz\n", "S", "v", -999},
        StoreCase{"UnclosedQuote", "[Keep]\n\"me\"=\"yes\"\n[S]\n\"v=dword:00000001\n\"w\"=\"open\n", "S", "v", -999},
        StoreCase{"ValuesBeforeAnyKey", "\"v\"=dword:00000001\n[Keep]\n\"me\"=\"yes\"\n", "S", "v", -999}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TRegistryTest, ValuesOfUnknownTypeAreKeptAsWritten) {
  // hex: is not a type the class reads, so the value reports rdUnknown and is written back exactly
  // as it stood.
  WriteStore("HKEY_CURRENT_USER", "[K]\n\"bin\"=hex:01,02,03\n");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", false));
  EXPECT_EQ(reg.GetDataType("bin"), rdUnknown);
  reg.WriteInteger("x", 1);
  EXPECT_NE(StoreText("HKEY_CURRENT_USER").find("\"bin\"=hex:01,02,03"), std::string::npos);
}

TEST_F(TRegistryTest, WritersInSeveralThreadsLoseNoValues) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread uses its own object and writes 25 distinct names. Four threads give 100 names,
    // and any update lost to a concurrent rewrite shows as fewer.
    threads.emplace_back([t] {
      TRegistry reg;
      reg.OpenKey("Shared", true);
      for (int i = 0; i < 25; ++i) reg.WriteInteger("t" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Shared", false));
  EXPECT_EQ(reg.GetValueNames().size(), 100u);
}

TEST_F(TRegistryTest, WritersInTwoProcessesLoseNoValues) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  auto writeMany = [](const char* prefix) {
    TRegistry reg;
    reg.OpenKey("Shared", true);
    for (int i = 0; i < 40; ++i) reg.WriteInteger(prefix + std::to_string(i), i);
  };
  // The child ends with _exit, which skips stack unwinding and exit handlers, so the fixture's
  // copy in the child tears nothing down. The parent waits for the child, then expects all 40
  // names from each process.
  if (child == 0) {
    writeMany("child");
    ::_exit(0);
  }
  writeMany("parent");
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Shared", false));
  EXPECT_EQ(reg.GetValueNames().size(), 80u);
  EXPECT_EQ(reg.ReadInteger("child39"), 39);
  EXPECT_EQ(reg.ReadInteger("parent39"), 39);
}

TEST_F(TRegistryTest, TheTwoRootsAreSeparateStores) {
  TRegistry user(HKEY_CURRENT_USER);
  ASSERT_TRUE(user.OpenKey("K", true));
  user.WriteInteger("v", 1);
  TRegistry machine(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(machine.OpenKey("K", false));
  // SetRootKey switches which store the object uses, so the same OpenKey now finds K.
  machine.SetRootKey(HKEY_CURRENT_USER);
  EXPECT_TRUE(machine.OpenKey("K", false));
}

}  // namespace
}  // namespace kelvara::platform
