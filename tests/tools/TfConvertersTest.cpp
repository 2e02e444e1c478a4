// The windows "MP3 To Wave file" and "Wave to Mp3 file " as a user meets them: opened
// from the main window's menu, files picked through the (scripted) dialogs, buttons
// clicked, labels and files checked. Offscreen, settings in a scratch folder.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/DataFolder.h"
#include "app/TForm1.h"
#include "app/TProgram.h"
#include "app/TProgramSettings.h"
#include "support/Mp3Analysis.h"
#include "support/Mp3Fixtures.h"
#include "support/ScratchFolder.h"
#include "support/ToolWindowFixture.h"
#include "support/WaveFixtures.h"
#include "tools/TfConvert.h"
#include "tools/TfEncode.h"
#include "tools/ToolWindows.h"
#include "widgets/Dialogs.h"

namespace kelvara {
namespace {

using test::Bytes;
constexpr int kRate = 44100;

class TfConvertersTest : public test::ToolWindowTest {
protected:
  std::string Wave(const std::string& leaf, size_t frames) {
    const std::string path = files.File(leaf);
    EXPECT_TRUE(test::WritePcmWaveFile(path, 16, 2, kRate,
                                       test::SamplesToBytes16(test::SineSamples(440, kRate, frames, 2, 0.4))));
    return path;
  }
  static bool WaitForEnd(QPushButton* button) {
    return QTest::qWaitFor([button] { return button->isEnabled(); }, 60000);
  }
};

// The file tools in the program, created after the device dialogs, each shown by its
// menu command and closed with the main window; the tools the program lacks stay dark.
TEST_F(TfConvertersTest, TheMainWindowsMenuOpensTheFileTools) {
  test::ScratchFolder data;
  SeedDataFolder(KELVARA_BIN_DIR, data.Path());
  TProgram p(data.Path());
  RegisterToolWindows(p);
  p.Start();
  ASSERT_TRUE(p.Form1()->StartedUp());
  struct Case {
    const char* item;
    const char* window;
    const char* title;
  };
  const Case cases[] = {{"NormalizeWaveFile1", "fNormalize", "Normalize Wave file"},
                        {"ConvertMp3toWave1", "fConvert", "MP3 To Wave file"},
                        {"ConvertWavetoMp31", "fEncode", "Wave to Mp3 file "}};
  std::vector<QWidget*> shown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    QAction* item = p.Form1()->MenuItem(QString::fromLatin1(c.item));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    QWidget* w = p.ToolWindow(QString::fromLatin1(c.window));
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isVisible());
    item->trigger();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle().toStdString(), c.title);
    shown.push_back(w);
  }
  EXPECT_FALSE(p.Form1()->MenuItem(QStringLiteral("BatchRestoration2"))->isEnabled());
  const auto& order = p.CreationOrder();
  const auto at = std::find(order.begin(), order.end(), QStringLiteral("fNormalize"));
  ASSERT_LT(at + 3, order.end());
  EXPECT_EQ(std::vector<QString>(at - 1, at + 4),
            (std::vector<QString>{"fDrvOut", "fNormalize", "fConvert", "fEncode", "Form2"}));
  EXPECT_TRUE(shown[2]->windowFlags() & Qt::WindowStaysOnTopHint);
  // Closed by its own button, shown again by the menu.
  QTest::mouseClick(shown[0]->findChild<QPushButton*>("Button1"), Qt::LeftButton);
  EXPECT_FALSE(shown[0]->isVisible());
  p.Form1()->MenuItem(QStringLiteral("NormalizeWaveFile1"))->trigger();
  EXPECT_TRUE(shown[0]->isVisible());
  p.Form1()->close();
  for (QWidget* w : shown) EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(test::Boxes().Shown.empty()) << BoxTexts();
}

// --- MP3 to WAVE ------------------------------------------------------------------------

