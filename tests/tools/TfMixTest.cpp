// The window "Play List" as a user meets it, with the program's windows offscreen on
// the virtual sound card: opened from the main window's menu, files added through the
// (scripted) open dialog, the cross-over chosen, the list played, cleared; the
// cross-over kept by the main window from one start to the next.

#include "tools/TfMix.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>

#include "app/TProgramSettings.h"
#include "support/ProgramWindows.h"
#include "support/WaveFixtures.h"

namespace kelvara {
namespace {

using test::Bytes;

class TfMixTest : public test::ProgramWindows {
protected:
  ~TfMixTest() override {
    // The play list goes before the main window.
    if (main) main->close();
    mix.reset();
  }
  void StartWithPlayList() {
    Create();
    mix = std::make_unique<TfMix>(*main);
    Start();
    ASSERT_TRUE(main->StartedUp());
    main->cbAutoEQ->setChecked(false);
  }
  std::string Level(const std::string& leaf, int ms, int16_t value) {
    std::vector<int16_t> s(size_t(ms) * 441 / 10 * 2, value);
    const std::string path = files.File(leaf);
    EXPECT_TRUE(test::WritePcmWaveFile(path, 16, 2, 44100, test::SamplesToBytes16(s)));
    return path;
  }
  void AddFiles(const std::vector<std::string>& names) {
    QStringList list;
    for (const std::string& n : names) list << QString::fromStdString(n);
    dialogs::SetNextFileNames(list);
    QTest::mouseClick(mix->btnFile, Qt::LeftButton);
  }
  std::vector<std::string> Line(int row) const {
    const QTreeWidgetItem* item = mix->PlayListBox->topLevelItem(row);
    if (!item) return {};
    return {item->text(0).toStdString(), item->text(1).toStdString(), item->text(2).toStdString()};
  }
  void ChooseCrossOver(int item) { Click(mix->crossOverItems->button(item)); }

  test::ScratchFolder files;
  std::unique_ptr<TfMix> mix;
};

// "Mixer Play List" shows the window; the cross-over item comes from "crosst" at the
// start and goes back to it when the main window closes.
TEST_F(TfMixTest, TheMenuShowsTheWindowAndTheCrossOverIsKeptBetweenStarts) {
  TRegistrySettings stored;
  stored.crosst = 1;
  ASSERT_TRUE(TProgramSettings().WriteAtClose(stored));
  StartWithPlayList();
  EXPECT_FALSE(mix->isVisible());
  Trigger("MixList");
  EXPECT_TRUE(mix->isVisible());
  EXPECT_EQ(mix->windowTitle(), "Play List");
  EXPECT_EQ(mix->RadioGroup1->title(), "  Cross over time  ");
  EXPECT_EQ(mix->CrossOverItem(), 1);
  EXPECT_EQ(mix->Work().CrossOver(), 2000);
  EXPECT_EQ(mix->lblPosition->text(), "0:00:000");
  EXPECT_EQ(mix->Label3->text(), "0");
  ChooseCrossOver(3);
  EXPECT_EQ(mix->Work().CrossOver(), 6000);
  main->close();
  EXPECT_FALSE(mix->isVisible());
  TRegistrySettings read;
  TProgramSettings().ReadAtShow(read);
  EXPECT_EQ(read.crosst, 3);
  EXPECT_TRUE(test::Boxes().Shown.empty());
}

// Added files are listed with their starts and lengths under the cross-over chosen at
// the time; one that cannot be played is named and left out; Clear List empties it.
TEST_F(TfMixTest, AddedFilesAreListedWithTheirStartsAndClearListEmptiesTheList) {
  StartWithPlayList();
  mix->ShowPlayList();
  ChooseCrossOver(0);
  ASSERT_TRUE(test::WriteFileBytes(files.File("junk.mp3"), Bytes(3000, 'j')));
  AddFiles({Level("first song.wav", 1500, 100), files.File("junk.mp3"), Level("second.wav", 2250, 100)});
  ASSERT_EQ(mix->PlayListBox->topLevelItemCount(), 2);
  EXPECT_EQ(Line(0), (std::vector<std::string>{"first song.wav", "0:00.000", "0:01.500"}));
  EXPECT_EQ(Line(1), (std::vector<std::string>{"second.wav", "0:01.500", "0:02.250"}));
  EXPECT_EQ(mix->Label3->text(), "2");
  ASSERT_EQ(test::Boxes().Shown.size(), 1u);
  EXPECT_NE(test::Boxes().Shown[0].Text.find("junk.mp3"), std::string::npos);
  EXPECT_EQ(mix->OpenFolder(), files.Path());
  // The next file under "2 sec".
  ChooseCrossOver(1);
  AddFiles({Level("third.wav", 1000, 100)});
  EXPECT_EQ(Line(2), (std::vector<std::string>{"third.wav", "0:01.750", "0:01.000"}));
  EXPECT_EQ(dialogs::LastAsked().InitialDir.toStdString(), files.Path());

  QTest::mouseClick(mix->Button1, Qt::LeftButton);
  EXPECT_EQ(mix->PlayListBox->topLevelItemCount(), 0);
  EXPECT_TRUE(mix->Work().Entries().empty());
  EXPECT_EQ(mix->Label3->text(), "0");
}

// Start plays the list through the main window's chain: the position runs, the current
// file is selected, and the output stops after the last file.
TEST_F(TfMixTest, StartPlaysTheListAndTheSelectionFollowsTheFileThatPlays) {
  StartWithPlayList();
  mix->ShowPlayList();
  ChooseCrossOver(0);
  AddFiles({Level("a.wav", 600, 1000), Level("b.wav", 600, 2000)});
  QTest::mouseClick(mix->btnStart, Qt::LeftButton);
  EXPECT_TRUE(main->Chain().MMWaveOut1.IsStarted());
  EXPECT_EQ(mix->PlayListBox->currentItem(), mix->PlayListBox->topLevelItem(0));
  EXPECT_EQ(mix->Label3->text(), "2 / 2");
  QTRY_VERIFY_WITH_TIMEOUT(mix->lblPosition->text() != "0:00:000" && mix->lblPosition->text() != "0:00.000", 5000);
  QTRY_COMPARE_WITH_TIMEOUT(mix->PlayListBox->currentItem(), mix->PlayListBox->topLevelItem(1), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(!main->Chain().MMWaveOut1.IsStarted(), 10000);
  EXPECT_TRUE(test::Boxes().Shown.empty());

  // Once more, then stopped early.
  QTest::mouseClick(mix->btnStart, Qt::LeftButton);
  EXPECT_TRUE(main->Chain().MMWaveOut1.IsStarted());
  QTest::mouseClick(mix->btnStop, Qt::LeftButton);
  EXPECT_FALSE(main->Chain().MMWaveOut1.IsStarted());

  const QByteArray dir = qgetenv("KELVARA_SHOT_DIR");
  if (dir.isEmpty()) return;
  for (qreal scale : {1.0, 2.0}) {
    QImage img(mix->size() * scale, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::black);
    QPainter p(&img);
    mix->render(&p);
    p.end();
    ASSERT_TRUE(img.save(QString::fromLocal8Bit(dir) + QString("/fMix@%1x.png").arg(scale)));
  }
}

}  // namespace
}  // namespace kelvara
