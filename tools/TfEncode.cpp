/*
 * Builds the "Wave to Mp3 file " tool window and runs a TWaveToMp3 encoding from it. A click asks
 * for a WAVE file, starting in the folder stored in the settings. It stores that folder and the
 * chosen list index back, sets the encoder's bit rate and flags, loads the source and starts.
 * OnStarted swaps the buttons and starts a 500 ms timer that copies the run's percent into the
 * gauge. Finished, reached through OnFinished, stops the timer, restores the buttons and shows the
 * result's name and size, or clears that label. Closing or destroying the window closes the run.
 */
#include "tools/TfEncode.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/TProgramSettings.h"
#include "platform/MessageBox.h"
#include "tools/ToolWindowParts.h"
#include "widgets/Dialogs.h"

namespace kelvara {

namespace {

constexpr const char* kCaption = "Wave to Mp3 file ";
// The list's entries, highest rate first: entry i is the encoder's rate 13 − i.
constexpr const char* kBitRates[] = {"320 ", "256", "224", "192", "160", "128", "112",
                                     "96",   "80",  "64",  "56",  "48",  "40",  "32"};
// With this value, index 5 ("128") becomes rate 13 − 5 = 8, and index 13 ("32") becomes rate 0.
constexpr int kLastRate = 13;

// "take1.wav   1234 kb": the name and the size in whole kilobytes.
void ShowNameAndSize(QLabel* label, const QString& path) {
  // Integer division truncates: a 1 500 000-byte file shows as 1464 kb.
  tools::ShowFileName(label, path, QStringLiteral("   ") + QString::number(QFileInfo(path).size() / 1024) +
                                       QStringLiteral(" kb"));
}

}  // namespace

TfEncode::TfEncode(const TProgramSettings& registry, QWidget* parent) : QDialog(parent), registry_(registry) {
  setObjectName(QStringLiteral("fEncode"));
  setWindowTitle(QString::fromLatin1(kCaption));
  // Stays on top but is not modal: the rest of the program keeps taking input while it is open.
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  setModal(false);
  BuildControls();
  work_.Run.OnStarted = [this] {
    btnEncode->setEnabled(false);
    btnCancel->setEnabled(true);
    // The gauge is polled from the run's Percent, not pushed by a callback; the timer runs only
    // between OnStarted and Finished.
    Timer1->start();
  };
  work_.Run.OnFinished = [this](bool written) { Finished(written); };
}

TfEncode::~TfEncode() {
  // Both callbacks are cleared before Close, so a run ended here does not call Finished on widgets
  // being destroyed.
  work_.Run.OnStarted = nullptr;
  work_.Run.OnFinished = nullptr;
  try {
    work_.Run.Close();
  } catch (...) {
  }
}

void TfEncode::BuildControls() {
  Gauge1 = tools::MakeGauge(this);
  cbBitRate = new QComboBox(this);
  cbBitRate->setObjectName(QStringLiteral("cbBitRate"));
  for (const char* r : kBitRates) cbBitRate->addItem(QString::fromLatin1(r));
  cbBitRate->setCurrentIndex(5);  // "128" until the window is shown with the stored entry
  edName = new QLineEdit(this);
  edName->setObjectName(QStringLiteral("edName"));
  edName->setReadOnly(true);
  labSource = tools::MakeFileLabel(this, "labSource");
  labDec = tools::MakeFileLabel(this, "labDec");
  auto* hint = new QLabel(QStringLiteral("Please select only wav's with 44.1 or 48 khz and 16 Bit"), this);
  hint->setObjectName(QStringLiteral("labHint"));
  rbPrivat = new QRadioButton(QStringLiteral("Privat"), this);
  rbPrivat->setObjectName(QStringLiteral("rbPrivat"));
  rbOriginal = new QRadioButton(QStringLiteral("Original"), this);
  rbOriginal->setObjectName(QStringLiteral("rbOriginal"));
  rbOriginal->setChecked(true);
  auto* flags = new QHBoxLayout;
  flags->setSpacing(24);
  flags->addWidget(rbPrivat);
  flags->addWidget(rbOriginal);
  flags->addStretch(1);

  auto* grid = new QGridLayout;
  grid->addWidget(Gauge1, 0, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Bit Rate"), this), 1, 0);
  grid->addWidget(cbBitRate, 1, 1, Qt::AlignLeft);
  grid->addWidget(new QLabel(QStringLiteral("Filename"), this), 2, 0);
  grid->addWidget(edName, 2, 1);
  // The source is the WAVE file converted; the result the MP3 file.
  grid->addWidget(new QLabel(QStringLiteral("Convert Wave file:"), this), 3, 0);
  grid->addWidget(labSource, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("Mp3 File:"), this), 4, 0);
  grid->addWidget(labDec, 4, 1);
  grid->addLayout(flags, 5, 1);
  grid->addWidget(hint, 6, 0, 1, 2);
  grid->setColumnStretch(1, 1);

  btnEncode = tools::MakeButton(this, "btnEncode", "Select Wavfile");
  btnEncode->setDefault(true);
  btnCancel = tools::MakeButton(this, "btnCancel", "Cancel");
  btnCancel->setEnabled(false);
  Button1 = tools::MakeButton(this, "Button1", "Close");
  tools::OnClick(btnEncode, [this] { btnEncodeClick(); });
  tools::OnClick(btnCancel, [this] { btnCancelClick(); });
  tools::OnClick(Button1, [this] { Button1Click(); });
  tools::LayOut(this, grid, {btnEncode, btnCancel, Button1});

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(500);
  connect(Timer1, &QTimer::timeout, this, [this] { TimerTimer(); });
}

void TfEncode::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only shows the program asks for reload the stored bit rate; window-system restores do not.
  if (!e->spontaneous()) FormShow();
}

