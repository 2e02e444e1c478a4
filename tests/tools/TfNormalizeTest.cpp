// The window "Normalize Wave file" as a user meets it: opened from the main window's
// menu, a file picked and the copy named through the (scripted) save dialog, the labels
// read, the files on disk checked. Offscreen, settings in a scratch folder.

#include "tools/TfNormalize.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>

#include "app/DataFolder.h"
#include "app/TForm1.h"
#include "app/TProgram.h"
#include "support/KelvaraTestApp.h"
#include "support/ScratchFolder.h"
#include "support/WaveFixtures.h"
#include "tools/ToolWindows.h"
#include "widgets/Dialogs.h"

namespace kelvara {
namespace {

using test::Bytes;

Bytes Samples16(const std::vector<int16_t>& s) { return test::SamplesToBytes16(s); }

std::vector<int16_t> DataSamples(const std::string& path) {
  TMMWave w;
  w.SetTimeFormat(tfByte);
  w.SetFileName(path);
  w.OpenFile();
  std::vector<int16_t> s(static_cast<size_t>(w.DataSize() / 2));
  int64_t got = 0;
  while (got < int64_t(s.size()) * 2) {
    const int64_t n = w.ReadData(reinterpret_cast<uint8_t*>(s.data()) + got, int64_t(s.size()) * 2 - got);
    if (n <= 0) break;
    got += n;
  }
  w.CloseFile();
  return s;
}

class TfNormalizeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static test::ScratchFolder config;
    static test::ScopedEnv xdg("XDG_CONFIG_HOME", config.Path());
    static test::ScopedEnv audio("KELVARA_AUDIO", "virtual");
    test::KelvaraApp();
  }
  TfNormalizeTest() {
    test::Boxes().Shown.clear();
    dialogs::ClearScriptedAnswers();
  }
  ~TfNormalizeTest() override { dialogs::ClearScriptedAnswers(); }

  std::string Wave(const std::string& leaf, const std::vector<int16_t>& stereo) {
    const std::string path = files.File(leaf);
    EXPECT_TRUE(test::WritePcmWaveFile(path, 16, 2, 44100, Samples16(stereo)));
    return path;
  }
  // "Load wave file" with the answers the two questions get (nullopt: Cancel).
  void Load(TfNormalize& w, std::optional<std::string> source, std::optional<std::string> copy = std::nullopt,
            bool secondQuestion = true) {
    dialogs::SetNextFileName(source ? std::optional<QString>(QString::fromStdString(*source)) : std::nullopt);
    if (secondQuestion)
      dialogs::SetNextFileName(copy ? std::optional<QString>(QString::fromStdString(*copy)) : std::nullopt);
    QTest::mouseClick(w.btnFile, Qt::LeftButton);
  }
  std::vector<std::string> Leaves() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(files.Path()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> t;
    for (const auto& b : test::Boxes().Shown) t.push_back(b.Text);
    return t;
  }

  test::ScratchFolder files;
};

// The window in the program: created after the device dialogs, its menu command
// enabled and showing it; the tools the program lacks stay dark.
TEST_F(TfNormalizeTest, TheMainWindowsMenuOpensTheWindow) {
  test::ScratchFolder data;
  SeedDataFolder(KELVARA_BIN_DIR, data.Path());
  TProgram p(data.Path());
  RegisterToolWindows(p);
  p.Start();
  ASSERT_TRUE(p.Form1()->StartedUp());
  const auto& order = p.CreationOrder();
  const auto at = std::find(order.begin(), order.end(), QStringLiteral("fNormalize"));
  ASSERT_NE(at, order.end());
  EXPECT_EQ(*(at - 1), QStringLiteral("fDrvOut"));
  EXPECT_EQ(*(at + 1), QStringLiteral("Form2"));

  QAction* item = p.Form1()->MenuItem(QStringLiteral("NormalizeWaveFile1"));
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isEnabled());
  EXPECT_FALSE(p.Form1()->MenuItem(QStringLiteral("ConvertMp3toWave1"))->isEnabled());
  auto* w = qobject_cast<TfNormalize*>(p.ToolWindow(QStringLiteral("fNormalize")));
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->isVisible());
  item->trigger();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Normalize Wave file");
  EXPECT_EQ(w->labGauge->text(), "Scanning...");
  EXPECT_EQ(w->labPeak->text(), "0");
  EXPECT_EQ(w->LabGain->text(), "0");
  QTest::mouseClick(w->Button1, Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
  item->trigger();
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(test::Boxes().Shown.empty());
  p.Form1()->close();  // the window goes with the main window
  EXPECT_FALSE(w->isVisible());
}

