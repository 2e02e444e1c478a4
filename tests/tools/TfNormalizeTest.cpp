// The window "Normalize Wave file" as a user meets it: a file picked and the copy named
// through the (scripted) save dialog, the labels read, the files on disk checked.
// Offscreen; the menu command that opens it is tested with the converters.

#include "tools/TfNormalize.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "support/ToolWindowFixture.h"
#include "support/WaveFixtures.h"
#include "widgets/Dialogs.h"

namespace kelvara {
namespace {

using test::Bytes;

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

class TfNormalizeTest : public test::ToolWindowTest {
protected:
  std::string Wave(const std::string& leaf, const std::vector<int16_t>& stereo) {
    const std::string path = files.File(leaf);
    EXPECT_TRUE(test::WritePcmWaveFile(path, 16, 2, 44100, test::SamplesToBytes16(stereo)));
    return path;
  }
  // "Load wave file" with the answers the two questions get (nothing: Cancel).
  void Load(TfNormalize& w, std::optional<std::string> source, std::optional<std::string> copy = std::nullopt,
            bool secondQuestion = true) {
    Answer(source);
    if (secondQuestion) Answer(copy);
    QTest::mouseClick(w.btnFile, Qt::LeftButton);
  }
};

// A peak of 16384 gets the gain 32767/16384; the copy's name is offered as "norm_"
// and the source's name beside it, and the copy holds the raised samples.
TEST_F(TfNormalizeTest, LoadWaveFileShowsPeakAndGainAndWritesTheNamedCopy) {
  TfNormalize w;
  w.show();
  const std::string src = Wave("take.wav", {100, -200, 16384, 8000, -3, 0});
  Load(w, src, files.File("norm_take.wav"));
  EXPECT_TRUE(test::Boxes().Shown.empty()) << BoxTexts();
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
  EXPECT_TRUE(test::Boxes().Shown.empty()) << BoxTexts();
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
  EXPECT_EQ(BoxTexts(), "Invalid wave file...\n");
  EXPECT_EQ(w.labPeak->text(), "0");

  test::Boxes().Shown.clear();
  const std::string src = Wave("take.wav", {100, -201, 300, 400});
  Load(w, src, src);
  EXPECT_EQ(BoxTexts(), std::string(msg::NormalizeIntoSource) + "\n");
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

// A picture of the window after a run (KELVARA_SHOT_DIR): long names are shortened.
TEST_F(TfNormalizeTest, LongNamesAreShortenedAndTheWholePathIsTheTip) {
  TfNormalize w;
  w.show();
  const std::string title = "A rather long song title, recorded live at the open air festival, take 12.wav";
  Load(w, Wave(title, {100, -200, 12000, 8000}), files.File("norm_" + title));
  EXPECT_LT(w.width(), 700);
  EXPECT_EQ(w.labSource->toolTip().toStdString(), files.File(title));
  EXPECT_NE(w.labSource->text().toStdString(), title);
  EXPECT_TRUE(w.labSource->text().startsWith("A rather"));
  SavePicture(w, "fNormalize");
}

}  // namespace
}  // namespace kelvara
