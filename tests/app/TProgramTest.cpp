/*
 * Tests the program as a whole: Start() shows the splash and creates the windows in a fixed order,
 * the about and introduction windows behave as expected, work posted from worker threads runs on
 * Qt's main loop, and exceptions raised in handlers or workers end up as recorded message boxes.
 * The suite-wide setup points the settings at a scratch folder and selects the virtual sound card
 * before the test application is created. SetUp clears the recorded boxes and seeds a fresh data
 * folder for each test. The last test forks and execs the real binary, reading its stderr through
 * a pipe, and stops it with SIGTERM.
 */
#include "app/TProgram.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <fstream>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/DataFolder.h"
#include "app/TAboutBox.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "core/MMErrors.h"
#include "platform/Dispatcher.h"
#include "support/KelvaraTestApp.h"
#include "support/ScratchFolder.h"

namespace kelvara {
namespace {

class TProgramTest : public ::testing::Test {
protected:
  // The folder and the variables are statics, so they outlive every test in the suite. They are
  // set before test::KelvaraApp() runs.
  static void SetUpTestSuite() {
    // Settings in a scratch folder, the virtual sound card as the mapper.
    static test::ScratchFolder config;
    static test::ScopedEnv xdg("XDG_CONFIG_HOME", config.Path());
    static test::ScopedEnv audio("KELVARA_AUDIO", "virtual");
    test::KelvaraApp();
  }
  void SetUp() override {
    // Clears the boxes recorded by earlier tests, so a count of zero or one refers to this test
    // only.
    test::Boxes().Shown.clear();
    // Each test gets its own scratch data folder, seeded from KELVARA_BIN_DIR, so files written by
    // one test cannot be seen by another.
    SeedDataFolder(KELVARA_BIN_DIR, data.Path());
  }
  test::ScratchFolder data;
};

TEST_F(TProgramTest, StartShowsTheSplashAndCreatesTheWindowsInOrder) {
  TProgram p(data.Path());
  p.Start();
  TAboutBox* about = p.AboutBox();
  ASSERT_NE(about, nullptr);
  // A count above zero while no event loop has run shows that Start() painted the splash
  // synchronously.
  EXPECT_GT(about->PaintCount(), 0);  // painted at once, before the loop runs
  EXPECT_EQ(about->windowTitle(), "Programm Info");
  EXPECT_TRUE(about->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(about->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(about->findChild<QLabel*>("ProductName")->text(), "Kelvara 2010");
  EXPECT_EQ(p.CreationOrder(), (std::vector<QString>{"AboutBox", "Form1", "FrmLoad", "AnaSetup", "fDrvIn", "fDrvOut",
                                                     "Form2", "fSkins"}));
  // The main window's start-up ran to its end: the splash is gone, the introduction
  // waits for the main window's timer.
  ASSERT_TRUE(p.Form1()->StartedUp());
  EXPECT_FALSE(about->isVisible());
  // Form2 is still hidden right after Start() and only appears once Form1's timer fires, so the
  // test waits up to five seconds for it.
  EXPECT_FALSE(p.Form2()->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(p.Form2()->isVisible(), 5000);
  EXPECT_TRUE(test::Boxes().Shown.empty());
  // Closing the main window ends the program instance built for this test.
  p.Form1()->close();
}

TEST_F(TProgramTest, TheAboutWindowClosesOnAClickOnItsPictureItselfOrClose) {
  // An empty target stands for the about box itself.
  const char* targets[] = {"ProgramIcon", "", "OKButton"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    // A new box is built on each pass, because each click leaves the previous one hidden.
    TAboutBox about;
    about.ShowAndPaint();
    ASSERT_TRUE(about.isVisible());
    QWidget* w = *target ? about.findChild<QWidget*>(target) : &about;
    ASSERT_NE(w, nullptr);
    // For the box itself the click goes to (3,3), near its top-left corner; for a child widget it
    // goes to the widget's centre.
    QTest::mouseClick(w, Qt::LeftButton, {}, *target ? w->rect().center() : QPoint(3, 3));
    EXPECT_FALSE(about.isVisible());
  }
}

TEST_F(TProgramTest, TheIntroductionWindowShowsItsTextsAsStored) {
  TForm2 f;
  // The trailing space belongs to the stored title.
  EXPECT_EQ(f.windowTitle(), "Step by step ");
  EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
  const struct {
    const char* name;
    const char* text;
  } labels[] = {
      {"Label1", "Introduction to use the Kelvara 2010"},
      {"Label2", "1. select your Output and Input in the Soundcard menu"},
      {"Label3", "2. open the Wave Mp3 Player in the Wav &Mp3 menu (or press 'W' key)"},
      {"Label4", "3. load a wave or mp3 file with the BLUE Eject button"},
      {"Label5", "4. press the play button"},
      {"Label6", "5. go back the Equalizer and activate the Compressor/ Limiter and Enhancer."},
      {"Label7",
       "6. check and uncheck the Auto correct checkbox, to see the difference (deactivation means: do it manually)"},
      {"Label8", "7. play with the EQ ON and EQ OFF button and the Compressor checkbox to hear the difference"},
      {"Label9", "New"},
      {"Label10", "in this version is the Batch restoration Tool. It can restore all your Mp3 Files"},
      {"Label11", "with the Settings of the Compressor/Limiter/Enhancer !!!"},
      {"Label12", "Also new is the Mixer Play List, where you can select all your Mp3 files. "},
  };
  for (const auto& l : labels) {
    auto* label = f.findChild<QLabel*>(l.name);
    ASSERT_NE(label, nullptr) << l.name;
    EXPECT_EQ(label->text(), QString::fromUtf8(l.text)) << l.name;
  }
  // Label8 is the only label whose font is checked, and it must be bold.
  EXPECT_TRUE(f.Label8->font().bold());
  f.ShowCentered();
  ASSERT_TRUE(f.isVisible());
  // Button1 hides the window rather than leaving it open.
  QTest::mouseClick(f.findChild<QPushButton*>("Button1"), Qt::LeftButton);
  EXPECT_FALSE(f.isVisible());
}

TEST_F(TProgramTest, QtsLoopServesPostedMessagesAndSynchronizeCallsOfWorkers) {
  std::atomic<int> posted{0}, synced{0};
  // Starts true and is ANDed in every callback, so a single call made off the main thread turns it
  // false for good.
  std::atomic<bool> onMain{true};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      platform::PostToMainThread([&] {
        onMain = onMain && platform::IsMainThread();
        ++posted;
      });
    // Comes after the 100 posts, so the same worker exercises both the asynchronous path and the
    // synchronous one.
    platform::RunOnMainThread([&] {
      onMain = onMain && platform::IsMainThread();
      ++synced;
    });
  });
  // Only Qt's loop runs here: the wake-up hook must bring the queue into it.
  QTRY_COMPARE_WITH_TIMEOUT(synced.load(), 1, 10000);
  // The join waits until synced is 1: while the worker sits in the synchronous call, the main
  // thread has to keep running Qt's loop, which QTRY_COMPARE does.
  worker.join();
  // Posted calls can still be queued after the synchronous one has finished, so their count gets
  // its own wait.
  QTRY_COMPARE_WITH_TIMEOUT(posted.load(), 100, 10000);
  EXPECT_TRUE(onMain);
}

TEST_F(TProgramTest, AnErrorEscapingAHandlerIsReportedAndTheProgramGoesOn) {
  bool after = false;
  QTimer::singleShot(0, [] { throw EMMError("Unable to open device", "snd_pcm_open(hw:9): No such device"); });
  // The 5 ms timer firing after the throwing one shows that the event loop kept running.
  QTimer::singleShot(5, [&] { after = true; });
  QTRY_VERIFY_WITH_TIMEOUT(after, 10000);
  ASSERT_EQ(test::Boxes().Shown.size(), 1u);
  // Only the short text reaches the box; the detail passed to EMMError does not.
  EXPECT_EQ(test::Boxes().Shown[0].Text, "Unable to open device");
  EXPECT_EQ(test::Boxes().Shown[0].Type, platform::mtError);
  // DescribeException keeps both parts of an EMMError apart, as Text and Detail.
  const TErrorText t = DescribeException(std::make_exception_ptr(EMMError("shown", "for the log")));
  EXPECT_EQ(t.Text, "shown");
  EXPECT_EQ(t.Detail, "for the log");
}

TEST_F(TProgramTest, AnErrorEscapingAWorkerIsReportedOnTheMainThread) {
  // The report is made on the worker, and its box is shown later from the main loop, which QTRY
  // keeps running after the join.
  std::thread worker([] { platform::HandleException(std::make_exception_ptr(EMMError("Error filling wave buffer"))); });
  worker.join();
  QTRY_COMPARE_WITH_TIMEOUT(test::Boxes().Shown.size(), size_t(1), 10000);
  EXPECT_EQ(test::Boxes().Shown[0].Text, "Error filling wave buffer");
}

// The program as a user starts it: offscreen, with its settings in a scratch folder;
// it shows its windows, and on SIGTERM closes them and ends with exit code 0.
TEST_F(TProgramTest, TheProgramStartsAndQuitsCleanlyOnRequest) {
  test::ScratchFolder home;
  int err[2];
  // The child's stderr goes into this pipe, which is how the test sees the "started" and "halted"
  // lines written because of --verbose.
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_CONFIG_HOME", (home.Path() + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.Path() + "/data").c_str(), 1);
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("KELVARA_DATA_FOLDER", (home.Path() + "/kelvara").c_str(), 1);
    ::setenv("KELVARA_AUDIO", "virtual", 1);
    // Every path the child uses, for config, data, home and the data folder, lies under the
    // scratch folder.
    const std::string exe = std::string(KELVARA_BIN_DIR) + "/kelvara";
    ::execl(exe.c_str(), "kelvara", "--verbose", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  std::string log;
  char buf[512];
  // Read until the program says it has started (or the pipe closes).
  while (log.find("kelvara: started") == std::string::npos) {
    // A result of 0 (the child exited) or below 0 (an error) ends the loop, so a child that never
    // starts cannot hang the test.
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    log.append(buf, size_t(n));
  }
  ASSERT_NE(log.find("kelvara: started"), std::string::npos) << log;
  ::kill(pid, SIGTERM);
  // Reads the rest of the output until end of file, so that output written after SIGTERM,
  // including the "halted" line, is captured.
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) log.append(buf, size_t(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED is false when the child was killed by the signal instead of handling it and
  // returning, so the test fails in that case.
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  EXPECT_NE(log.find("kelvara: halted"), std::string::npos) << log;
  // None of the child's output may mention QStyleSheet.
  EXPECT_EQ(log.find("QStyleSheet"), std::string::npos) << log;
  // Closing wrote the settings into the scratch folder, not beside the program.
  EXPECT_TRUE(std::ifstream(home.Path() + "/kelvara/Project/Default.prj").good());
  EXPECT_TRUE(std::ifstream(home.Path() + "/config/kelvara/HKEY_CURRENT_USER.reg").good());
}

}  // namespace
}  // namespace kelvara