// A peak of 16384 gets the gain 32767/16384; the copy's name is offered as "norm_"
// and the source's name beside it, and the copy holds the raised samples.
TEST_F(TfNormalizeTest, LoadWaveFileShowsPeakAndGainAndWritesTheNamedCopy) {
  TfNormalize w;
  w.show();
  const std::string src = Wave("take.wav", {100, -200, 16384, 8000, -3, 0});
  Load(w, src, files.File("norm_take.wav"));
  EXPECT_TRUE(test::Boxes().Shown.empty()) << BoxTexts().front();
  EXPECT_EQ(w.labSource->text(), "take.wav");
  EXPECT_EQ(w.labPeak->text(), "16384");
  EXPECT_EQ(w.LabGain->text(), " 1.9999 db");
  EXPECT_EQ(w.labdest->text(), "norm_take.wav");
  EXPECT_EQ(w.labGauge->text(), "Normalize...");
  EXPECT_EQ(w.Gauge1->value(), 100);
  const dialogs::TFileDialogOptions asked = dialogs::LastAsked();
  EXPECT_EQ(asked.Title, "Save Normalized File as");
  EXPECT_EQ(asked.InitialDir, QDir(QString::fromStdString(files.Path())).filePath("norm_take.wav"));
  EXPECT_EQ(DataSamples(files.File("norm_take.wav")), (std::vector<int16_t>{200, -400, 32767, 16000, -6, 0}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Cancelling the second question writes nothing; the dialog keeps the title and the
// name it offered, and shows them at the next pick.
TEST_F(TfNormalizeTest, CancellingTheCopysNameWritesNothingAndTheDialogRemembersIt) {
  TfNormalize w;
  const std::string src = Wave("take.wav", {100, -200, 300, 400});
  Load(w, src, std::nullopt);
  EXPECT_EQ(w.labPeak->text(), "400");
  EXPECT_EQ(w.labdest->text(), "");
  EXPECT_EQ(Leaves(), (std::vector<std::string>{"take.wav"}));
  EXPECT_TRUE(test::Boxes().Shown.empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  Load(w, std::nullopt, std::nullopt, false);
  const dialogs::TFileDialogOptions asked = dialogs::LastAsked();
  EXPECT_EQ(asked.Title, "Save Normalized File as");
  EXPECT_EQ(asked.InitialDir, QDir(QString::fromStdString(files.Path())).filePath("norm_take.wav"));
  EXPECT_EQ(Leaves(), (std::vector<std::string>{"take.wav"}));
}

// At full scale already: the peak is shown and nothing more is asked or written (a
// second question would find no scripted answer and show an error).
TEST_F(TfNormalizeTest, AFileAtFullScaleIsShownAndLeftAlone) {
  TfNormalize w;
  Load(w, Wave("loud.wav", {1, -32768, 5, 6}), std::nullopt, false);
  EXPECT_TRUE(test::Boxes().Shown.empty()) << BoxTexts().front();
  EXPECT_EQ(w.labPeak->text(), "-32768");
  EXPECT_EQ(w.LabGain->text(), "0");
  EXPECT_EQ(w.DialogTitle(), "Save Wave File as");
  EXPECT_EQ(Leaves(), (std::vector<std::string>{"loud.wav"}));
}

// Errors reach the user as messages and the window stays usable; a file that is not
// 16-bit style PCM is passed over without a word.
TEST_F(TfNormalizeTest, ErrorsAreShownAndTheWindowStaysUsable) {
  TfNormalize w;
  ASSERT_TRUE(test::WriteFileBytes(files.File("junk.wav"), Bytes(200, 'j')));
  Load(w, files.File("junk.wav"), std::nullopt, false);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Invalid wave file..."}));
  EXPECT_EQ(w.labPeak->text(), "0");

  test::Boxes().Shown.clear();
  const std::string src = Wave("take.wav", {100, -201, 300, 400});
  Load(w, src, src);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{msg::NormalizeIntoSource}));
  EXPECT_EQ(DataSamples(src), (std::vector<int16_t>{100, -201, 300, 400}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  test::Boxes().Shown.clear();
  WAVEFORMATEX f{};
  f.wFormatTag = 3;  // IEEE float
  f.nChannels = 1;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 32;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 4 * 44100;
  ASSERT_TRUE(test::WriteFileBytes(files.File("float.wav"), test::RiffBuilder()
                                                                .Chunk("fmt ", test::FormatChunkBody(f))
                                                                .Chunk("data", Bytes(64, 0x3f))
                                                                .Build()));
  w.labPeak->setText(QStringLiteral("0"));
  Load(w, files.File("float.wav"), std::nullopt, false);
  EXPECT_TRUE(test::Boxes().Shown.empty());
  EXPECT_EQ(w.labPeak->text(), "0");
  EXPECT_EQ(w.labSource->text(), "float.wav");

  Load(w, src, files.File("norm_take.wav"));
  EXPECT_TRUE(test::Boxes().Shown.empty());
  EXPECT_EQ(DataSamples(files.File("norm_take.wav")), (std::vector<int16_t>{8192, -16465, 24575, 32767}));
}

// A picture of the window after a run (KELVARA_SHOT_DIR), at scale 1 and 2.
TEST_F(TfNormalizeTest, SavesPicturesOfTheWindow) {
  const QByteArray dir = qgetenv("KELVARA_SHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KELVARA_SHOT_DIR not set";
  QDir().mkpath(QString::fromLocal8Bit(dir));
  TfNormalize w;
  w.show();
  const std::string title = "A rather long song title, recorded live at the open air festival, take 12.wav";
  Load(w, Wave(title, {100, -200, 12000, 8000}), files.File("norm_" + title));
  // The long names are shortened; the whole path is the tip.
  EXPECT_LT(w.width(), 700);
  EXPECT_EQ(w.labSource->toolTip().toStdString(), files.File(title));
  EXPECT_NE(w.labSource->text().toStdString(), title);
  for (qreal scale : {1.0, 2.0}) {
    QImage img(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::black);
    QPainter painter(&img);
    w.render(&painter);
    painter.end();
    ASSERT_TRUE(img.save(QString::fromLocal8Bit(dir) + QString("/fNormalize@%1x.png").arg(scale)));
  }
}

}  // namespace
}  // namespace kelvara
