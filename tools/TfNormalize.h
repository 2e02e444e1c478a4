#pragma once
// The window "Normalize Wave file": picks a PCM WAVE file, shows its peak and the gain
// that brings it to full scale, asks for the name of the normalized copy ("norm_" and
// the source's name, beside it) and writes it (TWaveNormalizer). The work runs on the
// main thread under the hourglass; the gauge shows each pass, and the rest of the
// program keeps drawing meanwhile (user input waits until the pass is over).
//
// One save dialog serves both questions and keeps its last title and name, so the
// next pick starts at the last normalized file.
//
// Main thread.

#include <QDialog>
#include <QString>
#include <optional>

#include "tools/TWaveNormalizer.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kelvara {

class TfNormalize : public QDialog {
  Q_OBJECT

public:
  explicit TfNormalize(QWidget* parent = nullptr);

  // --- handlers ---
  // "Load wave file": asks for the file and normalizes it.
  void btnFileClick();
  // "Close".
  void Button1Click();
  // True when the file was PCM and processed (also when it needed no gain or the
  // copy's name was not given); false, and nothing shown, for other files. Errors of
  // the files are raised.
  bool Normalize(const QString& file);

  QLabel* labGauge;        // "Scanning..." / "Normalize..."
  QProgressBar* Gauge1;
  QLabel *labPeak, *LabGain, *labSource, *labdest;
  QPushButton *btnFile, *Button1;

  // What the save dialog holds between two uses.
  const QString& DialogTitle() const { return dialogTitle_; }
  const QString& DialogFileName() const { return dialogFile_; }

private:
  void BuildControls();
  void ShowProgress(int percent);
  // The save dialog with its current title and name.
  std::optional<QString> AskFileName(bool confirmOverwrite);

  TWaveNormalizer work_;
  QString dialogTitle_;
  QString dialogFile_;
};

}  // namespace kelvara
