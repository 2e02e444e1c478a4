/*
 * Builds the "Play List" window and shows the state of a TPlayList that plays through the main
 * window's chain. The constructor registers the window with the main window as its play-list link
 * and subscribes to OnChanged to refresh the file count; the destructor undoes both. Adding files
 * appends one row per entry the list accepts and reports the refused ones, while Start, Stop and
 * Clear List go to the list. While the window is visible, a 100 ms timer shows the output position
 * and moves the selection to the entry that plays. The checked cross-over id reaches the list on
 * every click and on each show.
 */
#include "tools/TfMix.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/MMUtils.h"
#include "platform/MessageBox.h"
#include "tools/ToolWindowParts.h"
#include "widgets/Dialogs.h"
#include "widgets/ScreenPlacement.h"

namespace kelvara {

namespace {

constexpr const char* kCaption = "Play List";
// "All Audio Files (*.wav;*.mp?;*.atx)|…" in the form.
constexpr const char* kOpenFilter =
    "All Audio Files (*.wav *.mp2 *.mp3 *.atx);;Wave Files (*.wav);;MPEG Audio Files (*.mp2 *.mp3);;"
    "Antex MPEG Files (*.atx)";
// Six items with ids 0..5 in this order; the list receives the id, not a time.
constexpr const char* kCrossOverTexts[] = {"0 ms", "2 sec", "4 sec", "6 sec", "8 sec", "10 sec"};

QString TimeText(int64_t ms) { return QString::fromStdString(FormatTimeText(ms, true)); }

}  // namespace

// The main window must outlive this one, since the list uses its chain and the destructor calls
// back into it.
TfMix::TfMix(TForm1& main, QWidget* parent) : QDialog(parent), main_(main), work_(main.Chain()) {
  setObjectName(QStringLiteral("fMix"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  setModal(false);
  BuildControls();
  work_.OnChanged = [this] { ShowCount(); };
  // From here the main window can show, close and query this window through its TPlayListLink
  // methods.
  main_.SetPlayListWindow(this);
}

TfMix::~TfMix() {
  main_.SetPlayListWindow(nullptr);
  work_.OnChanged = nullptr;
}

void TfMix::BuildControls() {
  btnFile = tools::MakeButton(this, "btnFile", "Add Mp3 or Wav File(s)...");

  PlayListBox = new QTreeWidget(this);
  PlayListBox->setObjectName(QStringLiteral("PlayListBox"));
  PlayListBox->header()->setObjectName(QStringLiteral("Header"));
  PlayListBox->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Position"), QStringLiteral("Length")});
  PlayListBox->setRootIsDecorated(false);
  PlayListBox->setUniformRowHeights(true);
  PlayListBox->setSelectionMode(QAbstractItemView::SingleSelection);
  // Display only: the selection follows the file that plays, not the mouse.
  PlayListBox->setFocusPolicy(Qt::NoFocus);
  // With the viewport ignoring the mouse, only btnStartClick and TimerTimer change the current
  // row.
  PlayListBox->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
  PlayListBox->setColumnWidth(0, 300);
  PlayListBox->setColumnWidth(1, 90);
  PlayListBox->setColumnWidth(2, 90);
  PlayListBox->setMinimumSize(500, 220);

  RadioGroup1 = new QGroupBox(QStringLiteral("  Cross over time  "), this);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  crossOverItems = new QButtonGroup(this);
  auto* items = new QHBoxLayout(RadioGroup1);
  for (int i = 0; i < int(std::size(kCrossOverTexts)); ++i) {
    auto* b = new QRadioButton(QString::fromLatin1(kCrossOverTexts[i]), RadioGroup1);
    b->setObjectName(QStringLiteral("CrossOver%1").arg(i));
    crossOverItems->addButton(b, i);
    items->addWidget(b);
  }
  // Item 4, "8 sec", stays checked until SetCrossOverItem picks another.
  crossOverItems->button(4)->setChecked(true);
  // idClicked fires only for clicks, not for setChecked, so SetCrossOverItem calls
  // RadioGroup1Click itself.
  connect(crossOverItems, &QButtonGroup::idClicked, this, [this] { RadioGroup1Click(); });

  lblPosition = new QLabel(QStringLiteral("0:00:000"), this);
  lblPosition->setObjectName(QStringLiteral("lblPosition"));
  QFont bold = lblPosition->font();
  bold.setBold(true);
  lblPosition->setFont(bold);
  Label3 = new QLabel(QStringLiteral("0"), this);
  Label3->setObjectName(QStringLiteral("Label3"));
  auto* status = new QHBoxLayout;
  status->addWidget(new QLabel(QStringLiteral("Position:"), this));
  status->addWidget(lblPosition);
  status->addSpacing(24);
  status->addWidget(new QLabel(QStringLiteral("Files: "), this));
  status->addWidget(Label3);
  status->addStretch(1);

  btnStart = tools::MakeButton(this, "btnStart", "Start");
  btnStop = tools::MakeButton(this, "btnStop", "Stop");
  Button1 = tools::MakeButton(this, "Button1", "Clear List");
  tools::OnClick(btnFile, [this] { btnFileClick(); });
  tools::OnClick(btnStart, [this] { btnStartClick(); });
  tools::OnClick(btnStop, [this] { btnStopClick(); });
  tools::OnClick(Button1, [this] { Button1Click(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnFile);
  buttons->addStretch(1);
  buttons->addWidget(btnStart);
  buttons->addWidget(btnStop);
  buttons->addWidget(Button1);

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(14, 14, 14, 12);
  box->setSpacing(10);
  box->addWidget(PlayListBox, 1);
  box->addLayout(status);
  box->addWidget(RadioGroup1);
  box->addLayout(buttons);
  // The window takes its layout's size hint and cannot be resized.
  box->setSizeConstraint(QLayout::SetFixedSize);

  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->setInterval(100);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
}

void TfMix::ShowPlayList() { ShowCentredInFront(*this); }

int TfMix::CrossOverItem() const { return crossOverItems->checkedId(); }

void TfMix::SetCrossOverItem(int item) {
  // An item outside 0..5 has no button; clearing the checked one makes checkedId −1, which
  // RadioGroup1Click then passes to the list.
  if (QAbstractButton* b = crossOverItems->button(item)) {
    b->setChecked(true);
  } else if (QAbstractButton* checked = crossOverItems->checkedButton()) {
    // No item: none is checked.
    crossOverItems->setExclusive(false);
    checked->setChecked(false);
    crossOverItems->setExclusive(true);
  }
  RadioGroup1Click();
}

void TfMix::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!e->spontaneous()) FormShow();
}

void TfMix::hideEvent(QHideEvent* e) {
  // Position updates stop while the window is hidden; only FormShow starts the timer again.
  Timer->stop();
  QDialog::hideEvent(e);
}

void TfMix::FormShow() {
  RadioGroup1Click();
  Timer->start();
}

void TfMix::RadioGroup1Click() { work_.SetCrossOverItem(crossOverItems->checkedId()); }

void TfMix::btnFileClick() {
  dialogs::TFileDialogOptions o;
  o.InitialDir = QString::fromStdString(openFolder_);
  o.Filter = QString::fromLatin1(kOpenFilter);
  const auto chosen = dialogs::OpenFileNames(this, o);
  // A cancelled dialog and an empty choice both return without changes; the folder is taken from
  // the first file chosen.
  if (!chosen || chosen->isEmpty()) return;
  openFolder_ = QFileInfo(chosen->front()).absolutePath().toStdString();
  std::vector<std::string> files;
  for (const QString& f : *chosen) files.push_back(f.toStdString());
  // Add returns the refused names; rows are made only for entries past the old count, the ones
  // this call added.
  const size_t before = work_.Entries().size();
  const std::vector<std::string> refused = work_.Add(files);
  for (size_t i = before; i < work_.Entries().size(); ++i) {
    const TPlayListEntry& e = work_.Entries()[i];
    // The row shows the bare name with start and length as times; the full path goes in the
    // tooltip.
    auto* line = new QTreeWidgetItem(PlayListBox, {QFileInfo(QString::fromStdString(e.FileName)).fileName(),
                                                   TimeText(e.StartTime), TimeText(e.Length)});
    line->setToolTip(0, QString::fromStdString(e.FileName));
  }
  ShowCount();
  if (!refused.empty()) {
    std::string text = "These files cannot be played and were not added:";
    for (const std::string& r : refused) text += "\n" + r;
    // All refused files go into one warning, one per line, after the accepted rows are in place.
    platform::ShowMessageBox(text, kCaption, platform::mtWarning, platform::mbOK);
  }
}

void TfMix::btnStartClick() {
  work_.Start();
  // The first row is selected at once instead of waiting up to 100 ms for the timer.
  if (!work_.Entries().empty()) PlayListBox->setCurrentItem(PlayListBox->topLevelItem(0));
  ShowCount();
}

void TfMix::btnStopClick() { work_.Stop(); }

void TfMix::Button1Click() {
  work_.Clear();
  PlayListBox->clear();
  ShowCount();
}

void TfMix::ShowCount() {
  const QString count = QString::number(work_.Entries().size());
  // Once NextIndex is above zero the label reads count / NextIndex, for example "5 / 2"; before
  // that it shows just the count.
  Label3->setText(work_.NextIndex() > 0 ? count + QStringLiteral(" / ") + QString::number(work_.NextIndex()) : count);
}

void TfMix::TimerTimer() {
  // The position label keeps its last value while nothing plays.
  if (work_.Playing()) lblPosition->setText(TimeText(work_.PositionMs()));
  const int playing = work_.PlayingIndex();
  // An index past the rows is ignored, and the row is changed only when it differs, so the
  // selection is not reset every tick.
  if (playing < PlayListBox->topLevelItemCount() && PlayListBox->indexOfTopLevelItem(PlayListBox->currentItem()) != playing)
    PlayListBox->setCurrentItem(PlayListBox->topLevelItem(playing));
}

}  // namespace kelvara
