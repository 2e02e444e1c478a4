/*
 * Builds the "Normalize Wave file" window and drives a TWaveNormalizer through one normalization
 * per click. The click picks the source with a save dialog that does not confirm overwriting.
 * Normalize then loads and scans it, shows peak and gain, and, when a gain applies, asks for the
 * target with confirmation and writes the copy. Both passes run on this thread, with ShowProgress
 * updating the gauge after each block. Once the source has loaded, a TBusy guard shows the wait
 * cursor and closes both files on every exit, exceptions included.
 */
#include "tools/TfNormalize.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "tools/ToolWindowParts.h"
#include "widgets/Dialogs.h"

namespace kelvara {

namespace {

constexpr const char* kCaption = "Normalize Wave file";
constexpr const char* kFilter = "Wave-Files(*.wav)";
constexpr const char* kFirstTitle = "Save Wave File as";
constexpr const char* kOutputTitle = "Save Normalized File as";
constexpr const char* kScanning = "Scanning...";
constexpr const char* kNormalizing = "Normalize...";

// The hourglass for the time of one normalization, and both files closed after it,
// whichever way it ends.
class TBusy {
public:
  // Made only after Load succeeds, so each override cursor set here is matched by the restore
  // below.
  explicit TBusy(TWaveNormalizer& work) : work_(work) { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusy() {
    try {
      // Close may throw; catching it keeps the cursor restore and no exception leaves the
      // destructor.
      work_.Close();
    } catch (...) {
    }
    QApplication::restoreOverrideCursor();
  }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

private:
  TWaveNormalizer& work_;
};

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

}  // namespace

TfNormalize::TfNormalize(QWidget* parent) : QDialog(parent), dialogTitle_(QString::fromLatin1(kFirstTitle)) {
  setObjectName(QStringLiteral("fNormalize"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowFlags(Qt::Tool);
  setModal(false);
  BuildControls();
}

void TfNormalize::BuildControls() {
  labGauge = MakeLabel(this, "labGauge", kScanning);
  Gauge1 = tools::MakeGauge(this);
  labPeak = MakeLabel(this, "labPeak", "0");
  LabGain = MakeLabel(this, "LabGain", "0");
  labSource = tools::MakeFileLabel(this, "labSource");
  labdest = tools::MakeFileLabel(this, "labdest");

  auto* grid = new QGridLayout;
  grid->addWidget(labGauge, 0, 0);
  grid->addWidget(Gauge1, 0, 1);
  grid->addWidget(MakeLabel(this, nullptr, "Peak:"), 1, 0);
  grid->addWidget(labPeak, 1, 1);
  grid->addWidget(MakeLabel(this, nullptr, "Gain:"), 2, 0);
  grid->addWidget(LabGain, 2, 1);
  grid->addWidget(MakeLabel(this, nullptr, "Wave file :"), 3, 0);
  grid->addWidget(labSource, 3, 1);
  grid->addWidget(MakeLabel(this, nullptr, "Normalized wave file: "), 4, 0);
  grid->addWidget(labdest, 4, 1);
  grid->setColumnStretch(1, 1);

  btnFile = tools::MakeButton(this, "btnFile", "Load wave file");
  btnFile->setDefault(true);
  Button1 = tools::MakeButton(this, "Button1", "Close");
  tools::OnClick(btnFile, [this] { btnFileClick(); });
  tools::OnClick(Button1, [this] { Button1Click(); });
  tools::LayOut(this, grid, {btnFile, Button1});
}

void TfNormalize::Button1Click() { close(); }

std::optional<QString> TfNormalize::AskFileName(bool confirmOverwrite) {
  dialogs::TFileDialogOptions o;
  o.Title = dialogTitle_;
  o.InitialDir = dialogFile_;
  o.Filter = QString::fromLatin1(kFilter);
  o.DefaultSuffix = QStringLiteral("wav");
  o.ConfirmOverwrite = confirmOverwrite;
  return dialogs::SaveFileName(this, o);
}

void TfNormalize::btnFileClick() {
  // Here the dialog picks an existing file: no question about replacing it.
  const auto file = AskFileName(false);
  if (!file) return;
  dialogFile_ = *file;
  tools::ShowFileName(labSource, *file);
  Normalize(*file);
}

void TfNormalize::ShowProgress(int percent) {
  Gauge1->setValue(percent);
  // The other windows keep drawing; clicks and keys wait for the end of the pass.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool TfNormalize::Normalize(const QString& file) {
  // A file that is not 8, 16, 24 or 32-bit PCM ends here with only labSource changed; btnFileClick
  // ignores the result.
  if (!work_.Load(file.toStdString())) return false;
  TBusy busy(work_);
  const auto progress = [this](int percent) { ShowProgress(percent); };
  labGauge->setText(QString::fromLatin1(kScanning));
  Gauge1->setValue(0);
  work_.Scan(progress);
  labPeak->setText(QString::number(work_.Peak()));
  // repaint draws the peak at once, before the target dialog opens over the window.
  labPeak->repaint();
  // A silent or full-scale file ends here, and TBusy closes the source; the gain label keeps its
  // earlier text.
  if (!work_.NeedsGain()) return true;  // at full scale already, or silent

  LabGain->setText(QString::asprintf("%7.4f", static_cast<double>(work_.Gain())) + QStringLiteral(" db"));
  // The title is not set back, so every later dialog of this window, including the next source
  // pick, carries it.
  dialogTitle_ = QString::fromLatin1(kOutputTitle);
  const QFileInfo last(dialogFile_);
  // The suggestion prefixes the source's name in its folder: /music/take1.wav becomes
  // /music/norm_take1.wav.
  dialogFile_ = QDir(last.absolutePath()).filePath(QStringLiteral("norm_") + last.fileName());
  const auto target = AskFileName(true);
  // A cancelled target still returns true, with nothing written.
  if (!target) return true;
  dialogFile_ = *target;
  tools::ShowFileName(labdest, *target);
  labGauge->setText(QString::fromLatin1(kNormalizing));
  Gauge1->setValue(0);
  // An exception from Write passes through TBusy, which closes both files and restores the cursor.
  work_.Write(target->toStdString(), progress);
  return true;
}

}  // namespace kelvara
