// The skins window as a user meets it: choosing a skin dresses the whole program at
// once, stores the skin with its full path and is the skin of the next start; a skin
// file that is missing changes nothing.

#include "app/TfSkins.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include "app/TProgramSettings.h"
#include "platform/ProgramFolder.h"
#include "support/ProgramWindows.h"
#include "widgets/MMColors.h"
#include "widgets/TMMSpectrum.h"
#include "widgets/TSkinEngine.h"

namespace kelvara {
namespace {

class TfSkinsTest : public test::ProgramWindows {
protected:
  // Choosing a skin sets the application-wide style sheet, which outlives the windows; clearing it
  // here keeps the next test from starting in the previous test's skin.
  void TearDown() override { qApp->setStyleSheet(QString()); }
  // Creates the windows only when none exist, so a test that has already installed its own skins
  // window keeps it when it opens the window through the menu.
  void Open() {
    if (!main) Create();
    Trigger("LoadSkins1");
    ASSERT_TRUE(skins->isVisible());
  }
  // Cleaned so it compares equal to cleaned engine paths whatever separators or relative parts the
  // program folder adds.
  static QString Shipped(const char* file) {
    return QDir::cleanPath(QString::fromStdString(platform::ProgramFolder()) + QStringLiteral("/skins/") +
                           QString::fromLatin1(file));
  }
  // Read through fresh settings, so the value is what a later start would find.
  static QString StoredSkin() { return QString::fromStdString(TProgramSettings().ReadSkin()); }
};

TEST_F(TfSkinsTest, TheWindowListsFourteenSkinsInTwoColumns) {
  Open();
  EXPECT_EQ(skins->windowTitle(), "Bars preference");
  EXPECT_EQ(skins->windowType(), Qt::Tool);
  EXPECT_TRUE(skins->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(skins->findChild<QGroupBox*>("rg_skin")->title(), " Program Skins ");
  EXPECT_EQ(skins->StatusBar1->findChild<QLabel*>("StatusText")->text(), "Program Skins ");
  EXPECT_EQ(skins->findChild<QPushButton*>("Button2")->text(), "Okay");
  const QList<QRadioButton*> items = skins->rg_skin->findChildren<QRadioButton*>();
  ASSERT_EQ(items.size(), 14);
  // Item i is labelled with i + 1, so index 0 shows "Skin1" and index 13 shows "Skin14".
  for (int i = 0; i < 14; ++i) EXPECT_EQ(skins->rg_skinItems[size_t(i)]->text(), QStringLiteral("Skin%1").arg(i + 1));
  EXPECT_EQ(skins->ItemIndex(), 0);
  // Skin1 .. Skin7 in the left column, Skin8 .. Skin14 in the right one.
  EXPECT_EQ(skins->rg_skinItems[6]->x(), skins->rg_skinItems[0]->x());
  EXPECT_GT(skins->rg_skinItems[7]->x(), skins->rg_skinItems[0]->x());
  EXPECT_EQ(skins->rg_skinItems[7]->y(), skins->rg_skinItems[0]->y());
  // Every item names a shipped skin.
  for (int i = 0; i < 14; ++i) EXPECT_FALSE(TSkinEngine::ResolveFile(skins->SkinPath(i)).isEmpty()) << i;
}

TEST_F(TfSkinsTest, ChoosingASkinDressesTheProgramAndStoresItsFullPath) {
  Open();
  Click(skins->rg_skinItems[2]);  // "Skin3"
  EXPECT_EQ(skins->ItemIndex(), 2);
  // Index 2 ("Skin3") maps to macos.skn in the shipped folder.
  EXPECT_EQ(QDir::cleanPath(main->Skins().SkinFile()), Shipped("macos.skn"));
  EXPECT_TRUE(QDir::isAbsolutePath(StoredSkin()));
  EXPECT_EQ(QDir::cleanPath(StoredSkin()), Shipped("macos.skn"));
  // The engine's sheet is set on the application itself, so every window takes the skin at once.
  EXPECT_EQ(qApp->styleSheet(), main->Skins().StyleSheet());
  EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("Platinum")));
  // "Skin12" is the file of "Skin1".
  Click(skins->rg_skinItems[11]);
  const QString twelve = main->Skins().SkinFile();
  EXPECT_EQ(QDir::cleanPath(twelve), Shipped("mxskin56.skn"));
  // Items 11 and 0 give the same path, so choosing either loads the same file.
  EXPECT_EQ(skins->SkinPath(11), skins->SkinPath(0));
  // Compared without cleaning: the stored string is exactly the file the engine loaded.
  EXPECT_EQ(StoredSkin(), twelve);
  EXPECT_TRUE(test::Boxes().Shown.empty());
}

TEST_F(TfSkinsTest, TheChosenSkinIsTheSkinOfTheNextStart) {
  Open();
  Click(skins->rg_skinItems[4]);  // "Skin5"
  const QString chosen = main->Skins().SkinFile();
  ASSERT_EQ(QDir::cleanPath(chosen), Shipped("mxskin24.skn"));
  const QString sheet = qApp->styleSheet();
  Destroy();
  // Cleared between the two runs, so the sheet seen after Create can only come from loading the
  // stored skin.
  qApp->setStyleSheet(QString());
  Create();
  EXPECT_EQ(main->Skins().SkinFile(), chosen);
  EXPECT_EQ(qApp->styleSheet(), sheet);
}

TEST_F(TfSkinsTest, AMissingSkinFileIsIgnoredAndTheCurrentSkinStaysStored) {
  // A program folder that holds only two of the skins.
  test::ScratchFolder program;
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(program.Path()) + "/skins"));
  for (const char* f : {"macos.skn", "mxskin56.skn"})
    ASSERT_TRUE(QFile::copy(Shipped(f), QString::fromStdString(program.Path()) + "/skins/" + f));
  Create();
  // Rooted at the scratch folder that holds only macos.skn and mxskin56.skn; registering it makes
  // the menu open this window instead.
  skins = std::make_unique<TfSkins>(*main, QString::fromStdString(program.Path()));
  main->SetSkinsWindow(skins.get());
  Open();
  Click(skins->rg_skinItems[2]);  // "Skin3": there
  const QString macos = main->Skins().SkinFile();
  ASSERT_EQ(macos, QString::fromStdString(program.Path()) + "/skins/macos.skn");
  const QString sheet = qApp->styleSheet();
  // skin4's file is absent from the scratch folder, so this click finds no file.
  Click(skins->rg_skinItems[3]);  // "Skin4": missing
  // The radio selection still moves to index 3, but the engine's file, the sheet and the stored
  // skin all stay on macos.skn, and no message box appears.
  EXPECT_EQ(skins->ItemIndex(), 3);
  EXPECT_EQ(main->Skins().SkinFile(), macos);
  EXPECT_EQ(qApp->styleSheet(), sheet);
  EXPECT_EQ(StoredSkin(), macos);
  EXPECT_TRUE(test::Boxes().Shown.empty());
}

TEST_F(TfSkinsTest, OkayPutsTheAnalyzerOnBlackWithReadableScalesAndCloses) {
  Open();
  // Set to the opposite colours first, so black and silver afterwards can only come from pressing
  // Okay.
  main->specBars->SetColor(clWhite);
  main->specBars->SetScaleTextColor(clBlack);
  QTest::mouseClick(skins->Button2, Qt::LeftButton);
  EXPECT_FALSE(skins->isVisible());
  EXPECT_EQ(main->specBars->Color(), clBlack);
  EXPECT_EQ(main->specBars->ScaleTextColor(), clSilver);
}

}  // namespace
}  // namespace kelvara
