/*
 * Builds the player's help window: a tab widget with two pages, each holding a read-only
 * plain-text box that fills it. The boxes carry the fixed texts on refreshing a file and on
 * recording one. The window is a non-modal tool window kept above others and sized 560×340.
 * ShowCentered moves it to the middle of the screen before showing and raising it.
 */
#include "tools/TfHelp.h"

#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "widgets/ScreenPlacement.h"

namespace kelvara {

namespace {

constexpr const char* kRefreshText =
    "How to refresh a file\n"
    "\n"
    "1. Load a wave or mp3 file with the blue eject button.\n"
    "2. In the equalizer window switch on AUTO CORRECT and the Compressor/Limiter/Enhancer.\n"
    "3. Press \"Save to mp3 file\".\n"
    "\n"
    "The program now writes the file in trigger mode, without sound, through the equalizer "
    "and the enhancer into a new file with the ending _EQ in the folder of the source file "
    "(song.wav becomes song_EQ.mp3). The bar and the seconds show how far it has come; "
    "\"Stop\" ends it early and no file is left behind.\n"
    "\n"
    "Before you listen to the new file, switch AUTO CORRECT and the compressor off again: "
    "otherwise you hear their effect twice.";

constexpr const char* kRecordText =
    "How to record a file\n"
    "\n"
    "1. In the equalizer window switch on AUTO CORRECT and the Compressor/Limiter/Enhancer.\n"
    "2. Choose the recording file with the button \"Select here Recording File\".\n"
    "3. Press the red record button: what comes in at the sound card is recorded after the "
    "equalizer and the enhancer, and you hear it at the same time.\n"
    "4. Stop the recording with the stop button.\n"
    "\n"
    "Before you listen to the recording, switch AUTO CORRECT and the compressor off again: "
    "otherwise you hear their effect twice.";

// Makes a named, read-only text box under parent; the text is read as Latin-1, so it must stay
// within that character set.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const char* text) {
  auto* m = new QPlainTextEdit(parent);
  m->setObjectName(QString::fromLatin1(name));
  m->setReadOnly(true);
  m->setPlainText(QString::fromLatin1(text));
  return m;
}

}  // namespace

TfHelp::TfHelp(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fHelp"));
  setWindowTitle(QStringLiteral("Direct help for the Wave Player or Refresher"));
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  setModal(false);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  // The pages start without a parent; addTab below reparents them to the tab widget, which then
  // owns them.
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  Memo1 = MakeMemo(TabSheet1, "Memo1", kRefreshText);
  Memo2 = MakeMemo(TabSheet2, "Memo2", kRecordText);
  // Each page gets a layout with 6-pixel margins holding its text box, so the box resizes with the
  // page.
  for (auto [sheet, memo] : {std::pair{TabSheet1, Memo1}, std::pair{TabSheet2, Memo2}}) {
    auto* box = new QVBoxLayout(sheet);
    box->setContentsMargins(6, 6, 6, 6);
    box->addWidget(memo);
  }
  // The trailing spaces in the tab titles widen the tabs.
  PageControl1->addTab(TabSheet1, QStringLiteral("How to Refresh a file              "));
  PageControl1->addTab(TabSheet2, QStringLiteral("How to record a file   "));

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(8, 8, 8, 8);
  box->addWidget(PageControl1);
  resize(560, 340);
}

void TfHelp::ShowCentered() {
  // Moving before show places the window before it appears; raise brings it to the front if it was
  // already open behind others.
  MoveToScreenCentre(*this);
  show();
  raise();
}

}  // namespace kelvara
