/*
 * Builds the "MP3 To Wave file" tool window and runs a TMp3ToWave conversion from it. A click asks
 * first for the source, which is loaded and shown, then for the WAVE file to write; Start runs
 * only when both are chosen. The worker's OnProgress is passed to this object's thread through a
 * queued invokeMethod, while OnStarted and OnFinished set the button and gauge directly. The
 * destructor clears all three callbacks before closing the run, so none of them reaches a window
 * being destroyed.
 */
#include "tools/TfConvert.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "tools/ToolWindowParts.h"
#include "widgets/Dialogs.h"

namespace kelvara {

namespace {

constexpr const char* kCaption = "MP3 To Wave file";
// The main window's open dialog ("All Audio Files (*.wav;*.mp?;*.cda)|…" in the form).
constexpr const char* kOpenFilter =
    "All Audio Files (*.wav *.mp2 *.mp3 *.cda);;Wave Files (*.wav);;MPEG Audio Files (*.mp2 *.mp3);;"
    "Antex MPEG Files (*.cda)";

}  // namespace

TfConvert::TfConvert(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fConvert"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowFlags(Qt::Tool);
  setModal(false);
  BuildControls();
  // The worker measures; the gauge moves on this thread.
  work_.Run.OnProgress = [this](int percent) {
    // Queuing the lambda on this object runs the gauge update on the GUI thread even when the
    // worker calls from its own, and Qt drops it if the window is gone first.
    QMetaObject::invokeMethod(this, [this, percent] { Gauge1->setValue(percent); }, Qt::QueuedConnection);
  };
  work_.Run.OnStarted = [this] { btnConvert->setEnabled(false); };
  work_.Run.OnFinished = [this](bool written) {
    btnConvert->setEnabled(true);
    // A written file fills the gauge; a run that wrote nothing resets it to 0.
    Gauge1->setValue(written ? 100 : 0);
  };
}

TfConvert::~TfConvert() {
  work_.Run.OnProgress = nullptr;
  work_.Run.OnStarted = nullptr;
  work_.Run.OnFinished = nullptr;
  // A conversion still running ends here and keeps nothing.
  try {
    // Any exception from Close is swallowed, since a destructor must not throw.
    work_.Run.Close();
  } catch (...) {
  }
}

void TfConvert::BuildControls() {
  Gauge1 = tools::MakeGauge(this);
  labSource = tools::MakeFileLabel(this, "labSource");
  labDec = tools::MakeFileLabel(this, "labDec");
  auto* grid = new QGridLayout;
  grid->addWidget(Gauge1, 0, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Mp3 File:"), this), 1, 0);
  grid->addWidget(labSource, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Convert Wave file:"), this), 2, 0);
  grid->addWidget(labDec, 2, 1);
  grid->setColumnStretch(1, 1);

  btnConvert = tools::MakeButton(this, "btnConvert", "Select Mp3 file");
  btnConvert->setDefault(true);
  Button1 = tools::MakeButton(this, "Button1", "Close");
  tools::OnClick(btnConvert, [this] { btnConvertClick(); });
  tools::OnClick(Button1, [this] { Button1Click(); });
  tools::LayOut(this, grid, {btnConvert, Button1});
}

std::optional<QString> TfConvert::AskFileName() {
  dialogs::TFileDialogOptions o;
  // Both dialogs of a click update lastFile_, so the next source dialog starts at the last file
  // picked, source or target.
  o.InitialDir = lastFile_;
  o.Filter = QString::fromLatin1(kOpenFilter);
  return dialogs::OpenFileName(this, o);
}

void TfConvert::btnConvertClick() {
  const auto source = AskFileName();
  if (!source) return;
  lastFile_ = *source;
  // The source is loaded before the target is asked; cancelling the second dialog leaves it loaded
  // but starts nothing.
  work_.LoadSource(source->toStdString());
  tools::ShowFileName(labSource, *source);
  // The same dialog names the WAVE file to write, which need not exist yet.
  dialogs::TFileDialogOptions o;
  // The save dialog opens in the source's folder rather than at lastFile_.
  o.InitialDir = QFileInfo(*source).absolutePath();
  o.Filter = QStringLiteral("Wave Files (*.wav)");
  o.DefaultSuffix = QStringLiteral("wav");
  const auto target = dialogs::SaveFileName(this, o);
  if (!target) return;
  lastFile_ = *target;
  tools::ShowFileName(labDec, *target);
  // The gauge is reset before Start so an earlier run's 100 does not linger.
  Gauge1->setValue(0);
  work_.Start(target->toStdString());
}

void TfConvert::Button1Click() { close(); }

}  // namespace kelvara