TEST_F(TfConvertersTest, ConvertAsksForTheMp3AndTheWaveFileAndWritesIt) {
  TfConvert w;
  w.show();
  const std::string mp3 = files.File("Summer Song.mp3");
  ASSERT_TRUE(test::WriteFileBytes(mp3, test::EncodeMp3(test::SineSamples(330, kRate, kRate * 4, 2, 0.4), 2, kRate)));
  Answer(mp3);
  Answer(files.File("Summer Song.wav"));
  QTest::mouseClick(w.btnConvert, Qt::LeftButton);
  EXPECT_TRUE(test::Boxes().Shown.empty()) << BoxTexts();
  EXPECT_FALSE(w.btnConvert->isEnabled());  // while it runs
  EXPECT_EQ(w.labSource->text(), "Summer Song.mp3");
  EXPECT_EQ(w.labDec->text(), "Summer Song.wav");
  ASSERT_TRUE(WaitForEnd(w.btnConvert));
  EXPECT_EQ(w.Gauge1->value(), 100);
  uint16_t tag = 0;
  const Bytes data = test::RiffDataChunk(test::ReadFileBytes(files.File("Summer Song.wav")), &tag);
  EXPECT_EQ(tag, WAVE_FORMAT_PCM);
  EXPECT_NEAR(double(data.size()) / 4, 4.0 * kRate, 2 * 1152);
  SavePicture(w, "fConvert");
}

// Cancelling the second question leaves the source loaded and starts nothing.
TEST_F(TfConvertersTest, CancellingTheTargetQuestionStartsNothing) {
  TfConvert w;
  const std::string src = Wave("in.wav", kRate);
  Answer(src);
  Answer(std::nullopt);
  QTest::mouseClick(w.btnConvert, Qt::LeftButton);
  EXPECT_EQ(w.labSource->text(), "in.wav");
  EXPECT_EQ(w.Work().AudioFile.FileName(), src);
  EXPECT_FALSE(w.Work().Run.Running());
  EXPECT_TRUE(w.btnConvert->isEnabled());
  EXPECT_EQ(Leaves(), (std::vector<std::string>{"in.wav"}));
  EXPECT_TRUE(test::Boxes().Shown.empty()) << BoxTexts();
}

// A file that is no audio, and the source as its own target, are told to the user; the
// window stays usable.
TEST_F(TfConvertersTest, ConvertShowsItsErrorsAndStaysUsable) {
  TfConvert w;
  ASSERT_TRUE(test::WriteFileBytes(files.File("junk.mp3"), Bytes(3000, 'j')));
  Answer(files.File("junk.mp3"));
  QTest::mouseClick(w.btnConvert, Qt::LeftButton);
  ASSERT_EQ(test::Boxes().Shown.size(), 1u);
  EXPECT_EQ(test::Boxes().Shown[0].Text, "This is not a valid Audiofile");

  test::Boxes().Shown.clear();
  const std::string src = Wave("in.wav", kRate);
  Answer(src);
  Answer(src);
  QTest::mouseClick(w.btnConvert, Qt::LeftButton);
  ASSERT_EQ(test::Boxes().Shown.size(), 1u);
  EXPECT_EQ(test::Boxes().Shown[0].Text, msg::ConvertIntoSource);
  EXPECT_TRUE(w.btnConvert->isEnabled());

  test::Boxes().Shown.clear();
  Answer(src);
  Answer(files.File("out.wav"));
  QTest::mouseClick(w.btnConvert, Qt::LeftButton);
  ASSERT_TRUE(WaitForEnd(w.btnConvert));
  EXPECT_TRUE(test::Boxes().Shown.empty()) << BoxTexts();
  EXPECT_EQ(Leaves(), (std::vector<std::string>{"in.wav", "junk.mp3", "out.wav"}));
}

// --- WAVE to MP3 ------------------------------------------------------------------------

