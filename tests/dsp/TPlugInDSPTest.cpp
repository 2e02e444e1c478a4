// The plug-in library record and its operations, against the test plug-ins of
// extlibs/testplugins.

#include "dsp/TPlugInDSP.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "core/MMUtils.h"
#include "support/TestPlugIns.h"

namespace kelvara {
namespace {

// Joins KELVARA_BIN_DIR and the shared-object name, so IsResident probes the exact path the loader
// used.
std::string BinFile(const std::string& so) { return std::string(KELVARA_BIN_DIR) + "/" + so; }

// Whether the process has the library loaded right now.
bool IsResident(const std::string& so) {
  // With RTLD_NOLOAD, dlopen hands back a handle only when the library is already mapped and never
  // maps it itself. A successful probe still raises the reference count, so the handle is closed
  // at once so that the probe does not keep the library loaded.
  void* h = ::dlopen(BinFile(so).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

using Resident = test::ResidentTestPlugIn;

// One listing case: the name given to LoadDSPLibrary, whether a record is expected, and the module
// count and header description the record must then carry.
struct ListCase {
  const char* file;
  bool loads;
  int count;
  const char* description;
};

class LoadDSPLibraryCases : public ::testing::TestWithParam<ListCase> {};

// Listing must leave the record closed. It has no handle and no header, no module is bound or
// initialised, and the library is no longer mapped.
TEST_P(LoadDSPLibraryCases, ListsTheModulesOfAnAcceptableLibraryAndUnloadsItAgain) {
  const auto& c = GetParam();
  auto dsp = LoadDSPLibrary(c.file);
  if (!c.loads) {
    EXPECT_EQ(dsp, nullptr);
    return;
  }
  ASSERT_NE(dsp, nullptr);
  EXPECT_EQ(dsp->Count, c.count);
  EXPECT_EQ(dsp->Description, c.description);
  EXPECT_EQ(dsp->Modules[0].Description, "Test module 0");
  // For dsp_test_many, which offers 101 modules, count is 100, so this reads index 99 as "Test
  // module 99". The listed modules are the first hundred in order.
  EXPECT_EQ(dsp->Modules[c.count - 1].Description, "Test module " + std::to_string(c.count - 1));
  EXPECT_FALSE(dsp->LibraryOpen);
  EXPECT_EQ(dsp->Handle, nullptr);
  EXPECT_EQ(dsp->Header, nullptr);
  for (int i = 0; i < dsp->Count; ++i) {
    EXPECT_FALSE(dsp->Modules[i].Initialized);
    EXPECT_EQ(dsp->Modules[i].ModuleA, nullptr);
    EXPECT_EQ(dsp->Modules[i].ModuleB, nullptr);
  }
  // The probe uses the on-disk name that SharedObjectName derives from the .dll name in the case.
  EXPECT_FALSE(IsResident(platform::SharedObjectName(c.file)));
}

// The upper-case name shows that the name is matched without regard to case. The version 15 and
// missing-entry cases must yield no record at all.
INSTANTIATE_TEST_SUITE_P(
    Libraries, LoadDSPLibraryCases,
    ::testing::Values(ListCase{"dsp_test_v15.dll", false, 0, ""},                      // version 15 refused
                      ListCase{"dsp_test_b.dll", true, 3, "Test plug-in, layout B"},  // version 16 accepted
                      ListCase{"dsp_test_many.dll", true, 100, "Test plug-in, layout B"},  // 101 offered
                      ListCase{"DSP_TEST_A.DLL", true, 3, "Test plug-in, layout A"},
                      ListCase{"dsp_test_mm.dll", true, 1, "Test plug-in, layout A"},
                      // The older entry point is looked up first and wins.
                      ListCase{"dsp_test_both.dll", true, 1, "Test plug-in, layout A"},
                      ListCase{"dsp_test_noentry.dll", false, 0, ""},
                      ListCase{"no_such_plugin.dll", false, 0, ""}),
    [](const auto& info) {
      // Each test is named after the file up to its first dot, for example "dsp_test_b". No two
      // names in the list give the same stem, so the generated names stay unique.
      std::string n = info.param.file;
      return n.substr(0, n.find('.'));
    });

TEST(TPlugInDSP, TheRecordKeepsTheNameUpperCasedAndLoadsAgainUnderTheGivenName) {
  auto dsp = LoadDSPLibrary("dsp_test_b.dll");
  ASSERT_NE(dsp, nullptr);
  // The record stores the name upper-cased, whatever case the caller used.
  EXPECT_EQ(dsp->FileName, "DSP_TEST_B.DLL");
  EXPECT_TRUE(OpenDSPLibrary(dsp.get(), nullptr));
  // FreeDSPLibrary takes the owning pointer itself and leaves it null, so dsp must not be used
  // afterwards.
  FreeDSPLibrary(dsp);
  EXPECT_EQ(dsp, nullptr);
}

// Only the address of window matters. The modules must store exactly this pointer as their parent.
TEST(TPlugInDSP, OpeningBindsEachModuleToTheWindowAndTheInstance) {
  int window = 0;
  for (const char* file : {"dsp_test_b.dll", "dsp_test_a.dll", "dsp_test_both.dll"}) {
    auto dsp = LoadDSPLibrary(file);
    ASSERT_NE(dsp, nullptr) << file;
    ASSERT_TRUE(OpenDSPLibrary(dsp.get(), &window));
    EXPECT_TRUE(dsp->LibraryOpen);
    EXPECT_NE(dsp->Handle, nullptr);
    ASSERT_NE(dsp->Header, nullptr);
    // Only dsp_test_b binds layout B modules. dsp_test_both binds layout A, like dsp_test_a,
    // because its older entry point is the one used.
    bool layoutB = std::string(file) == "dsp_test_b.dll";
    for (int i = 0; i < dsp->Count; ++i) {
      const TDSPModule& m = dsp->Modules[i];
      EXPECT_EQ(m.ModuleB != nullptr, layoutB) << file;
      EXPECT_EQ(m.ModuleA != nullptr, !layoutB) << file;
      void* parent = layoutB ? m.ModuleB->hwndParent : m.ModuleA->hwndParent;
      void* instance = layoutB ? m.ModuleB->hDllInstance : m.ModuleA->hDllInstance;
      EXPECT_EQ(parent, &window);
      EXPECT_EQ(instance, dsp->Handle);
    }
    // Closing clears the bindings and unmaps the library, so the next file in the loop starts from
    // a clean record.
    CloseDSPLibrary(dsp.get());
    EXPECT_FALSE(dsp->LibraryOpen);
    EXPECT_EQ(dsp->Handle, nullptr);
    EXPECT_EQ(dsp->Header, nullptr);
    EXPECT_EQ(dsp->Modules[0].ModuleA, nullptr);
    EXPECT_EQ(dsp->Modules[0].ModuleB, nullptr);
    EXPECT_FALSE(IsResident(platform::SharedObjectName(file)));
  }
}

TEST(TPlugInDSP, ClosingQuitsEveryInitialisedModule) {
  // lib exposes the test plug-in's per-module call counters. They are read after CloseDSPLibrary
  // has dropped the record's own use of the library.
  Resident lib("dsp_test_b.dll");
  ASSERT_NE(lib.stats, nullptr);
  auto dsp = LoadDSPLibrary("dsp_test_b.dll");
  ASSERT_TRUE(OpenDSPLibrary(dsp.get(), nullptr));
  // Only modules 0 and 2 are initialised, so closing must call Quit on those two and skip module
  // 1.
  ASSERT_TRUE(InitModule(dsp->Modules[0], nullptr, 4096));
  ASSERT_TRUE(InitModule(dsp->Modules[2], nullptr, 4096));
  CloseDSPLibrary(dsp.get());
  EXPECT_EQ(lib.stats->quit[0], 1);
  EXPECT_EQ(lib.stats->quit[1], 0);  // never initialised
  EXPECT_EQ(lib.stats->quit[2], 1);
  EXPECT_FALSE(dsp->Modules[0].Initialized);
}

TEST(TPlugInDSP, InitWritesTheStreamFormatIntoALayoutAModule) {
  Resident lib("dsp_test_a.dll");
  auto dsp = LoadDSPLibrary("dsp_test_a.dll");
  ASSERT_TRUE(OpenDSPLibrary(dsp.get(), nullptr));
  // Without a format: 22050 Hz, one channel.
  ASSERT_TRUE(InitModule(dsp->Modules[0], nullptr, 4096));
  // Without a format, 4096 bytes become 2048 frames, which is two bytes per frame: 16-bit mono.
  EXPECT_EQ(lib.stats->aRate, 22050);
  EXPECT_EQ(lib.stats->aChannels, 1);
  EXPECT_EQ(lib.stats->aFrames, 2048);
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  // With 16-bit stereo, 8192 bytes / (2 channels × 2 bytes) = 2048 frames, the same frame count as
  // before.
  EXPECT_TRUE(RestartModule(dsp->Modules[0], &f, 8192));
  EXPECT_EQ(lib.stats->aRate, 44100);
  EXPECT_EQ(lib.stats->aChannels, 2);
  EXPECT_EQ(lib.stats->aFrames, 2048);
  EXPECT_EQ(lib.stats->restart[0], 1);
  FreeDSPLibrary(dsp);
}

TEST(TPlugInDSP, InitRunsOnceAndNeedsABufferSize) {
  Resident lib("dsp_test_b.dll");
  auto dsp = LoadDSPLibrary("dsp_test_b.dll");
  ASSERT_TRUE(OpenDSPLibrary(dsp.get(), nullptr));
  // A buffer size of 0 is refused before the module's Init is ever called.
  EXPECT_FALSE(InitModule(dsp->Modules[0], nullptr, 0));
  EXPECT_EQ(lib.stats->init[0], 0);
  EXPECT_TRUE(InitModule(dsp->Modules[0], nullptr, 2048));
  // A second InitModule on an initialised module answers true without calling Init again, so the
  // counter stays at 1.
  EXPECT_TRUE(InitModule(dsp->Modules[0], nullptr, 2048));
  EXPECT_EQ(lib.stats->init[0], 1);
  EXPECT_FALSE(InitModule(dsp->Modules[1], nullptr, 2048));  // its Init answers 1
  FreeDSPLibrary(dsp);
}

// One restart case: the file, the module index, whether to initialise that module first, and the
// answer RestartModule must give.
struct RestartCase {
  const char* file;
  int module;
  bool init;
  bool expected;
};

class RestartModuleCases : public ::testing::TestWithParam<RestartCase> {};

// Restart fails on a module that was never initialised. A module with no Restart routine counts as
// restarted.
TEST_P(RestartModuleCases, RestartAnswersAsTheModuleDoes) {
  const auto& c = GetParam();
  auto dsp = LoadDSPLibrary(c.file);
  ASSERT_TRUE(OpenDSPLibrary(dsp.get(), nullptr));
  if (c.init) {
    ASSERT_TRUE(InitModule(dsp->Modules[c.module], nullptr, 2048));
  }
  EXPECT_EQ(RestartModule(dsp->Modules[c.module], nullptr, 2048), c.expected);
  FreeDSPLibrary(dsp);
}

INSTANTIATE_TEST_SUITE_P(Modules, RestartModuleCases,
                         ::testing::Values(RestartCase{"dsp_test_a.dll", 0, true, true},
                                           RestartCase{"dsp_test_a.dll", 1, true, false},  // Restart answers 1
                                           RestartCase{"dsp_test_a.dll", 2, true, true},   // no Restart routine
                                           RestartCase{"dsp_test_a.dll", 0, false, false},
                                           RestartCase{"dsp_test_b.dll", 0, true, true},
                                           RestartCase{"dsp_test_b.dll", 0, false, false}));

// One processing case: the file, whether module 0 is initialised, the byte count ProcessModule
// must return, and whether the samples come back inverted.
struct ProcessCase {
  const char* file;
  bool init;
  uint32_t expectedBytes;  // of 4096
  bool inverted;
};

class ProcessModuleCases : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessModuleCases, ProcessingAnswersTheBytesNowInTheBuffer) {
  const auto& c = GetParam();
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  auto dsp = LoadDSPLibrary(c.file);
  ASSERT_TRUE(OpenDSPLibrary(dsp.get(), nullptr));
  if (c.init) {
    ASSERT_TRUE(InitModule(dsp->Modules[0], &f, 4096));
  }
  // The buffer holds 4096 samples (8192 bytes), but only the first 2048 samples (4096 bytes) hold
  // data. The larger size is passed as the capacity.
  std::vector<int16_t> buf(4096 / 2 * 2, 0);  // room for twice the data
  for (size_t i = 0; i < 2048; ++i) buf[i] = static_cast<int16_t>(i * 7);
  EXPECT_EQ(ProcessModule(dsp->Modules[0], buf.data(), 4096, &f, 8192), c.expectedBytes);
  // Sample 5 holds 5 × 7 = 35. An inverting module turns it into ~35 = −36, and an untouched
  // buffer keeps 35.
  EXPECT_EQ(buf[5], c.inverted ? static_cast<int16_t>(~35) : 35);
  FreeDSPLibrary(dsp);
}

// A half-output module answers 2048 bytes. A faulting module, and a module that was never
// initialised, answer 0 and leave the data as it was.
INSTANTIATE_TEST_SUITE_P(Modules, ProcessModuleCases,
                         ::testing::Values(ProcessCase{"dsp_test_b.dll", true, 4096, true},
                                           ProcessCase{"dsp_test_a.dll", true, 4096, true},
                                           ProcessCase{"dsp_test_half.dll", true, 2048, true},
                                           ProcessCase{"dsp_test_fault.dll", true, 0, false},
                                           ProcessCase{"dsp_test_b.dll", false, 0, false}));

TEST(TPlugInDSP, QuitClearsInitialisedAndIsOnlyCalledForAnInitialisedModule) {
  Resident lib("dsp_test_b.dll");
  auto dsp = LoadDSPLibrary("dsp_test_b.dll");
  ASSERT_TRUE(OpenDSPLibrary(dsp.get(), nullptr));
  // On a module that is not initialised, QuitModule does not reach the module's Quit.
  QuitModule(dsp->Modules[0]);
  EXPECT_EQ(lib.stats->quit[0], 0);
  ASSERT_TRUE(InitModule(dsp->Modules[0], nullptr, 2048));
  QuitModule(dsp->Modules[0]);
  EXPECT_EQ(lib.stats->quit[0], 1);
  EXPECT_FALSE(dsp->Modules[0].Initialized);
  ConfigModule(dsp->Modules[0]);  // whatever the state
  EXPECT_EQ(lib.stats->config[0], 1);
  FreeDSPLibrary(dsp);
  // FreeDSPLibrary does not call Quit again on a module that was already quit, so the count stays
  // at 1.
  EXPECT_EQ(lib.stats->quit[0], 1);
}

}  // namespace
}  // namespace kelvara