void TfEncode::FormShow() {
  cbBitRate->setCurrentIndex(5);
  // The stored value is a list index counted from "320 " at 0, not an encoder rate.
  cbBitRate->setCurrentIndex(registry_.ReadMp3EncodeBitRate());
}

void TfEncode::btnEncodeClick() {
  dialogs::TFileDialogOptions o;
  o.Title = QStringLiteral("Open Wave File");
  o.Filter = QStringLiteral("Wave-Files(*.wav)");
  o.InitialDir = QString::fromStdString(registry_.ReadMp3Encode(initialDir_.toStdString()));
  const auto file = dialogs::OpenFileName(this, o);
  if (!file) return;
  initialDir_ = QFileInfo(*file).absolutePath();
  registry_.WriteMp3Encode(initialDir_.toStdString());
  const int index = cbBitRate->currentIndex();
  // The list index becomes the encoder's rate by 13 − index; the settings keep the index itself,
  // which FormShow restores.
  work_.MP3Encoder.SetBitrate(static_cast<blade::TMMBitrates>(kLastRate - index));
  registry_.WriteMp3EncodeBitRate(index);
  work_.LoadSource(file->toStdString());
  ShowNameAndSize(labSource, *file);
  edName->setText(QFileInfo(*file).fileName());
  // The two radio buttons share one parent and are auto-exclusive, so exactly one of the two flags
  // is true.
  work_.MP3Encoder.SetPrivat(rbPrivat->isChecked());
  work_.MP3Encoder.SetOriginal(rbOriginal->isChecked());
  // The result label stays empty until Finished reports a written file.
  labDec->clear();
  work_.Start();
}

void TfEncode::btnCancelClick() { work_.Run.Stop(); }

void TfEncode::TimerTimer() { Gauge1->setValue(work_.Run.Percent()); }

void TfEncode::Finished(bool written) {
  Timer1->stop();
  btnEncode->setEnabled(true);
  btnCancel->setEnabled(false);
  // The gauge returns to 0 even on success; the written file's name and size in labDec mark
  // completion.
  Gauge1->setValue(0);
  const QString target = QString::fromStdString(work_.Run.Target());
  if (written) {
    ShowNameAndSize(labDec, target);
  } else {
    labDec->clear();
    // QLabel::clear leaves the tooltip, so it is cleared separately.
    labDec->setToolTip(QString());
  }
}

void TfEncode::closeEvent(QCloseEvent* e) {
  // An encoding in progress ends here; the shorter file is kept, as with Cancel.
  try {
    work_.Run.Close();
  } catch (...) {
    // Unlike the destructor, an error from Close here is reported to the user before the window
    // closes.
    platform::HandleException(std::current_exception());
  }
  QDialog::closeEvent(e);
}

void TfEncode::Button1Click() { close(); }

}  // namespace kelvara