// "320 " encodes at 320 kbit/s into take1.Mp3 beside the source; the folder and the
// entry are kept, and the window shows the entry again the next time.
TEST_F(TfConvertersTest, EncodeWritesTheMp3BesideTheWaveAtTheChosenRateAndKeepsTheChoice) {
  TProgramSettings registry;
  auto w = std::make_unique<TfEncode>(registry);
  w->show();
  EXPECT_EQ(w->cbBitRate->currentText(), "128");
  EXPECT_EQ(w->cbBitRate->count(), 14);
  EXPECT_EQ(w->cbBitRate->itemText(0), "320 ");
  EXPECT_FALSE(w->btnCancel->isEnabled());
  EXPECT_TRUE(w->rbOriginal->isChecked());
  w->cbBitRate->setCurrentIndex(0);
  const std::string src = Wave("take1.wav", kRate * 3);
  Answer(src);
  QTest::mouseClick(w->btnEncode, Qt::LeftButton);
  EXPECT_TRUE(test::Boxes().Shown.empty()) << BoxTexts();
  EXPECT_EQ(dialogs::LastAsked().Title, "Open Wave File");
  EXPECT_FALSE(w->btnEncode->isEnabled());
  EXPECT_TRUE(w->btnCancel->isEnabled());
  EXPECT_TRUE(w->Timer1->isActive());
  EXPECT_EQ(w->edName->text(), "take1.wav");
  EXPECT_EQ(w->labSource->text(), QString("take1.wav   %1 kb").arg(std::filesystem::file_size(src) / 1024));
  ASSERT_TRUE(WaitForEnd(w->btnEncode));
  EXPECT_FALSE(w->btnCancel->isEnabled());
  EXPECT_FALSE(w->Timer1->isActive());
  EXPECT_EQ(w->Gauge1->value(), 0);
  const std::string out = files.File("take1.Mp3");
  EXPECT_EQ(w->labDec->text(), QString("take1.Mp3   %1 kb").arg(std::filesystem::file_size(out) / 1024));
  const std::vector<test::Mp3Frame> frames = test::WalkMp3Frames(test::RiffDataChunk(test::ReadFileBytes(out)), 0);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().bitrateKbps, 320);
  EXPECT_TRUE(frames.front().original);
  EXPECT_EQ(registry.ReadMp3Encode("none"), files.Path());
  EXPECT_EQ(registry.ReadMp3EncodeBitRate(), 0);
  SavePicture(*w, "fEncode");

  // A new window, as at the next start: the last entry and folder come back.
  w = std::make_unique<TfEncode>(registry);
  w->show();
  EXPECT_EQ(w->cbBitRate->currentText(), "320 ");
  Answer(std::nullopt);
  QTest::mouseClick(w->btnEncode, Qt::LeftButton);
  EXPECT_EQ(dialogs::LastAsked().InitialDir.toStdString(), files.Path());
}

// Cancel ends the encoding early and keeps a shorter file of whole frames.
TEST_F(TfConvertersTest, CancelKeepsAShorterMp3) {
  TProgramSettings registry;
  TfEncode w(registry);
  w.show();
  w.Work().Trigger.SetInterval(5);  // slow enough to be caught running
  Answer(Wave("long.wav", kRate * 30));
  QTest::mouseClick(w.btnEncode, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.Work().Run.Percent() > 0; }, 60000));
  QTest::mouseClick(w.btnCancel, Qt::LeftButton);
  ASSERT_TRUE(WaitForEnd(w.btnEncode));
  size_t trailing = 1;
  const auto frames = test::WalkMp3Frames(test::RiffDataChunk(test::ReadFileBytes(files.File("long.Mp3"))), 0, &trailing);
  EXPECT_GT(frames.size(), 0u);
  EXPECT_LT(frames.size(), 30u * kRate / 1152);
  EXPECT_EQ(trailing, 0u);
  EXPECT_FALSE(w.labDec->text().isEmpty());
  EXPECT_TRUE(test::Boxes().Shown.empty()) << BoxTexts();
}

// A WAVE the encoder cannot take is told to the user; the buttons stay as they were.
TEST_F(TfConvertersTest, EncodeRefusesAnUnsupportedWaveWithAMessage) {
  TProgramSettings registry;
  TfEncode w(registry);
  w.show();
  ASSERT_TRUE(test::WritePcmWaveFile(files.File("phone.wav"), 16, 1, 8000, Bytes(16000, 0)));
  Answer(files.File("phone.wav"));
  QTest::mouseClick(w.btnEncode, Qt::LeftButton);
  ASSERT_EQ(test::Boxes().Shown.size(), 1u);
  EXPECT_EQ(test::Boxes().Shown[0].Text, "Unsupported Input Format");
  EXPECT_TRUE(w.btnEncode->isEnabled());
  EXPECT_FALSE(w.btnCancel->isEnabled());
  EXPECT_EQ(Leaves(), (std::vector<std::string>{"phone.wav"}));
}

}  // namespace
}  // namespace kelvara
